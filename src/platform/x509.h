#pragma once
// X.509 certificate decoding: what the PKCS#15 layer keeps of a certificate, taken from
// its DER bytes by the platform's decoder (OpenSSL on Linux, crypt32 on Windows).
// Certificate bytes come from the card or the host: a decoder that does not accept them
// reports failure, never reads outside them and never throws.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zorvo::platform {

// Largest RSA public key image: 20 header bytes and an 8192-bit modulus.
inline constexpr size_t kRsaPublicKeyBlobMax = 1044;
inline constexpr size_t kRsaPublicKeyBlobHeader = 20;

struct X509Data {
  std::string keyAlgorithm;              // subject public key algorithm, dotted OID
  std::string keyParameterOid;           // its parameters when they are an OID (EC curve)
  std::vector<uint8_t> publicKeyBits;    // subjectPublicKey content (EC: 04 || X || Y)

  // RSA keys only: the PUBLICKEYBLOB image (06 02 00 00, aiKeyAlg CALG_RSA_KEYX, "RSA1",
  // bit length and exponent little-endian, the modulus least significant byte first),
  // exactly 20 + bitlen / 8 bytes. Empty when the key is not an RSA key or does not fit.
  std::vector<uint8_t> rsaBlob;
  std::vector<uint8_t> rsaModulus;       // big-endian, no leading zero bytes
  std::vector<uint8_t> rsaExponent;      // big-endian, no leading zero bytes

  bool hasKeyUsage = false;
  uint8_t keyUsage = 0;                  // first byte of the key usage bits (0x80 digitalSignature)
  std::vector<std::string> extendedKeyUsages;  // dotted OIDs of the 2.5.29.37 extension
  std::string upn;                       // UPN other name (1.3.6.1.4.1.311.20.2.3); empty if none
  std::string commonName;                // first 2.5.4.3 of the subject; empty if none
  std::string subject;                   // "CN=...\r\nO=..." in the name's own order
  std::string issuer;
};

// Why a decode failed, for the caller's log line.
enum class X509Error {
  kNone,
  kInvalidArgument,   // null or empty input
  kNotACertificate,   // the decoder refused the bytes
  kPublicKey,         // the subject public key could not be read
};

// Decodes one DER certificate. On failure `out` is left empty (default values).
bool DecodeCertificate(const uint8_t* der, size_t size, X509Data& out, X509Error* error = nullptr);

// The UPN value rule shared by both decoders: the other name's value must be longer than
// two bytes, start with a UTF8String tag (0C) and carry a short-form length that fits.
bool UpnFromOtherNameValue(const uint8_t* value, size_t size, std::string& out);

// Builds the PUBLICKEYBLOB image from a big-endian modulus and exponent. False when the
// exponent does not fit 32 bits or the image would exceed kRsaPublicKeyBlobMax.
bool BuildRsaPublicKeyBlob(const std::vector<uint8_t>& modulus,
                           const std::vector<uint8_t>& exponent, std::vector<uint8_t>& out);

}  // namespace zorvo::platform
