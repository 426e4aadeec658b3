#!/usr/bin/env bash
# The real-tunnel lab: four network namespaces, all addresses from documentation ranges, nothing
# in the machine's own namespace.
#
#   <name>-client  the client's machine: 192.0.2.2/26 and 2001:db8:1::2/64 on its link, default
#                  routes via the server side; it forwards for the lan behind it
#   <name>-server  the "ISP router" and the WireGuard servers: 192.0.2.1 and 2001:db8:1::1 on the
#                  client link, the endpoints 192.0.2.10-.13 on the same link, 192.0.2.129 and
#                  2001:db8:3::1 towards the net; it forwards between tunnels, link and net
#   <name>-net     the "internet": the account service on 192.0.2.130, the probe addresses
#                  192.0.2.140 and 2001:db8:3::40
#   <name>-lan     behind the client (a container or a VM): 192.0.2.194/26, 2001:db8:4::2/64
#
# Every probe address is off-link for the client: with a full tunnel up, probes travel through
# it; with none, they go in clear over the link, where the server counts them (`counters`).
#
#   lab.sh up [--service BINARY [--data FILE] [--tls-cert C --tls-key K]]
#             [--helper PATH --user USER [--helper-reject-after SECONDS]]
#       Builds the lab (tearing down the remains of an earlier one first). Without --service it
#       runs one server of its own at 192.0.2.10:51820 and writes a full-tunnel client
#       configuration (IPv4, IPv6, DNS) to $STATE/client.conf. With --service it runs the
#       development account service in the net namespace on 192.0.2.130 (port 8443 with TLS,
#       else 8787) and one server per server of its GET /admin/peers, adding peers as the
#       service adds them. With --helper it runs a private system bus and the helper as root in
#       the client namespace, allowing USER to use it; with --helper-reject-after, one that
#       takes a tunnel without a handshake for SECONDS as dropped (else WireGuard's 180 s and a
#       margin).
#   lab.sh down           tear it down, ending only the processes it started
#   lab.sh status         show what is up
#   lab.sh counters       packets that reached a probe address in clear over the client link,
#                         then those that came through a tunnel:
#                         "tcp udp icmp tcp6 udp6 icmp6 tunnel"
#   lab.sh leaks          packets the server forwarded from the client link, whatever their
#                         address: everything that left the client in clear past its router
#                         (probes, DNS, the lan's traffic), as one number
#   lab.sh silence on|off the servers drop (on) or take again (off) every WireGuard datagram,
#                         as a server that has gone silent
#   lab.sh restart-helper [--stop] [--reject-after SECONDS|default]
#                         start the helper of `up --helper` again once it has ended (killed
#                         by a test), as systemd restarts it; --stop ends the running one first.
#                         --reject-after sets its reject-after time for this and later starts
#                         ("default": the helper's own)
#   lab.sh env            the lab's addresses and paths, as NAME=value lines
#   lab.sh exec CMD       run CMD as root in the client namespace
#   lab.sh client USER CMD  run CMD in the client namespace as USER, on the lab's system bus
#   lab.sh lan CMD        run CMD in the namespace behind the client
#   lab.sh net CMD        run CMD in the net namespace
#
# Whatever runs in the client namespace (exec, client, the helper) gets a mount namespace of its
# own: a private /run/wireguard, so that the client tunnels of labs side by side do not share
# control sockets, and a private tmpfs for resolvconf's state. The namespace's resolv.conf is
# /etc/netns/<name>-client/resolv.conf; the host's /etc/resolv.conf and /run stay as they are.
#
# Needs root, ip, wg, wireguard-go, nft, resolvconf (openresolv) and python3; --service needs
# curl, --helper dbus-daemon. State (keys, pids, the client configuration) lives in
# $NORVANE_LAB_DIR (default /run/$NORVANE_LAB_NAME); secrets in it are readable by root alone.
#
# Several labs can stand side by side: each is named by $NORVANE_LAB_NAME (default
# "norvane-lab") and numbers its links with $NORVANE_LAB_ID (default 0, up to four letters or
# digits).
set -euo pipefail

