// The container map built from key facts: stored records, label markers, naming,
// certificate file names and the default container.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mdfs/container_map.h"

namespace zorvo::testing {
namespace {

// Backing storage for ContainerMapImage. A record holds a name of 40 two-byte units in bytes 0 to
// 79, flags at 80, the signature key size at 82..83 and the exchange key size at 84..85, both low
// byte first.
struct Map {
  uint8_t records[kContainerMapSize] = {};
  uint32_t size = 0;
  CARD_CACHE_FILE_FORMAT freshness{};

  // Hands out pointers into this object, so whatever the builder writes lands in records, size and
  // freshness. The Map must outlive the call.
  ContainerMapImage Image() { return ContainerMapImage{records, &size, &freshness}; }
  const uint8_t* Record(size_t i) const { return records + i * kContainerRecordSize; }
  uint8_t Flags(size_t i) const { return Record(i)[80]; }
  uint16_t Sig(size_t i) const { return static_cast<uint16_t>(Record(i)[82] | Record(i)[83] << 8); }
  uint16_t Exchange(size_t i) const {
    return static_cast<uint16_t>(Record(i)[84] | Record(i)[85] << 8);
  }
  // Keeps only the low byte of each unit and stops at the first all-zero unit or after 40 units.
  // Only ASCII names read back faithfully.
  std::string Name(size_t i) const {
    std::string out;
    for (size_t u = 0; u < 40 && (Record(i)[2 * u] | Record(i)[2 * u + 1]) != 0; ++u) {
      out += static_cast<char>(Record(i)[2 * u]);
    }
    return out;
  }
  // Index of the first record with the default bit set, or -1 when no record has it.
  int DefaultIndex() const {
    for (size_t i = 0; i < kContainerCount; ++i) {
      if (Flags(i) & kContainerDefault) return static_cast<int>(i);
    }
    return -1;
  }
};

// The last byte of the key material is the label's length. This gives keys with different labels,
// such as "k0" and "k10", different material and therefore different generated names.
ContainerKey Key(uint32_t spec, std::string label, std::string certLabel = "", uint32_t bits = 2048) {
  ContainerKey key;
  key.keySpec = spec;
  key.keySize = bits;
  key.label = std::move(label);
  key.materialKind = KeyMaterial::kRsaModulus;
  key.material = Bytes(label.size() + 1, static_cast<uint8_t>(bits));
  key.material.push_back(static_cast<uint8_t>(key.label.size()));
  if (!certLabel.empty()) {
    key.hasCertificate = true;
    key.certificateLabel = certLabel;
  }
  return key;
}

// The certificate facts are built only when loadCertificate is called. upn and ekus are captured
// by value, so the lambda outlives this function's arguments.
ContainerKey WithCert(ContainerKey key, std::string upn, std::vector<std::string> ekus) {
  key.hasCertificate = true;
  key.loadCertificate = [upn, ekus] {
    CertificateFacts facts;
    facts.parsed = true;
    facts.upn = upn;
    facts.enhancedKeyUsages = ekus;
    return facts;
  };
  return key;
}

// A stored record as the host writes it.
void Store(Bytes& stored, size_t index, const char* name, uint8_t flags, uint16_t sig,
           uint16_t exchange) {
  // Grows to the full map once so any index can be written. The name goes into the low bytes, and
  // the zero-filled high bytes make it UTF-16LE.
  if (stored.size() < kContainerMapSize) stored.resize(kContainerMapSize);
  uint8_t* p = stored.data() + index * kContainerRecordSize;
  for (size_t i = 0; name[i] != 0; ++i) p[2 * i] = static_cast<uint8_t>(name[i]);
  p[80] = flags;
  p[82] = static_cast<uint8_t>(sig & 0xFF);
  p[83] = static_cast<uint8_t>(sig >> 8);
  p[84] = static_cast<uint8_t>(exchange & 0xFF);
  p[85] = static_cast<uint8_t>(exchange >> 8);
}

// storedRead is true only when stored bytes are given, so an empty default means no stored map was
// read. The domain callback always succeeds, returning the domain the default-container cases
// compare UPN suffixes against.
ContainerMapInput Input(Bytes stored = {}, std::string domain = "corp.example") {
  ContainerMapInput input;
  input.serial = Bytes(10, 0x5A);
  input.storedRead = !stored.empty();
  input.stored = std::move(stored);
  input.computerDomain = [domain](std::string& out) {
    out = domain;
    return true;
  };
  return input;
}

// A marker needs exactly two digits naming 0 to 9, so "[kx7]", "[kx10]" and an unclosed "[kx0" all
// give -1. A certificate label must use the c form. Only the first certificate marker counts: a
// malformed "[kxcAB]" is not rescued by a later valid "[ksc01]".
TEST(ContainerIndexFromLabel, ReadsTwoDigitMarkersForContainersZeroToNine) {
  struct Case {
    const char* label;
    bool cert;
    int index;
  } cases[] = {
      {"Signing key [ks05]", false, 5}, {"Auth [kx03]", false, 3},   {"[kx7]", false, -1},
      {"[kx10]", false, -1},            {"[kx12]", false, -1},       {"[kx0", false, -1},
      {"no marker", false, -1},         {"cert [kxc04]", true, 4},   {"cert [kx04]", true, -1},
      {"[kxc09] and [ksc01]", true, 9}, {"[kxcAB] [ksc01]", true, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetContainerIndexFromLabel(c.label, c.cert), c.index) << c.label;
  }
}

// Serial and material are hashed back to back, so "a"+"bc" hashes "abc". The result keeps 39 of
// the 40 hex digits. With kUnknown the material is left out, so serial "abc" with material "x"
// gives the same name.
TEST(CmapIdentifier, IsThirtyNineHexDigitsOfSha1OverSerialAndKey) {
  // SHA-1("abc") = A9993E364706816ABA3E25717850C26C9CD0D89D
  const Bytes serial = {'a'}, modulus = {'b', 'c'};
  EXPECT_EQ(GetCmapIdentifier(serial, KeyMaterial::kRsaModulus, modulus),
            u"A9993E364706816ABA3E25717850C26C9CD0D89");
  EXPECT_EQ(GetCmapIdentifier(Bytes{'a', 'b', 'c'}, KeyMaterial::kUnknown, Bytes{'x'}),
            u"A9993E364706816ABA3E25717850C26C9CD0D89");
}

// With no keys, size stays 0 and no record carries the default bit.
TEST(ContainerMap, NoKeysGiveAnEmptyMap) {
  Map map;
  std::vector<ContainerKey> keys;
  BuildContainerMap(keys, Input(), map.Image());
  EXPECT_EQ(map.size, 0u);
  EXPECT_EQ(map.DefaultIndex(), -1);
}

// The unmarked key takes the next free index, 0, and "[ks05]" places the second key at 5. Records
// 1 to 4 stay zeroed, and size covers indexes 0 to 5, that is six records. Each size lands in the
// slot its keySpec selects: exchange for AT_KEYEXCHANGE, signature for AT_SIGNATURE.
TEST(ContainerMap, KeysWithoutStoredRecordsTakeLabelOrNextIndex) {
  Map map;
  std::vector<ContainerKey> keys = {Key(AT_KEYEXCHANGE, "Auth key", "Auth cert"),
                                    Key(AT_SIGNATURE, "Sign key [ks05]", "Sign cert", 3072)};
  map.freshness.wContainersFreshness = 0;
  BuildContainerMap(keys, Input(), map.Image());
  EXPECT_EQ(keys[0].containerIndex, 0);
  EXPECT_EQ(keys[1].containerIndex, 5);
  EXPECT_EQ(keys[0].certificateFileName, "kxc00");
  EXPECT_EQ(keys[1].certificateFileName, "ksc05");
  EXPECT_EQ(map.size, 6 * kContainerRecordSize);
  EXPECT_EQ(map.Exchange(0), 2048);
  EXPECT_EQ(map.Sig(5), 3072);
  for (size_t i = 1; i <= 4; ++i) EXPECT_EQ(map.Flags(i), 0) << i;
  EXPECT_EQ(map.Name(0).size(), 39u);
  EXPECT_NE(map.Name(0), map.Name(5));
  EXPECT_EQ(map.freshness.wContainersFreshness, 2);
  EXPECT_EQ(map.freshness.wFilesFreshness, 1);
}

// A key marker decides the index (1) while the certificate marker still names the file (kxc04).
// With no key marker, the certificate marker's 4 becomes the index too.
TEST(ContainerMap, CertificateMarkerNamesTheFileAndStandsInForAMissingKeyMarker) {
  Map map;
  std::vector<ContainerKey> keys = {Key(AT_KEYEXCHANGE, "key [kx01]", "cert [kxc04]")};
  BuildContainerMap(keys, Input(), map.Image());
  EXPECT_EQ(keys[0].containerIndex, 1);
  EXPECT_EQ(keys[0].certificateFileName, "kxc04");

  keys = {Key(AT_KEYEXCHANGE, "key", "cert [kxc04]")};
  BuildContainerMap(keys, Input(), map.Image());
  EXPECT_EQ(keys[0].containerIndex, 4);
  EXPECT_EQ(keys[0].certificateFileName, "kxc04");
}

// Valid stored records are matched to keys by size slot. Record 0 has exchange 2048 and takes key
// a; record 1 has signature 2048 and takes b. Key c matches nothing and goes to the next free
// index, 2, with a generated 39-character name.
TEST(ContainerMap, StoredRecordsKeepTheirNamesAndMatchKeysBySize) {
  Bytes stored;
  Store(stored, 0, "host-container-0", kContainerValid | kContainerDefault, 0, 2048);
  Store(stored, 1, "host-container-1", kContainerValid, 2048, 0);
  Map map;
  std::vector<ContainerKey> keys = {Key(AT_KEYEXCHANGE, "a"), Key(AT_SIGNATURE, "b"),
                                    Key(AT_KEYEXCHANGE, "c")};
  BuildContainerMap(keys, Input(stored), map.Image());
  EXPECT_EQ(keys[0].containerIndex, 0);
  EXPECT_EQ(keys[1].containerIndex, 1);
  EXPECT_EQ(keys[2].containerIndex, 2);
  EXPECT_EQ(map.Name(0), "host-container-0");
  EXPECT_EQ(map.Name(1), "host-container-1");
  EXPECT_EQ(map.Name(2).size(), 39u);
  EXPECT_EQ(map.DefaultIndex(), 0);  // the host's choice stands
  EXPECT_EQ(map.size, 3 * kContainerRecordSize);
}

// Containers are 0 to 9 and each key holds exactly one, whatever labels and stored
// records claim.
TEST(ContainerMap, NoIndexBeyondNineAndNoKeyMappedTwice) {
  struct Case {
    const char* name;
    Bytes stored;
    std::vector<ContainerKey> keys;
  };
  // Only record 9 is filled, so a key that advances past it would reach 10 unless the builder
  // stops there.
  Bytes lastValid;
  Store(lastValid, 9, "nine", kContainerValid, 0, 2048);
  Bytes firstValid;
  Store(firstValid, 0, "zero", kContainerValid, 0, 2048);
  std::vector<ContainerKey> eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back(Key(AT_KEYEXCHANGE, "k" + std::to_string(i)));
  std::vector<Case> cases = {
      {"label [kx10] against record 9", lastValid,
       {Key(AT_KEYEXCHANGE, "a [kx10]"), Key(AT_KEYEXCHANGE, "b")}},
      {"second key advancing past record 9", lastValid,
       {Key(AT_KEYEXCHANGE, "a"), Key(AT_KEYEXCHANGE, "b")}},
      {"two keys claiming one label", {}, {Key(AT_KEYEXCHANGE, "a [kx02]"), Key(AT_KEYEXCHANGE, "b [kx02]")}},
      {"unmatched key before a matched one", firstValid,
       {Key(AT_KEYEXCHANGE, "small", "", 1024), Key(AT_KEYEXCHANGE, "fits")}},
      {"eleven keys", {}, eleven},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Map map;
    BuildContainerMap(c.keys, Input(c.stored), map.Image());
    std::vector<int> seen;
    int unmapped = 0;
    for (const ContainerKey& key : c.keys) {
      EXPECT_GE(key.containerIndex, -1);
      EXPECT_LE(key.containerIndex, 9);
      if (key.containerIndex < 0) {
        ++unmapped;
        continue;
      }
      // A container index may appear only once across all keys.
      EXPECT_EQ(std::count(seen.begin(), seen.end(), key.containerIndex), 0);
      seen.push_back(key.containerIndex);
      EXPECT_TRUE(map.Flags(static_cast<size_t>(key.containerIndex)) & kContainerValid);
    }
    // With eleven keys and ten containers exactly one key stays at -1; in every other case all
    // keys are placed.
    EXPECT_EQ(unmapped, c.keys.size() > kContainerCount ? 1 : 0);
    EXPECT_LE(map.size, kContainerMapSize);
  }
}

// Order shown by the cases: a certificate with the logon usage on an exchange key wins, then a UPN
// whose domain matches the computer's. A logon certificate in the domain beats an earlier plain
// domain match. Signature keys never qualify. Otherwise the first valid container is the default.
TEST(ContainerMap, DefaultContainerIsALogonOrDomainCertificateAndAlwaysValid) {
  const char* logon = kSmartCardLogonOid;
  struct Case {
    const char* name;
    std::vector<ContainerKey> keys;
    int expected;
  };
  std::vector<Case> cases = {
      {"logon certificate on the second key",
       {WithCert(Key(AT_KEYEXCHANGE, "a"), "a@other.example", {}),
        WithCert(Key(AT_KEYEXCHANGE, "b"), "b@other.example", {logon})},
       1},
      {"domain match",
       {WithCert(Key(AT_KEYEXCHANGE, "a"), "a@other.example", {}),
        WithCert(Key(AT_KEYEXCHANGE, "b"), "b@corp.example", {})},
       1},
      {"a logon certificate in the domain beats an earlier domain match",
       {WithCert(Key(AT_KEYEXCHANGE, "a"), "a@corp.example", {}),
        WithCert(Key(AT_KEYEXCHANGE, "b"), "b@corp.example", {logon})},
       1},
      {"signature keys never count", {WithCert(Key(AT_SIGNATURE, "s"), "s@corp.example", {logon}),
                                      Key(AT_KEYEXCHANGE, "x")},
       0},
      {"nothing matches and container 0 is empty: first valid container",
       {Key(AT_SIGNATURE, "sig [ks05]")}, 5},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Map map;
    BuildContainerMap(c.keys, Input(), map.Image());
    EXPECT_EQ(map.DefaultIndex(), c.expected);
    // Asserted so Flags is never called with -1 below.
    ASSERT_GE(map.DefaultIndex(), 0);
    EXPECT_TRUE(map.Flags(static_cast<size_t>(map.DefaultIndex())) & kContainerValid);
  }
}

}  // namespace
}  // namespace zorvo::testing
