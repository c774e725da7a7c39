#!/bin/sh
# Installs, upgrades, removes and purges the package that package-contents.sh built, in a root
# of the test's own: an overlay over this machine's file system in a mount namespace, written to a
# tmpfs that goes with the namespace, so the machine itself keeps nothing. After each step the
# state docs/host.md describes is checked; after the install the host runs as the service user
# with the unit's umask, a read-only system and a writable data folder, as the unit runs it.
# Runs as root (as CI does); exits 77 (skipped) otherwise.
# Usage: package-lifecycle.sh PACKAGE_DIR
set -eu
if [ "${2:-}" != "--in-namespace" ]; then
    [ "$(id -u)" -eq 0 ] || { echo "not root: skipped"; exit 77; }
    for tool in unshare setpriv chroot dpkg-deb; do
        command -v "$tool" >/dev/null 2>&1 || { echo "no $tool: skipped"; exit 77; }
    done
    base=$(mktemp -d)
    trap 'rmdir "$base"' EXIT
    unshare --mount --propagation private "$0" "$1" --in-namespace "$base"
    exit 0
fi
pkgdir=$(cd "$1" && pwd)
base=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

mount -t tmpfs tmpfs "$base"
mkdir "$base/upper" "$base/work" "$base/root" "$base/sandbox" "$base/debs"
mount -t overlay overlay -o "lowerdir=/,upperdir=$base/upper,workdir=$base/work" "$base/root" ||
    { echo "no overlay file system here: skipped"; exit 77; }
root=$base/root
mount --bind /dev "$root/dev"
mount -t proc proc "$root/proc"
in_root() { chroot "$root" "$@"; }

# A clean root: no zulkernel of this machine's own.
if in_root dpkg-query -W zulkernel >/dev/null 2>&1; then
    in_root dpkg --purge zulkernel >/dev/null 2>&1 || true
fi
in_root getent passwd zulkernel >/dev/null && in_root deluser --quiet --system zulkernel >/dev/null
in_root getent group zulkernel >/dev/null && in_root delgroup --quiet --system zulkernel >/dev/null

# The first package, and a rebuild of it one Debian revision later.
deb=$(ls "$pkgdir"/zulkernel_*.deb)
version=$(dpkg-deb -f "$deb" Version)
cp "$deb" "$base/debs/first.deb"
dpkg-deb -R "$deb" "$base/rebuild"
sed -i "s/^Version: .*/Version: ${version%-*}-$((${version##*-} + 1))/" "$base/rebuild/DEBIAN/control"
dpkg-deb --root-owner-group -b "$base/rebuild" "$base/debs/second.deb" >/dev/null
mkdir -p "$root/var/cache/zul-test"
mount --bind "$base/debs" "$root/var/cache/zul-test"

mode_of() { in_root stat -c '%a %U:%G' "$1"; }
expect_mode() { [ "$(mode_of "$1")" = "$2" ] || fail "$1 is $(mode_of "$1"), not $2 ($3)"; }
wants=/etc/systemd/system/multi-user.target.wants/zulkernel.service
status() { in_root dpkg-query -W -f='${db:Status-Abbrev}' zulkernel 2>/dev/null || echo "un"; }

# Install: the user in dialout, its data folder, the conffile; the unit is not enabled.
in_root dpkg -i /var/cache/zul-test/first.deb >"$base/install.log" 2>&1 || { cat "$base/install.log"; fail "dpkg -i"; }
[ "$(status)" = "ii " ] || fail "installed, the status is $(status)"
in_root id -nG zulkernel | grep -qw dialout || fail "the user zulkernel is not in dialout"
expect_mode /var/lib/zulkernel "750 zulkernel:zulkernel" "the data folder"
expect_mode /etc/zulkernel/tmex-ports.conf "644 root:root" "the port configuration"
[ -e "$root$wants" ] && fail "the install enabled the service"
[ -x "$root/usr/bin/zulkernel" ] || fail "no /usr/bin/zulkernel"

# The host as the unit runs it: the service user without capabilities, the unit's umask, the
# system read-only but for the data folder, a private /tmp.
unit=$root/usr/lib/systemd/system/zulkernel.service
umask=$(sed -n 's/^UMask=//p' "$unit")
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
ports=$(sed -n 's/^Environment=TMEX_PORTS=//p' "$unit")
[ -n "$umask" ] && [ -n "$exec_start" ] || fail "the unit has no UMask or ExecStart"
sandbox=$base/sandbox
mount --bind "$root" "$sandbox"
mount -o remount,bind,ro "$sandbox"
mount --bind "$root/var/lib/zulkernel" "$sandbox/var/lib/zulkernel"
mount -t tmpfs -o mode=1777 tmpfs "$sandbox/tmp"
mount -t proc proc "$sandbox/proc"
mount --bind /dev "$sandbox/dev"
# strace (where it is) records the host's system calls, to hold them against the unit's
# SystemCallFilter and MemoryDenyWriteExecute, which the test cannot apply itself.
trace=""
command -v strace >/dev/null 2>&1 && trace="strace -f -qq -o /tmp/system-calls"
chroot "$sandbox" setpriv --reuid zulkernel --regid zulkernel --init-groups --no-new-privs \
    --inh-caps=-all --bounding-set=-all \
    env -i PATH=/usr/bin:/bin HOME=/var/lib/zulkernel TMEX_PORTS="$ports" \
    sh -c "umask $umask; exec $trace $exec_start" >"$base/host.log" 2>&1 &