NAME=${NORVANE_LAB_NAME:-norvane-lab}
ID=${NORVANE_LAB_ID:-0}
[[ $NAME =~ ^[a-z0-9-]{1,40}$ ]] || { echo "lab: NORVANE_LAB_NAME: a-z, 0-9 and - only" >&2; exit 2; }
[[ $ID =~ ^[a-z0-9]{1,4}$ ]] || { echo "lab: NORVANE_LAB_ID: 1 to 4 of a-z, 0-9" >&2; exit 2; }
STATE=${NORVANE_LAB_DIR:-/run/$NAME}
SELF=$(readlink -f "${BASH_SOURCE[0]}")
REPO=$(cd "$(dirname "$SELF")/../.." && pwd)
CLIENT_NS=$NAME-client
SERVER_NS=$NAME-server
NET_NS=$NAME-net
LAN_NS=$NAME-lan
NETNS_ETC=/etc/netns/$CLIENT_NS
# Interface names are unique across all labs: the servers' wireguard-go control sockets share
# the host's /run/wireguard.
CLIENT_LINK=nvl$ID-cli
SERVER_LINK=nvl$ID-srv          # the server's end of the client link: where clear traffic enters
UPLINK=nvl$ID-up                # server -> net
NET_LINK=nvl$ID-net
GATEWAY_LINK=nvl$ID-gw          # the client's end of the pair to the lan
LAN_LINK=nvl$ID-lan
# Every server interface starts with TUNNEL_PREFIX: the lab's own server and the account
# service's ones (nvl<ID>-w0, -w1, ...).
TUNNEL_PREFIX=nvl$ID-w
OWN_WG=${TUNNEL_PREFIX}gsrv

CLIENT_ADDRESS=192.0.2.2
CLIENT_ADDRESS6=2001:db8:1::2
ROUTER_ADDRESS=192.0.2.1
ROUTER_ADDRESS6=2001:db8:1::1
ENDPOINTS=(192.0.2.10 192.0.2.11 192.0.2.12 192.0.2.13)
UPLINK_ADDRESS=192.0.2.129
UPLINK_ADDRESS6=2001:db8:3::1
SERVICE_ADDRESS=192.0.2.130
SERVICE_ADDRESS6=2001:db8:3::2
PROBE_ADDRESS=192.0.2.140
PROBE_ADDRESS6=2001:db8:3::40
GATEWAY_ADDRESS=192.0.2.193
GATEWAY_ADDRESS6=2001:db8:4::1
LAN_ADDRESS=192.0.2.194
LAN_ADDRESS6=2001:db8:4::2
OWN_SERVER_ADDRESS=${ENDPOINTS[0]}
OWN_TUNNEL_SERVER=198.51.100.1
OWN_TUNNEL_SERVER6=2001:db8:2::1
OWN_TUNNEL_CLIENT=198.51.100.2
OWN_TUNNEL_CLIENT6=2001:db8:2::2
WG_PORT=51820
BUS_SOCKET=$STATE/bus/system_bus_socket
BUS_ADDRESS=unix:path=$BUS_SOCKET

die() { echo "lab: $*" >&2; exit 1; }
in_server() { ip netns exec "$SERVER_NS" "$@"; }
in_net() { ip netns exec "$NET_NS" "$@"; }
in_lan() { ip netns exec "$LAN_NS" "$@"; }
# The client namespace, in a mount namespace of its own (see `private` below). Processes that
# the lab starts in the background spell out such lines, so that $! is their own pid.
in_client() { ip netns exec "$CLIENT_NS" unshare --mount --propagation private "$SELF" private "$@"; }
ns_exists() { ip netns list | grep -qw "^$1"; }
remember_pid() { echo "$1" >>"$STATE/pids"; }

require() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || die "$tool is not installed"
    done
}

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
    local tenths=$1 tries=0
    shift
    until "$@" >/dev/null 2>&1; do
        ((++tries < tenths)) || return 1
        sleep 0.1
    done
}

