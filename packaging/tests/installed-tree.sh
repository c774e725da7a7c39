#!/bin/sh
# Installs the build into a temporary prefix, moves the tree elsewhere, and runs the installed
# programs from there: they find their plug-ins and driver through their own location only
# ($ORIGIN run paths, the plug-in folder beside bin/), never through the build folder.
# Usage: installed-tree.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/first" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "cmake --install"; }
mv "$tmp/first" "$tmp/moved"
root=$tmp/moved

for f in bin/zulkernel bin/tmexctl bin/ds2480b-emu bin/w1-emu lib/zulkernel/plugins/BusGate.so \
         lib/zulkernel/plugins/SensorNode.so lib/zulkernel/plugins/libibfs32.so \
         lib/zulkernel/plugins/SensorNode.keys lib/zulkernel/plugins/BusGate.keys lib/systemd/system/zulkernel.service \
         share/doc/zulkernel/host.md; do
    [ -e "$root/$f" ] || fail "$f is not installed"
done

# No run path may name a folder outside the installed tree.
for f in "$root"/bin/* "$root"/lib/zulkernel/plugins/*.so; do
    paths=$(readelf -d "$f" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
    for p in $(echo "$paths" | tr ':' ' '); do
        case $p in '$ORIGIN'*) ;; *) fail "$f has the run path $p" ;; esac
    done
done

env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY \
    "$root/bin/zulkernel" modules --data "$tmp/data" >"$tmp/modules.txt" 2>&1 || { cat "$tmp/modules.txt"; fail "zulkernel modules"; }
for m in "TMEX .*$root/lib/zulkernel/plugins/BusGate.so" "OneWire .*$root/lib/zulkernel/plugins/SensorNode.so"; do
    grep -q "^$m" "$tmp/modules.txt" || { cat "$tmp/modules.txt"; fail "zulkernel modules lists no $m"; }
done

env -u TMEX_PORTS XDG_CONFIG_HOME="$tmp/config" \
    "$root/bin/tmexctl" --port "sim:$source/tmex/demo/demo-bus.txt" list >"$tmp/list.txt" 2>&1 || { cat "$tmp/list.txt"; fail "tmexctl list"; }
grep -q "DS18B20" "$tmp/list.txt" || { cat "$tmp/list.txt"; fail "tmexctl lists no DS18B20"; }

# The unit names the program under the prefix it was installed to.
grep -q "^ExecStart=$tmp/first/bin/zulkernel --headless --data /var/lib/zulkernel\$" "$root/lib/systemd/system/zulkernel.service" ||
    fail "the unit starts $(grep ExecStart "$root/lib/systemd/system/zulkernel.service")"
echo "installed tree works from $root"
