/*
 * Builds the fixtures that the PKCS#15 tests load onto a simulated card. H, Cat, Text and Tlv
 * assemble DER by hand, and the record builders nest them into directory records. The OpenSSL
 * helpers create keys once per process in function-local statics and sign certificates with one
 * fixed EC authority key. SimReaderCard passes each APDU to its SimCard and logs it in `sent` for
 * Count. Pkcs15Card creates DF 50 15 in its constructor, then EFs and key files under it, and
 * every failed simulator call throws runtime_error.
 */
#include "p15_test_util.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

#include "runtime/strings.h"

namespace p15test {

using zorvo::sim::SimCard;

// Only spaces are removed, so "30 03" and "3003" give the same bytes. Any other text goes to
// ParseHexString, and a false return throws invalid_argument naming the whole fixture.
Bytes H(const std::string& hex) {
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits += c;
  }
  Bytes out;
  if (!zorvo::ParseHexString(digits, out)) throw std::invalid_argument("bad hex fixture: " + hex);
  return out;
}

// Joins the parts in list order; an empty list yields empty Bytes.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Picks the shortest length form: one byte below 0x80, 81 nn up to 0xFF, otherwise 82 with two
// big-endian bytes. For example, 200 bytes of content give tag 81 C8, and 300 bytes give tag 82 01
// 2C.
Bytes Tlv(uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  const size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// The context tag is A0 plus n. For example, n = 4 with path 43 00 gives A4 06 30 04 04 02 43 00,
// the same bytes the ODF parse cases spell out by hand.
Bytes OdfRecord(uint8_t n, const Bytes& path) {
  return Tlv(static_cast<uint8_t>(0xA0 + n), Seq({Tlv(0x04, path)}));
}

// The path is an OCTET STRING inside a SEQUENCE. A two-byte INTEGER for bits is added only when
// bits is nonzero, so 2048 gives content 08 00 and 0 leaves the field out.
Bytes KeyRecord(const KeyRecordSpec& spec) {
  Bytes attributes = Tlv(0x30, Tlv(0x04, spec.path));
  if (spec.bits != 0) {
    attributes = Cat({attributes, Tlv(0x02, {static_cast<uint8_t>(spec.bits >> 8),
                                             static_cast<uint8_t>(spec.bits)})});
  }
  // The record has three parts: common attributes (label as UTF8String, a fixed BIT STRING,
  // authId), class attributes (id, usage), and the [1] type attributes holding the path.
  const Bytes content = Cat({
      Seq({Tlv(0x0C, Text(spec.label)), H("03 02 07 80"), Tlv(0x04, spec.authId)}),
      Seq({Tlv(0x04, spec.id), Tlv(0x03, spec.usage)}),
      Tlv(0xA1, Tlv(0x30, attributes)),
  });
  // The spec.ec flag alone picks the outer tag: a SEQUENCE for RSA or context tag [0] for EC.
  return Tlv(spec.ec ? 0xA0 : 0x30, content);
}

// Uses the same three-part layout as KeyRecord, with only the id in the class attributes. The path
// sits two SEQUENCEs deep under [1].
Bytes CertRecord(const std::string& label, const Bytes& id, const Bytes& path) {
  return Seq({
      Seq({Tlv(0x0C, Text(label)), H("03 02 06 40")}),
      Seq({Tlv(0x04, id)}),
      Tlv(0xA1, Seq({Seq({Tlv(0x04, path)})})),
  });
}

// The application name takes the place that CertRecord gives to the id, as a UTF8String.
Bytes DataObjectRecord(const std::string& label, const std::string& application, const Bytes& path) {
  return Seq({
      Seq({Tlv(0x0C, Text(label)), H("03 02 06 40")}),
      Seq({Tlv(0x0C, Text(application))}),
      Tlv(0xA1, Seq({Seq({Tlv(0x04, path)})})),
  });
}

// authId becomes a one-byte OCTET STRING. The [1] part holds fixed PIN attribute fields, with the
// reference last under context tag 80.
Bytes PinRecord(const std::string& label, uint8_t authId, uint8_t reference) {
  return Seq({
      Seq({Tlv(0x0C, Text(label)), H("03 02 06 C0")}),
      Seq({Tlv(0x04, {authId})}),
      Tlv(0xA1, Seq({H("03 02 02 0C"), H("0A 01 01"), H("02 01 04"), H("02 01 08"), H("02 01 08"),
                     Tlv(0x80, {reference})})),
  });
}

namespace {

// Deleters let unique_ptr release each object with its own OpenSSL free function.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Turns a null from key generation into runtime_error, so the static keys never hold null.
EVP_PKEY* Keep(EVP_PKEY* key) {
  if (key == nullptr) throw std::runtime_error("test key generation failed");
  return key;
}

// One P-256 key per process, created on first call, signs every certificate from MakeCertificate.
EVP_PKEY* Authority() {
  static Pkey key(Keep(EVP_EC_gen("P-256")));
  return key.get();
}

// An empty value means no extension, which is how MakeCertificate skips unset CertSpec fields. A
// value that OpenSSL cannot parse throws.
void AddExtension(X509* cert, int nid, const std::string& value) {
  if (value.empty()) return;
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (extension == nullptr) throw std::runtime_error("bad test extension " + value);
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

}  // namespace

// Both keys are generated on the first call. `which & 1` selects the slot, so 0 and 2 give the
// same key and 1 and 3 give the other.
EVP_PKEY* TestRsaKey(int which) {
  static Pkey keys[2] = {Pkey(Keep(EVP_RSA_gen(2048))), Pkey(Keep(EVP_RSA_gen(2048)))};
  return keys[which & 1].get();
}

// 384 selects the P-384 key; any other value, 256 included, gets P-256. Both statics are created
// on the first call.
EVP_PKEY* TestEcKey(int bits) {
  static Pkey p256(Keep(EVP_EC_gen("P-256")));
  static Pkey p384(Keep(EVP_EC_gen("P-384")));
  return bits == 384 ? p384.get() : p256.get();
}

// Writes the key as unencrypted PEM into a memory BIO. The bytes are copied out by length, since
// the buffer is not NUL-terminated, and then the BIO is freed.
std::string KeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(size));
  BIO_free(bio);
  return pem;
}