down() {
    # Only the processes this lab started, by their recorded pids.
    if [[ -f $STATE/pids ]]; then
        local pid
        while read -r pid; do
            [[ $pid =~ ^[0-9]+$ ]] || continue
            kill "$pid" 2>/dev/null || true
        done <"$STATE/pids"
        rm -f "$STATE/pids"
    fi
    # Deleting a namespace removes its interfaces, routes and nft tables with it, but not a
    # userspace tunnel (the client's, brought up by the helper): its process holds the device and
    # with it the namespace. It ends when its interface is deleted, so those go first.
    local ns link
    for ns in "$LAN_NS" "$CLIENT_NS" "$NET_NS" "$SERVER_NS"; do
        ns_exists "$ns" || continue
        while read -r link; do
            [[ -n $link ]] && ip -n "$ns" link delete "$link" 2>/dev/null || true
        done < <(ip -n "$ns" -o link show type tun 2>/dev/null | awk -F': ' '{sub(/@.*/, "", $2); print $2}')
        ip netns delete "$ns"
    done
    rm -rf "$NETNS_ETC" "$STATE"
    rmdir /etc/netns 2>/dev/null || true
}

# A veth pair created inside namespace $1 (never in the host's), its far end moved to $3.
pair() {
    ip netns exec "$1" ip link add "$2" type veth peer name "$4" netns "$3"
    ip netns exec "$1" ip link set "$2" up
    ip netns exec "$3" ip link set "$4" up
}

# Addresses "$ns $link address/prefix..."; IPv6 ones skip duplicate address detection, which
# would hold them back for a second or two.
addresses() {
    local ns=$1 link=$2 address
    shift 2
    for address in "$@"; do
        if [[ $address == *:* ]]; then
            ip netns exec "$ns" ip address add "$address" dev "$link" nodad
        else
            ip netns exec "$ns" ip address add "$address" dev "$link"
        fi
    done
}

build_network() {
    local ns
    for ns in "$SERVER_NS" "$CLIENT_NS" "$NET_NS" "$LAN_NS"; do
        ip netns add "$ns"
        ip netns exec "$ns" ip link set lo up
    done

    pair "$CLIENT_NS" "$CLIENT_LINK" "$SERVER_NS" "$SERVER_LINK"
    addresses "$CLIENT_NS" "$CLIENT_LINK" "$CLIENT_ADDRESS/26" "$CLIENT_ADDRESS6/64"
    addresses "$SERVER_NS" "$SERVER_LINK" "$ROUTER_ADDRESS/26" "$ROUTER_ADDRESS6/64"
    local endpoint
    for endpoint in "${ENDPOINTS[@]}"; do
        addresses "$SERVER_NS" "$SERVER_LINK" "$endpoint/32"
    done

    pair "$SERVER_NS" "$UPLINK" "$NET_NS" "$NET_LINK"
    addresses "$SERVER_NS" "$UPLINK" "$UPLINK_ADDRESS/26" "$UPLINK_ADDRESS6/64"
    addresses "$NET_NS" "$NET_LINK" "$SERVICE_ADDRESS/26" "$PROBE_ADDRESS/26" \
        "$SERVICE_ADDRESS6/64" "$PROBE_ADDRESS6/64"

    pair "$CLIENT_NS" "$GATEWAY_LINK" "$LAN_NS" "$LAN_LINK"
    addresses "$CLIENT_NS" "$GATEWAY_LINK" "$GATEWAY_ADDRESS/26" "$GATEWAY_ADDRESS6/64"
    addresses "$LAN_NS" "$LAN_LINK" "$LAN_ADDRESS/26" "$LAN_ADDRESS6/64"

    ip netns exec "$CLIENT_NS" ip route add default via "$ROUTER_ADDRESS"
    ip netns exec "$CLIENT_NS" ip -6 route add default via "$ROUTER_ADDRESS6"
    in_net ip route add default via "$UPLINK_ADDRESS"
    in_net ip -6 route add default via "$UPLINK_ADDRESS6"
    in_lan ip route add default via "$GATEWAY_ADDRESS"
    in_lan ip -6 route add default via "$GATEWAY_ADDRESS6"
    in_server ip route add 192.0.2.192/26 via "$CLIENT_ADDRESS"
    in_server ip -6 route add 2001:db8:4::/64 via "$CLIENT_ADDRESS6"
    for ns in "$CLIENT_NS" "$SERVER_NS"; do
        ip netns exec "$ns" sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1
    done

    # What reaches a probe address: in clear from the client link, or out of a tunnel.
    in_server nft -f - <<NFT
table inet nvlab_probe {
    counter clear_tcp {}
    counter clear_udp {}
    counter clear_icmp {}
    counter clear_tcp6 {}
    counter clear_udp6 {}
    counter clear_icmp6 {}
    counter tunnel {}
    counter clear_any {}
    chain forward {
        type filter hook forward priority 0; policy accept;
        iifname "$SERVER_LINK" counter name clear_any
        iifname "$SERVER_LINK" ip daddr $PROBE_ADDRESS meta l4proto tcp counter name clear_tcp
        iifname "$SERVER_LINK" ip daddr $PROBE_ADDRESS meta l4proto udp counter name clear_udp
        iifname "$SERVER_LINK" ip daddr $PROBE_ADDRESS meta l4proto icmp counter name clear_icmp
        iifname "$SERVER_LINK" ip6 daddr $PROBE_ADDRESS6 meta l4proto tcp counter name clear_tcp6
        iifname "$SERVER_LINK" ip6 daddr $PROBE_ADDRESS6 meta l4proto udp counter name clear_udp6
        iifname "$SERVER_LINK" ip6 daddr $PROBE_ADDRESS6 meta l4proto ipv6-icmp counter name clear_icmp6
        iifname "$TUNNEL_PREFIX*" ip daddr $PROBE_ADDRESS counter name tunnel
        iifname "$TUNNEL_PREFIX*" ip6 daddr $PROBE_ADDRESS6 counter name tunnel
    }
}
NFT

    # DNS of the client namespace: ip netns exec binds every file of $NETNS_ETC over its
    # namesake in /etc. resolvconf keeps its state in the lab's directory (a private tmpfs for
    # each process, see `private`), and the signature line keeps it from writing a backup
    # next to the host's /etc/resolv.conf.
    mkdir -p "$NETNS_ETC" "$STATE/resolvconf"
    printf '# Generated by resolvconf\nnameserver %s\n' "$SERVICE_ADDRESS" >"$NETNS_ETC/resolv.conf"
    printf 'resolv_conf=/etc/resolv.conf\nstate_dir=%s\n' "$STATE/resolvconf" \
        >"$NETNS_ETC/resolvconf.conf"
}

