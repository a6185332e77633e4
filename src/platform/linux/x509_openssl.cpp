// Certificate decoding with OpenSSL libcrypto.
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>
#include <memory>

#include "platform/x509.h"
#include "platform/x509_decode.h"

namespace zorvo::platform {
namespace {

// Deleters for std::unique_ptr, so each OpenSSL object is freed on every early return of the
// decoders below.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct EkuFree {
  void operator()(EXTENDED_KEY_USAGE* e) const { EXTENDED_KEY_USAGE_free(e); }
};
struct NamesFree {
  void operator()(GENERAL_NAMES* n) const { GENERAL_NAMES_free(n); }
};

std::string OidText(const ASN1_OBJECT* object) {
  if (object == nullptr) return {};
  char buffer[128];
  const int length = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
  // OBJ_obj2txt returns the full length even when it truncated, so a length of 128 or more means
  // the text was cut.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

// ASN1_STRING_to_UTF8 converts any ASN.1 string type into a new UTF-8 buffer, which is copied out
// and freed here.
std::string Utf8(const ASN1_STRING* value) {
  if (value == nullptr) return {};
  unsigned char* text = nullptr;
  const int length = ASN1_STRING_to_UTF8(&text, value);
  if (length < 0 || text == nullptr) return {};
  std::string out(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
  OPENSSL_free(text);
  return out;
}

// The attribute names the Windows X.500 rendering uses where OpenSSL's differ.
std::string AttributeName(const ASN1_OBJECT* object) {
  // Without an override, OpenSSL's short name is used, such as "CN" or "O"; an unknown attribute
  // becomes "OID." plus its dotted number, as in "OID.1.2.3.4".
  const int nid = OBJ_obj2nid(object);
  switch (nid) {
    case NID_pkcs9_emailAddress: return "E";
    case NID_stateOrProvinceName: return "S";
    case NID_serialNumber: return "SERIALNUMBER";
    case NID_streetAddress: return "STREET";
    case NID_title: return "T";
    case NID_givenName: return "G";
    case NID_initials: return "I";
    case NID_domainComponent: return "DC";
    case NID_undef: return "OID." + OidText(object);
    default: break;
  }
  const char* shortName = OBJ_nid2sn(nid);
  return shortName != nullptr ? shortName : "OID." + OidText(object);
}

// Entries are joined in their encoded order with CRLF, for example
// "C=US\r\nO=Example\r\nCN=Alice"; a null entry is skipped with no separator left behind.
std::string NameText(const X509_NAME* name) {
  std::string out;
  const int count = X509_NAME_entry_count(name);
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    if (entry == nullptr) continue;
    if (!out.empty()) out += "\r\n";
    out += AttributeName(X509_NAME_ENTRY_get_object(entry));
    out += '=';
    out += Utf8(X509_NAME_ENTRY_get_data(entry));
  }
  return out;
}

// Unsigned big-endian bytes with no leading zeros; a value of zero gives an empty vector.
std::vector<uint8_t> BnBytes(const BIGNUM* value) {
  std::vector<uint8_t> out(static_cast<size_t>(BN_num_bytes(value)));
  if (!out.empty()) BN_bn2bin(value, out.data());
  return out;
}

// RSAPublicKey { modulus, publicExponent } from the key bits, whatever OID names them.
bool DecodeRsaKey(const std::vector<uint8_t>& bits, X509Data& out) {
  // d2i_PublicKey takes its length as a long, hence the LONG_MAX bound.
  if (bits.empty() || bits.size() > LONG_MAX) return false;
  const unsigned char* p = bits.data();
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(bits.size())));
  if (!key) return false;
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  // Each successful EVP_PKEY_get_bn_param allocates a BIGNUM; both are wrapped right after the
  // calls so they are freed even when only the first call succeeded.
  const bool got = EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
                   EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e) == 1;
  std::unique_ptr<BIGNUM, BnFree> modulus(n);
  std::unique_ptr<BIGNUM, BnFree> exponent(e);
  if (!got) return false;
  out.rsaModulus = BnBytes(modulus.get());
  out.rsaExponent = BnBytes(exponent.get());
  // On failure the blob is cleared here, while the modulus and exponent are cleared by
  // DecodeCertificate.
  if (!BuildRsaPublicKeyBlob(out.rsaModulus, out.rsaExponent, out.rsaBlob)) {
    out.rsaBlob.clear();
    return false;
  }
  return true;
}

