// Card profiles: each builds, holds through the card's APDU interface exactly the
// bytes it describes, its PKCS#15 records say what its description says (read
// with OpenSSL's decoder, not ours), its PINs verify and unblock with the
// profile's values, and its keys sign (or agree) matching their certificates.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include "sim/key_slot.h"
#include "sim/profiles/profiles.h"
#include "sim_test_util.h"

namespace zorvo::sim {
namespace {

// ------------------------------------------------------------------ APDUs

using test::Cat;
using test::Data;
using test::Padded8;
using test::Sw;

// Builds a CLA 00 command through test::Apdu; callers that expect data pass an Le, and the others
// leave the default of -1.
Bytes Command(uint8_t ins, uint8_t p1, uint8_t p2, ByteView data = {}, int le = -1) {
  return test::Apdu(0x00, ins, p1, p2, Bytes(data.begin(), data.end()), le);
}

// The size tag (80) of a SELECT answer.
std::optional<size_t> FciSize(const Bytes& fci) {
  // The answer must be 6F with a one-byte length; inside it each TLV also has one-byte tag and
  // length, and tag 80 is read big-endian, e.g. 80 02 01 2C gives 300.
  ByteReader outer(fci);
  uint8_t tag = 0, length = 0;
  ByteView body;
  if (!outer.ReadU8(tag) || tag != 0x6F || !outer.ReadU8(length) || !outer.ReadBytes(length, body)) {
    return std::nullopt;
  }
  ByteReader reader(body);
  while (!reader.Empty()) {
    ByteView value;
    // A malformed entry stops the walk and the result is nullopt.
    if (!reader.ReadU8(tag) || !reader.ReadU8(length) || !reader.ReadBytes(length, value)) break;
    if (tag == 0x80) {
      size_t size = 0;
      for (uint8_t b : value) size = (size << 8) | b;
      return size;
    }
  }
  return std::nullopt;
}

// SELECT by path, then READ BINARY in pieces of 240 bytes; the status word of
// the first refusal, or 9000.
uint16_t ReadFile(SimCard& card, ByteView path, Bytes& out) {
  out.clear();
  // P1 08 selects by path from the master file.
  Bytes answer = card.Process(Command(0xA4, 0x08, 0x00, path));
  if (Sw(answer) != 0x9000) return Sw(answer);
  std::optional<size_t> size = FciSize(Data(answer));
  // 6F00 and 6F01 are this helper's own codes for a missing size and a short piece, apart from the
  // card's status words.
  if (!size) return 0x6F00;
  // A file of size 0 skips the loop and reads as 9000 with no data.
  while (out.size() < *size) {
    // The offset travels in P1 and P2: a 300-byte file is read as 240 bytes at offset 0 (P1 00, P2
    // 00), then 60 at offset 240 (P1 00, P2 F0).
    size_t piece = std::min<size_t>(240, *size - out.size());
    answer = card.Process(Command(0xB0, static_cast<uint8_t>(out.size() >> 8),
                                  static_cast<uint8_t>(out.size() & 0xFF), {},
                                  static_cast<int>(piece)));
    if (Sw(answer) != 0x9000) return Sw(answer);
    Bytes data = Data(answer);
    if (data.size() != piece) return 0x6F01;
    out.insert(out.end(), data.begin(), data.end());
  }
  return 0x9000;
}

uint16_t Verify(SimCard& card, const ProfilePin& pin, ByteView value) {
  // The value goes through test::Padded8 before VERIFY (INS 20).
  return Sw(card.Process(Command(0x20, 0x00, pin.reference, Padded8(value))));
}

uint16_t VerifyPin(SimCard& card, const ProfilePin& pin) {
  // Challenge-response PINs need GET CHALLENGE (INS 84, Le 8) first, and VERIFY then carries
  // ChallengeResponse of the value and that challenge instead of the value.
  if (!pin.challengeResponse) return Verify(card, pin, pin.value);
  Bytes challenge = Data(card.Process(Command(0x84, 0x02, pin.reference, {}, 8)));
  return Sw(card.Process(Command(0x20, 0x00, pin.reference,
                                 ChallengeResponse(pin.value, challenge))));
}

// ------------------------------------------------------------------ OpenSSL

struct Free {
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// d2i_X509 moves p forward and gives null on bad DER; X509_get_pubkey returns a key of its own
// that outlives the freed certificate.
Owned<EVP_PKEY> CertificateKey(ByteView der) {
  const unsigned char* p = der.data();
  Owned<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return nullptr;
  return Owned<EVP_PKEY>(X509_get_pubkey(cert.get()));
}

// A DER element as OpenSSL's decoder sees it.
struct Element {
  // Built like a one-byte DER identifier, e.g. context-specific constructed [1] is 0xA1 and a
  // SEQUENCE is 0x30.
  uint8_t identifier = 0;  // class | constructed | tag number (numbers below 31)
  Bytes value;
};

std::vector<Element> Elements(ByteView data) {
  std::vector<Element> out;
  const unsigned char* p = data.data();
  const unsigned char* end = data.data() + data.size();
  while (p < end) {
    long length = 0;
    int tag = 0, cls = 0;
    const unsigned char* start = p;
    // Bit 0x80 of the return value marks a parse error.
    int ret = ASN1_get_object(&p, &length, &tag, &cls, end - p);
    // Tag numbers from 31 up would not fit the one-byte identifier, and a length past the end
    // cannot be copied, so both count as failures; ADD_FAILURE records it and the elements read so
    // far are returned.
    if ((ret & 0x80) != 0 || tag >= 31 || p + length > end) {
      ADD_FAILURE() << "malformed DER at offset " << (start - data.data());
      return out;
    }
    Element e;
    // OpenSSL already gives the class in the top two bits and the constructed flag as 0x20, so
    // OR-ing them with the tag number rebuilds the identifier octet.
    e.identifier = static_cast<uint8_t>(cls | (ret & V_ASN1_CONSTRUCTED) | tag);
    e.value.assign(p, p + length);
    out.push_back(std::move(e));
    p += length;
  }
  return out;
}

std::vector<Element> Children(const Element& e) { return Elements(e.value); }

// Exactly one element is expected; an empty Element stands in when there is none.
Element Single(ByteView data) {
  auto all = Elements(data);
  EXPECT_EQ(all.size(), 1u);
  return all.empty() ? Element{} : all[0];
}

std::string AsText(const Element& e) { return std::string(e.value.begin(), e.value.end()); }

// Reads the bytes as an unsigned big-endian number, e.g. 08 00 gives 2048.
long AsInteger(const Element& e) {
  long value = 0;
  for (uint8_t b : e.value) value = (value << 8) | b;
  return value;
}

// Bit n of a BIT STRING as (mask >> n) & 1.
uint32_t BitMask(const Element& e) {
  // value[0] holds the unused-bit count and is skipped; the first content bit (0x80) becomes mask
  // bit 0, so 06 C0 gives mask 3.
  uint32_t mask = 0;
  for (size_t i = 1; i < e.value.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      if ((e.value[i] & (0x80 >> bit)) != 0) mask |= 1u << ((i - 1) * 8 + static_cast<size_t>(bit));
    }
  }
  return mask;
}

// The path inside [1] { SEQUENCE { SEQUENCE { OCTET STRING path } ... } }.
Bytes PathIn(const Element& typeAttributes) {
  // Each level yields an empty path if its child is missing.
  auto outer = Children(typeAttributes);
  if (outer.empty()) return {};
  auto inner = Children(outer[0]);
  if (inner.empty()) return {};
  auto path = Children(inner[0]);
  return path.empty() ? Bytes{} : path[0].value;
}

// ------------------------------------------------------------------ fixtures

std::string TestName(const testing::TestParamInfo<std::string>& info) {
  // Parameter names allow only letters, digits and '_', so "zorvo-3.7.2" becomes "zorvo_3_7_2".
  std::string name = info.param;
  std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

std::vector<std::string> Names(bool realisticOnly) {
  std::vector<std::string> out;
  for (const auto& p : AllProfiles()) {
    // The key and record tests need PKCS#15 structures, so only profiles that have them and are
    // not hostile count as realistic.
    if (!realisticOnly || (p.hasPkcs15 && !p.hostile)) out.push_back(p.name);
  }
  return out;
}

class EveryProfile : public testing::TestWithParam<std::string> {
 protected:
  // A fresh card per test keeps PIN state from one test out of the next.
  void SetUp() override {
    profile_ = FindProfile(GetParam());
    ASSERT_NE(profile_, nullptr);
    ASSERT_TRUE(profile_->valid);
    card_ = MakeProfileCard(*profile_);
    ASSERT_NE(card_, nullptr);
  }
  const CardProfile* profile_ = nullptr;
  std::unique_ptr<SimCard> card_;
};

// A suite of its own, so it can be instantiated with the shorter list of profiles.
class RealisticProfile : public EveryProfile {};

// ------------------------------------------------------------------ tests

TEST(ProfileCatalogue, NamesVersionsAndLookups) {
  std::set<std::string> names;
  for (const auto& p : AllProfiles()) {
    EXPECT_TRUE(p.valid) << p.name;
    EXPECT_TRUE(names.insert(p.name).second) << "duplicate " << p.name;
    // Lookups by name and by id must return the catalogue's own object, compared by address.
    EXPECT_EQ(FindProfile(p.name), &p);
    EXPECT_EQ(&GetProfile(p.id), &p);
    EXPECT_NE(ProfileListText().find(p.name + " (applet "), std::string::npos);
  }
  for (const char* name : {"zorvo-3.4", "zorvo-3.5", "zorvo-3.6", "zorvo-3.7.2", "zorvo-4.0",
                           "zorvo-4.5", "no-pkcs15", "hostile"}) {
    EXPECT_NE(FindProfile(name), nullptr) << name;
  }
  const AppletVersion v372 = FindProfile("zorvo-3.7.2")->Version();
  EXPECT_EQ((std::array<int, 3>{v372.major, v372.minor, v372.build}), (std::array<int, 3>{3, 7, 2}));
  EXPECT_EQ(DefaultProfile().name, "zorvo-4.5");

  SimCard card;
  EXPECT_FALSE(BuildProfile("no-such-profile", card));
  EXPECT_TRUE(BuildProfile(ProfileId::Zorvo45, card));
  // A card that already holds an application refuses a second build.
  EXPECT_FALSE(BuildProfile(ProfileId::Zorvo36, card)) << "a second application on one card";
}

TEST_P(EveryProfile, AppletInformationIsTheProfiles) {
  Bytes info = card_->Process(Command(0xCA, 0x01, 0xA0, {}, 0));
  ASSERT_EQ(Sw(info), 0x9000);
  Bytes data = Data(info);
  // The 20 bytes hold the version at 5..7, the 10-byte serial at 8..17 and the change counter
  // big-endian at 18..19.
  ASSERT_EQ(data.size(), 20u);
  const SimConfig& c = profile_->config;
  EXPECT_EQ(Bytes(data.begin() + 5, data.begin() + 8),
            (Bytes{c.version.major, c.version.minor, c.version.build}));
  EXPECT_EQ(Bytes(data.begin() + 8, data.begin() + 18), Bytes(c.serial.begin(), c.serial.end()));
  EXPECT_EQ(((data[18] << 8) | data[19]), c.changeCounter);
}

// Every EF reads back byte for byte; files guarded by a PIN only after it.
TEST_P(EveryProfile, EveryFileReadsBackThroughTheCard) {
  const ProfilePin* user = profile_->Pin(1);
  ASSERT_NE(user, nullptr);
  for (bool verified : {false, true}) {
    if (verified) {
      ASSERT_EQ(VerifyPin(*card_, *user), 0x9000);
    }
    for (const auto& file : profile_->files) {
      SCOPED_TRACE(file.name);
      // The high nibble of access[0] gates reading: 0 is open, 1 needs the user PIN, and any other
      // value is treated as closed in both passes.
      bool open = (file.access[0] >> 4) == 0 || (verified && (file.access[0] >> 4) == 1);
      Bytes content;
      uint16_t sw = ReadFile(*card_, file.path, content);
      // A file with no content reads as 9000 even when its access would refuse it, because no READ
      // BINARY is sent.
      if (file.content.empty()) {
        EXPECT_EQ(sw, 0x9000);  // nothing to read
      } else if (!open) {
        // 6982 is the card's refusal while the security condition is not met.
        EXPECT_EQ(sw, 0x6982);
      } else {
        ASSERT_EQ(sw, 0x9000);
        EXPECT_EQ(content, file.content);
      }
    }
  }
  // A directory file is its records, then only padding.
  for (const auto& file : profile_->files) {
    // The records, joined, must form the start of the content, and everything after them must be
    // 00 or FF.
    if (file.records.empty()) continue;
    Bytes joined;
    for (const auto& r : file.records) joined.insert(joined.end(), r.begin(), r.end());
    ASSERT_LE(joined.size(), file.content.size()) << file.name;
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), file.content.begin())) << file.name;
    EXPECT_TRUE(std::all_of(file.content.begin() + static_cast<ptrdiff_t>(joined.size()),
                            file.content.end(), [](uint8_t b) { return b == 0x00 || b == 0xFF; }))
        << file.name;
  }
}

