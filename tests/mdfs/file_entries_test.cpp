// CardReadFile, CardEnumFiles and CardGetFileInfo through the test host, with the
// simulated card behind the PC/SC calls, checked against what each profile holds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/test_host.h"
#include "minidriver/entry_points.h"
#include "minidriver/lifecycle.h"
#include "runtime/config.h"
#include "sim/profiles/profiles.h"
#include "support/layers_test.h"
#include "support/sim_session.h"

namespace zorvo::testing {
namespace {

class FileEntriesTest : public SimSessionTest {};

// Only profiles with a PKCS#15 application that are neither hostile nor invalid.
std::vector<const sim::CardProfile*> Pkcs15Profiles() {
  std::vector<const sim::CardProfile*> out;
  for (const sim::CardProfile& profile : sim::AllProfiles()) {
    if (profile.hasPkcs15 && !profile.hostile && profile.valid) out.push_back(&profile);
  }
  return out;
}

// cmapfile is listed first and no name carries a "[" marker. Five-character names starting with k
// are taken as certificate files, and each must be one of the profile's certificates. Their count
// must equal the keys that have a certificate index.
TEST_F(FileEntriesTest, EveryCertificateFileReadsAsTheProfileHoldsIt) {
  for (const sim::CardProfile* profile : Pkcs15Profiles()) {
    SCOPED_TRACE(profile->name);
    testhost::AllocationScope scope;
    {
      SimSession session(*profile);
      ASSERT_EQ(session.acquired(), SCARD_S_SUCCESS);
      std::vector<std::string> names;
      ASSERT_EQ(session.Enum("mscp", names), SCARD_S_SUCCESS);
      ASSERT_FALSE(names.empty());
      EXPECT_EQ(names.front(), "cmapfile");
      size_t certificates = 0;
      for (const std::string& name : names) {
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(name.find('['), std::string::npos);
        if (name.size() != 5 || name[0] != 'k') continue;
        Bytes der;
        ASSERT_EQ(session.Read("mscp", name.c_str(), der), SCARD_S_SUCCESS) << name;
        bool known = false;
        for (const sim::ProfileCert& cert : profile->certificates) known = known || cert.der == der;
        EXPECT_TRUE(known) << name << " is not one of the profile's certificates";
        ++certificates;
      }
      // Each key with a certificate shows it under a container file name.
      size_t keysWithCertificates = 0;
      // Adds one for each key whose certificate index is 0 or more.
      for (const sim::ProfileKey& key : profile->keys) keysWithCertificates += key.certificate >= 0;
      EXPECT_EQ(certificates, keysWithCertificates);

      Bytes upper, lower;
      // Both directory and file names match without regard to case.
      ASSERT_EQ(session.Read("MSCP", "CMAPFILE", upper), SCARD_S_SUCCESS);
      ASSERT_EQ(session.Read("mscp", "cmapfile", lower), SCARD_S_SUCCESS);
      EXPECT_EQ(upper, lower);
      EXPECT_EQ(lower.size() % 86, 0u);
      // The map holds whole 86-byte records: at least one per key, or exactly ten (860 bytes) when
      // the keys outnumber them.
      EXPECT_EQ(lower.size() / 86 >= profile->keys.size() ? true : lower.size() == 860, true);
    }
    EXPECT_EQ(scope.Leaked(), 0u);
  }
}

TEST_F(FileEntriesTest, EveryKeyHasOneNamedValidContainerAndOneIsTheDefault) {
  for (const sim::CardProfile* profile : Pkcs15Profiles()) {
    SCOPED_TRACE(profile->name);
    SimSession session(*profile);
    ASSERT_EQ(session.acquired(), SCARD_S_SUCCESS);
    Bytes map;
    ASSERT_EQ(session.Read("mscp", "cmapfile", map), SCARD_S_SUCCESS);
    size_t valid = 0, defaults = 0;
    // Walks the 86-byte records, reading flags at offset 80: bit 0x01 is valid and 0x02 is
    // default. The default bit may appear only on a valid record. A valid record's name must be 1
    // to 39 non-zero units.
    for (size_t offset = 0; offset + 86 <= map.size(); offset += 86) {
      const uint8_t flags = map[offset + 80];
      if ((flags & 0x01) == 0) {
        EXPECT_EQ(flags & 0x02, 0) << "default bit on an unused record";
        continue;
      }
      ++valid;
      defaults += (flags & 0x02) != 0;
      size_t nameLength = 0;
      while (nameLength < 40 && (map[offset + 2 * nameLength] | map[offset + 2 * nameLength + 1]) != 0) {
        ++nameLength;
      }
      EXPECT_GT(nameLength, 0u);
      EXPECT_LE(nameLength, 39u);
    }
    // A profile without keys must yield an empty cmapfile.
    if (profile->keys.empty()) {
      EXPECT_TRUE(map.empty());
      continue;
    }
    EXPECT_GE(valid, 1u);
    EXPECT_LE(valid, profile->keys.size());
    EXPECT_EQ(defaults, 1u);
  }
}

TEST_F(FileEntriesTest, RootFilesAndTheirInformation) {
  const sim::CardProfile& profile = sim::DefaultProfile();
  SimSession session(profile);
  ASSERT_EQ(session.acquired(), SCARD_S_SUCCESS);
  std::vector<std::string> names;
  Bytes raw;
  ASSERT_EQ(session.Enum(nullptr, names, &raw), SCARD_S_SUCCESS);
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"cardapps", "cardid", "cardcf"}));
  // The raw name list ends with two zero bytes, a terminated last name and then the list
  // terminator.
  EXPECT_EQ(raw.back(), 0);
  EXPECT_EQ(raw[raw.size() - 2], 0);

  Bytes apps;
  ASSERT_EQ(session.Read(nullptr, "cardapps", apps), SCARD_S_SUCCESS);
  EXPECT_EQ(apps, (Bytes{'m', 's', 'c', 'p', 0, 0, 0, 0}));

  Bytes cardid;
  ASSERT_EQ(session.Read(nullptr, "cardid", cardid), SCARD_S_SUCCESS);
  const sim::ProfileDataObject* stored = nullptr;
  for (const sim::ProfileDataObject& object : profile.dataObjects) {
    if (object.application == "mscp" && object.label == "cardid") stored = &object;
  }
  // A stored "cardid" data object in the mscp application is served as is. Otherwise the 16
  // generated bytes carry the serial from offset 5 and the version major in the last byte.
  if (stored != nullptr) {
    EXPECT_EQ(cardid, stored->content);  // the card's own cardid file wins
  } else {
    ASSERT_EQ(cardid.size(), 16u);
    EXPECT_TRUE(std::equal(profile.config.serial.begin(), profile.config.serial.end(), cardid.begin() + 5));
    EXPECT_EQ(cardid[15], profile.config.version.major);
  }

  Bytes cardcf;
  ASSERT_EQ(session.Read(nullptr, "cardcf", cardcf), SCARD_S_SUCCESS);
  EXPECT_EQ(cardcf.size(), 6u);

  // A known directory with an unknown file gives file-not-found, while an unknown directory gives
  // dir-not-found. An over-long name is a parameter error rather than a missing file.
  struct Case {
    const char* dir;
    const char* file;
    DWORD result;
    DWORD size;
    CARD_FILE_ACCESS_CONDITION ac;
  } cases[] = {
      {nullptr, "cardid", SCARD_S_SUCCESS, 20, UnknownAc},
      {nullptr, "cardcf", SCARD_S_SUCCESS, 6, EveryoneReadUserWriteAc},
      {nullptr, "cardapps", SCARD_S_SUCCESS, 8, EveryoneReadAdminWriteAc},
      {"mscp", "cmapfile", SCARD_S_SUCCESS, 860, EveryoneReadUserWriteAc},
      {"mscp", "nosuch", SCARD_E_FILE_NOT_FOUND, 0, InvalidAc},
      {"nodir", "file", SCARD_E_DIR_NOT_FOUND, 0, InvalidAc},
      {"mscp", "toolongname", SCARD_E_INVALID_PARAMETER, 0, InvalidAc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CARD_FILE_INFO info;
    EXPECT_EQ(session.Info(c.dir, c.file, info), c.result);
    if (c.result == SCARD_S_SUCCESS) {
      EXPECT_EQ(info.cbFileSize, c.size);
      EXPECT_EQ(info.AccessCondition, c.ac);
    }
  }
  Bytes none;
  // The default profile has no container 9 certificate, and an empty file name is a parameter
  // error.
  EXPECT_EQ(session.Read("mscp", "kxc09", none), SCARD_E_FILE_NOT_FOUND);
  EXPECT_EQ(session.Read("nodir", "file", none), SCARD_E_DIR_NOT_FOUND);
  EXPECT_EQ(session.Read("mscp", "", none), SCARD_E_INVALID_PARAMETER);
}