# Starts wireguard-go for interface $1 in the server namespace and waits until wg reaches it.
start_server_interface() {
    local interface=$1
    # In the foreground; ip netns exec and env exec into it, so $! is its pid.
    ip netns exec "$SERVER_NS" env WG_PROCESS_FOREGROUND=1 wireguard-go -f "$interface" \
        >>"$STATE/wireguard-go.log" 2>&1 &
    remember_pid $!
    wait_for 100 in_server wg show "$interface" || die "wireguard-go does not answer on $interface"
}

own_server() {
    (umask 077
     wg genkey >"$STATE/server.key"
     wg pubkey <"$STATE/server.key" >"$STATE/server.pub"
     wg genkey >"$STATE/client.key"
     wg pubkey <"$STATE/client.key" >"$STATE/client.pub")
    start_server_interface "$OWN_WG"
    in_server wg set "$OWN_WG" listen-port "$WG_PORT" private-key "$STATE/server.key" \
        peer "$(cat "$STATE/client.pub")" \
        allowed-ips "$OWN_TUNNEL_CLIENT/32,$OWN_TUNNEL_CLIENT6/128"
    addresses "$SERVER_NS" "$OWN_WG" "$OWN_TUNNEL_SERVER/26" "$OWN_TUNNEL_SERVER6/64"
    in_server ip link set "$OWN_WG" up
    (umask 077
     cat >"$STATE/client.conf" <<CONF
[Interface]
PrivateKey = $(cat "$STATE/client.key")
Address = $OWN_TUNNEL_CLIENT/32, $OWN_TUNNEL_CLIENT6/128
DNS = $OWN_TUNNEL_SERVER

[Peer]
PublicKey = $(cat "$STATE/server.pub")
Endpoint = $OWN_SERVER_ADDRESS:$WG_PORT
AllowedIPs = 0.0.0.0/0, ::/0
CONF
    )
}