TEST_P(EveryProfile, PinsVerifyAndUnblockWithTheProfilesValues) {
  for (const auto& pin : profile_->pins) {
    SCOPED_TRACE(pin.label);
    if (!pin.challengeResponse) {
      Bytes wrong = pin.value;
      // Flipping the low bit of the last byte makes a wrong value; the status word then reports
      // maxTries - 1 in its low nibble, and the correct VERIFY that follows restores the full
      // count.
      wrong.back() ^= 0x01;
      EXPECT_EQ(Verify(*card_, pin, wrong), 0x63C0 | (pin.maxTries - 1));
    }
    EXPECT_EQ(VerifyPin(*card_, pin), 0x9000);
    EXPECT_TRUE(card_->Verified(pin.reference));
    EXPECT_EQ(card_->TriesLeft(pin.reference), pin.maxTries);
  }
  // Each PIN with an unblocking PIN takes a new value through it.
  for (const auto& pin : profile_->pins) {
    // RESET RETRY COUNTER (INS 2C, P1 00) takes the unblocking PIN and the new value, each padded
    // to eight bytes, after which the new value must verify.
    if (pin.unblockReference == 0 || pin.challengeResponse) continue;
    SCOPED_TRACE(pin.label);
    const ProfilePin* puk = profile_->Pin(pin.unblockReference);
    ASSERT_NE(puk, nullptr);
    Bytes fresh{'2', '4', '6', '8', '0', '2'};
    Bytes data = Cat(Padded8(puk->value), Padded8(fresh));
    EXPECT_EQ(Sw(card_->Process(Command(0x2C, 0x00, pin.reference, data))), 0x9000);
    EXPECT_EQ(Verify(*card_, pin, fresh), 0x9000);
  }
}

