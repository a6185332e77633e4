#!/bin/sh
# Regenerates the fixed test keys and certificates of the card profiles.
# Run once by hand; the outputs are committed so that every profile is stable
# byte for byte. Running it again gives new keys and breaks nothing but that.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

rsa() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:"$2" -out "$1.pem"; }
ec() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:"$2" -pkeyopt ec_param_enc:named_curve -out "$1.pem"; }

# Card keys (loaded into key files) and the two certification authorities.
rsa rsa2048-auth 2048
rsa rsa2048-sign 2048
ec ec-p256-sign P-256
ec ec-p256-agree P-256
ec ec-p384-sign P-384
rsa ca-root 2048
ec ca-issuing P-256

cat > "$tmp/ext.cnf" <<'CNF'
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[issuing]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[auth]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = clientAuth, 1.3.6.1.4.1.311.20.2.2
subjectAltName = otherName:1.3.6.1.4.1.311.20.2.3;UTF8:mira.testkamp@corp.halvern.test, email:mira.testkamp@halvern.test
certificatePolicies = 2.999.7.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[sign]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
extendedKeyUsage = emailProtection
subjectAltName = email:mira.testkamp@halvern.test
certificatePolicies = 2.999.7.2
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[agree]
basicConstraints = CA:FALSE
keyUsage = critical, keyAgreement
extendedKeyUsage = emailProtection
subjectAltName = email:mira.testkamp@halvern.test
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

days=9131
openssl req -new -x509 -key ca-root.pem -sha256 -days $days -set_serial 0x1001 \
  -subj "/C=DE/O=Halvern Test/CN=Halvern Test Root CA" \
  -config "$tmp/ext.cnf" -extensions root -outform DER -out ca-root.der

issue() {  # name key ca-cert ca-key serial subject extensions
  openssl req -new -key "$2" -subj "$6" -out "$tmp/$1.csr"
  openssl x509 -req -in "$tmp/$1.csr" -CA "$3" -CAform DER -CAkey "$4" -set_serial "$5" \
    -days $days -sha256 -extfile "$tmp/ext.cnf" -extensions "$7" -outform DER -out "$1.der"
}
issue ca-issuing ca-issuing.pem ca-root.der ca-root.pem 0x2001 \
  "/C=DE/O=Halvern Test/CN=Halvern Test Issuing CA 1" issuing
issue cert-auth-rsa2048 rsa2048-auth.pem ca-issuing.der ca-issuing.pem 0x30A1 \
  "/C=DE/O=Halvern Test/OU=Staff/CN=Mira Testkamp" auth
issue cert-sign-rsa2048 rsa2048-sign.pem ca-issuing.der ca-issuing.pem 0x30A2 \
  "/C=DE/O=Halvern Test/OU=Staff/CN=Mira Testkamp (Signature)" sign
issue cert-sign-p256 ec-p256-sign.pem ca-issuing.der ca-issuing.pem 0x30A3 \
  "/C=DE/O=Halvern Test/OU=Staff/CN=Mira Testkamp (Signature)" sign
issue cert-sign-p384 ec-p384-sign.pem ca-issuing.der ca-issuing.pem 0x30A4 \
  "/C=DE/O=Halvern Test/OU=Staff/CN=Mira Testkamp (Signature)" sign
issue cert-agree-p256 ec-p256-agree.pem ca-issuing.der ca-issuing.pem 0x30A5 \
  "/C=DE/O=Halvern Test/OU=Staff/CN=Mira Testkamp (Encryption)" agree
