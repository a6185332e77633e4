// Certificates: what the platform decoder takes from X.509 and what Certificate keeps.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/x509.h>

#include "asn1/tlv_parser.h"
#include "p15_test_util.h"
#include "pkcs15/certificate.h"
#include "platform/x509.h"
#include "runtime/strings.h"
#include "zorvodrv/cardmod.h"

namespace {

using namespace p15test;

// FromElement is given the element that ParseWhole returns for the bytes, and a null Certificate
// is what the refusal tests check for.
std::unique_ptr<zorvo::Certificate> Decode(const Bytes& der) {
  return zorvo::Certificate::FromElement(Asn1::TlvParser().ParseWhole(der));
}

// Reads n through the OpenSSL 3 parameter interface and writes it big-endian in its minimal byte
// count, so a 2048-bit modulus gives 256 bytes.
Bytes RsaModulus(EVP_PKEY* key) {
  BIGNUM* n = nullptr;
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
  Bytes out(static_cast<size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, out.data());
  BN_free(n);
  return out;
}

// The first call, with a null buffer, only reports the length; the second fills a buffer of that
// size with the encoded public point.
Bytes EcPoint(EVP_PKEY* key) {
  size_t length = 0;
  EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &length);
  Bytes out(length);
  EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &length);
  return out;
}

TEST(X509Decoding, RsaLogonCertificate) {
  CertSpec spec;
  spec.commonName = "Ada Example";
  spec.keyUsage = "digitalSignature,keyEncipherment";
  spec.extendedKeyUsage = "1.3.6.1.4.1.311.20.2.2,clientAuth";
  spec.upn = "ada@corp.example";
  auto certificate = Decode(MakeCertificate(TestRsaKey(), spec));
  ASSERT_NE(certificate, nullptr);
  EXPECT_TRUE(certificate->Valid());
  EXPECT_EQ(certificate->KeyAlgorithm(), "1.2.840.113549.1.1.1");
  // digitalSignature is the top bit of the first key usage byte (0x80) and keyEncipherment the
  // third (0x20), so the two give 0xA0.
  EXPECT_EQ(certificate->KeyUsage(), 0xA0);
  EXPECT_EQ(certificate->EnhancedKeyUsages(),
            (std::vector<std::string>{"1.3.6.1.4.1.311.20.2.2", "1.3.6.1.5.5.7.3.2"}));
  EXPECT_EQ(certificate->Upn(), "ada@corp.example");
  EXPECT_EQ(certificate->CommonName(), "Ada Example");
  // RDNs are joined with CRLF, and the O component appears although this spec sets only the common
  // name.
  EXPECT_EQ(certificate->Subject(), "CN=Ada Example\r\nO=Halvern Test");
  EXPECT_EQ(certificate->Issuer(), "CN=Test Authority");
  // With keyEncipherment in the usage, the RSA key is reported as an exchange key.
  EXPECT_EQ(certificate->GetKeySpec(), AT_KEYEXCHANGE);

  // The public key as a PUBLICKEYBLOB image in a 1044-byte buffer.
  const auto* key = dynamic_cast<const zorvo::RSAPublicKey*>(certificate->GetPublicKey());
  ASSERT_NE(key, nullptr);
  const Bytes& blob = key->Blob();
  // 1044 is the 20-byte header plus 1024 bytes of modulus room, the same size the builder gives a
  // 1024-byte modulus below. A 2048-bit modulus fills only the first 256 of those bytes, and the
  // rest must stay zero.
  ASSERT_EQ(blob.size(), 1044u);
  EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 20),
            H("06 02 00 00 00 A4 00 00 52 53 41 31 00 08 00 00 01 00 01 00"));
  EXPECT_EQ(key->BitLength(), 2048u);
  EXPECT_EQ(key->Modulus(), RsaModulus(TestRsaKey()));
  // The modulus is stored least significant byte first, so blob[20] equals the last byte of
  // OpenSSL's big-endian modulus.
  EXPECT_EQ(blob[20], RsaModulus(TestRsaKey()).back());  // least significant byte first
  EXPECT_TRUE(std::all_of(blob.begin() + 20 + 256, blob.end(), [](uint8_t b) { return b == 0; }));
}

TEST(X509Decoding, EcCertificatesAndKeySpecs) {
  struct Case {
    int bits;
    std::string keyUsage;
    uint32_t spec;
  };
  // No key usage gives the ECDH spec for the curve, as keyAgreement does, while digitalSignature
  // selects ECDSA.
  for (const Case& c : {Case{256, "digitalSignature,nonRepudiation", AT_ECDSA_P256},
                        Case{384, "keyAgreement", AT_ECDHE_P384}, Case{256, "", AT_ECDHE_P256}}) {
    CertSpec spec;
    spec.keyUsage = c.keyUsage;
    auto certificate = Decode(MakeCertificate(TestEcKey(c.bits), spec));
    ASSERT_NE(certificate, nullptr);
    EXPECT_EQ(certificate->KeyAlgorithm(), "1.2.840.10045.2.1");
    // The named-curve OID is kept as the key parameters: 1.2.840.10045.3.1.7 is P-256 and
    // 1.3.132.0.34 is P-384.
    EXPECT_EQ(certificate->KeyParameters(), c.bits == 256 ? "1.2.840.10045.3.1.7" : "1.3.132.0.34");
    EXPECT_EQ(certificate->HasKeyUsage(), !c.keyUsage.empty());
    ASSERT_NE(certificate->GetPublicKey(), nullptr);
    EXPECT_EQ(certificate->GetPublicKey()->KeyType(), zorvo::PublicKey::kEc);
    // For EC keys the blob is the encoded point exactly as OpenSSL reports it, with no header in
    // front.
    EXPECT_EQ(certificate->GetPublicKey()->Blob(), EcPoint(TestEcKey(c.bits)));
    EXPECT_EQ(certificate->GetKeySpec(), c.spec) << c.bits << " " << c.keyUsage;
  }
}

