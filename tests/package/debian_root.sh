#!/usr/bin/env bash
# The Debian package on a clean Debian 12 with the real system services: builds the package from
# a build tree, makes a minimal Debian root from Debian's packages (mmdebstrap; the root is cached
# in build/debian-root/ so that later runs skip it), installs the package into it with apt
# (without recommends), boots it with systemd-nspawn inside a lab network namespace
# (tools/lab/lab.sh, lab "nv-pkg") and runs tests/package/in_root_check.sh there: the helper
# started by D-Bus activation through its unit, its hardening in force, a connect to the lab's
# WireGuard server and a disconnect, by a user that a polkit rule of the test's own allows,
# decided by the real polkit daemon; a second user is refused.
#   debian_root.sh <build directory> [--short]
# --short connects as root, without the users and the rule. A run takes about a minute once the
# root is cached; making the root takes about 5 minutes more.
# Needs root; exits 77 (skipped) elsewhere or without mmdebstrap and systemd-nspawn.
set -euo pipefail
skip() {
    echo "skipped: $*"
    exit 77
}
[[ $EUID -eq 0 ]] || skip "needs root (a Debian root booted with systemd-nspawn, network namespaces)"
for tool in mmdebstrap systemd-nspawn cpack dpkg-deb ip; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps installs it)"
done
build="$(cd "$1" && pwd)"
mode=full
[[ ${2:-} == --short ]] && mode=short
repo="$(cd "$(dirname "$0")/../.." && pwd)"
started=$(date +%s)
say() { echo "[$(($(date +%s) - started)) s] $*"; }
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

export NORVANE_LAB_NAME=nv-pkg NORVANE_LAB_ID=pkg
scratch="$(mktemp -d /var/tmp/norvane-debian-root.XXXXXX)"
lab_up=""
cleanup() {
    [[ -n $lab_up ]] && "$repo/tools/lab/lab.sh" down >/dev/null 2>&1 || true
    rm -rf --one-file-system "$scratch"
}
trap cleanup EXIT

# The package, from this build tree.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 \
    || { cat "$scratch/cpack.log"; fail "cpack -G DEB"; }
deb=$(ls "$scratch"/out/*.deb)
say "built $(basename "$deb")"

# The root: what boots (systemd, the bus, polkit's daemon) and what the package depends on, so
# that apt resolves the package from what is there. wireguard-go stands in for the kernel's
# WireGuard, which this kernel may lack (the package recommends it). The root is kept, keyed by
# that list.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -E 's/\|.*//; s/\(.*\)//; s/ //g' |
    grep . | sort -u | paste -sd, -)
include="systemd,systemd-sysv,dbus,polkitd,iproute2,wireguard-go,$depends"
cache_dir="$repo/build/debian-root"
cache="$cache_dir/bookworm-$(printf '%s' "$include" | sha256sum | cut -c1-16).tar"
if [[ ! -f $cache ]]; then
    mkdir -p "$cache_dir"
    rm -f "$cache_dir"/bookworm-*.tar "$cache_dir"/*.part  # roots made for other package lists
    say "making the Debian 12 root (mmdebstrap, once; cached in $cache_dir)"
    mmdebstrap --quiet --format=tar --variant=minbase --include="$include" --skip=cleanup/apt/lists \
        bookworm "$cache.part" http://deb.debian.org/debian >"$scratch/mmdebstrap.log" 2>&1 \
        || { tail -30 "$scratch/mmdebstrap.log"; fail "mmdebstrap"; }
    mv "$cache.part" "$cache"
fi
root="$scratch/root"
mkdir "$root"
tar -C "$root" -xf "$cache"
say "root unpacked"

# The package, installed as an administrator would.
test_dir="$root/srv/norvane-test"
install -d -m 755 "$test_dir"
install -m 644 "$deb" "$test_dir/norvane.deb"
in_root() { systemd-nspawn --quiet --register=no --keep-unit -D "$root" --pipe "$@"; }
in_root env DEBIAN_FRONTEND=noninteractive apt-get install --yes --no-install-recommends \
    /srv/norvane-test/norvane.deb >"$scratch/apt.log" 2>&1 \
    || { tail -30 "$scratch/apt.log"; fail "apt-get install the package"; }
in_root dpkg-query -W -f='${Status}\n' norvane | grep -qx 'install ok installed' \
    || fail "the package is not installed"
version=$(in_root /usr/bin/norvane --version) || fail "norvane --version in the root"
[[ $version == "norvane $(dpkg-deb -f "$deb" Version)" ]] || fail "norvane --version: $version"
say "installed with apt: $version"

# The check, run once the root is up; it powers the root off when done.
install -m 755 "$repo/tests/package/in_root_check.sh" "$test_dir/check"
echo "$mode" >"$test_dir/mode"
cat >"$root/etc/systemd/system/norvane-package-check.service" <<'UNIT'
[Unit]
Description=Norvane package check
Wants=dbus.service
After=multi-user.target dbus.service

[Service]
Type=oneshot
ExecStart=/srv/norvane-test/check
StandardOutput=journal+console

[Install]
WantedBy=multi-user.target
UNIT
ln -s /etc/systemd/system/norvane-package-check.service \
    "$root/etc/systemd/system/multi-user.target.wants/norvane-package-check.service"
if [[ $mode == full ]]; then
    in_root useradd --create-home --uid 1501 nvallowed
    in_root useradd --create-home --uid 1502 nvrefused
    # As an administrator grants a headless user the helper; nobody else is granted anything.
    cat >"$root/etc/polkit-1/rules.d/50-norvane-test.rules" <<'RULE'
polkit.addRule(function(action, subject) {
    if (action.id == "net.norvane.helper.connect" && subject.user == "nvallowed") {
        return polkit.Result.YES;
    }
});
RULE
fi

# The lab: a WireGuard server to connect to, and the namespace the root's network lives in.
lab_up=1
"$repo/tools/lab/lab.sh" up >"$scratch/lab.log" 2>&1 || { cat "$scratch/lab.log"; fail "lab up"; }
lab_state=$("$repo/tools/lab/lab.sh" env | sed -n "s/^LAB_STATE=//p")
install -m 644 "${lab_state:-/run/$NORVANE_LAB_NAME}/client.conf" "$test_dir/client.conf"
say "lab up"

timeout 600 systemd-nspawn --quiet --register=no --keep-unit --boot -D "$root" \
    --machine="nv-pkg-$$" --network-namespace-path="/run/netns/$NORVANE_LAB_NAME-client" \
    --capability=CAP_NET_ADMIN --bind=/dev/net/tun >"$scratch/boot.log" 2>&1 || true
say "root booted and powered off"

result="$test_dir/result"
[[ -f $result ]] && cat "$result"
if [[ ! -f $result ]] || ! grep -qx DONE "$result" || grep -q '^FAIL' "$result"; then
    tail -40 "$scratch/boot.log"
    fail "checks inside the Debian root"
fi
say "package checks in the Debian root passed ($mode form)"