TEST_P(RealisticProfile, KeysMatchTheirCertificates) {
  for (const auto& key : profile_->keys) {
    SCOPED_TRACE(key.label);
    // The reset clears PIN verification, so the refusal before VERIFY is checked afresh for each
    // key.
    card_->Reset();  // no PIN verified for an earlier key
    ASSERT_GE(key.certificate, 0);
    Owned<EVP_PKEY> certKey = CertificateKey(profile_->certificates[static_cast<size_t>(key.certificate)].der);
    ASSERT_NE(certKey, nullptr);
    EXPECT_EQ(EVP_PKEY_get_bits(certKey.get()), static_cast<int>(key.bits));
    const Bytes& p = key.path;
    // The key's file id is the last two bytes of its path.
    Bytes fid(p.end() - 2, p.end());
    bool agree = (key.usage & usage::kDerive) != 0;
    // MANAGE SECURITY ENVIRONMENT uses template A4 for agreement keys and B6 otherwise, algorithm
    // 02 for RSA and 04 for EC, the file id under tag 81 and 84 01 00 after it.
    uint8_t tmpl = agree ? 0xA4 : 0xB6;
    uint8_t algorithm = key.kind == KeyKind::Rsa ? 0x02 : 0x04;
    Bytes mse = Cat(Cat(Bytes{0x80, 0x01, algorithm, 0x81, 0x02}, fid), Bytes{0x84, 0x01, 0x00});
    ASSERT_EQ(Sw(card_->Process(Command(0x22, 0x41, tmpl, mse))), 0x9000);

    const ProfilePin* pin = profile_->Pin(key.pinReference);
    ASSERT_NE(pin, nullptr);
    if (agree) {
      // Z from the card equals Z from OpenSSL with the certificate's public key.
      Owned<EVP_PKEY_CTX> gen(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
      EVP_PKEY* raw = nullptr;
      ASSERT_EQ(EVP_PKEY_keygen_init(gen.get()), 1);
      ASSERT_EQ(EVP_PKEY_CTX_set_group_name(gen.get(), key.bits == 256 ? "P-256" : "P-384"), 1);
      ASSERT_EQ(EVP_PKEY_keygen(gen.get(), &raw), 1);
      Owned<EVP_PKEY> peer(raw);
      unsigned char* point = nullptr;
      size_t pointLength = EVP_PKEY_get1_encoded_public_key(peer.get(), &point);
      Bytes peerPoint(point, point + pointLength);
      OPENSSL_free(point);
      // Both lengths are single bytes: a P-256 point of 65 bytes gives 85 41 …, then 7C 43 around
      // it.
      Bytes inner = Cat(Bytes{0x85, static_cast<uint8_t>(peerPoint.size())}, peerPoint);
      Bytes ga = Cat(Bytes{0x7C, static_cast<uint8_t>(inner.size())}, inner);
      EXPECT_EQ(Sw(card_->Process(Command(0x86, 0x00, 0x00, ga))), 0x6982) << "needs its PIN";
      ASSERT_EQ(VerifyPin(*card_, *pin), 0x9000);
      Bytes answer = card_->Process(Command(0x86, 0x00, 0x00, ga));
      ASSERT_EQ(Sw(answer), 0x9000);
      // OpenSSL combines the peer's private key with the certificate's public key; the shared
      // value must equal what the card derives from its private key and the peer point.
      Owned<EVP_PKEY_CTX> derive(EVP_PKEY_CTX_new(peer.get(), nullptr));
      ASSERT_EQ(EVP_PKEY_derive_init(derive.get()), 1);
      ASSERT_EQ(EVP_PKEY_derive_set_peer(derive.get(), certKey.get()), 1);
      size_t zLength = 0;
      ASSERT_EQ(EVP_PKEY_derive(derive.get(), nullptr, &zLength), 1);
      Bytes z(zLength);
      ASSERT_EQ(EVP_PKEY_derive(derive.get(), z.data(), &zLength), 1);
      EXPECT_EQ(Data(answer), z);
      continue;
    }

    Bytes message{'p', 'r', 'o', 'f', 'i', 'l', 'e', ' ', 't', 'e', 's', 't'};
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(message.data(), message.size(), digest.data());
    // EC keys are given the bare SHA-256 digest; for RSA the card receives kSha256Info followed by
    // the digest.
    Bytes toSign = digest;
    if (key.kind == KeyKind::Rsa) {
      static const uint8_t kSha256Info[] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                            0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
      toSign = Cat(Bytes(std::begin(kSha256Info), std::end(kSha256Info)), digest);
    }
    // PSO COMPUTE DIGITAL SIGNATURE with Le 0; the same command is sent twice, refused before
    // VERIFY and answered after it.
    Bytes pso = Command(0x2A, 0x9E, 0x9A, toSign, 0);
    EXPECT_EQ(Sw(card_->Process(pso)), 0x6982) << "needs its PIN";
    ASSERT_EQ(VerifyPin(*card_, *pin), 0x9000);
    Bytes answer = card_->Process(pso);
    ASSERT_EQ(Sw(answer), 0x9000);
    Bytes signature = Data(answer);

    // The signature is checked with the certificate's key over the digest, with PKCS#1 padding and
    // SHA-256 for RSA.
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(certKey.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_verify_init(ctx.get()), 1);
    if (key.kind == KeyKind::Rsa) {
      ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
      ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()), 1);
    }
    EXPECT_EQ(EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(),
                              digest.size()), 1);
  }
}