// The validity runs from now to 86400 × 365 seconds later. The subject gets the spec's CN plus a
// fixed O, and the issuer has only a CN, which is the same for every certificate.
Bytes MakeCertificate(EVP_PKEY* subject, const CertSpec& spec) {
  std::unique_ptr<X509, X509Free> cert(X509_new());
  X509_set_version(cert.get(), spec.v1 ? X509_VERSION_1 : X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), spec.serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 365);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(spec.commonName.c_str()), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Halvern Test"), -1, -1, 0);
  X509_NAME* issuer = X509_get_issuer_name(cert.get());
  X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Test Authority"), -1, -1, 0);
  X509_set_pubkey(cert.get(), subject);
  // A v1 certificate carries no extensions. For v3, key usage is always marked critical, and the
  // UPN goes in as a subject-alternative-name other name.
  if (!spec.v1) {
    AddExtension(cert.get(), NID_key_usage, spec.keyUsage.empty() ? "" : "critical," + spec.keyUsage);
    AddExtension(cert.get(), NID_ext_key_usage, spec.extendedKeyUsage);
    AddExtension(cert.get(), NID_subject_alt_name,
                 spec.upn.empty() ? "" : "otherName:1.3.6.1.4.1.311.20.2.3;UTF8:" + spec.upn);
  }
  // i2d_X509 allocates `der` when it is given a null pointer. The bytes are copied into Bytes and
  // released with OPENSSL_free.
  if (X509_sign(cert.get(), Authority(), EVP_sha256()) == 0) throw std::runtime_error("test signing failed");
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert.get(), &der);
  Bytes out(der, der + length);
  OPENSSL_free(der);
  return out;
}

// Byte 1 of an APDU is INS. Commands shorter than two bytes are skipped.
size_t SimReaderCard::Count(uint8_t ins) const {
  size_t count = 0;
  for (const Bytes& command : sent) count += (command.size() > 1 && command[1] == ins) ? 1u : 0u;
  return count;
}

