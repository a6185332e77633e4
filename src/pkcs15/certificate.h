#pragma once
// An X.509 certificate as the PKCS#15 layer keeps it: the DER tree (or the raw bytes of a
// file that does not hold a DER certificate) and what was decoded from it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "asn1/element.h"
#include "pkcs15/ec_point.h"
#include "runtime/bytes.h"

namespace zorvo {

class PublicKey {
 public:
  enum Type : uint32_t { kRsa = 0, kEc = 1 };

  virtual ~PublicKey() = default;
  uint32_t KeyType() const { return keyType_; }
  const Bytes& Blob() const { return blob_; }

 protected:
  PublicKey(uint32_t keyType, Bytes blob) : keyType_(keyType), blob_(std::move(blob)) {}

 private:
  uint32_t keyType_;
  Bytes blob_;
};

// The PUBLICKEYBLOB image in a 1044-byte buffer, zero after the modulus.
class RSAPublicKey : public PublicKey {
 public:
  static constexpr size_t kBlobBufferSize = 1044;
  static constexpr size_t kBlobHeaderSize = 20;
  // `blob` is the decoded image (20 + bitlen / 8 bytes); it is kept padded to 1044.
  explicit RSAPublicKey(const Bytes& blob);

  uint32_t BitLength() const;
  // The modulus most significant byte first, without leading zeros; empty when the
  // blob does not hold as many bytes as its bit length says.
  Bytes Modulus() const;
};

// The subject public key bits as they stand (04 || X || Y).
class ECPublicKey : public PublicKey {
 public:
  explicit ECPublicKey(Bytes bits) : PublicKey(kEc, std::move(bits)) {}
  bool GetPoint(EcPoint& out) const { return ParseEcPoint(Blob(), out); }
};

class Certificate {
 public:
  // Decodes a DER tree; null (and the tree dropped) when it is not a certificate.
  static std::unique_ptr<Certificate> FromElement(std::unique_ptr<Asn1::Element> der);
  // Keeps bytes that are not a DER certificate; nothing is decoded from them.
  static std::unique_ptr<Certificate> FromRaw(ByteView raw);
  virtual ~Certificate();
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  // Decodes the DER tree into the fields below; false when there is no tree or it does
  // not decode.
  bool InitCertData();
  // AT_SIGNATURE (or AT_ECDSA_*) when the key usage has both digitalSignature and
  // nonRepudiation, else AT_KEYEXCHANGE (or AT_ECDHE_*).
  uint32_t GetKeySpec() const;

  const Asn1::Element* Der() const { return der_.get(); }
  // The certificate bytes: the tree encoded, or the raw bytes.
  Bytes Encoded() const;
  const Bytes& RawData() const { return rawData_; }
  bool Valid() const { return valid_; }

  uint8_t KeyUsage() const { return keyUsage_; }
  bool HasKeyUsage() const { return hasKeyUsage_; }
  const std::vector<std::string>& EnhancedKeyUsages() const { return enhancedKeyUsages_; }
  const PublicKey* GetPublicKey() const { return publicKey_.get(); }
  const std::string& CommonName() const { return commonName_; }
  const std::string& Subject() const { return subject_; }
  const std::string& Issuer() const { return issuer_; }
  const std::string& Upn() const { return upn_; }
  const std::string& KeyAlgorithm() const { return keyAlgorithm_; }
  const std::string& KeyParameters() const { return keyParameters_; }

  // The DER of the issuer Name and of the serialNumber INTEGER, found by position in
  // tbsCertificate after an optional [0] version (v1 certificates have none).
  bool GetIssuerAndSerial(Bytes& issuer, Bytes& serial) const;

 private:
  Certificate() = default;

  std::unique_ptr<Asn1::Element> der_;
  Bytes rawData_;
  uint8_t keyUsage_ = 0;
  bool hasKeyUsage_ = false;
  std::vector<std::string> enhancedKeyUsages_;
  std::unique_ptr<PublicKey> publicKey_;
  std::string commonName_;
  std::string subject_;
  std::string issuer_;
  std::string upn_;
  std::string keyAlgorithm_;
  std::string keyParameters_;
  bool valid_ = false;
};

}  // namespace zorvo
