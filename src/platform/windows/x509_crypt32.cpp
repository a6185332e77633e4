// Certificate decoding with crypt32.
#include <windows.h>
#include <wincrypt.h>

#include <climits>
#include <cstring>

#include "platform/x509.h"
#include "platform/x509_decode.h"

namespace zorvo::platform {
namespace {

// Encoding type for crypt32 calls that accept either X.509 or PKCS#7 ASN.1.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Frees the certificate context on scope exit, so each return from DecodeCertificate releases it.
struct ContextGuard {
  PCCERT_CONTEXT context;
  ~ContextGuard() {
    if (context != nullptr) CertFreeCertificateContext(context);
  }
};

// A structure decoded with CRYPT_DECODE_ALLOC_FLAG, released with LocalFree.
template <typename T>
struct Decoded {
  // Allocated by CryptDecodeObjectEx and freed with LocalFree in the destructor.
  T* value = nullptr;
  ~Decoded() {
    if (value != nullptr) LocalFree(value);
  }
  // True only when decoding succeeds and a structure was allocated. Call at most once per object,
  // because another call overwrites value without freeing it.
  bool Decode(LPCSTR type, const BYTE* data, DWORD size) {
    DWORD length = 0;
    return CryptDecodeObjectEx(X509_ASN_ENCODING, type, data, size, CRYPT_DECODE_ALLOC_FLAG,
                               nullptr, &value, &length) != FALSE &&
           value != nullptr;
  }
};

PCERT_EXTENSION Extension(PCCERT_CONTEXT context, const char* oid) {
  return CertFindExtension(oid, context->pCertInfo->cExtension, context->pCertInfo->rgExtension);
}

// Little-endian 32-bit read; the caller guarantees offset + 4 is within data. Example: 00 08 00 00
// gives 2048.
uint32_t U32Le(const std::vector<uint8_t>& data, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(data[offset + i]) << (8 * i);
  return value;
}

// The dotted text of a DER OBJECT IDENTIFIER (06 len content); empty when malformed.
std::string OidFromDer(const BYTE* data, DWORD size) {
  // Accepts only tag 06 with one short-form length octet that exactly covers the rest; size >= 3
  // ensures at least one content byte.
  if (data == nullptr || size < 3 || data[0] != 0x06 || data[1] >= 0x80 ||
      static_cast<DWORD>(data[1]) + 2 != size) {
    return {};
  }
  const BYTE* content = data + 2;
  const size_t length = data[1];
  // The first octet packs the first two arcs as 40 * first + second, with values of 80 and above
  // going to arc 2. Examples: 0x2A (42) gives 1.2, and 0x88 (136) gives 2.56.
  unsigned first = content[0] / 40;
  unsigned second = content[0] % 40;
  if (first > 2) {
    second += (first - 2) * 40;
    first = 2;
  }
  // Appended piece by piece: GCC 12 warns falsely on "." + std::string here.
  std::string out = std::to_string(first);
  out += '.';
  out += std::to_string(second);
  uint64_t arc = 0;
  for (size_t i = 1; i < length; ++i) {
    if (arc > (UINT64_MAX >> 7)) return {};
    // Later arcs are base 128, with the high bit set on every byte but the last. Example: 86 48
    // gives 6 * 128 + 72 = 840.
    arc = (arc << 7) | (content[i] & 0x7F);
    if ((content[i] & 0x80) == 0) {
      out += '.';
      out += std::to_string(arc);
      arc = 0;
    } else if (i + 1 == length) {
      return {};
    }
  }
  return out;
}

// Two-pass CertNameToStrA: a size query that counts the terminator, then the fill. Relative names
// are separated by CRLF, and the resize drops the NUL.
std::string NameText(CERT_NAME_BLOB* name) {
  const DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_CRLF_FLAG;
  const DWORD size = CertNameToStrA(X509_ASN_ENCODING, name, type, nullptr, 0);
  if (size <= 1) return {};
  std::string text(size, '\0');
  const DWORD written = CertNameToStrA(X509_ASN_ENCODING, name, type, text.data(), size);
  text.resize(written > 0 ? written - 1 : 0);
  return text;
}

// The key is decoded into a fixed buffer of kRsaPublicKeyBlobMax bytes, so larger keys fail. Bit
// length sits at offset 12, exponent at 16, and the modulus follows the 20-byte header least
// significant byte first.
bool ReadRsaKey(const CRYPT_BIT_BLOB& bits, X509Data& out) {
  std::vector<uint8_t> blob(kRsaPublicKeyBlobMax, 0);
  DWORD size = static_cast<DWORD>(blob.size());
  if (!CryptDecodeObject(X509_ASN_ENCODING, RSA_CSP_PUBLICKEYBLOB, bits.pbData, bits.cbData, 0,
                         blob.data(), &size) ||
      size < kRsaPublicKeyBlobHeader || size > blob.size()) {
    return false;
  }
  blob.resize(size);
  const uint32_t bitLength = U32Le(blob, 12);
  // Rejects bit lengths that are not whole bytes or that exceed the modulus bytes actually
  // returned.
  if (bitLength == 0 || bitLength % 8 != 0 || bitLength / 8 > size - kRsaPublicKeyBlobHeader) {
    return false;
  }
  blob.resize(kRsaPublicKeyBlobHeader + bitLength / 8);
  const uint32_t exponent = U32Le(blob, 16);
  // After trimming, the blob ends with the modulus, so reverse iteration yields it big-endian.
  out.rsaModulus.assign(blob.rbegin(), blob.rbegin() + static_cast<ptrdiff_t>(bitLength / 8));
  size_t zeros = 0;
  while (zeros < out.rsaModulus.size() && out.rsaModulus[zeros] == 0) ++zeros;
  out.rsaModulus.erase(out.rsaModulus.begin(), out.rsaModulus.begin() + static_cast<ptrdiff_t>(zeros));
  // Emits the exponent most significant byte first, skipping leading zeros: 65537 (0x00010001)
  // becomes 01 00 01.
  for (int shift = 24; shift >= 0; shift -= 8) {
    const uint8_t byte = static_cast<uint8_t>(exponent >> shift);
    if (byte != 0 || !out.rsaExponent.empty()) out.rsaExponent.push_back(byte);
  }
  out.rsaBlob = std::move(blob);
  return true;
}

// Only the first usage byte is kept; returns without setting anything when the call fails.
void ReadKeyUsage(PCCERT_CONTEXT context, X509Data& out) {
  BYTE usage[2] = {0, 0};
  if (CertGetIntendedKeyUsage(kEncoding, context->pCertInfo, usage, sizeof usage)) {
    out.hasKeyUsage = true;
    out.keyUsage = usage[0];
  }
}

void ReadExtendedKeyUsage(PCCERT_CONTEXT context, X509Data& out) {
  PCERT_EXTENSION extension = Extension(context, szOID_ENHANCED_KEY_USAGE);
  if (extension == nullptr) return;
  Decoded<CERT_ENHKEY_USAGE> usage;
  if (!usage.Decode(X509_ENHANCED_KEY_USAGE, extension->Value.pbData, extension->Value.cbData)) {
    return;
  }
  for (DWORD i = 0; i < usage.value->cUsageIdentifier; ++i) {
    const char* oid = usage.value->rgpszUsageIdentifier[i];
    if (oid != nullptr) out.extendedKeyUsages.emplace_back(oid);
  }
}

// Each valid UPN other name overwrites the previous one, so the last one wins.
void ReadUpn(PCCERT_CONTEXT context, X509Data& out) {
  PCERT_EXTENSION extension = Extension(context, szOID_SUBJECT_ALT_NAME2);
  if (extension == nullptr) return;
  Decoded<CERT_ALT_NAME_INFO> names;
  if (!names.Decode(X509_ALTERNATE_NAME, extension->Value.pbData, extension->Value.cbData)) return;
  for (DWORD i = 0; i < names.value->cAltEntry; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names.value->rgAltEntry[i];
    if (entry.dwAltNameChoice != CERT_ALT_NAME_OTHER_NAME || entry.pOtherName == nullptr ||
        entry.pOtherName->pszObjId == nullptr ||
        std::strcmp(entry.pOtherName->pszObjId, "1.3.6.1.4.1.311.20.2.3") != 0) {
      continue;
    }
    std::string upn;
    if (UpnFromOtherNameValue(entry.pOtherName->Value.pbData, entry.pOtherName->Value.cbData, upn)) {
      out.upn = upn;
    }
  }
}

// Takes the subject's first common-name attribute and converts it with the same two-pass sizing as
// NameText.
void ReadCommonName(PCCERT_CONTEXT context, X509Data& out) {
  Decoded<CERT_NAME_INFO> name;
  if (!name.Decode(X509_NAME, context->pCertInfo->Subject.pbData,
                   context->pCertInfo->Subject.cbData)) {
    return;
  }
  PCERT_RDN_ATTR attribute = CertFindRDNAttr(szOID_COMMON_NAME, name.value);
  if (attribute == nullptr) return;
  const DWORD size = CertRDNValueToStrA(attribute->dwValueType, &attribute->Value, nullptr, 0);
  if (size <= 1) return;
  std::string text(size, '\0');
  const DWORD written =
      CertRDNValueToStrA(attribute->dwValueType, &attribute->Value, text.data(), size);
  text.resize(written > 0 ? written - 1 : 0);
  out.commonName = text;
}

}  // namespace

// StartDecode clears the output and caps the size at MAXDWORD, which keeps the DWORD cast exact.
// Only an unparsable certificate or a missing algorithm OID fails; the other readers leave
// defaults when they cannot read their part.
bool DecodeCertificate(const uint8_t* der, size_t size, X509Data& out, X509Error* error) {
  if (!StartDecode(der, size, MAXDWORD, out, error)) return false;
  ContextGuard guard{CertCreateCertificateContext(kEncoding, der, static_cast<DWORD>(size))};
  if (guard.context == nullptr || guard.context->pCertInfo == nullptr) {
    return DecodeFailed(error, X509Error::kNotACertificate, out);
  }
  CERT_PUBLIC_KEY_INFO& keyInfo = guard.context->pCertInfo->SubjectPublicKeyInfo;
  if (keyInfo.Algorithm.pszObjId == nullptr) return DecodeFailed(error, X509Error::kPublicKey, out);
  out.keyAlgorithm = keyInfo.Algorithm.pszObjId;
  if (keyInfo.PublicKey.pbData != nullptr) {
    out.publicKeyBits.assign(keyInfo.PublicKey.pbData,
                             keyInfo.PublicKey.pbData + keyInfo.PublicKey.cbData);
  }
  // Parameters that are not a bare OID, such as RSA's NULL, give an empty string.
  out.keyParameterOid = OidFromDer(keyInfo.Algorithm.Parameters.pbData,
                                   keyInfo.Algorithm.Parameters.cbData);
  // Clears RSA fields that a failed read may have partly filled.
  if (IsRsaKeyOid(out.keyAlgorithm) && !ReadRsaKey(keyInfo.PublicKey, out)) {
    out.rsaBlob.clear();
    out.rsaModulus.clear();
    out.rsaExponent.clear();
  }

  ReadKeyUsage(guard.context, out);
  ReadExtendedKeyUsage(guard.context, out);
  ReadUpn(guard.context, out);
  ReadCommonName(guard.context, out);
  out.subject = NameText(&guard.context->pCertInfo->Subject);
  out.issuer = NameText(&guard.context->pCertInfo->Issuer);
  return true;
}

}  // namespace zorvo::platform