// A command matches only if Lc (byte 4) equals data.size() and data follows from byte 5. For
// example, 00 A4 08 00 06 followed by P15Path(kPrkdf) matches Count(0xA4, P15Path(kPrkdf)).
size_t SimReaderCard::Count(uint8_t ins, const Bytes& data) const {
  size_t count = 0;
  for (const Bytes& command : sent) {
    if (command.size() < 5 || command[1] != ins || command.size() < 5 + data.size()) continue;
    if (command[4] == data.size() && std::equal(data.begin(), data.end(), command.begin() + 5)) ++count;
  }
  return count;
}

// The command is logged before processing, so commands that fail are counted too. An empty answer,
// or one larger than the caller's buffer, is reported as SCARD_W_REMOVED_CARD and leaves
// responseLength unchanged.
uint32_t SimReaderCard::Exchange(const uint8_t* command, uint32_t commandLength, uint8_t* response,
                                 uint32_t& responseLength) {
  sent.emplace_back(command, command + commandLength);
  const Bytes answer = sim_->Process(ByteView(command, commandLength));
  if (answer.empty() || answer.size() > responseLength) return SCARD_W_REMOVED_CARD;
  std::memcpy(response, answer.data(), answer.size());
  responseLength = static_cast<uint32_t>(answer.size());
  return SCARD_S_SUCCESS;
}

namespace {
// These are the access bytes for every file these helpers create.
constexpr zorvo::sim::Access kFree = {0x00, 0x00, 0x00};

// Only the applet version is set; every other SimConfig field keeps its default.
zorvo::sim::SimConfig ConfigFor(zorvo::sim::AppletVersion version) {
  zorvo::sim::SimConfig config;
  config.version = version;
  return config;
}
}  // namespace

// The member `card` is built from `sim`, which works because `sim` is declared first in the class.
Pkcs15Card::Pkcs15Card(zorvo::sim::AppletVersion version) : sim(ConfigFor(version)) {
  if (!sim.CreateDf({}, 0x5015, kFree)) throw std::runtime_error("cannot create DF 50 15");
}

// Gives the six-byte path 3F00/5015/fid that records and SELECT-by-path commands use.
Bytes Pkcs15Card::P15Path(uint16_t fid) {
  return zorvo::sim::Path({0x3F00, 0x5015, fid});
}

// With size 0, the simulator sizes the file to the content. `proprietary` is passed through as is.
void Pkcs15Card::Ef(uint16_t fid, const Bytes& content, uint32_t size, uint16_t proprietary) {
  if (!sim.CreateEf(zorvo::sim::Path({0x5015}), fid, content, kFree, proprietary, size)) {
    throw std::runtime_error("cannot create EF");
  }
}

// The key file's size comes from the key itself, 2048 for the test RSA keys. The returned full
// path can go straight into KeyRecordSpec.path.
Bytes Pkcs15Card::RsaKeyFile(uint16_t fid, EVP_PKEY* key) {
  const Bytes path = P15Path(fid);
  if (!sim.CreateKeyFile(zorvo::sim::Path({0x5015}), fid, zorvo::sim::kTypeRsaKey,
                         static_cast<uint32_t>(EVP_PKEY_get_bits(key)), {0x00, 0x10, 0x00}) ||
      !sim.LoadKeyPem(path, KeyPem(key))) {
    throw std::runtime_error("cannot create RSA key file");
  }
  return path;
}

// Here the size is the caller's bits and is not read from the key.
Bytes Pkcs15Card::EcKeyFile(uint16_t fid, EVP_PKEY* key, uint32_t bits) {
  const Bytes path = P15Path(fid);
  if (!sim.CreateKeyFile(zorvo::sim::Path({0x5015}), fid, zorvo::sim::kTypeEcKey, bits,
                         {0x00, 0x10, 0x00}) ||
      !sim.LoadKeyPem(path, KeyPem(key))) {
    throw std::runtime_error("cannot create EC key file");
  }
  return path;
}

// A missing file reads as empty Bytes, so tests cannot tell it from an empty file.
Bytes Pkcs15Card::Content(uint16_t fid) const { return sim.Content(P15Path(fid)).value_or(Bytes{}); }

}  // namespace p15test
