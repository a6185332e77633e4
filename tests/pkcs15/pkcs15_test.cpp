// The PKCS#15 application on a simulated card built by hand: loading by mask, the ODF,
// the directory parsers, rewrites, and pairing keys with certificates.
#include <gtest/gtest.h>

#include "card/zorvo_card.h"
#include "p15_test_util.h"
#include "pkcs15/pkcs15.h"
#include "zorvodrv/cardmod.h"

namespace {

using namespace p15test;
using zorvo::Directory;
using zorvo::PKCS15;
using zorvo::ResponseStatus;
namespace load = zorvo::p15load;

// SetUp's ODF pairs tag [0] with kPrkdf, [4] with kCdf, [5] with kTrusted, [7] with kDodf and [8]
// with kAodf.
constexpr uint16_t kPrkdf = 0x4400, kCdf = 0x4300, kTrusted = 0x4301, kDodf = 0x4500, kAodf = 0x4600;

// A card with two keys and their certificates, a trusted certificate, two data objects
// and three authentication records; the ODF uses 2-byte paths.
class Pkcs15App : public ::testing::Test {
 protected:
  explicit Pkcs15App(zorvo::sim::AppletVersion version = {4, 5, 0}) : card_(version) {}

  void SetUp() override {
    // TokenInfo EF 50 32, which MasksLoadOnlyWhatTheyAsk expects never to be selected unless asked
    // for.
    card_.Ef(0x5032, H("30 03 02 01 00"));
    // The trailing zero bytes follow the last record as padding, as in the NoRecords parse case.
    card_.Odf({OdfRecord(0, H("44 00")), OdfRecord(4, H("43 00")), OdfRecord(5, H("43 01")),
               OdfRecord(7, H("45 00")), OdfRecord(8, H("46 00")), H("00 00 00 00")});
    const Bytes rsaPath = card_.RsaKeyFile(0x4B01, TestRsaKey(0));
    const Bytes ecPath = card_.EcKeyFile(0x4B02, TestEcKey(256), 256);
    // This record points to the RSA key file by its full six-byte path.
    KeyRecordSpec exchange;
    exchange.label = "Exchange key";
    exchange.id = {0x45};
    exchange.usage = {0x02, 0xEC};
    exchange.path = rsaPath;
    KeyRecordSpec signature;
    signature.label = "Signing key";
    signature.id = {0x46};
    signature.usage = {0x06, 0x20, 0x40};
    signature.ec = true;
    signature.bits = 256;
    signature.path = H("4B 02");  // a 2-byte key path
    // This record points to 4B 09, which is never created, so loading drops it from PrivateKeys.
    KeyRecordSpec missing;
    missing.label = "Key without a file";
    missing.id = {0x48};
    missing.path = Pkcs15Card::P15Path(0x4B09);
    // The missing record sits between the two real keys. After a rewrite it moves to the end,
    // after the listed objects.
    prkdfRecords_ = {KeyRecord(exchange), KeyRecord(missing), KeyRecord(signature)};
    // A 512-byte file leaves room to test both zero-filling and the too-long rewrite.
    card_.Ef(kPrkdf, Cat({prkdfRecords_[0], prkdfRecords_[1], prkdfRecords_[2]}), 512);

    CertSpec exchangeSpec;
    exchangeSpec.commonName = "Exchange User";
    exchangeSpec.keyUsage = "keyEncipherment";
    exchangeSpec.upn = "user@corp.example";
    // The exchange and signing certificates carry the public keys of the card's key files, so
    // FindKeyForPublicKey can match them. The authority certificate uses RSA key 1, which is on no
    // key file.
    exchangeCert_ = MakeCertificate(TestRsaKey(0), exchangeSpec);
    CertSpec signatureSpec;
    signatureSpec.commonName = "Signing User";
    signatureSpec.keyUsage = "digitalSignature,nonRepudiation";
    signatureCert_ = MakeCertificate(TestEcKey(256), signatureSpec);
    CertSpec authoritySpec;
    authoritySpec.commonName = "Root";
    authorityCert_ = MakeCertificate(TestRsaKey(1), authoritySpec);
    card_.Ef(0x4331, exchangeCert_);
    card_.Ef(0x4332, Cat({signatureCert_, Bytes(64, 0)}));  // padded like an old applet's file
    card_.Ef(0x4340, authorityCert_);
    // The exchange certificate's iD 00 45 must still pair with key iD 45. Paths cover the full,
    // short and missing-file (43 39) cases, and the last one drops that certificate.
    cdfRecords_ = {CertRecord("Exchange certificate", {0x00, 0x45}, H("3F 00 50 15 43 31")),
                   CertRecord("Signing certificate", {0x46}, H("43 32")),
                   CertRecord("Lost certificate", {0x49}, H("43 39"))};
    // Proprietary bit 04: the file grows on writes past its end (applets from 3.5).
    card_.Ef(kCdf, Cat({cdfRecords_[0], cdfRecords_[1], cdfRecords_[2]}), 600, 0x04);
    card_.Ef(kTrusted, CertRecord("Root", {0x47}, H("43 40")), 200);

    // DF 00 is referenced by a short path and DF 01 by a full path below.
    card_.Ef(0xDF00, Text("cardid-bytes"));
    card_.Ef(0xDF01, H("30 05 A0 03 02 01 08"));
    card_.Ef(kDodf, Cat({DataObjectRecord("cardid", "mscp", H("DF 00")),
                         DataObjectRecord("priv_data", "zorvodrv", H("3F 00 50 15 DF 01"))}),
             300);
    // The AODF holds a PIN record, an A0 record the parser lists as a null entry, and an A1
    // authentication key whose OCTET STRING 03 becomes auth id 3.
    card_.Ef(kAodf, Cat({PinRecord("User PIN", 0x01, 0x81), H("A0 02 30 00"),
                         Tlv(0xA1, Cat({Seq({H("0C 00")}), Seq({H("04 01 03")}), Tlv(0xA1, Seq({H("02 01 00")}))}))}));
    // The reader is attached only after every file exists.
    p15_.SetCard(&card_.card);
  }

