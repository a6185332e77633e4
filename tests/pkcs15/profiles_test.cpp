// The card profiles read through the PKCS#15 layer: every object a profile describes
// comes out with its attributes, masks load only their part, certificates pair with
// their keys, the directory files survive our DER layer byte for byte, and the hostile
// cards load what can be read without harm.
#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "asn1/tlv_parser.h"
#include "p15_test_util.h"
#include "pkcs15/card_file.h"
#include "pkcs15/pkcs15.h"
#include "runtime/strings.h"
#include "sim/profiles/profiles.h"
#include "zorvodrv/cardmod.h"

namespace {

using namespace p15test;
using zorvo::BigInteger;
using zorvo::PKCS15;
using zorvo::sim::CardProfile;
namespace load = zorvo::p15load;

std::string ProfileName(const ::testing::TestParamInfo<const CardProfile*>& param) {
  std::string name = param.param->name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

std::vector<const CardProfile*> Profiles(bool hostile) {
  std::vector<const CardProfile*> out;
  for (const CardProfile& profile : zorvo::sim::AllProfiles()) {
    if (profile.hasPkcs15 && profile.hostile == hostile) out.push_back(&profile);
  }
  return out;
}

// A profile card in the reader and a structure attached to it.
struct Loaded {
  explicit Loaded(const CardProfile& profile)
      : sim(zorvo::sim::MakeProfileCard(profile)), card(*sim) {
    p15.SetCard(&card);
  }
  std::unique_ptr<zorvo::sim::SimCard> sim;
  SimReaderCard card;
  PKCS15 p15;
};

BigInteger IdOf(const Bytes& id) { return id.empty() ? BigInteger(-1) : BigInteger::FromBigEndian(id); }

uint32_t Number(const Bytes& bytes) {
  uint32_t value = 0;
  for (uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

class ProfileLoad : public ::testing::TestWithParam<const CardProfile*> {};

TEST_P(ProfileLoad, EveryDescribedObjectComesOut) {
  const CardProfile& profile = *GetParam();
  ASSERT_TRUE(profile.valid);
  Loaded loaded(profile);
  PKCS15& p15 = loaded.p15;
  ASSERT_TRUE(p15.ParsePKCS15(load::kAll));
  EXPECT_EQ(p15.ObjectLoadState(), load::kAll);

  ASSERT_EQ(p15.PrivateKeys().size(), profile.keys.size());
  for (size_t i = 0; i < profile.keys.size(); ++i) {
    const auto& expected = profile.keys[i];
    zorvo::PrivateKey& key = *p15.PrivateKeys()[i];
    SCOPED_TRACE(expected.label);
    EXPECT_EQ(key.GetLabel(), expected.label);
    EXPECT_EQ(key.GetId(), IdOf(expected.id));
    EXPECT_EQ(key.IsEc(), expected.kind == zorvo::sim::KeyKind::Ec);
    EXPECT_TRUE(key.KeyInfoLoaded());
    EXPECT_EQ(key.GetKeySize(), expected.bits);
    EXPECT_EQ(key.GetKeySpec(), expected.keySpec);
    Bytes path;
    ASSERT_TRUE(key.GetPath(path, true));
    EXPECT_EQ(zorvo::CardFilePath(path), expected.path);
    EXPECT_EQ(key.GetCommonObjectAttributes().isPrivate, !expected.authId.empty());

    zorvo::CertObject* certificate = p15.FindCertificateForKey(key);
    if (expected.certificate < 0) {
      EXPECT_EQ(certificate, nullptr);
      continue;
    }
    ASSERT_NE(certificate, nullptr);
    EXPECT_EQ(certificate, p15.Certificates()[static_cast<size_t>(expected.certificate)].get());
    zorvo::Certificate* decoded = certificate->GetCertificate();
    ASSERT_NE(decoded, nullptr);
    ASSERT_NE(decoded->GetPublicKey(), nullptr);
    EXPECT_EQ(p15.FindKeyForPublicKey(*decoded->GetPublicKey()), &key);
  }

  auto checkCertificates = [](const auto& objects, const auto& expected) {
    ASSERT_EQ(objects.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(expected[i].label);
      EXPECT_EQ(objects[i]->GetLabel(), expected[i].label);
      EXPECT_EQ(objects[i]->GetId(), IdOf(expected[i].id));
      zorvo::Certificate* decoded = objects[i]->GetCertificate();
      ASSERT_NE(decoded, nullptr);
      EXPECT_EQ(decoded->Encoded(), expected[i].der);
    }
  };
  checkCertificates(p15.Certificates(), profile.certificates);
  checkCertificates(p15.TrustedCertificates(), profile.trustedCertificates);

  ASSERT_EQ(p15.DataObjects().size(), profile.dataObjects.size());
  for (size_t i = 0; i < profile.dataObjects.size(); ++i) {
    const auto& expected = profile.dataObjects[i];
    zorvo::DataObject& object = *p15.DataObjects()[i];
    SCOPED_TRACE(expected.label);
    EXPECT_EQ(object.GetApplicationName(), expected.application);
    EXPECT_EQ(object.GetLabel(), expected.label);
    EXPECT_EQ(p15.FindDataObject(expected.application, expected.label), &object);
    // Private objects need the PIN; the others read back as the profile wrote them.
    if (!expected.isPrivate) {
      EXPECT_EQ(object.GetData(), expected.content);
    }
  }

  // PINs the AODF describes, found by label at their own positions.
  for (const auto& pin : profile.pins) {
    if (pin.label.empty()) continue;
    SCOPED_TRACE(pin.label);
    const zorvo::AuthObject* found = nullptr;
    for (const auto& object : p15.AuthObjects()) {
      if (object && object->GetLabel() == pin.label) found = object.get();
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetAuthId(), Number(pin.authId));
    if (pin.challengeResponse) {
      EXPECT_NE(dynamic_cast<const zorvo::AuthKey*>(found), nullptr);
    } else {
      ASSERT_NE(dynamic_cast<const zorvo::PinObject*>(found), nullptr);
      EXPECT_EQ(found->GetPinAttributes().pinReference, pin.reference);
    }
  }
}

TEST_P(ProfileLoad, MasksLoadOnlyTheirDirectories) {
  const CardProfile& profile = *GetParam();
  Loaded loaded(profile);
  ASSERT_TRUE(loaded.p15.ParsePKCS15(load::kAodf | load::kDodf | load::kSkdf));
  EXPECT_EQ(loaded.p15.ObjectLoadState(), load::kOdf | load::kAodf | load::kDodf | load::kSkdf);
  EXPECT_TRUE(loaded.p15.PrivateKeys().empty());
  EXPECT_TRUE(loaded.p15.Certificates().empty());
  const size_t keyReads = loaded.card.Count(0xCA);
  ASSERT_TRUE(loaded.p15.ParsePKCS15(load::kPrkdf));
  EXPECT_EQ(loaded.p15.PrivateKeys().size(), profile.keys.size());
  EXPECT_TRUE(loaded.p15.Certificates().empty());
  EXPECT_GT(loaded.card.Count(0xCA), keyReads);
}

// Every directory file decodes into records that encode back to the file's bytes.
TEST_P(ProfileLoad, DirectoryFilesRoundTripByteForByte) {
  const CardProfile& profile = *GetParam();
  const Asn1::TlvParser parser;
  for (const auto& file : profile.files) {
    if (file.records.empty()) continue;
    SCOPED_TRACE(file.name);
    Bytes joined;
    for (const Bytes& record : file.records) {
      auto element = parser.ParseWhole(record);
      ASSERT_NE(element, nullptr);
      EXPECT_EQ(element->Encode(), record);
      joined.insert(joined.end(), record.begin(), record.end());
    }
    auto list = parser.Parse(file.content, false);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetChildCount(), file.records.size());
    EXPECT_EQ(list->Encode(), joined);
    // What follows the records is padding only.
    EXPECT_TRUE(std::all_of(file.content.begin() + static_cast<std::ptrdiff_t>(joined.size()),
                            file.content.end(), [](uint8_t b) { return b == 0x00 || b == 0xFF; }));
  }
}

// A rewrite of an unchanged directory gives the card the same records.
TEST_P(ProfileLoad, UnchangedDirectoriesRewriteToTheSameRecords) {
  const CardProfile& profile = *GetParam();
  Loaded loaded(profile);
  ASSERT_TRUE(loaded.p15.ParsePKCS15(load::kAll));
  // The user may update the directories the profiles give to the user.
  ASSERT_EQ(loaded.card.VerifyPin(1, Text("123456"), nullptr), zorvo::PinResult::Success);
  struct Rewrite {
    const char* name;
    bool (PKCS15::*update)(zorvo::ResponseStatus&);
  };
  int written = 0;
  for (const Rewrite& rewrite : {Rewrite{"PrKDF", &PKCS15::UpdatePrivateKeyDirFile},
                                 Rewrite{"CDF", &PKCS15::UpdateCertDirFile},
                                 Rewrite{"TrustedCDF", &PKCS15::UpdateTrustedCertDirFile},
                                 Rewrite{"DODF", &PKCS15::UpdateDataObjDirFile}}) {
    const auto* file = profile.File(rewrite.name);
    if (file == nullptr || file->records.empty()) continue;
    SCOPED_TRACE(rewrite.name);
    zorvo::ResponseStatus status = zorvo::ResponseStatus::UnknownStatus;
    if (!(loaded.p15.*rewrite.update)(status)) {
      // Files only the PIN holder may update stay as they were.
      EXPECT_EQ(status, zorvo::ResponseStatus::SecurityStatusNotSatisfied);
      EXPECT_EQ(loaded.sim->Content(file->path), file->content);
      continue;
    }
    ++written;
    const Bytes content = loaded.sim->Content(file->path).value_or(Bytes{});
    Bytes joined;
    for (const Bytes& record : file->records) joined.insert(joined.end(), record.begin(), record.end());
    ASSERT_GE(content.size(), joined.size());
    EXPECT_EQ(Bytes(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(joined.size())), joined);
  }
  EXPECT_GT(written, 0);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileLoad, ::testing::ValuesIn(Profiles(false)), ProfileName);

TEST(HostileProfiles, LoadWhatCanBeReadAndNothingElse) {
  const CardProfile& profile = zorvo::sim::GetProfile(zorvo::sim::ProfileId::Hostile);
  Loaded loaded(profile);
  PKCS15& p15 = loaded.p15;
  // TokenInfo, the trusted CDF and the SKDF do not parse; the card is still usable.
  ASSERT_TRUE(p15.ParsePKCS15(load::kAll));
  EXPECT_EQ(p15.TokenInfo(), nullptr);
  EXPECT_TRUE(p15.TrustedCertificates().empty());
  EXPECT_TRUE(p15.Damaged(zorvo::Directory::kTrustedCertificates));
  EXPECT_TRUE(p15.SecretKeys().empty());

  // Keys whose file can be selected; records without a path, with an odd one, with a
  // missing file or of an unknown type are left out.
  std::set<std::string> labels;
  for (auto& key : p15.PrivateKeys()) {
    labels.insert(key->GetLabel());
    key->GetKeySpec();
  }
  EXPECT_EQ(labels, (std::set<std::string>{"Key on a DF", "EC key over an RSA key file", "Usable key [kx12]"}));
  zorvo::PrivateKey* usable = nullptr;
  for (auto& key : p15.PrivateKeys()) {
    if (key->GetLabel() == "Usable key [kx12]") {
      usable = key.get();
    } else {
      EXPECT_FALSE(key->KeyInfoLoaded()) << key->GetLabel();
    }
  }
  ASSERT_NE(usable, nullptr);
  EXPECT_TRUE(usable->KeyInfoLoaded());

  // Certificates: only the real one decodes and pairs with the usable key; the others
  // are kept as raw bytes or give nothing.
  int decoded = 0;
  for (auto& certificate : p15.Certificates()) {
    zorvo::Certificate* c = certificate->GetCertificate();
    if (c == nullptr || c->Der() == nullptr) continue;
    ++decoded;
    ASSERT_NE(c->GetPublicKey(), nullptr);
    EXPECT_EQ(p15.FindKeyForPublicKey(*c->GetPublicKey()), usable);
  }
  EXPECT_EQ(decoded, 2);  // "No iD" and "FID-only path" name the same file
  EXPECT_EQ(p15.FindCertificateForKey(*usable)->GetLabel(), "FID-only path");

  // One entry per AODF record; malformed attributes fall back to their defaults.
  ASSERT_EQ(p15.AuthObjects().size(), 8u);
  EXPECT_EQ(p15.AuthObjects()[5], nullptr);
  EXPECT_NE(dynamic_cast<zorvo::AuthKey*>(p15.AuthObjects()[3].get()), nullptr);
  EXPECT_NE(dynamic_cast<zorvo::AuthKey*>(p15.AuthObjects()[4].get()), nullptr);
  EXPECT_EQ(p15.AuthObjects()[0]->GetPinAttributes().minLength, 4u);      // three attributes
  EXPECT_EQ(p15.AuthObjects()[1]->GetPinAttributes().pinReference, 0);    // two-byte reference
  EXPECT_EQ(p15.AuthObjects()[2]->GetPinAttributes().minLength, 0u);      // nine-byte INTEGER
  EXPECT_EQ(p15.AuthObjects()[7]->GetPinAttributes().pinReference, 1);
  EXPECT_EQ(p15.AuthObjects()[3]->GetAuthId(), 0u);

  ASSERT_EQ(p15.DataObjects().size(), 5u);
  for (auto& object : p15.DataObjects()) {
    std::string directory, file;
    object->GetMinidriverFileName(directory, file);
    object->GetData();
  }
  EXPECT_TRUE(p15.FindDataObject("mscp", "cardid")->GetData().empty());  // no such file
  EXPECT_EQ(p15.FindDataObject("zorvodrv", "priv_data")->GetData(), H("30 05 A0 03 02 01"));
  EXPECT_EQ(p15.DataObjects()[4]->GetApplicationName(), "");

  // A damaged directory is never rewritten.
  zorvo::ResponseStatus status = zorvo::ResponseStatus::Success;
  EXPECT_FALSE(p15.UpdateTrustedCertDirFile(status));
  EXPECT_EQ(status, zorvo::ResponseStatus::DataInvalid);
}

// An ODF whose second record runs past the end: the first record still names the PrKDF.
TEST(HostileProfiles, OdfWithADamagedTail) {
  Loaded loaded(zorvo::sim::GetProfile(zorvo::sim::ProfileId::HostileOdf));
  ASSERT_TRUE(loaded.p15.ParsePKCS15(load::kPrkdf));
  ASSERT_EQ(loaded.p15.PrivateKeys().size(), 1u);
  EXPECT_EQ(loaded.p15.PrivateKeys()[0]->GetLabel(), "Authentication key");
  EXPECT_TRUE(loaded.p15.Path(zorvo::Directory::kCertificates).empty());
  EXPECT_FALSE(loaded.p15.ParsePKCS15(load::kCertificates));
}

TEST(HostileProfiles, NoPkcs15Application) {
  Loaded loaded(zorvo::sim::GetProfile(zorvo::sim::ProfileId::NoPkcs15));
  EXPECT_FALSE(loaded.p15.ParsePKCS15(load::kAll));
  EXPECT_EQ(loaded.p15.ObjectLoadState(), 0u);
}

}  // namespace
