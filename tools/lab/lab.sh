#!/usr/bin/env bash
# The real-tunnel lab: two network namespaces joined by a veth pair, a userspace WireGuard
# server in one of them, and a client configuration for the other. A third namespace ("lan")
# sits behind the client, which routes its traffic on, as it would a container's or a virtual
# machine's. Nothing here touches the
# host's own namespace; every address comes from 192.0.2.0/24 (the link) and 198.51.100.0/24
# (inside the tunnel).
#
#   lab.sh up        build the lab (tearing down the remains of an earlier one first)
#   lab.sh down      tear it down, ending only the processes it started
#   lab.sh status    show what is up
#   lab.sh counters  packets that reached the server's probe address: "tcp udp icmp"
#   lab.sh exec CMD  run CMD inside the client namespace
#   lab.sh lan CMD   run CMD inside the namespace behind the client
#
# Needs root, ip, wg, wireguard-go and nft. State (keys, pids, the client configuration) lives
# in $NORVANE_LAB_DIR (default /run/$NORVANE_LAB_NAME), readable by root alone.
#
# Several labs can stand side by side: each is named by $NORVANE_LAB_NAME (default
# "norvane-lab"; its namespaces are "<name>-client" and "<name>-server") and numbers its links
# with $NORVANE_LAB_ID (default 0, up to four letters or digits).
set -euo pipefail

NAME=${NORVANE_LAB_NAME:-norvane-lab}
ID=${NORVANE_LAB_ID:-0}
[[ $NAME =~ ^[a-z0-9-]{1,40}$ ]] || { echo "lab: NORVANE_LAB_NAME: a-z, 0-9 and - only" >&2; exit 2; }
[[ $ID =~ ^[a-z0-9]{1,4}$ ]] || { echo "lab: NORVANE_LAB_ID: 1 to 4 of a-z, 0-9" >&2; exit 2; }
STATE=${NORVANE_LAB_DIR:-/run/$NAME}
CLIENT_NS=$NAME-client
SERVER_NS=$NAME-server
LAN_NS=$NAME-lan
CLIENT_LINK=nvl$ID-cli          # interface names are unique across all labs' namespaces:
SERVER_LINK=nvl$ID-srv          # wireguard-go keeps its control sockets in one directory
SERVER_WG=nvl$ID-wgsrv
GATEWAY_LINK=nvl$ID-gw          # the client's side of the pair to the lan namespace
LAN_LINK=nvl$ID-lan
GATEWAY_ADDRESS=198.51.100.65   # the lan: 198.51.100.64/26, routed by the client
LAN_ADDRESS=198.51.100.66
CLIENT_ADDRESS=192.0.2.2
SERVER_ADDRESS=${NORVANE_LAB_SERVER_ADDRESS:-192.0.2.10}   # on the kill switch's allow list
PROBE_ADDRESS=192.0.2.20        # outside the allow list: what the kill switch must block
SERVER_TUNNEL_ADDRESS=198.51.100.1
CLIENT_TUNNEL_ADDRESS=198.51.100.2
WG_PORT=51820

die() { echo "lab: $*" >&2; exit 1; }
in_server() { ip netns exec "$SERVER_NS" "$@"; }
in_client() { ip netns exec "$CLIENT_NS" "$@"; }
in_lan() { ip netns exec "$LAN_NS" "$@"; }
ns_exists() { ip netns list | grep -qw "^$1"; }

require_tools() {
    [[ $EUID -eq 0 ]] || die "needs root"
    local tool
    for tool in ip wg wireguard-go nft; do
        command -v "$tool" >/dev/null || die "$tool is not installed"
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
    # Deleting a namespace removes its interfaces, routes and nft tables with it. A userspace
    # tunnel that the client brought up ends when its interface goes.
    local ns
    for ns in "$LAN_NS" "$CLIENT_NS" "$SERVER_NS"; do
        if ns_exists "$ns"; then ip netns delete "$ns"; fi
    done
    rm -rf "$STATE"
}