# --- The account service and its servers ---------------------------------------------------

# The service's data file with a port of its own for every server (two wireguard-go interfaces
# cannot share one) and full tunnels.
derive_data() {
    python3 - "$1" "$2" "$WG_PORT" "${ENDPOINTS[*]}" <<'PY'
import json, sys
source, target, port, endpoints = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4].split()
with open(source) as f:
    data = json.load(f)
for index, server in enumerate(data.get("servers", [])):
    host = str(server.get("endpoint", "")).rsplit(":", 1)[0]
    if host not in endpoints:
        sys.exit(f"lab: server {server.get('key')!r}: endpoint {host} is not one of {endpoints}")
    server["endpoint"] = f"{host}:{port + index}"
data.setdefault("tunnel", {})["allowed_ips"] = "0.0.0.0/0, ::/0"
with open(target, "w") as f:
    json.dump(data, f, indent=1)
PY
}

admin_get() {
    local scheme=http
    [[ -n ${TLS_CERT:-} ]] && scheme=https
    # Loopback of the net namespace: the only peer the admin routes answer.
    in_net curl -fsS --max-time 5 ${TLS_CERT:+-k} "$scheme://127.0.0.1:$SERVICE_PORT$1"
}

# /admin/peers as lines: "server KEY PORT ADDRESS" (the private key goes to $STATE/keys/KEY)
# and "peer KEY PUBLIC_KEY ALLOWED_IPS".
peer_lines() {
    python3 -c '
import json, os, re, sys
keys = sys.argv[1]
servers = json.load(sys.stdin)["servers"]
for key in sorted(servers):
    server = servers[key]
    if not re.fullmatch(r"[a-z0-9-]{1,40}", key):
        sys.exit(f"lab: unusable server key {key!r}")
    path = os.path.join(keys, key)
    fd = os.open(path + ".tmp", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(server["private_key"] + "\n")
    os.replace(path + ".tmp", path)
    print("server", key, int(server["listen_port"]), server["address"])
    for peer in server.get("peers", []):
        print("peer", key, peer["public_key"], peer["allowed_ips"].replace(" ", ""))
' "$STATE/keys"
}

# Brings the servers up to what the service says: new servers get an interface, every peer is
# (re)set. The first call brings the servers up; later ones add the peers of new products.
sync_peers() {
    local peers kind key a b interface index
    peers=$(admin_get /admin/peers) || return 1
    [[ $peers == "$(cat "$STATE/peers.json" 2>/dev/null)" ]] && return 0
    mkdir -m 700 -p "$STATE/keys"
    touch "$STATE/servers"
    while read -r kind key a b; do
        interface=$(awk -v k="$key" '$1 == k {print $2}' "$STATE/servers")
        if [[ $kind == server && -z $interface ]]; then
            index=$(wc -l <"$STATE/servers")
            interface=$TUNNEL_PREFIX$index
            start_server_interface "$interface"
            in_server wg set "$interface" listen-port "$a" private-key "$STATE/keys/$key"
            addresses "$SERVER_NS" "$interface" "$b"
            in_server ip link set "$interface" up
            echo "$key $interface" >>"$STATE/servers"
        elif [[ $kind == peer && -n $interface ]]; then
            in_server wg set "$interface" peer "$a" allowed-ips "$b"
        fi
    done < <(peer_lines <<<"$peers")
    printf '%s' "$peers" >"$STATE/peers.json"
}

start_service() {
    local binary=$1 data=$2
    [[ -x $binary ]] || die "$binary is not an executable"
    [[ -f $data ]] || die "$data: no such data file"
    require curl
    derive_data "$data" "$STATE/service-data.json" || die "cannot derive the service's data file"
    local arguments=(--listen 0.0.0.0 --port "$SERVICE_PORT" --data "$STATE/service-data.json")
    [[ -n $TLS_CERT ]] && arguments+=(--tls-cert "$TLS_CERT" --tls-key "$TLS_KEY")
    ip netns exec "$NET_NS" "$binary" "${arguments[@]}" >"$STATE/service.out" 2>"$STATE/service.log" &
    local pid=$!
    remember_pid "$pid"
    local tries=0
    until grep -q '^Listening on ' "$STATE/service.out" 2>/dev/null; do
        kill -0 "$pid" 2>/dev/null || die "the account service ended: $(tail -3 "$STATE/service.log")"
        ((++tries < 300)) || die "the account service did not start listening"
        sleep 0.1
    done
    sync_peers || die "cannot read the servers from the account service"
    # Products added later (a checkout) bring new peers.
    (while sleep 1; do sync_peers >>"$STATE/peers.log" 2>&1 || true; done) &
    remember_pid $!
}

# --- The helper on a private system bus ----------------------------------------------------

start_helper() {
    local helper=$1 user=$2 uid
    [[ -x $helper ]] || die "$helper is not an executable"
    uid=$(id -u "$user" 2>/dev/null) || die "no user $user"
    [[ $uid != 0 ]] || die "--user: the helper needs no permission for root"
    require dbus-daemon dbus-send
    # The bus socket's directory must be reachable for the user; nothing secret lives there.
    mkdir -m 755 -p "$STATE/bus"
    chmod 711 "$STATE"
    cat >"$STATE/bus.conf" <<BUS
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>$BUS_ADDRESS</listen>
  <auth>EXTERNAL</auth>
  <!-- A system bus's defaults: calls only where a service's own policy allows them. -->
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus"
           send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Peer"/>
  </policy>
  <include>$REPO/dist/linux/helper/net.norvane.Helper1.conf</include>
</busconfig>
BUS
    dbus-daemon --config-file="$STATE/bus.conf" --nofork --nopidfile >"$STATE/bus.log" 2>&1 &
    remember_pid $!
    wait_for 100 test -S "$BUS_SOCKET" || die "the lab's system bus did not start"

    echo "$helper" >"$STATE/helper.path"
    echo "$uid" >"$STATE/helper.uid"
    echo "$user" >"$STATE/helper.user"
    remember_reject_after "$3"
    run_helper
}

# Remembers the reject-after time (seconds) of the helper's later starts; "" or "default" for
# the helper's own.
remember_reject_after() {
    case "$1" in
        "" | default) rm -f "$STATE/helper.reject-after" ;;
        *)
            check_reject_after "$1"
            echo "$1" >"$STATE/helper.reject-after"
            ;;
    esac
}
check_reject_after() {
    [[ $1 =~ ^[1-9][0-9]{0,5}$ ]] || die "reject-after: a whole number of seconds, 1 or more"
}

