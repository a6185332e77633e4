/*
 * Decodes DER certificates with OpenSSL into a CertView of printable fields, and extracts the
 * certificates from a PKCS #7 SignedData. Small helpers print names, times and OIDs into memory
 * BIOs and take the text back. Each OpenSSL object is freed before returning; the X509 is freed
 * through a unique_ptr deleter.
 */
#include "x509_view.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace zorvo::host {
namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

// What was printed into a memory BIO, which is freed.
std::string TakeText(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  std::string text(data != nullptr && length > 0 ? std::string(data, static_cast<size_t>(length))
                                                 : std::string());
  BIO_free(bio);
  return text;
}

std::string NameText(const X509_NAME* name) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return {};
  // Uses RFC 2253 order and escaping without ASN1_STRFLGS_ESC_MSB, so UTF-8 characters print as
  // they are instead of as escapes.
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  return TakeText(bio);
}

std::string TimeText(const ASN1_TIME* time) {
  if (time == nullptr) return {};
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return {};
  ASN1_TIME_print(bio, time);
  return TakeText(bio);
}

std::string OidText(const ASN1_OBJECT* object) {
  char oid[96];
  // The final 1 asks for the numeric dotted form even when OpenSSL knows a name.
  OBJ_obj2txt(oid, sizeof oid, object, 1);
  std::string dotted(oid);
  // This OID gets its label here. Other OIDs use OpenSSL's long name when it knows one, and
  // otherwise the bare dotted form.
  if (dotted == "1.3.6.1.4.1.311.20.2.2") return "smart card logon (" + dotted + ")";
  const int nid = OBJ_obj2nid(object);
  if (nid != NID_undef) return std::string(OBJ_nid2ln(nid)) + " (" + dotted + ")";
  return dotted;
}

}  // namespace

bool DecodeCertificate(ByteView der, CertView& out, std::string& error) {
  out = CertView{};
  const unsigned char* cursor = der.data();
  // d2i_X509 advances cursor past the certificate it parsed.
  std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  if (!cert) {
    error = "not an X.509 certificate";
    return false;
  }
  // Counts only the bytes the certificate takes, not trailing bytes in the input. For example, a
  // 1200-byte file holding a 1150-byte certificate gives 1150.
  out.derLength = static_cast<size_t>(cursor - der.data());
  out.subject = NameText(X509_get_subject_name(cert.get()));
  out.issuer = NameText(X509_get_issuer_name(cert.get()));
  out.notAfter = TimeText(X509_get0_notAfter(cert.get()));

  // get0 borrows the key from the certificate, so it is not freed here.
  if (EVP_PKEY* key = X509_get0_pubkey(cert.get())) {
    out.keyBits = EVP_PKEY_get_bits(key);
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
      out.keyType = "RSA";
    } else if (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) {
      char curve[64] = {};
      size_t length = 0;
      out.keyType = "EC";
      // The curve is shown by its NIST name when one exists, such as prime256v1 as P-256, and
      // otherwise by the group name. Only "EC" remains when the group cannot be read.
      if (EVP_PKEY_get_utf8_string_param(key, "group", curve, sizeof curve, &length) == 1) {
        const int nid = OBJ_sn2nid(curve);
        const char* nist = nid != NID_undef ? EC_curve_nid2nist(nid) : nullptr;
        out.keyType += std::string(" ") + (nist != nullptr ? nist : curve);
      }
    } else {
      out.keyType = OBJ_nid2sn(EVP_PKEY_get_base_id(key));
    }
  }

  // UINT32_MAX means the certificate has no key usage extension, and keyUsage then stays empty.
  const uint32_t usage = X509_get_key_usage(cert.get());
  if (usage != UINT32_MAX) {
    const std::pair<uint32_t, const char*> bits[] = {
        {KU_DIGITAL_SIGNATURE, "digitalSignature"}, {KU_NON_REPUDIATION, "nonRepudiation"},
        {KU_KEY_ENCIPHERMENT, "keyEncipherment"},   {KU_DATA_ENCIPHERMENT, "dataEncipherment"},
        {KU_KEY_AGREEMENT, "keyAgreement"},         {KU_KEY_CERT_SIGN, "keyCertSign"},
        {KU_CRL_SIGN, "cRLSign"},                   {KU_ENCIPHER_ONLY, "encipherOnly"},
        {KU_DECIPHER_ONLY, "decipherOnly"}};
    for (const auto& [bit, name] : bits) {
      if ((usage & bit) != 0) out.keyUsage.emplace_back(name);
    }
  }
  // X509_get_ext_d2i returns a newly decoded copy, freed below, or null when the extension is
  // absent.
  auto* eku = static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(cert.get(), NID_ext_key_usage, nullptr, nullptr));
  if (eku != nullptr) {
    for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) {
      out.extendedUsage.push_back(OidText(sk_ASN1_OBJECT_value(eku, i)));
    }
    EXTENDED_KEY_USAGE_free(eku);
  }
  return true;
}

bool CertificatesOfPkcs7(ByteView der, std::vector<Bytes>& out, std::string& error) {
  out.clear();
  const unsigned char* cursor = der.data();
  PKCS7* p7 = d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size()));
  // Only SignedData carries a certificate set, so other PKCS #7 types are refused.
  if (p7 == nullptr || PKCS7_type_is_signed(p7) == 0 || p7->d.sign == nullptr) {
    PKCS7_free(p7);
    error = "not a PKCS #7 SignedData";
    return false;
  }
  STACK_OF(X509)* certs = p7->d.sign->cert;
  for (int i = 0; certs != nullptr && i < sk_X509_num(certs); ++i) {
    unsigned char* encoded = nullptr;
    // With a null output pointer, i2d_X509 allocates the encoding, which is copied into out and
    // freed each round. A certificate that fails to encode is skipped.
    const int length = i2d_X509(sk_X509_value(certs, i), &encoded);
    if (length > 0) out.emplace_back(encoded, encoded + length);
    OPENSSL_free(encoded);
  }
  PKCS7_free(p7);
  return true;
}

}  // namespace zorvo::host
