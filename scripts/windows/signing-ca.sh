#!/usr/bin/env bash
# Makes a throw-away code-signing CA and a certificate it issues, in the folder DIR: DIR/ca.pem,
# DIR/signer.pem (the certificate followed by the CA's) and DIR/signer.key. For tests only (CI
# signs the installer with them and checks the signatures against DIR/ca.pem): a release is signed
# with the publisher's own certificate.
# Usage: scripts/windows/signing-ca.sh DIR [NAME]
set -euo pipefail
dir=$1
name=${2:-korVadel test}
mkdir -p "$dir"
cd "$dir"
openssl req -x509 -new -newkey rsa:3072 -nodes -sha256 -days 2 -keyout ca.key -out ca.pem \
    -subj "/CN=$name CA" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -new -newkey rsa:3072 -nodes -sha256 -keyout signer.key -out signer.csr \
    -subj "/CN=$name publisher" 2>/dev/null
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -sha256 \
    -out signer-only.pem -extfile <(printf '%s\n' basicConstraints=critical,CA:FALSE \
        keyUsage=critical,digitalSignature extendedKeyUsage=codeSigning) 2>/dev/null
cat signer-only.pem ca.pem >signer.pem
rm -f signer.csr signer-only.pem ca.srl
