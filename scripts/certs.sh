#!/usr/bin/env bash
# Creates a local certificate authority and a server certificate for 127.0.0.1 / localhost,
# signed by it, with the openssl command: ca.pem, server.pem, server.key in DIR (default
# .local/certs). Existing files are kept while the server certificate has a day left.
# The CA's private key never leaves DIR; nothing here is meant to be committed.
set -euo pipefail

dir=${1:-"$(cd "$(dirname "$0")/.." && pwd)/.local/certs"}
mkdir -p "$dir"
cd "$dir"

if [ -s ca.pem ] && [ -s server.key ] && [ -s server.pem ] &&
    openssl x509 -in server.pem -noout -checkend 86400 >/dev/null 2>&1; then
    exit 0
fi

umask 077
# A configuration of our own, so that the system's openssl.cnf adds no extensions.
cat >openssl.cnf <<'CNF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = korVadel local CA
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

curve=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -config openssl.cnf -x509 "${curve[@]}" -keyout ca.key -out ca.pem -days 3650 \
    -extensions ca -set_serial "0x$(openssl rand -hex 16)" 2>/dev/null
openssl req -config openssl.cnf -new "${curve[@]}" -keyout server.key -out server.csr \
    -subj "/CN=localhost" 2>/dev/null
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -out server.pem -days 825 \
    -extfile openssl.cnf -extensions server -set_serial "0x$(openssl rand -hex 16)" 2>/dev/null
rm -f server.csr openssl.cnf
chmod 644 ca.pem server.pem
echo "Created a local CA and a server certificate for 127.0.0.1 in $dir" >&2