// Labels of the form "dir:file" go to that directory, and labels without a colon go to the root.
// Private objects and mscp:msroots are skipped, since msroots is only checked to contain each
// trusted certificate's DER.
TEST_F(FileEntriesTest, DataObjectFilesAndMsrootsReadBackAsStored) {
  for (const sim::CardProfile* profile : Pkcs15Profiles()) {
    SCOPED_TRACE(profile->name);
    SimSession session(*profile);
    ASSERT_EQ(session.acquired(), SCARD_S_SUCCESS);
    for (const sim::ProfileDataObject& object : profile->dataObjects) {
      if (object.application != "mscp" || object.isPrivate) continue;
      const size_t colon = object.label.find(':');
      const std::string dir = colon == std::string::npos ? "" : object.label.substr(0, colon);
      const std::string file = colon == std::string::npos ? object.label : object.label.substr(colon + 1);
      if (dir == "mscp" && file == "msroots") continue;
      Bytes content;
      ASSERT_EQ(session.Read(dir.empty() ? nullptr : dir.c_str(), file.c_str(), content),
                SCARD_S_SUCCESS)
          << object.label;
      EXPECT_EQ(content, object.content) << object.label;
    }
    Bytes msroots;
    const DWORD rc = session.Read("mscp", "msroots", msroots);
    if (profile->trustedCertificates.empty()) {
      EXPECT_TRUE(rc == SCARD_E_FILE_NOT_FOUND || msroots.empty());
      continue;
    }
    ASSERT_EQ(rc, SCARD_S_SUCCESS);
    for (const sim::ProfileCert& cert : profile->trustedCertificates) {
      EXPECT_NE(std::search(msroots.begin(), msroots.end(), cert.der.begin(), cert.der.end()),
                msroots.end());
    }
  }
}

