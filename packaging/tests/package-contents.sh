#!/bin/sh
# Builds the Debian package with CPack from the build folder into a temporary folder and checks
# what it holds and what it depends on. Exits 77 (skipped) where CPack's DEB tools are missing.
# Usage: package-contents.sh BUILD_DIR
set -eu
build=$1
for tool in cpack dpkg-deb dpkg-shlibdeps; do
    command -v "$tool" >/dev/null 2>&1 || { echo "no $tool: skipped"; exit 77; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack"; }
deb=$(ls "$tmp"/*.deb)
dpkg-deb -c "$deb" | awk '{print $6}' >"$tmp/contents.txt"
for f in ./usr/bin/zulkernel ./usr/bin/tmexctl ./usr/bin/ds2480b-emu \
         ./usr/lib/zulkernel/plugins/BusGate.so ./usr/lib/zulkernel/plugins/SensorNode.so \
         ./usr/lib/zulkernel/plugins/SensorNode.keys ./usr/lib/zulkernel/plugins/libibfs32.so \
         ./usr/lib/systemd/system/zulkernel.service ./etc/zulkernel/tmex-ports.conf \
         ./usr/share/doc/zulkernel/README.md ./usr/share/doc/zulkernel/host.md; do
    grep -qx "$f" "$tmp/contents.txt" || { cat "$tmp/contents.txt"; fail "the package holds no $f"; }
done
# Nothing of the build machine's folders.
if grep -v -e '^\./usr/' -e '^\./etc/' -e '^\./$' "$tmp/contents.txt" | grep -q .; then
    cat "$tmp/contents.txt"; fail "the package holds files outside /usr and /etc"
fi

mkdir "$tmp/x"
dpkg-deb -e "$deb" "$tmp/x"
depends=$(dpkg-deb -f "$deb" Depends)
for d in libqt6widgets6 libsqlite3-0 adduser; do
    echo "$depends" | grep -q "$d" || fail "Depends has no $d: $depends"
done
grep -q "adduser .*zulkernel dialout" "$tmp/x/postinst" || fail "postinst puts the user in no dialout group"
grep -qx "/etc/zulkernel/tmex-ports.conf" "$tmp/x/conffiles" || fail "the port configuration is no conffile"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/system/zulkernel.service >"$tmp/unit"
for line in "User=zulkernel" "SupplementaryGroups=dialout" \
            "ExecStart=/usr/bin/zulkernel --headless --data /var/lib/zulkernel"; do
    grep -qx "$line" "$tmp/unit" || { cat "$tmp/unit"; fail "the unit has no line $line"; }
done
echo "package $deb checked"
