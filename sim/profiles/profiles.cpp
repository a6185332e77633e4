/*
 * Builds the simulator's fixed card profiles, serves them by id or name, and puts them on a
 * SimCard. The detail helpers make the pieces the profile makers need: hex and text bytes, key
 * hashes read with OpenSSL, FID paths, directory files and container records. BuildAll collects
 * one CardProfile per ProfileId into a static list, created on the first AllProfiles call.
 * BuildProfile first checks a profile's paths, then applies its config, PINs, DFs, key files and
 * EFs to the card in that order.
 */
#include "sim/profiles/profiles.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <string_view>
#include "sim/profiles/embedded_data.h"
#include "sim/profiles/profiles_internal.h"

namespace zorvo::sim {
namespace detail {
namespace {

// Deleter that lets Owned pointers free each OpenSSL object with its matching free function, so
// every early return in the helpers below releases what was already allocated.
struct Free {
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_PUBKEY* p) const { X509_PUBKEY_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

}  // namespace

// Only the low nibble of the reference is used: it fills both nibbles of the first byte and the
// low nibble of the second, whose high nibble is 1. For reference 0x12, r is 2 and the result is
// {0x22, 0x12, 0x00}.
Access KeyAccess(uint8_t reference) {
  uint8_t r = static_cast<uint8_t>(reference & 0x0F);
  return {static_cast<uint8_t>((r << 4) | r), static_cast<uint8_t>(0x10 | r), 0x00};
}

// Linear search of the embedded file table by exact name; an unknown name yields an empty view, so
// DataText returns an empty string for it.
ByteView DataFile(std::string_view name) {
  for (size_t i = 0; i < embedded::kFileCount; ++i) {
    if (name == embedded::kFiles[i].name) {
      return ByteView(embedded::kFiles[i].data, embedded::kFiles[i].size);
    }
  }
  return {};
}

std::string DataText(std::string_view name) {
  ByteView bytes = DataFile(name);
  return std::string(bytes.begin(), bytes.end());
}

// Spaces, colons and newlines are dropped before conversion, so dumps written as "3F 00:50" parse;
// other characters, tabs included, reach OpenSSL, and any input it rejects yields empty bytes.
Bytes Hex(std::string_view text) {
  std::string clean;
  for (char c : text) {
    if (c != ' ' && c != ':' && c != '\n') clean.push_back(c);
  }
  long length = 0;
  // OPENSSL_hexstr2buf allocates the result, which is copied into the vector and then released
  // with OPENSSL_free.
  unsigned char* buffer = OPENSSL_hexstr2buf(clean.c_str(), &length);
  if (buffer == nullptr) return {};
  Bytes out(buffer, buffer + length);
  OPENSSL_free(buffer);
  return out;
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The PEM must hold a private key; its public half is wrapped as a SubjectPublicKeyInfo and SHA-1
// is taken over the subjectPublicKey bits only, without the algorithm identifier, giving 20 bytes.
// Any parse or encoding failure returns empty bytes.
Bytes PublicKeyHash(std::string_view pem) {
  Owned<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return {};
  Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return {};
  X509_PUBKEY* raw = nullptr;
  // X509_PUBKEY_set allocates into raw, which pub then owns so it is freed on every later path.
  if (X509_PUBKEY_set(&raw, key.get()) != 1) return {};
  Owned<X509_PUBKEY> pub(raw);
  const unsigned char* bits = nullptr;
  int length = 0;
  if (X509_PUBKEY_get0_param(nullptr, &bits, &length, nullptr, pub.get()) != 1) return {};
  Bytes digest(SHA_DIGEST_LENGTH);
  SHA1(bits, static_cast<size_t>(length), digest.data());
  return digest;
}

// Returns the octets of the subject key identifier extension, or empty bytes when the DER does not
// parse or the extension is absent; d2i_X509 advances only the local copy p.
Bytes SubjectKeyId(ByteView certDer) {
  const unsigned char* p = certDer.data();
  Owned<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(certDer.size())));
  if (!cert) return {};
  const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(cert.get());
  if (ski == nullptr) return {};
  const unsigned char* data = ASN1_STRING_get0_data(ski);
  return Bytes(data, data + ASN1_STRING_length(ski));
}

// Big-endian: FID 0x5015 becomes {0x50, 0x15}.
Bytes Fid(uint16_t fid) {
  return Bytes{static_cast<uint8_t>(fid >> 8), static_cast<uint8_t>(fid & 0xFF)};
}

// Six bytes from the MF into the PKCS#15 DF: 3F 00, then kPkcs15Df, then fid.
Bytes P15Path(uint16_t fid) { return Path({0x3F00, kPkcs15Df, fid}); }

Bytes Pkcs15Aid() {
  return Bytes{0xA0, 0x00, 0x00, 0x00, 0x63, 'P', 'K', 'C', 'S', '-', '1', '5'};
}

// Drops the last FID: 3F 00 50 15 4B 01 gives 3F 00 50 15. A two-byte path gives an empty parent,
// which ResolvePath treats as the MF.
Bytes Parent(ByteView path) {
  if (path.size() < 2) return {};
  return Bytes(path.begin(), path.end() - 2);
}

// The returned reference points into profile.files and stays valid only until the next file is
// added to that vector.
ProfileFile& AddFile(CardProfile& profile, std::string name, Bytes path, Bytes content,
                     Access access, uint16_t proprietary, std::vector<Bytes> records) {
  ProfileFile file;
  file.name = std::move(name);
  file.path = std::move(path);
  file.content = std::move(content);
  file.records = std::move(records);
  file.access = access;
  file.proprietary = proprietary;
  profile.files.push_back(std::move(file));
  return profile.files.back();
}

// Concatenates the records in order and pads with pad up to size; content already longer than size
// is kept whole. An empty record marks the profile invalid, which makes BuildProfile refuse it.
ProfileFile& AddDirectoryFile(CardProfile& profile, std::string name, Bytes path,
                              std::vector<Bytes> records, Access access, size_t size,
                              uint16_t proprietary, uint8_t pad) {
  Bytes content;
  for (const auto& record : records) {
    if (record.empty()) profile.valid = false;  // a template that did not generate
    content.insert(content.end(), record.begin(), record.end());
  }
  if (content.size() < size) content.resize(size, pad);
  return AddFile(profile, std::move(name), std::move(path), std::move(content), access,
                 proprietary, std::move(records));
}

void AddPkcs15Df(CardProfile& profile, uint16_t proprietary) {
  ProfileDirectory df;
  df.path = Path({0x3F00, kPkcs15Df});
  df.access = {0x01, 0x30, 0x00};  // the user creates files in it, the administrator deletes
  df.name = Pkcs15Aid();
  df.proprietary = proprietary;
  profile.directories.push_back(std::move(df));
  profile.hasPkcs15 = true;
}

// Fixed 86-byte record: the name as little-endian 16-bit characters in bytes 0 to 77, at most 39
// of them. Bytes 78, 79 and 81 stay zero, flags sit at 80, and the signature and key-exchange
// sizes are little-endian at 82 and 84. For sigBits 2048 (0x0800), byte 82 is 0x00 and byte 83 is
// 0x08.
Bytes ContainerRecord(std::string_view name, uint8_t flags, uint16_t sigBits, uint16_t kxBits) {
  Bytes record(86, 0);
  for (size_t i = 0; i < name.size() && i < 39; ++i) {
    record[2 * i] = static_cast<uint8_t>(name[i]);  // ASCII names: the high byte stays 0
  }
  record[80] = flags;
  record[82] = static_cast<uint8_t>(sigBits & 0xFF);
  record[83] = static_cast<uint8_t>(sigBits >> 8);
  record[84] = static_cast<uint8_t>(kxBits & 0xFF);
  record[85] = static_cast<uint8_t>(kxBits >> 8);
  return record;
}

namespace {

// The push order matches ProfileId order, which DefaultProfile relies on when it indexes the list
// by the enum value.
std::vector<CardProfile> BuildAll() {
  std::vector<CardProfile> all;
  for (ProfileId id : {ProfileId::Zorvo34, ProfileId::Zorvo35, ProfileId::Zorvo36,
                       ProfileId::Zorvo372, ProfileId::Zorvo40, ProfileId::Zorvo45,
                       ProfileId::Zorvo45Cr}) {
    all.push_back(MakeZorvoProfile(id));
  }
  all.push_back(MakeNoPkcs15Profile());
  all.push_back(MakeHostileProfile());
  all.push_back(MakeHostileOdfProfile());
  return all;
}

}  // namespace
}  // namespace detail

// First file with exactly this name, or null.
const ProfileFile* CardProfile::File(std::string_view fileName) const {
  for (const auto& file : files) {
    if (file.name == fileName) return &file;
  }
  return nullptr;
}

// First PIN with this reference, or null.
const ProfilePin* CardProfile::Pin(uint8_t reference) const {
  for (const auto& pin : pins) {
    if (pin.reference == reference) return &pin;
  }
  return nullptr;
}

// A function-local static, so the profiles are built once, on the first call, with thread-safe
// initialization; the span stays valid for the rest of the program.
std::span<const CardProfile> AllProfiles() {
  static const std::vector<CardProfile> all = detail::BuildAll();
  return all;
}

const CardProfile& GetProfile(ProfileId id) {
  for (const auto& profile : AllProfiles()) {
    if (profile.id == id) return profile;
  }
  return DefaultProfile();  // unreachable: every id has a profile
}

const CardProfile* FindProfile(std::string_view name) {
  for (const auto& profile : AllProfiles()) {
    if (profile.name == name) return &profile;
  }
  return nullptr;
}

// Indexes by the enum's numeric value, so it depends on AllProfiles keeping ProfileId order.
const CardProfile& DefaultProfile() { return AllProfiles()[static_cast<size_t>(ProfileId::Zorvo45)]; }

std::string ProfileListText() {
  std::string out;
  for (const auto& profile : AllProfiles()) {
    const AppletVersion& v = profile.config.version;
    char version[32];
    // The 32-byte buffer truncates rather than overflows if the formatted version is longer.
    std::snprintf(version, sizeof version, "%u.%u.%u", v.major, v.minor, v.build);
    out += profile.name + " (applet " + version + "): " + profile.description + "\n";
  }
  return out;
}

// All paths are checked before the card changes, so the FID extraction below can always read the
// last two bytes. A failure after that point returns false with the earlier steps already applied
// to the card.
bool BuildProfile(const CardProfile& profile, SimCard& card) {
  if (!profile.valid) return false;
  for (const auto& df : profile.directories) {
    if (df.path.size() < 2) return false;
  }
  for (const auto& keyFile : profile.keyFiles) {
    if (keyFile.path.size() < 2) return false;
  }
  for (const auto& file : profile.files) {
    if (file.path.size() < 2) return false;
  }
  // Refuses a card that already has the PKCS#15 DF, which also stops one profile from being built
  // twice onto the same card.
  if (card.Exists(Path({0x3F00, detail::kPkcs15Df}))) return false;
  card.SetVersion(profile.config.version);
  card.SetSerial(profile.config.serial);
  card.SetCapabilities(profile.config.capabilities);
  if (!profile.config.atr.empty()) card.SetAtr(profile.config.atr);

  // The AODF-only fields (label, authId, flags, userConsent) stay in the profile; AddPin replaces
  // any PIN with the same reference.
  for (const auto& pin : profile.pins) {
    PinSpec spec;
    spec.reference = pin.reference;
    spec.value = pin.value;
    spec.challengeResponse = pin.challengeResponse;
    spec.maxTries = pin.maxTries;
    spec.unblockReference = pin.unblockReference;
    spec.adminMayUnblock = pin.adminMayUnblock;
    spec.changeWithoutOld = pin.changeWithoutOld;
    spec.minLength = pin.minLength;
    spec.maxLength = pin.maxLength;
    card.AddPin(spec);
  }
  // DFs come first, in list order, so a DF exists before any key file or EF is placed under it.
  // The last two path bytes are the new FID and the rest is the parent path.
  for (const auto& df : profile.directories) {
    std::string_view name(reinterpret_cast<const char*>(df.name.data()), df.name.size());
    uint16_t fid = static_cast<uint16_t>((df.path[df.path.size() - 2] << 8) | df.path.back());
    if (!card.CreateDf(detail::Parent(df.path), fid, df.access, name, df.proprietary)) {
      return false;
    }
  }
  for (const auto& keyFile : profile.keyFiles) {
    const Bytes& p = keyFile.path;
    uint16_t fid = static_cast<uint16_t>((p[p.size() - 2] << 8) | p.back());
    if (!card.CreateKeyFile(detail::Parent(p), fid, keyFile.type, keyFile.bits, keyFile.access)) {
      return false;
    }
    // A key file without a PEM is only created; one with a PEM gets the key loaded, and a failed
    // load aborts the build.
    if (!keyFile.pem.empty() && !card.LoadKeyPem(p, keyFile.pem)) return false;
  }
  for (const auto& file : profile.files) {
    const Bytes& p = file.path;
    uint16_t fid = static_cast<uint16_t>((p[p.size() - 2] << 8) | p.back());
    // The size argument equals the content length, so CreateEf adds no padding; any padding comes
    // from the profile content itself.
    if (!card.CreateEf(detail::Parent(p), fid, file.content, file.access, file.proprietary,
                       static_cast<uint32_t>(file.content.size()))) {
      return false;
    }
  }
  // Set after all content exists, so the card ends with the profile's own counter value.
  card.SetChangeCounter(profile.config.changeCounter);
  return true;
}

bool BuildProfile(ProfileId id, SimCard& card) { return BuildProfile(GetProfile(id), card); }

// An unknown name and a failed build both give false.
bool BuildProfile(std::string_view name, SimCard& card) {
  const CardProfile* profile = FindProfile(name);
  return profile != nullptr && BuildProfile(*profile, card);
}

// The card starts from the profile's config and BuildProfile then applies the content; if the
// build fails the card is discarded and null is returned.
std::unique_ptr<SimCard> MakeProfileCard(const CardProfile& profile) {
  auto card = std::make_unique<SimCard>(profile.config);
  if (!BuildProfile(profile, *card)) return nullptr;
  return card;
}

}  // namespace zorvo::sim