# (Re)starts the helper of `up --helper` and waits until it has its bus name; what an earlier
# run left (its state directory, the kernel's tables) is there for it to take back.
run_helper() {
    local helper uid options
    helper=$(cat "$STATE/helper.path") || die "the lab has no helper"
    uid=$(cat "$STATE/helper.uid")
    options=(--allow-uid "$uid" --state-dir "$STATE/helper-state")
    if [[ -f $STATE/helper.reject-after ]]; then
        options+=(--reject-after "$(cat "$STATE/helper.reject-after")")
    fi
    # ip netns exec, unshare and this script's `private` all exec: $! is the helper's pid.
    DBUS_SYSTEM_BUS_ADDRESS=$BUS_ADDRESS ip netns exec "$CLIENT_NS" \
        unshare --mount --propagation private "$SELF" private "$helper" "${options[@]}" \
        >>"$STATE/helper.log" 2>&1 &
    echo $! >"$STATE/helper.pid"
    remember_pid "$(cat "$STATE/helper.pid")"
    wait_for 100 env DBUS_SYSTEM_BUS_ADDRESS="$BUS_ADDRESS" dbus-send --system --print-reply \
        --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetNameOwner string:net.norvane.Helper1 ||
        die "the helper did not take its bus name: $(tail -3 "$STATE/helper.log")"
}

ended() { ! kill -0 "$1" 2>/dev/null; }
# Whether pid $1 is still the lab's helper, not a process that took its number later.
is_helper() {
    local program
    program=$(tr '\0' '\n' <"/proc/$1/cmdline" 2>/dev/null | head -1) || return 1
    [[ -n $program && $program == "$(cat "$STATE/helper.path")" ]]
}