void ReadKeyUsage(X509* cert, X509Data& out) {
  // The key usage is read only when the certificate carries the extension; only its low 8 bits are
  // kept, and bits beyond the first byte are dropped.
  if ((X509_get_extension_flags(cert) & EXFLAG_KUSAGE) == 0) return;
  out.hasKeyUsage = true;
  out.keyUsage = static_cast<uint8_t>(X509_get_key_usage(cert) & 0xFF);
}

void ReadExtendedKeyUsage(X509* cert, X509Data& out) {
  // X509_get_ext_d2i gives null when the extension is absent or does not decode, and then no
  // usages are added.
  std::unique_ptr<EXTENDED_KEY_USAGE, EkuFree> usages(static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr)));
  if (!usages) return;
  const int count = sk_ASN1_OBJECT_num(usages.get());
  for (int i = 0; i < count; ++i) {
    std::string oid = OidText(sk_ASN1_OBJECT_value(usages.get(), i));
    if (!oid.empty()) out.extendedKeyUsages.push_back(std::move(oid));
  }
}

void ReadUpn(X509* cert, X509Data& out) {
  std::unique_ptr<GENERAL_NAMES, NamesFree> names(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  if (!names) return;
  const int count = sk_GENERAL_NAME_num(names.get());
  for (int i = 0; i < count; ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name == nullptr || name->type != GEN_OTHERNAME || name->d.otherName == nullptr) continue;
    // Only other-names with the user principal name OID are read; when several match, the last one
    // that decodes wins.
    if (OidText(name->d.otherName->type_id) != "1.3.6.1.4.1.311.20.2.3") continue;
    // The value as its DER encoding, the form the rule is written for.
    unsigned char* encoded = nullptr;
    const int length = i2d_ASN1_TYPE(name->d.otherName->value, &encoded);
    if (length > 0 && encoded != nullptr) {
      std::string upn;
      if (UpnFromOtherNameValue(encoded, static_cast<size_t>(length), upn)) out.upn = upn;
    }
    // Freed after every matching entry, including one whose encoding failed.
    OPENSSL_free(encoded);
  }
}

void ReadCommonName(X509* cert, X509Data& out) {
  const X509_NAME* subject = X509_get_subject_name(cert);
  // Only the first common name in the subject is used.
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return;
  out.commonName = Utf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
}

}  // namespace

// Fills X509Data from a DER certificate. StartDecode is given LONG_MAX as the size bound because
// d2i_X509 takes a long length.
bool DecodeCertificate(const uint8_t* der, size_t size, X509Data& out, X509Error* error) {
  if (!StartDecode(der, size, static_cast<size_t>(LONG_MAX), out, error)) return false;
  const unsigned char* p = der;
  std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(size)));
  if (!cert) return DecodeFailed(error, X509Error::kNotACertificate, out);

  X509_PUBKEY* publicKey = X509_get_X509_PUBKEY(cert.get());
  ASN1_OBJECT* algorithm = nullptr;
  X509_ALGOR* parameters = nullptr;
  const unsigned char* keyBits = nullptr;
  int keyLength = 0;
  // A negative key length from X509_PUBKEY_get0_param is treated as a broken key, the same as a
  // failed call.
  if (publicKey == nullptr ||
      X509_PUBKEY_get0_param(&algorithm, &keyBits, &keyLength, &parameters, publicKey) != 1 ||
      keyLength < 0) {
    return DecodeFailed(error, X509Error::kPublicKey, out);
  }
  out.keyAlgorithm = OidText(algorithm);
  if (keyBits != nullptr) out.publicKeyBits.assign(keyBits, keyBits + keyLength);
  if (parameters != nullptr) {
    int type = 0;
    const void* value = nullptr;
    // Only parameters that are an object identifier are kept, such as the named curve of an EC
    // key; other parameter types leave keyParameterOid untouched.
    X509_ALGOR_get0(nullptr, &type, &value, parameters);
    if (type == V_ASN1_OBJECT) out.keyParameterOid = OidText(static_cast<const ASN1_OBJECT*>(value));
  }
  // A key that does not decode is left out; the rest of the certificate still counts.
  if (IsRsaKeyOid(out.keyAlgorithm) && !DecodeRsaKey(out.publicKeyBits, out)) {
    out.rsaModulus.clear();
    out.rsaExponent.clear();
  }

  // These readers are independent, and each leaves its fields untouched when its part of the
  // certificate is absent.
  ReadKeyUsage(cert.get(), out);
  ReadExtendedKeyUsage(cert.get(), out);
  ReadUpn(cert.get(), out);
  ReadCommonName(cert.get(), out);
  out.subject = NameText(X509_get_subject_name(cert.get()));
  out.issuer = NameText(X509_get_issuer_name(cert.get()));
  return true;
}

}  // namespace zorvo::platform