// The records, decoded by OpenSSL, say what the profile's description says.
TEST_P(RealisticProfile, RecordsDescribeTheProfile) {
  const CardProfile& p = *profile_;
  auto file = [&](const char* name) {
    const ProfileFile* f = p.File(name);
    EXPECT_NE(f, nullptr) << name;
    return f;
  };

  // ODF: each record names the directory file the profile lists under that role.
  const char* roles[] = {"PrKDF", nullptr, nullptr, "SKDF", "CDF", "TrustedCDF", nullptr, "DODF", "AODF"};
  std::set<std::string> named;
  for (const auto& record : file("ODF")->records) {
    Element e = Single(record);
    int tag = e.identifier & 0x1F;
    // The top three bits must read context-specific and constructed.
    ASSERT_EQ(e.identifier & 0xE0, 0xA0);
    ASSERT_LT(tag, 9);
    ASSERT_NE(roles[tag], nullptr);
    Bytes path = Children(Single(e.value))[0].value;
    const ProfileFile* target = file(roles[tag]);
    ASSERT_NE(target, nullptr);
    Bytes expect = target->path;
    // A two-byte path in a record is compared with only the last two bytes of the profile's path.
    if (path.size() == 2) expect.erase(expect.begin(), expect.end() - 2);
    EXPECT_EQ(path, expect) << roles[tag];
    named.insert(roles[tag]);
  }
  // SKDF may appear, but these five roles must each appear exactly once.
  for (const char* needed : {"PrKDF", "CDF", "TrustedCDF", "DODF", "AODF"}) {
    EXPECT_EQ(named.count(needed), 1u) << needed;
  }

  Element token = Single(file("TokenInfo")->content);
  // The second child of TokenInfo holds the serial.
  EXPECT_EQ(Children(token)[1].value, Bytes(p.config.serial.begin(), p.config.serial.end()));

  const auto& keyRecords = file("PrKDF")->records;
  ASSERT_EQ(keyRecords.size(), p.keys.size());
  for (size_t i = 0; i < p.keys.size(); ++i) {
    const ProfileKey& key = p.keys[i];
    SCOPED_TRACE(key.label);
    Element e = Single(keyRecords[i]);
    // RSA key records are SEQUENCEs, other kinds [0] constructed.
    EXPECT_EQ(e.identifier, key.kind == KeyKind::Rsa ? 0x30 : 0xA0);
    auto parts = Children(e);
    ASSERT_GE(parts.size(), 3u);
    auto common = Children(parts[0]);
    // The common attributes are label, flags and authId, and the key's authId must also be its
    // PIN's.
    ASSERT_EQ(common.size(), 3u);
    EXPECT_EQ(AsText(common[0]), key.label);
    EXPECT_EQ(common[1].value, (Bytes{0x06, 0xC0}));  // private, modifiable
    EXPECT_EQ(common[2].value, key.authId);
    EXPECT_EQ(key.authId, p.Pin(key.pinReference)->authId);
    auto attributes = Children(parts[1]);
    EXPECT_EQ(attributes[0].value, key.id);
    EXPECT_EQ(BitMask(attributes[1]), key.usage);
    EXPECT_EQ(parts.back().identifier, 0xA1);
    EXPECT_EQ(PathIn(parts.back()), key.path);
    // The bit count is the second child inside the [1] type attributes.
    EXPECT_EQ(AsInteger(Children(Single(parts.back().value))[1]), static_cast<long>(key.bits));
    EXPECT_TRUE(card_->Exists(key.path));
    if (key.certificate >= 0) {
      EXPECT_EQ(p.certificates[static_cast<size_t>(key.certificate)].id, key.id);
    }
  }

  for (const auto& [name, list] : {std::pair{"CDF", &p.certificates}, std::pair{"TrustedCDF", &p.trustedCertificates}}) {
    const auto& records = file(name)->records;
    ASSERT_EQ(records.size(), list->size()) << name;
    for (size_t i = 0; i < list->size(); ++i) {
      const ProfileCert& cert = (*list)[i];
      SCOPED_TRACE(cert.label);
      auto parts = Children(Single(records[i]));
      ASSERT_EQ(parts.size(), 3u);
      EXPECT_EQ(AsText(Children(parts[0])[0]), cert.label);
      auto attributes = Children(parts[1]);
      EXPECT_EQ(attributes[0].value, cert.id);
      // An authority certificate carries a second attribute of value FF; others have none.
      EXPECT_EQ(attributes.size() == 2 && attributes[1].value == Bytes{0xFF}, cert.authority);
      EXPECT_EQ(PathIn(parts[2]), cert.path);
      // The certificate file may hold more than the DER, so only its start is compared.
      EXPECT_EQ(Bytes(cert.fileContent.begin(), cert.fileContent.begin() + static_cast<ptrdiff_t>(cert.der.size())),
                cert.der);
      EXPECT_NE(CertificateKey(cert.der), nullptr);
    }
  }

  const auto& pinRecords = file("AODF")->records;
  ASSERT_EQ(pinRecords.size(), p.pins.size());
  for (size_t i = 0; i < p.pins.size(); ++i) {
    const ProfilePin& pin = p.pins[i];
    SCOPED_TRACE(pin.label);
    Element e = Single(pinRecords[i]);
    // Challenge-response PINs are encoded as [1] constructed, the others as SEQUENCE.
    EXPECT_EQ(e.identifier, pin.challengeResponse ? 0xA1 : 0x30);
    auto parts = Children(e);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(AsText(Children(parts[0])[0]), pin.label);
    EXPECT_EQ(Children(parts[1])[0].value, pin.authId);
    auto attributes = Children(Single(parts[2].value));
    ASSERT_GE(attributes.size(), 6u);
    uint32_t flags = BitMask(attributes[0]);
    // Flag bit 7 marks an SO PIN and bit 6 an unblocking PIN; the sixth attribute, tagged [0]
    // primitive, holds the PIN reference.
    EXPECT_EQ((flags >> 7) & 1, pin.soPin ? 1u : 0u);
    EXPECT_EQ((flags >> 6) & 1, pin.unblockingPin ? 1u : 0u);
    EXPECT_EQ(attributes[5].identifier, 0x80);
    EXPECT_EQ(attributes[5].value, Bytes{pin.reference});
  }

  const auto& objectRecords = file("DODF")->records;
  ASSERT_EQ(objectRecords.size(), p.dataObjects.size());
  for (size_t i = 0; i < p.dataObjects.size(); ++i) {
    const ProfileDataObject& object = p.dataObjects[i];
    SCOPED_TRACE(object.label);
    auto parts = Children(Single(objectRecords[i]));
    ASSERT_EQ(parts.size(), 3u);
    auto common = Children(parts[0]);
    EXPECT_EQ(AsText(common[0]), object.label);
    // Bit 0 of the common flags marks a private object, and only private objects are checked for
    // an authId.
    EXPECT_EQ((BitMask(common[1]) & 1) != 0, object.isPrivate);
    if (object.isPrivate) {
      EXPECT_EQ(common[2].value, object.authId);
    }
    EXPECT_EQ(AsText(Children(parts[1])[0]), object.application);
    EXPECT_EQ(PathIn(parts[2]), object.path);
    Bytes content;
    // The user PIN is verified before each read so that private objects read too.
    VerifyPin(*card_, *p.Pin(1));
    EXPECT_EQ(ReadFile(*card_, object.path, content), 0x9000);
    EXPECT_EQ(content, object.content);
  }
}

TEST(NoPkcs15Profile, HasNoApplicationButItsPins) {
  auto card = MakeProfileCard(GetProfile(ProfileId::NoPkcs15));
  ASSERT_NE(card, nullptr);
  // Selecting the application path gives 6A82, file not found, while the PINs still work.
  EXPECT_EQ(Sw(card->Process(Command(0xA4, 0x08, 0x00, Bytes{0x50, 0x15}))), 0x6A82);
  EXPECT_EQ(VerifyPin(*card, *GetProfile(ProfileId::NoPkcs15).Pin(1)), 0x9000);
}

// TestName turns profile names with '-' and '.' into valid test names.
INSTANTIATE_TEST_SUITE_P(Profiles, EveryProfile, testing::ValuesIn(Names(false)), TestName);
INSTANTIATE_TEST_SUITE_P(Profiles, RealisticProfile, testing::ValuesIn(Names(true)), TestName);

}  // namespace
}  // namespace zorvo::sim