up() {
    require_tools
    down
    mkdir -p "$STATE"
    chmod 700 "$STATE"

    ip netns add "$SERVER_NS"
    ip netns add "$CLIENT_NS"
    # Created inside the client namespace, so the pair never shows up in the host's.
    in_client ip link add "$CLIENT_LINK" type veth peer name "$SERVER_LINK" netns "$SERVER_NS"
    in_client ip link set lo up
    in_client ip address add "$CLIENT_ADDRESS/24" dev "$CLIENT_LINK"
    in_client ip link set "$CLIENT_LINK" up
    in_server ip link set lo up
    in_server ip address add "$SERVER_ADDRESS/24" dev "$SERVER_LINK"
    in_server ip address add "$PROBE_ADDRESS/24" dev "$SERVER_LINK"
    in_server ip link set "$SERVER_LINK" up
    in_server ip route add 198.51.100.64/26 via "$CLIENT_ADDRESS"

    # The lan behind the client, which forwards for it.
    ip netns add "$LAN_NS"
    in_client ip link add "$GATEWAY_LINK" type veth peer name "$LAN_LINK" netns "$LAN_NS"
    in_client ip address add "$GATEWAY_ADDRESS/26" dev "$GATEWAY_LINK"
    in_client ip link set "$GATEWAY_LINK" up
    in_client sysctl -qw net.ipv4.ip_forward=1
    in_lan ip link set lo up
    in_lan ip address add "$LAN_ADDRESS/26" dev "$LAN_LINK"
    in_lan ip link set "$LAN_LINK" up
    in_lan ip route add default via "$GATEWAY_ADDRESS"

    (umask 077
     wg genkey >"$STATE/server.key"
     wg pubkey <"$STATE/server.key" >"$STATE/server.pub"
     wg genkey >"$STATE/client.key"
     wg pubkey <"$STATE/client.key" >"$STATE/client.pub")

    # The server peer, in the foreground: ip netns exec and env exec into it, so $! is its pid.
    ip netns exec "$SERVER_NS" env WG_PROCESS_FOREGROUND=1 wireguard-go -f "$SERVER_WG" \
        >"$STATE/wireguard-go.log" 2>&1 &
    echo $! >>"$STATE/pids"
    local tries=0
    until in_server ip link show "$SERVER_WG" >/dev/null 2>&1; do
        ((++tries < 50)) || die "wireguard-go did not create $SERVER_WG"
        sleep 0.1
    done
    until in_server wg show "$SERVER_WG" >/dev/null 2>&1; do
        ((++tries < 100)) || die "wireguard-go does not answer on $SERVER_WG"
        sleep 0.1
    done
    in_server wg set "$SERVER_WG" listen-port "$WG_PORT" private-key "$STATE/server.key" \
        peer "$(cat "$STATE/client.pub")" allowed-ips "$CLIENT_TUNNEL_ADDRESS/32"
    in_server ip address add "$SERVER_TUNNEL_ADDRESS/24" dev "$SERVER_WG"
    in_server ip link set "$SERVER_WG" up

    # Counters for what reaches the probe address from the link (the tests' "on the wire").
    in_server nft -f - <<NFT
table inet nvlab_probe {
    counter probe_tcp {}
    counter probe_udp {}
    counter probe_icmp {}
    chain input {
        type filter hook input priority 0; policy accept;
        iifname "$SERVER_LINK" ip daddr $PROBE_ADDRESS meta l4proto tcp counter name probe_tcp
        iifname "$SERVER_LINK" ip daddr $PROBE_ADDRESS meta l4proto udp counter name probe_udp
        iifname "$SERVER_LINK" ip daddr $PROBE_ADDRESS meta l4proto icmp counter name probe_icmp
    }
}
NFT

    (umask 077
     cat >"$STATE/client.conf" <<CONF
[Interface]
PrivateKey = $(cat "$STATE/client.key")
Address = $CLIENT_TUNNEL_ADDRESS/32

[Peer]
PublicKey = $(cat "$STATE/server.pub")
Endpoint = $SERVER_ADDRESS:$WG_PORT
AllowedIPs = 198.51.100.0/24
CONF
    )
    echo "lab: up (client namespace $CLIENT_NS, configuration $STATE/client.conf)"
}

status() {
    local ns
    for ns in "$SERVER_NS" "$CLIENT_NS" "$LAN_NS"; do
        if ns_exists "$ns"; then
            echo "== $ns"
            ip netns exec "$ns" ip -brief address
            ip netns exec "$ns" wg show 2>/dev/null || true
        else
            echo "== $ns: absent"
        fi
    done
}

counters() {
    ns_exists "$SERVER_NS" || die "the lab is not up"
    local tcp udp icmp
    read -r tcp udp icmp < <(in_server nft list counters table inet nvlab_probe |
        awk '/counter probe_tcp/ {n="tcp"} /counter probe_udp/ {n="udp"} /counter probe_icmp/ {n="icmp"}
             /packets/ {c[n]=$2} END {print c["tcp"]+0, c["udp"]+0, c["icmp"]+0}')
    echo "$tcp $udp $icmp"
}

case "${1:-}" in
    up) up ;;
    down) down ;;
    status) status ;;
    counters) counters ;;
    exec) shift; ns_exists "$CLIENT_NS" || die "the lab is not up"; in_client "$@" ;;
    lan) shift; ns_exists "$LAN_NS" || die "the lab is not up"; in_lan "$@" ;;
    *) echo "usage: $0 up|down|status|counters|exec CMD...|lan CMD..." >&2; exit 2 ;;
esac
