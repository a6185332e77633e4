// PKCS#15 objects over hand-built records: attribute readers and writers, key
// specifications, identifiers, PIN attributes, key information from the card.
#include <gtest/gtest.h>

#include "asn1/tlv_parser.h"
#include "card/scripted_card.h"
#include "p15_test_util.h"
#include "pkcs15/ec_point.h"
#include "pkcs15/objects.h"
#include "runtime/strings.h"
#include "zorvodrv/cardmod.h"

namespace {

using namespace p15test;
using zorvo::BigInteger;

// Throws instead of returning null, so a broken fixture fails the test right here rather than
// later inside an object's constructor.
std::unique_ptr<Asn1::Element> Parse(const Bytes& der) {
  auto element = Asn1::TlvParser().ParseWhole(der);
  if (!element) throw std::runtime_error("fixture does not parse");
  return element;
}

// Builds any of the object types from a record with no card attached, so anything that needs to
// read the card fails.
template <typename T>
std::unique_ptr<T> Make(const Bytes& der) {
  return std::make_unique<T>(Parse(der), true, nullptr);
}

TEST(CommonAttributes, ReadsLabelFlagsAuthIdAndUserConsent) {
  auto object = Make<zorvo::PKCS15Object>(
      Seq({Seq({Tlv(0x0C, Text("Signing key")), H("03 02 07 80"), H("04 01 01"), H("02 01 03")})}));
  const auto attributes = object->GetCommonObjectAttributes();
  EXPECT_EQ(attributes.label, "Signing key");
  EXPECT_TRUE(attributes.isPrivate);
  EXPECT_FALSE(attributes.isModifiable);
  ASSERT_NE(attributes.authIdElement, nullptr);
  EXPECT_EQ(attributes.authIdElement->GetIntValue(), 1u);
  EXPECT_EQ(attributes.userConsent, 3);

  // Not private: the OCTET STRING after the flags is not an authId.
  auto open = Make<zorvo::PKCS15Object>(Seq({Seq({H("03 02 06 40"), H("04 01 01")})}));
  EXPECT_EQ(open->GetCommonObjectAttributes().authIdElement, nullptr);
  EXPECT_TRUE(open->GetCommonObjectAttributes().isModifiable);
  // With no UTF8String present the label reads as empty rather than failing.
  EXPECT_EQ(open->GetLabel(), "");
}

TEST(CommonAttributes, SetLabelInsertsAheadOfTheFlagsAndReplacesAnExistingLabel) {
  auto object = Make<zorvo::PKCS15Object>(Seq({Seq({H("03 02 06 40")})}));
  // With no label, SetLabel inserts one at position 0 of the common attributes. With a label
  // already there, it replaces it in place, so the child count stays 2 after renaming.
  ASSERT_TRUE(object->SetLabel("new"));
  EXPECT_EQ(object->Record()->Encode(), Seq({Seq({Tlv(0x0C, Text("new")), H("03 02 06 40")})}));
  ASSERT_TRUE(object->SetLabel("renamed"));
  EXPECT_EQ(object->GetLabel(), "renamed");
  EXPECT_EQ(object->Record()->GetChild(0)->GetChildCount(), 2u);

  // An OCTET STRING record has no attribute sequence to edit, so SetLabel fails instead of
  // building one.
  auto shapeless = Make<zorvo::PKCS15Object>(H("04 01 00"));
  EXPECT_FALSE(shapeless->SetLabel("x"));
}

TEST(CommonAttributes, SetAuthIdNeedsThePrivateFlag) {
  auto withAuthId = Make<zorvo::PKCS15Object>(Seq({Seq({H("0C 00"), H("03 02 07 80"), H("04 01 01")})}));
  // An existing authId is overwritten, a missing one is appended after the flags, and with the
  // private bit clear (06 40) the call is refused.
  ASSERT_TRUE(withAuthId->SetAuthId(0x02));
  EXPECT_EQ(withAuthId->GetCommonObjectAttributes().authIdElement->GetIntValue(), 2u);

  auto withoutAuthId = Make<zorvo::PKCS15Object>(Seq({Seq({H("0C 00"), H("03 02 07 80")})}));
  ASSERT_TRUE(withoutAuthId->SetAuthId(0x03));
  EXPECT_EQ(withoutAuthId->Record()->Encode(), Seq({Seq({H("0C 00"), H("03 02 07 80"), H("04 01 03")})}));

  auto notPrivate = Make<zorvo::PKCS15Object>(Seq({Seq({H("0C 00"), H("03 02 06 40")})}));
  EXPECT_FALSE(notPrivate->SetAuthId(0x01));
}

// The iD read as a number and written back in its shortest bytes.
TEST(Identifiers, ReadAsNumbersAndWrittenInFullBytes) {
  struct Case {
    Bytes id;
    int64_t value;
  };
  for (const Case& c : {Case{{0x45}, 0x45}, Case{{0x00, 0x45}, 0x45}, Case{{}, -1},
                        Case{{0x01, 0x00}, 0x100}}) {
    // Record shape: empty common attributes, then class attributes whose first element is the iD
    // OCTET STRING. An empty iD reads as -1, and leading zero bytes do not change the number.
    auto key = Make<zorvo::PKCS15Object>(Seq({Seq({}), Seq({Tlv(0x04, c.id)})}));
    EXPECT_EQ(key->GetId(), BigInteger(c.value)) << zorvo::ToHexString(c.id);
  }

  struct Write {
    int64_t value;
    Bytes written;
  };
  // Odd digit counts (5, 0x100, 0) are written too, instead of keeping the old iD.
  for (const Write& w : {Write{70, {0x46}}, Write{5, {0x05}}, Write{0, {0x00}},
                         Write{0x100, {0x01, 0x00}}}) {
    // Writing uses the fewest whole bytes: 70 becomes 46 and 0x100 needs 01 00. Zero is still
    // written as the single byte 00, not as an empty string.
    auto key = Make<zorvo::PKCS15Object>(Seq({Seq({}), Seq({H("04 01 46")})}));
    ASSERT_TRUE(key->SetId(BigInteger(w.value)));
    EXPECT_EQ(key->Record()->GetChild(1)->GetChild(0)->Encode(), Tlv(0x04, w.written)) << w.value;
    EXPECT_EQ(key->GetId(), BigInteger(w.value));
  }
  auto key = Make<zorvo::PKCS15Object>(Seq({Seq({}), Seq({H("04 01 46")})}));
  // A negative iD is refused, and the old iD 0x46 is left in the record.
  EXPECT_FALSE(key->SetId(BigInteger(-2)));
  EXPECT_EQ(key->GetId(), BigInteger(0x46));
}

TEST(KeySpec, FollowsUsageBitsAndKeyKind) {
  struct Case {
    bool ec;
    Bytes usage;  // empty: no usage element
    uint32_t bits;
    uint32_t spec;
  };
  const Case cases[] = {
      {false, {0x02, 0xEC}, 0, AT_KEYEXCHANGE},       // encrypt, decrypt, sign, wrap, unwrap
      {false, {0x06, 0xF0, 0x40}, 0, AT_SIGNATURE},   // + signRecover, nonRepudiation
      {false, {0x05, 0x20}, 0, AT_SIGNATURE},         // sign alone
      {false, {}, 0, AT_KEYEXCHANGE},
      {true, {0x07, 0x00, 0x80}, 384, AT_ECDHE_P384},  // derive
      {true, {0x06, 0x20, 0x40}, 256, AT_ECDSA_P256},  // sign + nonRepudiation
      {true, {0x06, 0x20, 0x40}, 521, AT_ECDSA_P521},
      {true, {}, 256, AT_ECDHE_P256},
      {true, {0x06, 0x20, 0x40}, 192, 0},
  };
  // From the RSA cases, a usage that includes nonRepudiation, or sign alone, gives AT_SIGNATURE,
  // while the wrap and unwrap usage without nonRepudiation, or no usage at all, gives
  // AT_KEYEXCHANGE. For EC keys, derive or no usage gives ECDHE and sign gives ECDSA, with the
  // curve taken from the point's bit count. The unsupported 192 gives 0.
  for (const Case& c : cases) {
    KeyRecordSpec spec;
    spec.ec = c.ec;
    spec.path = Pkcs15Card::P15Path(0x4B01);
    spec.usage = c.usage;
    Bytes der = KeyRecord(spec);
    if (c.usage.empty()) {  // drop the usage element: class attributes { iD }
      // The key record rebuilt without a usage element: class attributes hold only the iD, then
      // the [1] type attributes with the path and the size 02 02 08 00 (2048). The outer tag is A0
      // for EC and 30 for RSA.
      der = Tlv(c.ec ? 0xA0 : 0x30,
                Cat({Seq({Tlv(0x0C, Text("key")), H("03 02 07 80"), H("04 01 01")}), Seq({H("04 01 45")}),
                     Tlv(0xA1, Seq({Seq({Tlv(0x04, spec.path)}), H("02 02 08 00")}))}));
    }
    std::unique_ptr<zorvo::PrivateKey> key;
    if (c.ec) {
      auto ec = Make<zorvo::ECPrivateKey>(der);
      zorvo::EcPoint point;
      // The EC spec depends on the curve size, which comes from the public point, so a point
      // carrying only its bit count is enough here.
      point.bits = c.bits;
      ec->SetPublicPoint(point);
      key = std::move(ec);
    } else {
      key = Make<zorvo::RSAPrivateKey>(der);
    }
    EXPECT_EQ(key->GetKeySpec(), c.spec) << (c.ec ? "EC " : "RSA ") << zorvo::ToHexString(c.usage);
  }
}

TEST(KeyUsage, NewKeysGetTheBitsOfTheirSpec) {
  struct Case {
    uint32_t spec;
    Bytes content;
  };
  for (const Case& c : {Case{AT_KEYEXCHANGE, {0x02, 0xEC}}, Case{AT_SIGNATURE, {0x06, 0xF0, 0x40}},
                        Case{AT_ECDSA_P384, {0x06, 0xF0, 0x40}}, Case{AT_ECDHE_P256, {0x07, 0x00, 0x80}},
                        Case{99, {}}}) {
    Asn1::BitString usage;
    // Content() begins with the unused-bits byte, as in 02 EC. Exchange gets encrypt, decrypt,
    // sign, wrap and unwrap; signature and ECDSA get the signing set with nonRepudiation; ECDHE
    // gets derive. An unknown spec such as 99 leaves the content empty.
    zorvo::PrivateKey::SetKeyUsage(usage, c.spec);
    EXPECT_EQ(Bytes(usage.Content().begin(), usage.Content().end()), c.content) << c.spec;
  }
}

TEST(KeyRecordEdits, KeySizeKeyIdentifierAndPath) {
  KeyRecordSpec spec;
  spec.path = H("4B 01");
  auto rsa = Make<zorvo::RSAPrivateKey>(KeyRecord(spec));
  // The size is the INTEGER after the path in the type attributes: 1024 = 0x0400, written as 02 02
  // 04 00.
  ASSERT_TRUE(rsa->SetKeySize(1024));
  EXPECT_EQ(rsa->RequestedKeySize(), 1024u);
  EXPECT_EQ(rsa->Record()->GetChild(2)->GetChild(0)->GetChild(1)->Encode(), H("02 02 04 00"));

  // An EC key record without a size gets one.
  spec.ec = true;
  spec.bits = 0;
  auto ec = Make<zorvo::ECPrivateKey>(KeyRecord(spec));
  // With spec.bits 0 the record carries no size, so SetKeySize adds the INTEGER after the path;
  // 384 = 0x0180.
  ASSERT_TRUE(ec->SetKeySize(384));
  EXPECT_EQ(ec->Record()->GetChild(2)->GetChild(0)->GetChild(1)->Encode(), H("02 02 01 80"));

  Bytes path;
  // The second argument asks for the full path. Without it only the last file identifier comes
  // back, so 3F 00 50 15 4B 07 gives 4B 07.
  ASSERT_TRUE(ec->GetPath(path, false));
  EXPECT_EQ(path, H("4B 01"));
  ASSERT_TRUE(ec->SetPath(H("3F 00 50 15 4B 07")));
  ASSERT_TRUE(ec->GetPath(path, true));
  EXPECT_EQ(path, H("3F 00 50 15 4B 07"));
  ASSERT_TRUE(ec->GetPath(path, false));
  EXPECT_EQ(path, H("4B 07"));

  // The key identifier sits in [0] CommonPrivateKeyAttributes { { [0] { {idType, idValue} } } }.
  const Bytes withIdentifier = Tlv(0x30, Cat({Seq({H("0C 00"), H("03 02 06 C0"), H("04 01 01")}), Seq({H("04 01 00")}),
                                              Tlv(0xA0, Seq({Tlv(0xA0, Seq({H("02 01 04"), Tlv(0x04, Bytes(20, 0))}))})),
                                              Tlv(0xA1, Seq({Seq({H("04 02 4B 01")}), H("02 02 04 00")}))}));
  auto generated = Make<zorvo::RSAPrivateKey>(withIdentifier);
  const Bytes hash(20, 0xAB);
  // SetKeyIdentifier only overwrites an idValue that is already present: the walk reaches the
  // 20-zero OCTET STRING inside the first {idType, idValue} pair and replaces it with the hash.
  ASSERT_TRUE(generated->SetKeyIdentifier(hash));
  EXPECT_EQ(generated->Record()->GetChild(2)->GetChild(0)->GetChild(0)->GetChild(0)->GetChild(1)->Encode(),
            Tlv(0x04, hash));
  EXPECT_FALSE(rsa->SetKeyIdentifier(hash));  // no such element
}

TEST(PinAttributesTest, ReadsPositionallyWithDefaults) {
  auto pin = Make<zorvo::PinObject>(PinRecord("User PIN", 0x01, 0x81));
  auto attributes = pin->GetPinAttributes();
  EXPECT_EQ(attributes.pinReference, 0x81);
  EXPECT_EQ(attributes.minLength, 4u);
  EXPECT_EQ(attributes.maxLength, 8u);
  EXPECT_TRUE(attributes.IsPinFlagSet(4));  // 02 0C: bits 4 and 5
  EXPECT_EQ(pin->GetAuthId(), 1u);

  // Four components only: maxLength and the reference keep their defaults.
  auto shortPin = Make<zorvo::PinObject>(
      Seq({Seq({H("0C 00")}), Seq({H("04 01 02")}), Tlv(0xA1, Seq({H("03 02 02 0C"), H("0A 01 02"), H("02 01 06"), H("02 01 0C")}))}));
  // The required components are read in the order flags, type, minLength, storedLength. The
  // optional maxLength and pinReference default to 8 and 0 when absent.
  attributes = shortPin->GetPinAttributes();
  EXPECT_EQ(attributes.pinType, 2u);
  EXPECT_EQ(attributes.minLength, 6u);
  EXPECT_EQ(attributes.storedLength, 12u);
  EXPECT_EQ(attributes.maxLength, 8u);
  EXPECT_EQ(attributes.pinReference, 0);

  // Without a flags BIT STRING the other components are still read by position.
  auto broken = Make<zorvo::PinObject>(
      Seq({Seq({H("0C 00")}), Seq({H("04 01 02")}), Tlv(0xA1, Seq({H("02 01 01"), H("02 01 05"), H("02 01 06"), H("02 01 07")}))}));
  // The INTEGER 1 sits where the flags belong, so the flags stay empty while type, minLength and
  // storedLength still come from the next three components: 5, 6 and 7.
  attributes = broken->GetPinAttributes();
  EXPECT_TRUE(attributes.pinFlags.empty());
  EXPECT_EQ(attributes.pinType, 5u);
  EXPECT_EQ(attributes.minLength, 6u);
  // Fewer than four components are not PinAttributes: all defaults.
  auto tooShort = Make<zorvo::PinObject>(Seq({Seq({H("0C 00")}), Seq({H("04 01 02")}), Tlv(0xA1, Seq({H("02 01 01")}))}));
  // A minLength of 4 is the default value, shown here because the single component is not enough
  // to read any attributes.
  EXPECT_EQ(tooShort->GetPinAttributes().minLength, 4u);
  // An AuthKey with an empty [1] element has authId 0.
  EXPECT_EQ(Make<zorvo::AuthKey>(H("A1 00"))->GetAuthId(), 0u);
}

TEST(CertObjectTest, MiniDriverFileIdComesFromTheNameOrTheLabel) {
  auto certificate = Make<zorvo::CertObject>(CertRecord("Encryption certificate for key (69) [kxc00]", {0x45},
                                                        H("3F 00 50 15 43 31")));
  // Without an explicit name, the bracketed suffix of the label is the file id, brackets included.
  // An explicit name set afterwards takes precedence and is returned as given.
  EXPECT_EQ(certificate->GetMiniDriverFileId(), "[kxc00]");
  certificate->SetMiniDriverFileName("kxc03");
  EXPECT_EQ(certificate->GetMiniDriverFileId(), "kxc03");
  EXPECT_EQ(Make<zorvo::CertObject>(CertRecord("plain", {0x45}, H("43 31")))->GetMiniDriverFileId(), "");
  // A label with no brackets, or with an unclosed bracket, gives no file id.
  EXPECT_EQ(Make<zorvo::CertObject>(CertRecord("cut [ksc0", {0x45}, H("43 31")))->GetMiniDriverFileId(), "");
  Bytes path;
  ASSERT_TRUE(certificate->GetPath(path, false));
  EXPECT_EQ(path, H("43 31"));
  // Without a card nothing can be read.
  EXPECT_EQ(certificate->GetCertificate(), nullptr);
  EXPECT_FALSE(certificate->CheckCertFileExists());
}

TEST(DataObjectTest, NewRecordAndMinidriverNames) {
  zorvo::DataObject object;
  // A new object has an empty label, flags 06 40 (modifiable only), an empty application name and
  // an empty path.
  EXPECT_EQ(object.Record()->Encode(),
            Seq({Seq({H("0C 00"), H("03 02 06 40")}), Seq({H("0C 00")}), Tlv(0xA1, Seq({Seq({H("04 00")})}))}));
  ASSERT_TRUE(object.SetApplicationName("mscp"));
  ASSERT_TRUE(object.SetLabel("mscp:cmapfile"));
  ASSERT_TRUE(object.SetPath(H("3F 00 50 15 AD 00 DF 01")));
  std::string directory, file;
  // Under application mscp, the label mscp:cmapfile splits at the colon into directory and file.
  // The label cardapps, with no colon, names a file with an empty directory. Under application
  // zorvodrv the same object is not a minidriver file at all.
  ASSERT_TRUE(object.GetMinidriverFileName(directory, file));
  EXPECT_EQ(directory, "mscp");
  EXPECT_EQ(file, "cmapfile");
  ASSERT_TRUE(object.SetLabel("cardapps"));
  ASSERT_TRUE(object.GetMinidriverFileName(directory, file));
  EXPECT_EQ(directory, "");
  EXPECT_EQ(file, "cardapps");
  ASSERT_TRUE(object.SetApplicationName("zorvodrv"));
  EXPECT_FALSE(object.GetMinidriverFileName(directory, file));
  EXPECT_EQ(object.GetApplicationName(), "zorvodrv");
  EXPECT_EQ(object.SecurityAttributes()[0], 0x01);
  EXPECT_EQ(object.ProprietaryByte(), 0xE0);
}

// The card's point answer: header and coordinates checked against what the key size says.
TEST(EcPoints, CardAnswersAreCheckedAgainstTheKeySize) {
  const Bytes x(32, 0x11), y(32, 0x22);
  const Bytes point = Cat({{0x04}, x, y});
  struct Case {
    Bytes reply;
    uint32_t bits;
    bool ok;
  };
  const Case cases[] = {
      {point, 256, true},
      {Tlv(0x86, point), 256, true},
      {Cat({{0x86, 0x81, 0x41}, point}), 256, true},
      {Cat({{0x86, 0x42}, point}), 256, false},             // header longer than the rest
      {Cat({{0x86, 0x85, 0, 0, 0, 0x41}, point}), 256, false},  // five length octets
      {Cat({{0x86, 0x82}}), 256, false},                     // length octets missing
      {Cat({point, {0x00}}), 256, false},                    // a byte too many
      {point, 384, false},
      {Cat({{0x02}, x, y}), 256, false},                     // compressed form
      {{}, 256, false},
      {{0x04}, 0, false},
  };
  // A reply is accepted either as the bare point or wrapped in tag 86 with a short or 81-form
  // length, and that length must match the bytes after the header exactly. Five length octets (85)
  // are refused, and so is a header with missing length octets. The point must be 04 followed by
  // two coordinates of the size the key bits give, 32 bytes each for 256, so the same point under
  // 384 bits fails.
  for (const Case& c : cases) {
    zorvo::EcPoint out;
    EXPECT_EQ(zorvo::ParseCardEcPoint(c.reply, c.bits, out), c.ok) << zorvo::ToHexString(c.reply);
    if (c.ok) {
      EXPECT_EQ(out.x, x);
      EXPECT_EQ(out.y, y);
      EXPECT_EQ(out.bits, 256u);
    }
  }
  zorvo::EcPoint p521;
  // Without a key size, ParseEcPoint takes it from the coordinate length: two 66-byte coordinates
  // after 04 make P-521, since 521 bits round up to 66 bytes. An odd remainder, such as 65 bytes,
  // cannot be split into two coordinates.
  ASSERT_TRUE(zorvo::ParseEcPoint(Cat({{0x04}, Bytes(66, 1), Bytes(66, 2)}), p521));
  EXPECT_EQ(p521.bits, 521u);
  zorvo::EcPoint odd;
  EXPECT_FALSE(zorvo::ParseEcPoint(Cat({{0x04}, Bytes(65, 1)}), odd));
  EXPECT_FALSE(zorvo::ParseEcPoint(H("04 01"), odd));
}

// Key information as the card answers it: words, modulus, exponent (reversed).
TEST(KeyInfo, RsaKeyInformationFromTheCard) {
  using zorvo::testing::Answer;
  zorvo::testing::ScriptedCard card;
  KeyRecordSpec spec;
  spec.path = H("3F 00 50 15 4B 01");
  auto key = std::make_unique<zorvo::RSAPrivateKey>(Parse(KeyRecord(spec)), true, &card);
  const Bytes modulus = Cat({{0xC1}, Bytes(255, 0x5A)});
  card.Play({Answer(zorvo::testing::EfFci(2048, 0x00, 0x4B, 0x01)), Answer(H("00 11 08 00 00 01")),
             Answer(modulus), Answer(H("00 01 00 01"))});
  // LoadKeyInfo first selects the key file by its full path from the MF, then sends GET DATA 00 CA
  // 01 00. The six-byte answer gives 00 11 as word 0 and 00 01 as word 2.
  ASSERT_TRUE(key->LoadKeyInfo());
  EXPECT_EQ(card.sent[0], H("00 A4 08 00 06 3F 00 50 15 4B 01"));
  EXPECT_EQ(card.sent[1], H("00 CA 01 00 00"));
  EXPECT_EQ(key->GetKeySize(), 2048u);
  EXPECT_EQ(key->KeyInfoWord0(), 0x0011);
  EXPECT_EQ(key->KeyInfoWord2(), 0x0001);
  EXPECT_EQ(key->Modulus(), modulus);
  // The exponent answer is stored byte-reversed, so 00 01 00 01 becomes 01 00 01 00.
  EXPECT_EQ(key->PublicExponent(), H("01 00 01 00"));
  uint32_t exponent = 0;
  ASSERT_TRUE(key->PublicExponentValue(exponent));
  EXPECT_EQ(exponent, 65537u);  // a non-palindromic answer is read in its own order

  // An exponent of more than four significant bytes has no 32-bit value.
  auto big = std::make_unique<zorvo::RSAPrivateKey>(Parse(KeyRecord(spec)), true, &card);
  card.Play({Answer(zorvo::testing::EfFci(2048, 0x00, 0x4B, 0x01)), Answer(H("00 11 08 00 00 01")),
             Answer(modulus), Answer(H("01 00 00 00 01"))});
  ASSERT_TRUE(big->LoadKeyInfo());
  // 01 00 00 00 01 has five significant bytes, so the load still succeeds but no 32-bit value
  // exists.
  EXPECT_FALSE(big->PublicExponentValue(exponent));

  // A short key information answer or an empty modulus fails the load.
  auto shortInfo = std::make_unique<zorvo::RSAPrivateKey>(Parse(KeyRecord(spec)), true, &card);
  card.Play({Answer(zorvo::testing::EfFci(2048, 0x00, 0x4B, 0x01)), Answer(H("00 11 08 00 00"))});
  // A five-byte key information answer is refused, where the six bytes above were accepted.
  EXPECT_FALSE(shortInfo->LoadKeyInfo());
  auto noModulus = std::make_unique<zorvo::RSAPrivateKey>(Parse(KeyRecord(spec)), true, &card);
  card.Play({Answer(zorvo::testing::EfFci(2048, 0x00, 0x4B, 0x01)), Answer(H("00 11 08 00 00 01")), Answer({})});
  EXPECT_FALSE(noModulus->LoadKeyInfo());
  EXPECT_FALSE(noModulus->KeyInfoLoaded());

  auto detached = std::make_unique<zorvo::RSAPrivateKey>(Parse(KeyRecord(spec)), true, nullptr);
  // Without a card there is nothing to select, so the load fails and the size stays 0.
  EXPECT_FALSE(detached->LoadKeyInfo());
  EXPECT_EQ(detached->GetKeySize(), 0u);
}

TEST(KeyInfo, EcPointFromTheCardUsesTheKeyFileSize) {
  using zorvo::testing::Answer;
  zorvo::testing::ScriptedCard card;
  KeyRecordSpec spec;
  spec.ec = true;
  spec.bits = 0;
  spec.path = H("4B 02");
  const Bytes point = Cat({{0x04}, Bytes(48, 0x31), Bytes(48, 0x32)});
  auto key = std::make_unique<zorvo::ECPrivateKey>(Parse(KeyRecord(spec)), true, &card);
  card.Play({Answer(zorvo::testing::EfFci(384, 0x00, 0x4B, 0x02)), Answer(Tlv(0x86, point))});
  ASSERT_TRUE(key->LoadKeyInfo());
  // A 2-byte path is a file of DF 50 15, selected by its path from the MF.
  EXPECT_EQ(card.sent[0], H("00 A4 08 00 06 3F 00 50 15 4B 02"));
  // The 384 comes from the key file's control information, and the point is unwrapped from its 86
  // tag.
  EXPECT_EQ(key->GetKeySize(), 384u);
  EXPECT_EQ(key->PublicPoint().x, Bytes(48, 0x31));

  // A header whose length octets run past the answer leaves the key as it was.
  auto hostile = std::make_unique<zorvo::ECPrivateKey>(Parse(KeyRecord(spec)), true, &card);
  // 84 announces four length octets, FF FF FF FF, far more than the single byte that follows them.
  card.Play({Answer(zorvo::testing::EfFci(384, 0x00, 0x4B, 0x02)), Answer(H("86 84 FF FF FF FF 04"))});
  EXPECT_FALSE(hostile->LoadKeyInfo());
  EXPECT_FALSE(hostile->KeyInfoLoaded());
  // The size stays at the 256 the key reported before the load, and the point stays empty, because
  // the failed load commits neither value.
  EXPECT_EQ(hostile->GetKeySize(), 256u);
  EXPECT_TRUE(hostile->PublicPoint().Empty());
}

}  // namespace
