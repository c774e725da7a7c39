#!/bin/sh
# Installs the Debian packages the build and the tests need, if any is missing.
# Runs as root, or through sudo for an ordinary user. Safe to run again. lintian, help2man and
# systemd (systemd-analyze), adduser (its maintainer scripts) build and check the Debian package.
#   --fuzz  also what `make fuzz` needs: clang and its libFuzzer and sanitizer runtimes.
# (`make test-asan` and `make test-tsan` use GCC's sanitizers, which build-essential brings.)
set -eu

PACKAGES="build-essential cmake pkg-config qt6-base-dev qt6-charts-dev libqt6opengl6-dev \
libsqlite3-dev sqlite3 \
libgtest-dev libgmock-dev libbenchmark-dev fonts-dejavu-core \
digitemp owserver ow-shell strace libmosquitto-dev mosquitto mosquitto-clients \
libcpp-httplib-dev libsodium-dev libjs-chart.js openssl chromium chromium-driver python3-selenium python3-prometheus-client \
dpkg-dev lintian help2man systemd adduser"
if [ "${1:-}" = "--fuzz" ]; then
    PACKAGES="$PACKAGES clang libclang-rt-14-dev"
fi

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
elif command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
else
    echo "install-deps: missing packages:$missing; run as root or install sudo" >&2
    exit 1
fi

echo "install-deps: installing$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
