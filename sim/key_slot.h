#pragma once
// Key material of one key file of the simulated card, backed by OpenSSL 3.
// RSA key files (type 11) and EC key files (type 22, P-256/P-384/P-521).
#include <cstdint>
#include <map>
#include <string_view>
#include "runtime/bytes.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace zorvo::sim {

inline constexpr uint8_t kRsaKeyFile = 0x11;
inline constexpr uint8_t kEcKeyFile = 0x22;

// Answer of a key command: a status word and, on success, data.
struct KeyResult {
  uint16_t sw = 0x9000;
  Bytes data;
};

class KeySlot {
 public:
  KeySlot(uint8_t fileType, uint32_t bits);
  ~KeySlot();
  KeySlot(const KeySlot&) = delete;
  KeySlot& operator=(const KeySlot&) = delete;

  bool IsRsa() const { return type_ == kRsaKeyFile; }
  bool HasKey() const { return pkey_ != nullptr; }
  uint32_t Bits() const { return bits_; }
  EVP_PKEY* Key() const { return pkey_; }

  // Fresh key pair of the file's size. RSA takes the public exponent big-endian.
  bool GenerateRsa(ByteView publicExponent);
  bool GenerateEc();
  // A private key in PEM; refused unless its kind and size match the file.
  bool LoadPem(std::string_view pem);

  // PUT DATA: RSA 80 modulus, 81 exponent, 83 p, 84 q, 85 dp, 86 dq, 87 qinv,
  // 88/89 modulus halves; EC 86 public point, 87 private scalar. The key takes
  // effect once enough parts are in; inconsistent parts are refused.
  uint16_t PutComponent(uint8_t tag, ByteView data);

  Bytes Modulus() const;
  Bytes PublicExponent() const;
  Bytes EcPoint() const;               // 04 || X || Y
  Bytes SubjectPublicKeyInfo() const;  // DER

  // Raw RSA private operation on a block of at most the modulus length.
  KeyResult RsaPrivate(ByteView block) const;
  KeyResult EcdsaSign(ByteView digest) const;  // DER SEQUENCE { r, s }
  KeyResult Ecdh(ByteView peerPoint) const;    // X coordinate of the shared point

  size_t ModulusBytes() const { return (bits_ + 7) / 8; }
  size_t CoordinateBytes() const { return (bits_ + 7) / 8; }

 private:
  void SetKey(EVP_PKEY* key);
  uint16_t FinishRsa();
  uint16_t FinishEc();

  uint8_t type_;
  uint32_t bits_;
  EVP_PKEY* pkey_ = nullptr;
  std::map<uint8_t, Bytes> parts_;
};

// OpenSSL group name of an EC key size, or nullptr.
const char* CurveName(uint32_t bits);

// The card's challenge-response function for a 24-byte key: triple DES (EDE, ECB)
// over the challenge zero-padded to whole blocks, cut to the challenge's length.
Bytes ChallengeResponse(ByteView key, ByteView challenge);

// Cryptographically random bytes.
Bytes RandomBytes(size_t count);

}  // namespace zorvo::sim
