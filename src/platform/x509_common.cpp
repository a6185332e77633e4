// Pieces of certificate decoding that both platform decoders share.
#include <cstring>

#include "platform/x509.h"
#include "platform/x509_decode.h"

namespace zorvo::platform {

namespace {

constexpr uint8_t kUtf8StringTag = 0x0C;
// The UPN is a short text; one length octet below 0x80 always carries it.
constexpr uint8_t kShortFormLimit = 0x80;
constexpr size_t kMaxUpnLength = 260;

// Writes four bytes little-endian at offset; the caller has already sized `out`.
void PutU32Le(std::vector<uint8_t>& out, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// The value is tag, length, then text. Example: 0C 05 followed by five bytes gives a
// five-character UPN; the check against size - 2 keeps the read inside the value.
bool UpnFromOtherNameValue(const uint8_t* value, size_t size, std::string& out) {
  out.clear();
  if (value == nullptr || size <= 2 || value[0] != kUtf8StringTag) return false;
  const size_t length = value[1];
  // Any failure returns false with `out` cleared.
  if (length >= kShortFormLimit || length > size - 2 || length > kMaxUpnLength) return false;
  out.assign(reinterpret_cast<const char*>(value + 2), length);
  return true;
}

// Strips leading zeros from both inputs. The modulus may hold at most 1024 bytes (8192 bits), and
// the exponent packs big-endian into a 32-bit value.
bool BuildRsaPublicKeyBlob(const std::vector<uint8_t>& modulus,
                           const std::vector<uint8_t>& exponent, std::vector<uint8_t>& out) {
  out.clear();
  size_t m = 0;
  while (m < modulus.size() && modulus[m] == 0) ++m;
  size_t e = 0;
  while (e < exponent.size() && exponent[e] == 0) ++e;
  const size_t modulusBytes = modulus.size() - m;
  const size_t exponentBytes = exponent.size() - e;
  if (modulusBytes == 0 || exponentBytes == 0 || exponentBytes > 4 ||
      modulusBytes > kRsaPublicKeyBlobMax - kRsaPublicKeyBlobHeader) {
    return false;
  }
  uint32_t exponentValue = 0;
  for (size_t i = e; i < exponent.size(); ++i) exponentValue = (exponentValue << 8) | exponent[i];

  // Example: a 256-byte modulus gives a 276-byte blob with bit length 2048 at offset 12.
  std::vector<uint8_t> blob(kRsaPublicKeyBlobHeader + modulusBytes, 0);
  blob[0] = 0x06;  // PUBLICKEYBLOB
  blob[1] = 0x02;  // CUR_BLOB_VERSION
  PutU32Le(blob, 4, 0x0000A400);  // CALG_RSA_KEYX
  std::memcpy(blob.data() + 8, "RSA1", 4);
  PutU32Le(blob, 12, static_cast<uint32_t>(modulusBytes * 8));
  PutU32Le(blob, 16, exponentValue);
  // The modulus is copied reversed, least significant byte first, as the blob format requires.
  for (size_t i = 0; i < modulusBytes; ++i) {
    blob[kRsaPublicKeyBlobHeader + i] = modulus[modulus.size() - 1 - i];
  }
  out = std::move(blob);
  return true;
}

// Resets `out` and `error` before any check, so every later failure starts from defaults.
bool StartDecode(const uint8_t* der, size_t size, size_t maxSize, X509Data& out, X509Error* error) {
  out = X509Data{};
  if (error != nullptr) *error = X509Error::kNone;
  if (der == nullptr || size == 0 || size > maxSize) return DecodeFailed(error, X509Error::kInvalidArgument, out);
  return true;
}

bool DecodeFailed(X509Error* error, X509Error what, X509Data& out) {
  if (error != nullptr) *error = what;
  out = X509Data{};
  return false;
}

// Matches the OID text exactly; there is no prefix or case matching.
bool IsRsaKeyOid(const std::string& oid) { return oid == "1.2.840.113549" || oid == "1.2.840.113549.1.1.1"; }

}  // namespace zorvo::platform