host=$!
data=$root/var/lib/zulkernel
tries=0
until [ -e "$data/zulkernel.db-wal" ] && [ -e "$data/zulkernel.log" ] && grep -q "running headless" "$data/zulkernel.log"; do
    kill -0 "$host" 2>/dev/null || { cat "$base/host.log"; fail "the host ended at its start"; }
    tries=$((tries + 1))
    [ "$tries" -lt 300 ] || { kill "$host"; cat "$base/host.log"; fail "the host made no store in 30 s"; }
    sleep 0.1
done
for f in zulkernel.db zulkernel.db-wal zulkernel.log; do
    expect_mode "/var/lib/zulkernel/$f" "600 zulkernel:zulkernel" "made by the host under the unit's umask"
done
kill -TERM "$(cat "$data/zulkernel.lock")"
wait "$host" || { cat "$base/host.log"; fail "the host ended with $? on SIGTERM"; }
if [ -n "$trace" ]; then
    calls=$sandbox/tmp/system-calls
    grep -q 'mmap(' "$calls" || fail "strace recorded no call of the host"
    # Memory mapped writable and executable, execution added to memory: refused by
    # MemoryDenyWriteExecute=yes.
    if grep -qx "MemoryDenyWriteExecute=yes" "$unit"; then
        grep -E 'mmap\(.*PROT_WRITE\|PROT_EXEC|mprotect\(.*PROT_EXEC|shmat\(.*SHM_EXEC' "$calls" &&
            fail "the host maps memory writable and executable, which MemoryDenyWriteExecute refuses"
    fi
    # Every call in the groups the unit allows, less those it takes away.
    group() {
        systemd-analyze syscall-filter "$1" | tail -n +3 | sed 's/^ *//' | while read -r call; do
            case $call in @*) group "$call" ;; ?*) echo "$call" ;; esac
        done
    }
    for line in $(sed -n 's/^SystemCallFilter=//p' "$unit" | tr ' ' '\n'); do
        case $line in "~"*) group "${line#"~"}" ;; esac
    done | sort -u >"$base/denied"
    for line in $(sed -n 's/^SystemCallFilter=//p' "$unit" | tr ' ' '\n'); do
        case $line in "~"*) ;; *) group "$line" ;; esac
    done | sort -u | comm -23 - "$base/denied" >"$base/allowed"
    sed -n 's/^[0-9]* *\([a-z_0-9]*\)(.*/\1/p' "$calls" | sort -u >"$base/used"
    comm -23 "$base/used" "$base/allowed" >"$base/refused"
    [ -s "$base/refused" ] && fail "the host makes system calls its unit refuses: $(tr '\n' ' ' <"$base/refused")"
    echo "the host's $(wc -l <"$base/used") system calls are all in the unit's filter"
fi
for f in $(cd "$data" && find . -type f); do
    expect_mode "/var/lib/zulkernel/${f#./}" "600 zulkernel:zulkernel" "left by the host"
done
umount "$sandbox/dev" "$sandbox/proc" "$sandbox/tmp" "$sandbox/var/lib/zulkernel" "$sandbox"

# The administrator's part: a port, a password file as docs/host.md shows, the service enabled.
echo "port 1 = ds2480b:/dev/ttyUSB0" >>"$root/etc/zulkernel/tmex-ports.conf"
in_root install -m 0640 -o root -g zulkernel /dev/null /etc/zulkernel/mqtt-password
in_root systemctl enable zulkernel.service >/dev/null 2>&1 || fail "systemctl enable"
[ -L "$root$wants" ] || fail "systemctl enable made no link"

# Upgrade: the changed conffile, the data and the enabled state stay.
in_root dpkg -i /var/cache/zul-test/second.deb >"$base/upgrade.log" 2>&1 || { cat "$base/upgrade.log"; fail "the upgrade"; }
[ "$(in_root dpkg-query -W -f='${Version}' zulkernel)" != "$version" ] || fail "the upgrade kept version $version"
grep -q "^port 1 = ds2480b:/dev/ttyUSB0" "$root/etc/zulkernel/tmex-ports.conf" || fail "the upgrade lost the port configuration"
[ -e "$data/zulkernel.db" ] || fail "the upgrade lost the store"
[ -L "$root$wants" ] || fail "the upgrade disabled the service"

# Remove: the programs go; the configuration, the data and the user stay.
in_root dpkg -r zulkernel >"$base/remove.log" 2>&1 || { cat "$base/remove.log"; fail "dpkg -r"; }
[ "$(status)" = "rc " ] || fail "removed, the status is $(status)"
[ -e "$root/usr/bin/zulkernel" ] && fail "dpkg -r left /usr/bin/zulkernel"
[ -e "$root/usr/lib/systemd/system/zulkernel.service" ] && fail "dpkg -r left the unit"
[ -e "$root/etc/zulkernel/tmex-ports.conf" ] || fail "dpkg -r removed the port configuration"
[ -e "$data/zulkernel.db" ] || fail "dpkg -r removed the store"
in_root getent passwd zulkernel >/dev/null || fail "dpkg -r removed the user"

# Purge: the data folder, /etc/zulkernel and the unit's links go; the user stays.
in_root dpkg --purge zulkernel >"$base/purge.log" 2>&1 || { cat "$base/purge.log"; fail "dpkg --purge"; }
[ "$(status)" = "un " ] || [ "$(status)" = "un" ] || fail "purged, the status is $(status)"
for gone in /var/lib/zulkernel /etc/zulkernel "$wants" /etc/systemd/system/zulkernel.service \
            /var/lib/systemd/deb-systemd-helper-enabled/zulkernel.service.dsh-also \
            /var/lib/systemd/deb-systemd-helper-masked/zulkernel.service; do
    [ -e "$root$gone" ] || [ -L "$root$gone" ] && fail "the purge left $gone"
done
in_root getent passwd zulkernel >/dev/null || fail "the purge removed the user"
echo "install, upgrade, remove and purge leave the documented state"
