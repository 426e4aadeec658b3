#!/usr/bin/env bash
# A test certificate authority and a server certificate it signs, for the account service in the
# lab and in tests. Development builds trust DIR/ca.pem (NORVANE_TRUSTED_CA_FILE of the dev
# preset: build/test-ca/ca.pem); release builds never do. Nothing made here belongs in the
# repository: the keys are made afresh on each machine.
#
#   make-test-ca.sh DIR ADDRESS...
#
# Keeps DIR/ca.pem and DIR/ca.key while the authority is valid for another day, else makes a new
# one; then issues DIR/server.pem and DIR/server.key for the given IP addresses (subjectAltName),
# valid for 7 days. Keys are readable by their owner alone; the certificates by everyone.
set -euo pipefail

if [[ $# -lt 2 ]]; then
    echo "Usage: make-test-ca.sh DIR ADDRESS..." >&2
    exit 2
fi
dir=$1
shift
san=""
for address in "$@"; do
    [[ $address =~ ^[0-9a-fA-F.:]+$ ]] || { echo "make-test-ca: not an IP address: $address" >&2; exit 2; }
    san+="${san:+,}IP:$address"
done
command -v openssl >/dev/null || { echo "make-test-ca: needs openssl" >&2; exit 1; }

mkdir -p "$dir"
chmod 755 "$dir"
umask 077
if ! [[ -s $dir/ca.key ]] || ! openssl x509 -in "$dir/ca.pem" -noout -checkend 86400 >/dev/null 2>&1; then
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 \
        -subj "/CN=Norvane test authority" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout "$dir/ca.key.new" -out "$dir/ca.pem.new" 2>/dev/null
    mv "$dir/ca.key.new" "$dir/ca.key"
    chmod 644 "$dir/ca.pem.new"
    mv "$dir/ca.pem.new" "$dir/ca.pem"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -subj "/CN=${1}" -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' \
    "$san" >"$work/extensions"
openssl x509 -req -in "$work/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
    -CAserial "$work/serial" -days 7 -extfile "$work/extensions" -out "$work/server.pem" 2>/dev/null
chmod 644 "$work/server.pem"
mv "$work/server.key" "$dir/server.key"
mv "$work/server.pem" "$dir/server.pem"
