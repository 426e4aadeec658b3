#!/bin/sh
# A stand-in for env, wg-quick, wg, ip and nft in the helper's tests: appends its name and
# arguments to runs.log beside it, and keeps a small world in files beside it:
#   links        "{name} {index}" per network interface that exists (wg-quick up and down
#                keep it; the helper reads it instead of the system's interfaces)
#   tables       "{family} {name}" per nft table that exists besides the kill switch's
#   last.conf    a copy of the file the last wg-quick up read
#   silent       while it exists, the peer has not answered (no handshake)
#   handshake-age  seconds to put the last handshake in the past
#   hang-{tool}  that tool starts a child in its process group and never ends; hung.pid gets
#                the child's and the tool's process ids
dir=$(dirname "$0")
tool=$(basename "$0")
echo "$tool $*" >> "$dir/runs.log"
if [ -e "$dir/hang-$tool" ]; then
  sleep 600 &
  echo "$! $$" > "$dir/hung.pid"
  wait
fi
case "$tool" in
  env)
    # "env NAME=value program arguments...": the stand-in program runs.
    exec /usr/bin/env "$@" ;;
  wg-quick)
    name=$(basename "$2" .conf)
    case "$1" in
      up)
        cp "$2" "$dir/last.conf"
        echo "$name 77" >> "$dir/links" ;;
      down)
        grep -v "^$name " "$dir/links" > "$dir/links.new" 2>/dev/null
        mv "$dir/links.new" "$dir/links" ;;
    esac ;;
  wg)
    case "$*" in
      "show "*" latest-handshakes")
        if [ -e "$dir/silent" ]; then stamp=0; else
          stamp=$(( $(date +%s) - $(cat "$dir/handshake-age" 2>/dev/null || echo 0) )); fi
        printf 'c2VydmVyc2VydmVyc2VydmVyc2VydmVyc2VydmVyc2U=\t%s\n' "$stamp" ;;
      "show "*" endpoints")
        printf 'c2VydmVyc2VydmVyc2VydmVyc2VydmVyc2VydmVyc2U=\t192.0.2.10:51820\n' ;;
      "show "*" fwmark") echo off ;;
    esac ;;
  nft)
    case "$*" in
      "-j list table"*) echo '{"nftables": [{"rule": {"chain": "output", "handle": 3, "comment": "NorvaneKillSwitch"}}, {"rule": {"chain": "forward", "handle": 4, "comment": "NorvaneKillSwitch"}}]}' ;;
      "list table "*)
        grep -qx "$3 $4" "$dir/tables" 2>/dev/null || exit 1 ;;
    esac ;;
esac
exit 0
