#!/bin/sh
# lintian, pedantic, on the package that package-contents.sh built: no error and no warning.
# Usage: package-lintian.sh PACKAGE_DIR
set -eu
command -v lintian >/dev/null 2>&1 || { echo "no lintian: skipped"; exit 77; }
deb=$(ls "$1"/zulkernel_*.deb)
lintian --pedantic --display-info --fail-on error,warning --tag-display-limit 0 "$deb"
echo "lintian finds no error and no warning in $deb"
