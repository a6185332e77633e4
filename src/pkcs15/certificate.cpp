/*
 * Holds X.509 certificates and the public keys taken from them. A Certificate is built either from
 * a DER tree, whose encoding InitCertData hands to the platform decoder to fill the key, usages
 * and names, or from raw bytes that are stored without decoding. RSA keys keep a zero-padded
 * PUBLICKEYBLOB image, and the bit length and modulus are read from it at fixed offsets. EC keys
 * keep the point bytes and parse them on each request. GetKeySpec combines the key usage byte with
 * the EC point size to choose a key spec.
 */
#include "pkcs15/certificate.h"

#include <algorithm>

#include "platform/x509.h"
#include "pkcs15/record_walk.h"
#include "runtime/log.h"
#include "zorvodrv/cardmod.h"

namespace zorvo {

namespace {

// Little-endian 32-bit read. The caller must keep offset + 4 within data, which BitLength's offset
// 12 always meets because the blob is padded to 1044 bytes.
uint32_t U32Le(const Bytes& data, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(data[offset + i]) << (8 * i);
  return value;
}

bool IsRsaAlgorithm(const std::string& oid) {
  return oid == "1.2.840.113549" || oid == "1.2.840.113549.1.1.1";
}

// Accepts the EC public key OID as well as the named-curve OIDs for P-256, P-384 and P-521, so
// either form counts as EC.
bool IsEcAlgorithm(const std::string& oid) {
  return oid == "1.2.840.10045.2.1" || oid == "1.2.840.10045.3.1.7" || oid == "1.3.132.0.34" ||
         oid == "1.3.132.0.35";
}

}  // namespace

RSAPublicKey::RSAPublicKey(const Bytes& blob) : PublicKey(kRsa, [&blob] {
  // A longer decoded blob is cut at 1044 bytes and a shorter one is zero-padded, so reads at fixed
  // offsets stay inside the buffer.
  Bytes padded(kBlobBufferSize, 0);
  std::copy_n(blob.begin(), std::min(blob.size(), padded.size()), padded.begin());
  return padded;
}()) {}

uint32_t RSAPublicKey::BitLength() const { return U32Le(Blob(), 12); }

Bytes RSAPublicKey::Modulus() const {
  const Bytes& blob = Blob();
  // 2048 bits gives 256 bytes, which fits in the 1044 − 20 = 1024 bytes after the header. Any bit
  // length needing more than 1024 bytes, or under 8 bits, gives empty.
  const size_t bytes = BitLength() / 8;
  if (bytes == 0 || bytes > blob.size() - kBlobHeaderSize) return {};
  // The blob stores the modulus least significant byte first, starting after the 20-byte header.
  // Reverse iterators walk forward indices 20 + n − 1 down to 20, which yields it most significant
  // first.
  Bytes modulus(blob.rend() - static_cast<std::ptrdiff_t>(kBlobHeaderSize + bytes),
                blob.rend() - static_cast<std::ptrdiff_t>(kBlobHeaderSize));
  size_t zeros = 0;
  while (zeros < modulus.size() && modulus[zeros] == 0) ++zeros;
  modulus.erase(modulus.begin(), modulus.begin() + static_cast<std::ptrdiff_t>(zeros));
  return modulus;
}

Certificate::~Certificate() = default;

std::unique_ptr<Certificate> Certificate::FromElement(std::unique_ptr<Asn1::Element> der) {
  if (!der) return nullptr;
  std::unique_ptr<Certificate> certificate(new Certificate());
  certificate->der_ = std::move(der);
  if (!certificate->InitCertData()) return nullptr;
  return certificate;
}

std::unique_ptr<Certificate> Certificate::FromRaw(ByteView raw) {
  std::unique_ptr<Certificate> certificate(new Certificate());
  certificate->rawData_.assign(raw.begin(), raw.end());
  certificate->valid_ = true;
  return certificate;
}

Bytes Certificate::Encoded() const { return der_ ? der_->Encode() : rawData_; }

bool Certificate::InitCertData() {
  Log("+ Certificate::InitCertData()");
  if (!der_) return false;
  const Bytes bytes = der_->Encode();
  platform::X509Data data;
  // On failure valid_ stays false and no field is touched, so FromElement returns null and the
  // tree is dropped with the Certificate.
  if (bytes.empty() || !platform::DecodeCertificate(bytes.data(), bytes.size(), data)) {
    Log("Certificate::InitCertData() - CertCreateCertificateContext failed");
    Log("- CertObject::GetCertInformation(), retval = %s", "false");
    return false;
  }
  // The old key is dropped before the new one is decoded. An algorithm that is neither RSA nor EC,
  // or an RSA key with no blob, leaves no public key.
  publicKey_.reset();
  keyAlgorithm_ = data.keyAlgorithm;
  keyParameters_ = data.keyParameterOid;
  if (IsRsaAlgorithm(keyAlgorithm_)) {
    if (!data.rsaBlob.empty()) publicKey_ = std::make_unique<RSAPublicKey>(data.rsaBlob);
  } else if (IsEcAlgorithm(keyAlgorithm_)) {
    publicKey_ = std::make_unique<ECPublicKey>(data.publicKeyBits);
  }
  hasKeyUsage_ = data.hasKeyUsage;
  keyUsage_ = data.keyUsage;
  if (!hasKeyUsage_) Log("Certificate::InitCertData(): Key usage was not found");
  enhancedKeyUsages_ = data.extendedKeyUsages;
  for (const std::string& oid : enhancedKeyUsages_) Log("OID: %s\n", oid.c_str());
  upn_ = data.upn;
  commonName_ = data.commonName;
  subject_ = data.subject;
  issuer_ = data.issuer;
  valid_ = true;
  Log("- CertObject::GetCertInformation(), retval = %s", "true");
  return true;
}

uint32_t Certificate::GetKeySpec() const {
  // Both of the top two bits of the key usage byte must be set: 0xC0 gives a signature spec, while
  // 0x80 alone gives a key-exchange spec.
  const bool signature = (keyUsage_ & 0xC0) == 0xC0;
  const auto* ec = dynamic_cast<const ECPublicKey*>(publicKey_.get());
  if (ec != nullptr) {
    EcPoint point;
    if (ec->GetPoint(point)) {
      // The bit count comes from the coordinate length: a 65-byte point 04 || 32 || 32 gives 256
      // and so AT_ECDSA_P256 or AT_ECDHE_P256. Other sizes, an unparsable point or an RSA key fall
      // through to AT_SIGNATURE or AT_KEYEXCHANGE.
      switch (point.bits) {
        case 256: return signature ? AT_ECDSA_P256 : AT_ECDHE_P256;
        case 384: return signature ? AT_ECDSA_P384 : AT_ECDHE_P384;
        case 521: return signature ? AT_ECDSA_P521 : AT_ECDHE_P521;
        default: break;
      }
    }
  }
  return signature ? AT_SIGNATURE : AT_KEYEXCHANGE;
}

bool Certificate::GetIssuerAndSerial(Bytes& issuer, Bytes& serial) const {
  issuer.clear();
  serial.clear();
  const Asn1::Element* tbs = record::Child(der_.get(), 0);
  if (!record::IsSequence(tbs)) return false;
  size_t index = 0;
  if (record::IsContextConstructed(record::Child(tbs, 0), 0)) index = 1;  // version
  const Asn1::Element* serialNumber = record::Child(tbs, index);
  // In tbsCertificate the signature AlgorithmIdentifier sits between serialNumber and issuer,
  // hence index + 2.
  const Asn1::Element* issuerName = record::Child(tbs, index + 2);
  if (serialNumber == nullptr || serialNumber->tag() != Asn1::kIdInteger || issuerName == nullptr ||
      issuerName->tag() != Asn1::kIdSequence) {
    return false;
  }
  serial = serialNumber->Encode();
  issuer = issuerName->Encode();
  // Both outputs are cleared first, so every false return leaves them empty.
  return !serial.empty() && !issuer.empty();
}

}  // namespace zorvo