// Issuer and serial are found by position after the optional version, so a v1
// certificate gives the same parts as a v3 one.
TEST(X509Decoding, IssuerAndSerialOfV1AndV3Certificates) {
  for (bool v1 : {false, true}) {
    CertSpec spec;
    spec.v1 = v1;
    spec.serial = 0x5A5A;
    const Bytes der = MakeCertificate(TestEcKey(256), spec);
    auto certificate = Decode(der);
    ASSERT_NE(certificate, nullptr) << v1;
    Bytes issuer, serial;
    ASSERT_TRUE(certificate->GetIssuerAndSerial(issuer, serial));
    // The serial comes back as the whole DER INTEGER with tag and length. The issuer is the whole
    // encoded Name, compared with OpenSSL's own re-encoding of it.
    EXPECT_EQ(serial, H("02 02 5A 5A"));
    const unsigned char* p = der.data();
    X509* parsed = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    unsigned char* name = nullptr;
    const int length = i2d_X509_NAME(X509_get_issuer_name(parsed), &name);
    EXPECT_EQ(issuer, Bytes(name, name + length));
    OPENSSL_free(name);
    X509_free(parsed);
  }
  // FromRaw yields an object for bytes that are not a certificate, but with nothing parsed there
  // is no issuer or serial to give.
  auto raw = zorvo::Certificate::FromRaw(H("01 02 03"));
  Bytes issuer, serial;
  EXPECT_FALSE(raw->GetIssuerAndSerial(issuer, serial));
}

TEST(X509Decoding, WhatIsNotACertificateIsRefused) {
  const Bytes good = MakeCertificate(TestEcKey(256), CertSpec{});
  // Well-formed DER that is not a certificate, and a certificate with a bit flipped in
  // its tbsCertificate header.
  EXPECT_EQ(Decode(H("30 03 02 01 05")), nullptr);
  Bytes bent = good;
  // If byte 4 is the tbsCertificate tag (30 82 LL LL 30), the XOR turns 0x30 into 0x10 and clears
  // the constructed bit.
  bent[4] ^= 0x20;
  EXPECT_EQ(Decode(bent), nullptr);
  zorvo::platform::X509Data data;
  zorvo::platform::X509Error error = zorvo::platform::X509Error::kNone;
  // A zero length is refused as an argument error before any parsing, while a truncated
  // certificate is refused as not a certificate and leaves no partial subject.
  EXPECT_FALSE(zorvo::platform::DecodeCertificate(good.data(), 0, data, &error));
  EXPECT_EQ(error, zorvo::platform::X509Error::kInvalidArgument);
  EXPECT_FALSE(zorvo::platform::DecodeCertificate(good.data(), good.size() / 2, data, &error));
  EXPECT_EQ(error, zorvo::platform::X509Error::kNotACertificate);
  EXPECT_TRUE(data.subject.empty());
}

TEST(X509Decoding, UpnValueRule) {
  struct Case {
    Bytes value;
    const char* upn;  // null: refused
  };
  const Case cases[] = {
      {H("0C 03 61 40 62"), "a@b"},
      {H("0C 02 61"), nullptr},          // length runs past the value
      {H("0C 00"), nullptr},             // not longer than two bytes
      {H("13 03 61 40 62"), nullptr},    // PrintableString
      {H("0C 81 03 61 40 62"), nullptr}, // long form
      {H("0C 02 61 62 63"), "ab"},
  };
  // Only a UTF8String tag with a short-form length that fits in the buffer is taken, and the value
  // must be longer than two bytes. Bytes after the declared string are ignored, so 0C 02 61 62 63
  // yields "ab".
  for (const Case& c : cases) {
    std::string upn;
    EXPECT_EQ(zorvo::platform::UpnFromOtherNameValue(c.value.data(), c.value.size(), upn), c.upn != nullptr)
        << zorvo::ToHexString(c.value);
    if (c.upn != nullptr) {
      EXPECT_EQ(upn, c.upn);
    }
  }
}

TEST(X509Decoding, RsaBlobBuilderLimits) {
  Bytes blob;
  // 1024 bytes (8192 bits) is the largest modulus taken and 1025 is refused. The exponent must fit
  // in four significant bytes, and 01 00 00 00 01 has five.
  EXPECT_TRUE(zorvo::platform::BuildRsaPublicKeyBlob(Bytes(1024, 0xFF), H("01 00 01"), blob));
  EXPECT_EQ(blob.size(), 1044u);
  EXPECT_FALSE(zorvo::platform::BuildRsaPublicKeyBlob(Bytes(1025, 0xFF), H("01 00 01"), blob));
  EXPECT_FALSE(zorvo::platform::BuildRsaPublicKeyBlob(Bytes(128, 0xFF), H("01 00 00 00 01"), blob));
  // Leading zeros are dropped from both values: 00 followed by 128 bytes of FF is a 1024-bit
  // modulus and 00 00 00 03 is exponent 3. That gives 20 + 128 = 148 bytes, with the bit length
  // 0x400 little-endian at offset 12 and the exponent at offset 16.
  EXPECT_TRUE(zorvo::platform::BuildRsaPublicKeyBlob(Cat({{0x00}, Bytes(128, 0xFF)}), H("00 00 00 03"), blob));
  EXPECT_EQ(blob.size(), 148u);
  EXPECT_EQ(blob[12], 0x00);  // 1024 bits: the leading zero does not count
  EXPECT_EQ(blob[13], 0x04);
  EXPECT_EQ(blob[16], 0x03);
}

}  // namespace