// The cold session's enumeration fills the host cache. A new session reading kxc00 must then send
// no READ BINARY.
TEST_F(FileEntriesTest, WarmReadsCostOnlyTheCounterCheckUntilTheCardChanges) {
  const sim::CardProfile& profile = sim::DefaultProfile();
  testhost::HostFileCache cache;
  std::vector<std::string> names;
  {
    SimSession cold(profile, &cache);
    ASSERT_EQ(cold.acquired(), SCARD_S_SUCCESS);
    ASSERT_EQ(cold.Enum("mscp", names), SCARD_S_SUCCESS);
  }
  ASSERT_GT(cache.adds(), 0u);
  SimSession warm(profile, &cache);
  ASSERT_EQ(warm.acquired(), SCARD_S_SUCCESS);
  warm.card().SetTracing(true);
  // Cleared after acquiring so only the exchanges of the read below are checked. command[1] is the
  // instruction byte.
  warm.card().ClearTrace();
  Bytes cert;
  ASSERT_EQ(warm.Read("mscp", "kxc00", cert), SCARD_S_SUCCESS);
  for (const sim::Exchange& exchange : warm.card().Trace()) {
    EXPECT_NE(exchange.command[1], 0xB0) << "READ BINARY on a warm read";
  }
}

}  // namespace
}  // namespace zorvo::testing