restart_helper() {
    local pid stop="" reject_after=""
    while (($#)); do
        case "$1" in
            --stop) stop=1 ;;
            --reject-after) (($# >= 2)) || die "--reject-after needs a value"; reject_after=$2; shift ;;
            *) die "restart-helper: unknown option $1" ;;
        esac
        shift
    done
    pid=$(cat "$STATE/helper.pid" 2>/dev/null) || die "the lab has no helper"
    [[ $pid =~ ^[0-9]+$ ]] || die "the lab has no helper"
    if [[ -n $stop ]] && is_helper "$pid"; then
        # The helper's own pid (see run_helper): a process the lab started.
        kill "$pid"
        wait_for 100 ended "$pid" || die "the helper did not end"
    fi
    ! kill -0 "$pid" 2>/dev/null || die "the helper still runs"
    [[ -z $reject_after ]] || remember_reject_after "$reject_after"
    run_helper
}

up() {
    local service="" data="$REPO/tools/dev-account-service/data/demo.json" helper="" user=""
    local reject_after=""
    TLS_CERT="" TLS_KEY=""
    while (($#)); do
        case "$1" in
            --service) service=$(readlink -f "$2"); shift ;;
            --data) data=$(readlink -f "$2"); shift ;;
            --tls-cert) TLS_CERT=$(readlink -f "$2"); shift ;;
            --tls-key) TLS_KEY=$(readlink -f "$2"); shift ;;
            --helper) helper=$(readlink -f "$2"); shift ;;
            --user) user=$2; shift ;;
            --helper-reject-after) reject_after=$2; shift ;;
            *) die "up: unknown option $1" ;;
        esac
        shift
    done
    if [[ -n $TLS_CERT$TLS_KEY && ( -z $TLS_CERT || -z $TLS_KEY ) ]]; then
        die "--tls-cert and --tls-key go together"
    fi
    if [[ -n $helper$user && ( -z $helper || -z $user ) ]]; then die "--helper and --user go together"; fi
    if [[ -n $reject_after ]]; then
        [[ -n $helper ]] || die "--helper-reject-after needs --helper"
        check_reject_after "$reject_after"
    fi
    SERVICE_PORT=8787
    [[ -n $TLS_CERT ]] && SERVICE_PORT=8443

    [[ $EUID -eq 0 ]] || die "needs root"
    require ip wg wireguard-go nft unshare python3 resolvconf
    [[ -f /etc/resolvconf.conf ]] || die "resolvconf is not openresolv (no /etc/resolvconf.conf)"
    down
    mkdir -p "$STATE"
    chmod 700 "$STATE"
    build_network
    if [[ -n $service ]]; then
        # The service's servers take the endpoints and tunnel subnets; the lab's own would clash.
        start_service "$service" "$data"
        printf 'SERVICE_URL=%s://%s:%s\n' "$([[ -n $TLS_CERT ]] && echo https || echo http)" \
            "$SERVICE_ADDRESS" "$SERVICE_PORT" >"$STATE/service.env"
    else
        own_server
    fi
    [[ -n $helper ]] && start_helper "$helper" "$user" "$reject_after"
    echo "lab: up (client namespace $CLIENT_NS, state in $STATE)"
}

status() {
    local ns
    for ns in "$SERVER_NS" "$NET_NS" "$CLIENT_NS" "$LAN_NS"; do
        if ns_exists "$ns"; then
            echo "== $ns"
            ip netns exec "$ns" ip -brief address
            if [[ $ns == "$SERVER_NS" ]]; then in_server wg show 2>/dev/null || true; fi
        else
            echo "== $ns: absent"
        fi
    done
}

counters() {
    ns_exists "$SERVER_NS" || die "the lab is not up"
    in_server nft list counters table inet nvlab_probe | awk '
        /counter / {n = $2} /packets/ {c[n] = $2}
        END {print c["clear_tcp"]+0, c["clear_udp"]+0, c["clear_icmp"]+0, c["clear_tcp6"]+0,
                   c["clear_udp6"]+0, c["clear_icmp6"]+0, c["tunnel"]+0}'
}

leaks() {
    ns_exists "$SERVER_NS" || die "the lab is not up"
    in_server nft list counter inet nvlab_probe clear_any | awk '/packets/ {print $2 + 0}'
}

