#!/bin/sh
# Builds the Debian package with CPack from the build folder into OUT_DIR (emptied first) and
# checks what it holds, what it depends on, its debug symbols and its unit's sandbox. The other
# package tests use what it leaves there. Exits 77 (skipped) where CPack's DEB tools are missing.
# Usage: package-contents.sh BUILD_DIR OUT_DIR
set -eu
build=$1
out=$2
for tool in cpack dpkg-deb dpkg-shlibdeps help2man systemd-analyze; do
    command -v "$tool" >/dev/null 2>&1 || { echo "no $tool: skipped"; exit 77; }
done
rm -rf "$out"
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack"; }
deb=$(ls "$out"/zulkernel_*.deb)
dpkg-deb -c "$deb" | awk '{print $1, $6}' >"$tmp/listing.txt"
awk '{print $2}' "$tmp/listing.txt" >"$tmp/contents.txt"
for f in ./usr/bin/zulkernel ./usr/bin/tmexctl ./usr/bin/ds2480b-emu ./usr/bin/w1-emu \
         ./usr/lib/zulkernel/plugins/BusGate.so ./usr/lib/zulkernel/plugins/SensorNode.so \
         ./usr/lib/zulkernel/plugins/SensorNode.keys ./usr/lib/zulkernel/plugins/BusGate.keys ./usr/lib/zulkernel/plugins/libibfs32.so \
         ./usr/lib/systemd/system/zulkernel.service ./etc/zulkernel/tmex-ports.conf \
         ./usr/share/doc/zulkernel/README.md ./usr/share/doc/zulkernel/host.md \
         ./usr/share/doc/zulkernel/copyright ./usr/share/doc/zulkernel/changelog.Debian.gz \
         ./usr/share/doc/zulkernel/examples/tmex-ports.conf ./usr/share/doc/zulkernel/examples/demo-bus.txt \
         ./usr/share/man/man1/zulkernel.1.gz ./usr/share/man/man1/tmexctl.1.gz \
         ./usr/share/man/man1/ds2480b-emu.1.gz ./usr/share/man/man1/w1-emu.1.gz; do
    grep -qx "$f" "$tmp/contents.txt" || { cat "$tmp/contents.txt"; fail "the package holds no $f"; }
done
# Nothing of the build machine's folders.
if grep -v -e '^\./usr/' -e '^\./etc/' -e '^\./$' "$tmp/contents.txt" | grep -q .; then
    cat "$tmp/contents.txt"; fail "the package holds files outside /usr and /etc"
fi

mkdir "$tmp/x" "$tmp/root"
dpkg-deb -e "$deb" "$tmp/x"
dpkg-deb -x "$deb" "$tmp/root"
depends=$(dpkg-deb -f "$deb" Depends)
for d in libqt6widgets6 libsqlite3-0 adduser; do
    echo "$depends" | grep -q "$d" || fail "Depends has no $d: $depends"
done
dpkg-deb -f "$deb" Description | grep -q w1-emu || fail "the description leaves out w1-emu"
grep -q "adduser .*zulkernel dialout" "$tmp/x/postinst" || fail "postinst puts the user in no dialout group"
grep -qx "/etc/zulkernel/tmex-ports.conf" "$tmp/x/conffiles" || fail "the port configuration is no conffile"

# Stripped, built with the distribution's hardening, and their symbols in the -dbgsym package
# under the build ids the binaries carry.
ddeb=$(ls "$out"/zulkernel-dbgsym_*.ddeb) || fail "no zulkernel-dbgsym package"
dpkg-deb -c "$ddeb" | awk '{print $6}' >"$tmp/debug.txt"
for f in "$tmp"/root/usr/bin/* "$tmp"/root/usr/lib/zulkernel/plugins/*.so; do
    name=${f#"$tmp/root"}
    readelf -S "$f" | grep -q '\.debug_info' && fail "$name is not stripped"
    readelf -d "$f" | grep -q 'BIND_NOW\|FLAGS_1.*NOW' || fail "$name is not bound at start (-z now)"
    readelf -l "$f" | grep -q GNU_RELRO || fail "$name has no read-only relocations (-z relro)"
    id=$(readelf -n "$f" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
    [ -n "$id" ] || fail "$name has no build id"
    first=$(echo "$id" | cut -c1-2)
    rest=$(echo "$id" | cut -c3-)
    grep -qx "./usr/lib/debug/.build-id/$first/$rest.debug" "$tmp/debug.txt" ||
        { cat "$tmp/debug.txt"; fail "no debug symbols for $name ($id)"; }
done
readelf -h "$tmp/root/usr/bin/zulkernel" | grep -q 'DYN' || fail "zulkernel is not position-independent"
readelf --dyn-syms --wide "$tmp/root/usr/lib/zulkernel/plugins/libibfs32.so" | grep -q '__[a-z_]*_chk' ||
    fail "the driver calls no fortified function (-D_FORTIFY_SOURCE)"

# Every program has a working --help, from which its manual page is made.
for p in "$tmp"/root/usr/bin/*; do
    "$p" --help >"$tmp/help.txt" || fail "$(basename "$p") --help fails"
    [ -s "$tmp/help.txt" ] || fail "$(basename "$p") --help prints nothing on standard output"
    zcat "$tmp/root/usr/share/man/man1/$(basename "$p").1.gz" | grep -q '^\.SH DESCRIPTION' ||
        fail "the manual page of $(basename "$p") has no description"
done

unit=$tmp/root/usr/lib/systemd/system/zulkernel.service
for line in "User=zulkernel" "SupplementaryGroups=dialout" "UMask=0077" "ProtectSystem=strict" \
            "ExecStart=/usr/bin/zulkernel --headless --data /var/lib/zulkernel"; do
    grep -qx "$line" "$unit" || { cat "$unit"; fail "the unit has no line $line"; }
done
# At most 2.5 of systemd's exposure scale ("OK"); --threshold counts in tenths.
systemd-analyze security --offline=yes --threshold=25 "$unit" >"$tmp/security.txt" 2>&1 ||
    { cat "$tmp/security.txt"; fail "the unit is too exposed"; }
grep 'Overall exposure' "$tmp/security.txt"
echo "package $deb checked"