  Pkcs15Card card_;
  // Default-constructed, so data is loaded on first use; PKCS15(false) reads everything at once.
  PKCS15 p15_;
  // Raw record bytes are kept so rewrites can be compared byte for byte with the file.
  std::vector<Bytes> prkdfRecords_;
  std::vector<Bytes> cdfRecords_;
  Bytes exchangeCert_, signatureCert_, authorityCert_;
};

TEST_F(Pkcs15App, LoadsEveryObjectOfTheCard) {
  ASSERT_TRUE(p15_.ParsePKCS15(load::kAll));
  EXPECT_EQ(p15_.ObjectLoadState(), load::kAll);
  ASSERT_NE(p15_.TokenInfo(), nullptr);

  // The key whose file is missing is not an object.
  auto& keys = p15_.PrivateKeys();
  // Keys keep PRKDF order with the missing-file record skipped, so "Signing key" moves to index 1.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0]->GetLabel(), "Exchange key");
  EXPECT_FALSE(keys[0]->IsEc());
  EXPECT_EQ(keys[0]->GetKeySize(), 2048u);
  EXPECT_EQ(keys[0]->GetKeySpec(), AT_KEYEXCHANGE);
  EXPECT_EQ(keys[1]->GetLabel(), "Signing key");
  EXPECT_TRUE(keys[1]->IsEc());
  EXPECT_EQ(keys[1]->GetKeySize(), 256u);
  EXPECT_EQ(keys[1]->GetKeySpec(), AT_ECDSA_P256);

  // The "Lost certificate" record's file 43 39 does not exist, so only two of the three CDF
  // records become objects.
  ASSERT_EQ(p15_.Certificates().size(), 2u);
  ASSERT_EQ(p15_.TrustedCertificates().size(), 1u);
  zorvo::Certificate* exchange = p15_.Certificates()[0]->GetCertificate();
  ASSERT_NE(exchange, nullptr);
  EXPECT_EQ(exchange->Encoded(), exchangeCert_);
  EXPECT_EQ(exchange->Upn(), "user@corp.example");
  zorvo::Certificate* signature = p15_.Certificates()[1]->GetCertificate();
  ASSERT_NE(signature, nullptr);
  EXPECT_EQ(signature->Encoded(), signatureCert_);  // the file's padding is not part of it
  EXPECT_EQ(signature->GetKeySpec(), AT_ECDSA_P256);
  EXPECT_EQ(p15_.TrustedCertificates()[0]->GetCertificate()->CommonName(), "Root");

  ASSERT_EQ(p15_.DataObjects().size(), 2u);
  // Lookup needs an exact match on both application and label: a label prefix or a wrong
  // application returns null.
  zorvo::DataObject* cardid = p15_.FindDataObject("mscp", "cardid");
  ASSERT_NE(cardid, nullptr);
  EXPECT_EQ(cardid->GetData(), Text("cardid-bytes"));
  EXPECT_EQ(p15_.FindDataObject("zorvodrv", "priv_data"), p15_.DataObjects()[1].get());
  EXPECT_EQ(p15_.FindDataObject("zorvodrv", "priv_dat"), nullptr);
  EXPECT_EQ(p15_.FindDataObject("mscp", "priv_data"), nullptr);

  // One entry per AODF record: PIN, a record of another kind, an authentication key.
  auto& auth = p15_.AuthObjects();
  ASSERT_EQ(auth.size(), 3u);
  EXPECT_NE(dynamic_cast<zorvo::PinObject*>(auth[0].get()), nullptr);
  // Callers walking AuthObjects must check for null, since unsupported records keep their slot.
  EXPECT_EQ(auth[1], nullptr);
  EXPECT_NE(dynamic_cast<zorvo::AuthKey*>(auth[2].get()), nullptr);
  EXPECT_EQ(auth[0]->GetPinAttributes().pinReference, 0x81);
  EXPECT_EQ(auth[2]->GetAuthId(), 3u);
}

TEST_F(Pkcs15App, CertificatesPairWithTheirKeys) {
  ASSERT_TRUE(p15_.ParsePKCS15(load::kCertificates | load::kPrkdf));
  auto& keys = p15_.PrivateKeys();
  auto& certificates = p15_.Certificates();
  // iD 00 45 pairs with 45: identifiers compare by value.
  EXPECT_EQ(p15_.FindCertificateForKey(*keys[0]), certificates[0].get());
  EXPECT_EQ(p15_.FindCertificateForKey(*keys[1]), certificates[1].get());
  for (size_t i = 0; i < 2; ++i) {
    const zorvo::PublicKey* publicKey = certificates[i]->GetCertificate()->GetPublicKey();
    ASSERT_NE(publicKey, nullptr);
    EXPECT_EQ(p15_.FindKeyForPublicKey(*publicKey), keys[i].get()) << i;
  }
  // The authority's key is on no key file of the card.
  const zorvo::PublicKey* foreign = p15_.TrustedCertificates()[0]->GetCertificate()->GetPublicKey();
  EXPECT_EQ(p15_.FindKeyForPublicKey(*foreign), nullptr);
  // A key without an iD pairs with nothing.
  ASSERT_TRUE(keys[0]->SetId(zorvo::BigInteger(0x46)));
  EXPECT_EQ(p15_.FindCertificateForKey(*keys[0]), certificates[1].get());
  // Child 1 is the class-attribute SEQUENCE that KeyRecord builds, and its child 0 is the iD OCTET
  // STRING, now emptied.
  keys[0]->Record()->GetChild(1)->GetChild(0)->SetContent({});
  EXPECT_EQ(p15_.FindCertificateForKey(*keys[0]), nullptr);
}

TEST_F(Pkcs15App, MasksLoadOnlyWhatTheyAsk) {
  ASSERT_TRUE(p15_.ParsePKCS15(load::kPrkdf));
  // The ODF is loaded implicitly, so kOdf appears in the state without being requested.
  EXPECT_EQ(p15_.ObjectLoadState(), load::kOdf | load::kPrkdf);
  // SELECTs are counted by full path, which is how the library selects directory files.
  EXPECT_EQ(card_.card.Count(0xA4, Pkcs15Card::P15Path(kCdf)), 0u);
  EXPECT_EQ(card_.card.Count(0xA4, Pkcs15Card::P15Path(kDodf)), 0u);
  EXPECT_EQ(card_.card.Count(0xA4, H("50 32")), 0u);  // no TokenInfo
  EXPECT_TRUE(p15_.Certificates().empty());

  // The log is cleared so the counts below cover only the second parse.
  card_.card.sent.clear();
  ASSERT_TRUE(p15_.ParsePKCS15(load::kDodf | load::kPrkdf));
  EXPECT_EQ(p15_.ObjectLoadState(), load::kOdf | load::kPrkdf | load::kDodf);
  // States add up: the second parse reads only the DODF, because the PRKDF and ODF are already
  // loaded.
  EXPECT_EQ(card_.card.Count(0xA4, Pkcs15Card::P15Path(kDodf)), 1u);
  EXPECT_EQ(card_.card.Count(0xA4, Pkcs15Card::P15Path(kPrkdf)), 0u);
  EXPECT_EQ(card_.card.Count(0xA4, H("50 31")), 0u);  // the ODF stays loaded
  // With delayed loading the data objects' files are read on first use only.
  EXPECT_EQ(card_.card.Count(0xA4, Pkcs15Card::P15Path(0xDF00)), 0u);
  EXPECT_FALSE(p15_.DataObjects()[0]->Loaded());

  // Reset drops the load state, objects and TokenInfo, so the next parse starts over from the ODF.
  p15_.Reset();
  EXPECT_EQ(p15_.ObjectLoadState(), 0u);
  EXPECT_TRUE(p15_.PrivateKeys().empty());
  EXPECT_EQ(p15_.TokenInfo(), nullptr);
}

TEST_F(Pkcs15App, WithoutDelayedLoadingContentIsReadAtOnce) {
  // With PKCS15(false), parsing also reads certificate and data-object contents.
  PKCS15 eager(false);
  eager.SetCard(&card_.card);
  ASSERT_TRUE(eager.ParsePKCS15(load::kCertificates | load::kDodf));
  EXPECT_NE(eager.Certificates()[0]->LoadedCertificate(), nullptr);
  EXPECT_TRUE(eager.DataObjects()[0]->Loaded());
  EXPECT_EQ(eager.DataObjects()[0]->Content(), Text("cardid-bytes"));
}

TEST_F(Pkcs15App, DetachedObjectsDoNotReachTheCard) {
  ASSERT_TRUE(p15_.ParsePKCS15(load::kDodf | load::kCertificates));
  // Objects loaded earlier remain, but every call that needs the card fails without sending a
  // command.
  p15_.SetCard(nullptr);
  const size_t sent = card_.card.sent.size();
  EXPECT_FALSE(p15_.ParsePKCS15(load::kAll));
  EXPECT_FALSE(p15_.DataObjects()[0]->LoadData());
  EXPECT_EQ(p15_.Certificates()[0]->GetCertificate(), nullptr);
  ResponseStatus status = ResponseStatus::Success;
  EXPECT_FALSE(p15_.UpdateDataObjDirFile(status));
  EXPECT_EQ(card_.card.sent.size(), sent);
  p15_.SetCard(&card_.card);
  // Reattaching the card lets the same objects load again.
  EXPECT_TRUE(p15_.DataObjects()[0]->LoadData());
}

// A directory rewrite packs the records from offset 0 and zero-fills the file. A 2-byte
// ODF path is the file of DF 50 15, for reading and writing alike.
TEST_F(Pkcs15App, PrivateKeyDirectoryRewrite) {
  ASSERT_TRUE(p15_.ParsePKCS15(load::kPrkdf));
  auto& keys = p15_.PrivateKeys();
  ASSERT_TRUE(keys[1]->SetLabel("Renamed"));
  card_.card.sent.clear();
  ResponseStatus status = ResponseStatus::UnknownStatus;
  ASSERT_TRUE(p15_.UpdatePrivateKeyDirFile(status));
  EXPECT_EQ(status, ResponseStatus::Success);
  // The first command selects by full path even though the ODF gives the 2-byte path 44 00, and
  // nothing is created at 3F00/4400.
  EXPECT_EQ(card_.card.sent.front(), Cat({H("00 A4 08 00 06"), Pkcs15Card::P15Path(kPrkdf)}));
  EXPECT_FALSE(card_.sim.Exists(zorvo::sim::Path({0x3F00, 0x4400})));

  // The objects in list order, then the record without a key file, then zeros.
  const Bytes written = card_.Content(kPrkdf);
  // The file keeps its 512-byte size; the rewrite fills the tail with zeros.
  ASSERT_EQ(written.size(), 512u);
  const Bytes records = Cat({keys[0]->Record()->Encode(), keys[1]->Record()->Encode(), prkdfRecords_[1]});
  EXPECT_EQ(Bytes(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(records.size())), records);
  EXPECT_TRUE(std::all_of(written.begin() + static_cast<std::ptrdiff_t>(records.size()), written.end(),
                          [](uint8_t b) { return b == 0; }));
  // DirectoryEnd is the end of the packed records, where the next appended record will start.
  EXPECT_EQ(p15_.DirectoryEnd(Directory::kPrivateKeys), records.size());

  // A fresh instance reads the file back, so the renamed label has to be on the card, not only in
  // memory.
  PKCS15 reread;
  reread.SetCard(&card_.card);
  ASSERT_TRUE(reread.ParsePKCS15(load::kPrkdf));
  ASSERT_EQ(reread.PrivateKeys().size(), 2u);
  EXPECT_EQ(reread.PrivateKeys()[1]->GetLabel(), "Renamed");
}

TEST_F(Pkcs15App, RecordsThatDoNotFitAreNotWritten) {
  ASSERT_TRUE(p15_.ParsePKCS15(load::kPrkdf | load::kDodf));
  const Bytes before = card_.Content(kPrkdf);
  // Together with the other records, a 600-character label cannot fit the 512-byte file.
  ASSERT_TRUE(p15_.PrivateKeys()[0]->SetLabel(std::string(600, 'x')));
  ResponseStatus status = ResponseStatus::Success;
  EXPECT_FALSE(p15_.UpdatePrivateKeyDirFile(status));
  EXPECT_EQ(status, ResponseStatus::WrongLength);
  EXPECT_EQ(card_.Content(kPrkdf), before);
  // The size check comes before any write: no UPDATE BINARY (INS D6) is sent.
  EXPECT_EQ(card_.card.Count(0xD6), 0u);
}

// Rewriting a list that was never read would replace the card's records with nothing.
TEST_F(Pkcs15App, UnreadDirectoryIsNotRewritten) {
  // Only the AODF is loaded, so the PRKDF list is empty and not known to match the card.
  ASSERT_TRUE(p15_.ParsePKCS15(load::kAodf));
  const Bytes before = card_.Content(kPrkdf);
  ResponseStatus status = ResponseStatus::Success;
  EXPECT_FALSE(p15_.UpdatePrivateKeyDirFile(status));
  EXPECT_EQ(status, ResponseStatus::InvalidParameter);
  EXPECT_EQ(card_.Content(kPrkdf), before);
  EXPECT_EQ(card_.card.Count(0xD6), 0u);
}

TEST_F(Pkcs15App, CertificateDirectoryGrowsOnNewApplets) {
  ASSERT_TRUE(p15_.ParsePKCS15(load::kCertificates));
  // With a 700-character label, the CDF needs more than its 600 bytes. The proprietary bit 04 on a
  // 4.5.0 applet lets the file grow.
  ASSERT_TRUE(p15_.Certificates()[0]->SetLabel(std::string(700, 'c')));
  ResponseStatus status = ResponseStatus::UnknownStatus;
  ASSERT_TRUE(p15_.UpdateCertDirFile(status));
  const Bytes records = Cat({p15_.Certificates()[0]->Record()->Encode(),
                             p15_.Certificates()[1]->Record()->Encode(), cdfRecords_[2]});
  ASSERT_GT(records.size(), 600u);
  // After growing, the file holds exactly the records and no zero tail.
  EXPECT_EQ(card_.Content(kCdf), records);
}

TEST(CertificateDirectory, KeepsItsSizeOnOldApplets) {
  // Applet 3.4.0 with the same proprietary bit 04: the CDF cannot grow.
  Pkcs15Card card({3, 4, 0});
  card.Odf({OdfRecord(4, H("43 00")), OdfRecord(5, H("43 01"))});
  card.Ef(0x4331, MakeCertificate(TestEcKey(256), CertSpec{}));
  card.Ef(kCdf, CertRecord("Certificate", {0x45}, H("43 31")), 200, 0x04);
  // An empty trusted-certificates file is created because certificate loading needs that
  // directory.
  card.Ef(kTrusted, {}, 100);
  PKCS15 p15;
  p15.SetCard(&card.card);
  ASSERT_TRUE(p15.ParsePKCS15(load::kCertificates));
  const Bytes before = card.Content(kCdf);
  // A 300-character label makes the records longer than the 200-byte file.
  ASSERT_TRUE(p15.Certificates()[0]->SetLabel(std::string(300, 'c')));
  ResponseStatus status = ResponseStatus::Success;
  EXPECT_FALSE(p15.UpdateCertDirFile(status));
  EXPECT_EQ(status, ResponseStatus::WrongLength);
  EXPECT_EQ(card.Content(kCdf), before);
  ASSERT_TRUE(p15.Certificates()[0]->SetLabel("short"));
  EXPECT_TRUE(p15.UpdateCertDirFile(status));
  // A short label then fits, and the file stays at its created size of 200.
  EXPECT_EQ(card.Content(kCdf).size(), 200u);
}

// After a rewrite the records stand at their new offsets, so the next record appended
// goes right after them and stays readable.
TEST_F(Pkcs15App, RewrittenRecordsTakeTheirNewOffsets) {
  ASSERT_TRUE(p15_.ParsePKCS15(load::kCertificates));
  auto& certificates = p15_.Certificates();
  const size_t before = p15_.DirectoryEnd(Directory::kCertificates);
  EXPECT_EQ(before, cdfRecords_[0].size() + cdfRecords_[1].size() + cdfRecords_[2].size());
  // The first list entry is removed, so the rewrite has to move the remaining records forward.
  certificates.erase(certificates.begin());
  ResponseStatus status = ResponseStatus::UnknownStatus;
  ASSERT_TRUE(p15_.UpdateCertDirFile(status));
  EXPECT_EQ(certificates[0]->Record()->offset(), 0);
  // The new end is the two remaining records: the signing record plus the unlisted "Lost
  // certificate" record, which is kept.
  EXPECT_EQ(p15_.DirectoryEnd(Directory::kCertificates), cdfRecords_[1].size() + cdfRecords_[2].size());
}

// Bytes after the last readable record are kept out of the lists; a rewrite would lose
// them, so it is refused and the file stays as it was.
TEST_F(Pkcs15App, DamagedDirectoryIsReadButNotRewritten) {
  // The length byte 7F in 30 7F asks for more bytes than remain, so parsing stops there and the
  // "later" record is not listed.
  ASSERT_TRUE(card_.sim.SetContent(Pkcs15Card::P15Path(kDodf),
                                   Cat({DataObjectRecord("cardid", "mscp", H("DF 00")), H("30 7F 01 02"),
                                        DataObjectRecord("later", "mscp", H("DF 02"))})));
  ASSERT_TRUE(p15_.ParsePKCS15(load::kDodf));
  ASSERT_EQ(p15_.DataObjects().size(), 1u);
  EXPECT_TRUE(p15_.Damaged(Directory::kDataObjects));
  const Bytes before = card_.Content(kDodf);
  ResponseStatus status = ResponseStatus::Success;
  EXPECT_FALSE(p15_.UpdateDataObjDirFile(status));
  // Refusal is reported as DataInvalid, and the file is left untouched.
  EXPECT_EQ(status, ResponseStatus::DataInvalid);
  EXPECT_EQ(card_.Content(kDodf), before);
}

TEST_F(Pkcs15App, TrustedCertificatesDirectoryIsNeededForCertificates) {
  // This ODF has no [5] record, so there is no trusted-certificates path.
  ASSERT_TRUE(card_.sim.SetContent(Pkcs15Card::P15Path(0x5031),
                                   Cat({OdfRecord(0, H("44 00")), OdfRecord(4, H("43 00"))})));
  EXPECT_FALSE(p15_.ParsePKCS15(load::kCertificates));
  // The CDF's objects are listed even though the parse fails, yet kCertificates is not added to
  // the state.
  EXPECT_EQ(p15_.Certificates().size(), 2u);  // the CDF itself was read
  EXPECT_EQ(p15_.ObjectLoadState(), load::kOdf);
}

// A TokenInfo that cannot be read does not make the application unusable; an empty ODF
// does. Neither throws.
TEST_F(Pkcs15App, EmptyTokenInfoAndEmptyOdf) {
  ASSERT_TRUE(card_.sim.SetContent(Pkcs15Card::P15Path(0x5032), {}));
  // An empty TokenInfo leaves kTokenInfo out of the state but does not fail the parse.
  EXPECT_TRUE(p15_.ParsePKCS15(load::kTokenInfo | load::kAodf));
  EXPECT_EQ(p15_.ObjectLoadState(), load::kOdf | load::kAodf);
  // A repeat parse with the same mask also succeeds.
  EXPECT_TRUE(p15_.ParsePKCS15(load::kTokenInfo | load::kAodf));

  ASSERT_TRUE(card_.sim.SetContent(Pkcs15Card::P15Path(0x5031), {}));
  p15_.Reset();
  // After Reset, the empty ODF is read again, and the parse fails with nothing loaded.
  EXPECT_FALSE(p15_.ParsePKCS15(load::kAodf));
  EXPECT_EQ(p15_.ObjectLoadState(), 0u);
}

TEST_F(Pkcs15App, SecretKeyDirectoryIsOptional) {
  // The ODF has no secret-key record; kSkdf is still counted as loaded, with an empty list.
  EXPECT_TRUE(p15_.ParsePKCS15(load::kSkdf));
  EXPECT_EQ(p15_.ObjectLoadState(), load::kOdf | load::kSkdf);
  EXPECT_TRUE(p15_.SecretKeys().empty());
}

struct OdfCase {
  const char* name;
  Bytes content;
  bool ok;
  // The expected paths are checked only when `ok` is true.
  Bytes privateKeys;
  Bytes certificates;
};

class OdfParse : public ::testing::TestWithParam<OdfCase> {};

TEST_P(OdfParse, RecordsNameTheDirectories) {
  const OdfCase& c = GetParam();
  Pkcs15Card card;
  // The EF is created with one byte and then emptied through SetContent, so the Empty case reads a
  // file that exists but has no content.
  card.Ef(0x5031, c.content.empty() ? Bytes{0x00} : c.content);
  if (c.content.empty()) {
    ASSERT_TRUE(card.sim.SetContent(Pkcs15Card::P15Path(0x5031), {}));
  }
  PKCS15 p15;
  p15.SetCard(&card.card);
  // A path left over from a parse before must be cleared by the new ODF, as the last check shows.
  p15.SetPath(Directory::kTrustedCertificates, H("43 01"));  // from an earlier ODF
  ASSERT_TRUE(p15.SelectPKCS15Directory());
  EXPECT_EQ(p15.ParseObjDirFile(Asn1::TlvParser()), c.ok);
  if (!c.ok) return;
  EXPECT_EQ(p15.Path(Directory::kPrivateKeys), c.privateKeys);
  EXPECT_EQ(p15.Path(Directory::kCertificates), c.certificates);
  EXPECT_TRUE(p15.Path(Directory::kTrustedCertificates).empty());
}

// A second [4] record is accepted but the first path wins, while a third fails. After a good
// record, the long-form length 84 FF FF FF FF stops parsing but keeps what came before.
INSTANTIATE_TEST_SUITE_P(
    Cases, OdfParse,
    ::testing::Values(
        OdfCase{"TwoRecordsAndPadding", H("A0 06 30 04 04 02 44 00 A4 06 30 04 04 02 43 00 00 00 00"), true,
                H("44 00"), H("43 00")},
        OdfCase{"NoRecords", H("00 00 00 00"), true, {}, {}},
        OdfCase{"SecondCertificatesRecord",
                Cat({OdfRecord(4, H("43 00")), OdfRecord(4, H("43 10"))}), true, {}, H("43 00")},
        OdfCase{"ThirdCertificatesRecord",
                Cat({OdfRecord(4, H("43 00")), OdfRecord(4, H("43 10")), OdfRecord(4, H("43 20"))}), false, {}, {}},
        OdfCase{"UnknownTag", H("A9 06 30 04 04 02 44 00"), false, {}, {}},
        OdfCase{"NotContextSpecific", H("30 06 30 04 04 02 44 00"), false, {}, {}},
        OdfCase{"PathNotAnOctetString", H("A0 06 30 04 02 02 44 00"), false, {}, {}},
        OdfCase{"Malformed", H("A0 08 30 04 04 02 44 00"), false, {}, {}},
        OdfCase{"DamagedAfterARecord", Cat({OdfRecord(0, H("44 00")), H("A4 84 FF FF FF FF 30")}), true,
                H("44 00"), {}},
        OdfCase{"Empty", {}, false, {}, {}}),
    [](const ::testing::TestParamInfo<OdfCase>& param) { return std::string(param.param.name); });

// Keys that belong to no one: an RSA key whose key information cannot be read, and
// public key blobs whose bit length claims more than they hold.
TEST(FindKeyForPublicKey, EmptyModuliAndOversizedBlobsMatchNothing) {
  // The key file exists but holds no key, so its key information cannot be loaded.
  Pkcs15Card card;
  ASSERT_TRUE(card.sim.CreateKeyFile(zorvo::sim::Path({0x5015}), 0x4B01, zorvo::sim::kTypeRsaKey, 2048,
                                     {0x00, 0x10, 0x00}));  // no key in it
  KeyRecordSpec spec;
  spec.path = Pkcs15Card::P15Path(0x4B01);
  card.Ef(0x4400, KeyRecord(spec));
  card.Odf({OdfRecord(0, H("44 00"))});
  PKCS15 p15;
  p15.SetCard(&card.card);
  ASSERT_TRUE(p15.ParsePKCS15(load::kPrkdf));
  ASSERT_EQ(p15.PrivateKeys().size(), 1u);
  EXPECT_FALSE(p15.PrivateKeys()[0]->KeyInfoLoaded());

  auto certificate = zorvo::Certificate::FromElement(
      Asn1::TlvParser().ParseWhole(MakeCertificate(TestRsaKey(0), CertSpec{})));
  ASSERT_NE(certificate, nullptr);
  // The certificate carries the same RSA key 0 public key, yet it matches nothing, because the
  // card key's modulus is unknown.
  EXPECT_EQ(p15.FindKeyForPublicKey(*certificate->GetPublicKey()), nullptr);

  // Blobs as they stand, without the 1044-byte padding of RSAPublicKey.
  struct RawKey : zorvo::PublicKey {
    explicit RawKey(const Bytes& b) : PublicKey(kRsa, b) {}
  };
  // Per its comment, this blob claims 0x10000 bits but is only 1044 bytes.
  Bytes blob = H("06 02 00 00 00 A4 00 00 52 53 41 31 00 00 01 00 01 00 01 00");  // bitlen 0x10000
  blob.resize(1044, 0xFF);
  EXPECT_EQ(p15.FindKeyForPublicKey(RawKey(blob)), nullptr);
  // This blob claims 2048 bits but is cut to 40 bytes; longBlob below is padded to 1045 bytes
  // instead.
  Bytes shortBlob = H("06 02 00 00 00 A4 00 00 52 53 41 31 00 08 00 00 01 00 01 00");  // 2048 bits
  shortBlob.resize(40, 0xFF);
  EXPECT_EQ(p15.FindKeyForPublicKey(RawKey(shortBlob)), nullptr);
  Bytes longBlob = shortBlob;
  longBlob.resize(1045, 0xFF);
  EXPECT_EQ(p15.FindKeyForPublicKey(RawKey(longBlob)), nullptr);
  // A two-byte EC point matches neither key on the card.
  EXPECT_EQ(p15.FindKeyForPublicKey(zorvo::ECPublicKey(H("04 01"))), nullptr);
}

}  // namespace