silence() {
    ns_exists "$SERVER_NS" || die "the lab is not up"
    case "${1:-}" in
        on) in_server nft -f - <<NFT
table inet nvlab_silence {
    chain input {
        type filter hook input priority -10; policy accept;
        iifname "$SERVER_LINK" udp dport $WG_PORT-$((WG_PORT + 99)) drop
    }
}
NFT
            ;;
        off) in_server nft delete table inet nvlab_silence 2>/dev/null || true ;;
        *) die "usage: silence on|off" ;;
    esac
}

env_lines() {
    cat <<ENV
LAB_NAME=$NAME
LAB_STATE=$STATE
CLIENT_NS=$CLIENT_NS
SERVER_NS=$SERVER_NS
NET_NS=$NET_NS
LAN_NS=$LAN_NS
CLIENT_LINK=$CLIENT_LINK
CLIENT_ADDRESS=$CLIENT_ADDRESS
CLIENT_ADDRESS6=$CLIENT_ADDRESS6
ROUTER_ADDRESS=$ROUTER_ADDRESS
ENDPOINTS=${ENDPOINTS[*]}
SERVICE_ADDRESS=$SERVICE_ADDRESS
PROBE_ADDRESS=$PROBE_ADDRESS
PROBE_ADDRESS6=$PROBE_ADDRESS6
LAN_ADDRESS=$LAN_ADDRESS
LAN_ADDRESS6=$LAN_ADDRESS6
OWN_TUNNEL_SERVER=$OWN_TUNNEL_SERVER
OWN_TUNNEL_SERVER6=$OWN_TUNNEL_SERVER6
CLIENT_CONFIG=$STATE/client.conf
BUS_ADDRESS=$BUS_ADDRESS
ENV
    [[ -f $STATE/service.env ]] && cat "$STATE/service.env"
    [[ -f $STATE/helper.pid ]] && echo "HELPER_PID=$(cat "$STATE/helper.pid")"
    return 0
}

# Inside `unshare --mount` in the client namespace: private tmpfs mounts, then CMD.
private() {
    mkdir -p /run/wireguard /run/norvane-helper
    mount -n -t tmpfs -o mode=0700,size=1m nvlab-wireguard /run/wireguard
    # The helper's state (its tunnel's owner) is the lab's own, not the machine's.
    mount -n -t tmpfs -o mode=0700,size=1m nvlab-helper-state /run/norvane-helper
    if [[ -d $STATE/resolvconf ]]; then
        mount -n -t tmpfs -o mode=0755,size=1m nvlab-resolvconf "$STATE/resolvconf"
    fi
    exec "$@"
}

# CMD as USER, with the lab's system bus; the rest of the caller's environment stays.
as_user() {
    local user=$1 home
    shift
    home=$(getent passwd "$user" | cut -d: -f6) || die "no user $user"
    exec setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups \
        env -u XDG_RUNTIME_DIR HOME="$home" USER="$user" LOGNAME="$user" \
        DBUS_SYSTEM_BUS_ADDRESS="$BUS_ADDRESS" "$@"
}

need_lab() { ns_exists "$CLIENT_NS" || die "the lab is not up"; }

case "${1:-}" in
    up) shift; up "$@" ;;
    down) down ;;
    status) status ;;
    counters) counters ;;
    leaks) leaks ;;
    silence) shift; silence "$@" ;;
    restart-helper) shift; need_lab; restart_helper "$@" ;;
    env) env_lines ;;
    exec) shift; need_lab; in_client "$@" ;;
    client) shift; need_lab; (($# >= 2)) || die "usage: client USER CMD..."; in_client "$SELF" as-user "$@" ;;
    lan) shift; ns_exists "$LAN_NS" || die "the lab is not up"; in_lan "$@" ;;
    net) shift; ns_exists "$NET_NS" || die "the lab is not up"; in_net "$@" ;;
    private) shift; private "$@" ;;
    as-user) shift; as_user "$@" ;;
    *) echo "usage: $0 up [OPTIONS]|down|status|counters|leaks|silence on/off|env|exec CMD...|client USER CMD...|lan CMD...|net CMD..." >&2
       exit 2 ;;
esac
