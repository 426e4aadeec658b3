#!/bin/bash
# Runs inside the booted Debian root (tests/package/debian_root.sh), as root, once the system is
# up: the installed helper started by D-Bus activation through its unit, a connect to the lab's
# WireGuard server and a disconnect, and in the full form the real polkit daemon's decisions for
# an allowed and a refused user. Writes one line per check to /srv/norvane-test/result
# ("PASS ..." or "FAIL ..."), then "DONE", and powers the root off.
set -u
dir=/srv/norvane-test
out=$dir/result
: >"$out"
pass() { echo "PASS $*" >>"$out"; }
fail() { echo "FAIL $*" >>"$out"; }
finish() {
    echo DONE >>"$out"
    systemctl poweroff --no-block
    exit 0
}
trap finish EXIT

mode=$(cat "$dir/mode")
config=$(cat "$dir/client.conf")

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local seconds=$1
    shift
    for _ in $(seq $((seconds * 10))); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# The helper's bus interface, in one place. `call USER METHOD [ARGUMENT...]` calls it as USER
# (dbus-send argument syntax) and prints the reply or "Error <name>: <message>".
call() {
    local user=$1 method=$2
    shift 2
    setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups \
        dbus-send --system --print-reply --reply-timeout=60000 --dest=net.norvane.Helper1 \
        /net/norvane/Helper1 "net.norvane.Helper1.$method" "$@" 2>&1
}
# Connect(config) and Disconnect() where the helper has them; Initialize, Start and Stop on a
# helper of the earlier interface.
api=new
helper_connect() {
    if [[ $api == new ]]; then
        call "$1" Connect "string:$config"
    else
        call "$1" Initialize string:norvane && call "$1" Start "string:$config"
    fi
}
helper_disconnect() {
    if [[ $api == new ]]; then call "$1" Disconnect; else call "$1" Stop; fi
}
tunnel_up() { [[ -n $(wg show interfaces 2>/dev/null) ]]; }
handshake() { wg show all latest-handshakes | awk '$3 > 0 { found = 1 } END { exit !found }'; }

# Activation: nothing runs until the first call, which the bus hands to systemd.
[[ $(systemctl is-active norvane-helper.service) != active ]] \
    && pass "helper not running before the first call" || fail "helper already running at boot"
introspection=$(dbus-send --system --print-reply --dest=net.norvane.Helper1 \
    /net/norvane/Helper1 org.freedesktop.DBus.Introspectable.Introspect 2>&1)
if [[ $introspection == *'<interface name="net.norvane.Helper1">'* ]]; then
    pass "helper answered on the system bus"
else
    fail "helper did not answer: $introspection"
fi
[[ $introspection == *'method name="Connect"'* ]] || api=old
echo "INFO helper interface: $api" >>"$out"
if wait_for 10 systemctl is-active --quiet norvane-helper.service; then
    pass "norvane-helper.service started by bus activation"
else
    fail "norvane-helper.service not active: $(systemctl status --no-pager norvane-helper 2>&1)"
fi
main_pid=$(systemctl show -P MainPID norvane-helper.service)
owner_pid=$(dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:net.norvane.Helper1 2>/dev/null |
    awk '/uint32/ { print $2 }')
[[ -n $main_pid && $main_pid == "$owner_pid" ]] \
    && pass "the unit's process owns net.norvane.Helper1" \
    || fail "bus name owned by pid ${owner_pid:-none}, unit's main pid ${main_pid:-none}"

# The unit's hardening, in force on the running process.
show=$(systemctl show norvane-helper.service -p ProtectSystem -p ProtectHome -p ProtectProc \
    -p NoNewPrivileges -p DevicePolicy -p RestrictNamespaces -p Restart \
    -p RuntimeDirectory -p RuntimeDirectoryPreserve -p ProtectKernelLogs)
echo "INFO $(tr '\n' ' ' <<<"$show")" >>"$out"
for expected in ProtectSystem=strict ProtectHome=yes ProtectProc=invisible NoNewPrivileges=yes \
    DevicePolicy=closed Restart=on-failure RuntimeDirectory=norvane-helper \
    RuntimeDirectoryPreserve=yes ProtectKernelLogs=yes; do
    grep -qx "$expected" <<<"$show" && pass "unit: $expected" || fail "unit: not $expected"
done
status=$(cat "/proc/$main_pid/status" 2>/dev/null)
grep -Eq '^NoNewPrivs:\s+1' <<<"$status" && pass "process: no new privileges" \
    || fail "process: NoNewPrivs not set"
grep -Eq '^Seccomp:\s+2' <<<"$status" && pass "process: system call filter in force" \
    || fail "process: no seccomp filter"
exposure=$(systemd-analyze security --no-pager norvane-helper.service 2>&1 |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
awk -v e="$exposure" 'BEGIN { exit !(e != "" && e < 2.5) }' \
    && pass "systemd-analyze security: exposure $exposure" \
    || fail "systemd-analyze security: exposure ${exposure:-?}"
[[ -d /run/norvane-helper && $(stat -c %a /run/norvane-helper) == 700 ]] \
    && pass "runtime directory /run/norvane-helper, root's alone" \
    || fail "runtime directory missing or open"

# Connects: as root in the short form; as the allowed user, decided by polkit, in the full one.
user=root
[[ $mode == full ]] && user=nvallowed
reply=$(helper_connect "$user")
if [[ $reply != *Error* ]] && wait_for 20 handshake; then
    pass "$user connected through the helper: handshake with the lab's server"
else
    fail "$user could not connect: $reply $(wg show 2>&1)"
fi
reply=$(helper_disconnect "$user")
if [[ $reply != *Error* ]] && wait_for 20 bash -c '! [[ -n $(wg show interfaces 2>/dev/null) ]]'; then
    pass "$user disconnected: the tunnel is gone"
else
    fail "$user could not disconnect: $reply $(wg show 2>&1)"
fi

if [[ $mode == full ]]; then
    reply=$(helper_connect nvrefused)
    if [[ $reply == *net.norvane.Helper1.Error.NotAuthorized* ]] && ! tunnel_up; then
        pass "nvrefused refused by polkit: $reply"
    else
        fail "nvrefused was not refused: $reply"
        helper_disconnect root >/dev/null
    fi
    # The decisions came from the real daemon, started by the bus for the helper's questions.
    systemctl is-active --quiet polkit.service && pass "polkit daemon decided" \
        || fail "polkit daemon not running"
fi
