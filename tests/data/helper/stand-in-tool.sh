#!/bin/sh
# A stand-in for wg-quick, wg, ip and nft in the helper's tests: appends its name and
# arguments to runs.log beside it; nft answers a listing of the kill switch's table with one
# block rule in each chain, and wg a handshake with the one peer of any interface.
echo "$(basename "$0") $*" >> "$(dirname "$0")/runs.log"
case "$*" in
  "-j list table"*) echo '{"nftables": [{"rule": {"chain": "output", "handle": 3, "comment": "NorvaneKillSwitch"}}, {"rule": {"chain": "forward", "handle": 4, "comment": "NorvaneKillSwitch"}}]}' ;;
  "show "*" latest-handshakes") printf 'c2VydmVyc2VydmVyc2VydmVyc2VydmVyc2VydmVyc2U=\t1700000000\n' ;;
esac
