// The realistic Zorvo cards, one per notable applet version, and the card
// without a PKCS#15 application.
#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include "sim/profiles/asn1_template.h"
#include "sim/profiles/profiles_internal.h"

namespace zorvo::sim::detail {
namespace {

// Key specifications the keys are meant to have.
constexpr uint8_t kAtKeyExchange = 1;
// keySpec values stored per key in KeyPlan and copied into each ProfileKey.
constexpr uint8_t kAtSignature = 2;
constexpr uint8_t kAtEcdsaP256 = 3;
constexpr uint8_t kAtEcdsaP384 = 4;
constexpr uint8_t kAtEcdheP256 = 6;

// Exchange keys may encrypt, decrypt, sign, wrap and unwrap, while signature keys only sign and
// carry non-repudiation.
constexpr uint16_t kExchangeUsage =
    usage::kEncrypt | usage::kDecrypt | usage::kSign | usage::kWrap | usage::kUnwrap;
constexpr uint16_t kSignatureUsage = usage::kSign | usage::kNonRepudiation;

// A key with its certificate, as the issuer personalised it.
struct KeyPlan {
  // File names in the embedded data, read through DataText for keys and DataFile for certificates.
  const char* pemFile;
  // nullptr gives the key no certificate record and no certificate file.
  const char* certFile;
  KeyKind kind;
  uint32_t bits;
  uint16_t usage;
  uint8_t keySpec;
  const char* keyLabel;
  const char* certLabel;
  // Must name a PIN that StandardPins creates for the plan, because Realize dereferences p.Pin on
  // it. Reference 2 needs signaturePin set.
  uint8_t pinReference;
  // The FIDs are placed under DF 50 15 through P15Path and become the EF paths of the key and its
  // certificate.
  uint16_t keyFid;
  uint16_t certFid;
};

struct DataPlan {
  const char* application;
  const char* label;
  // Empty content marks the whole profile invalid in Realize.
  Bytes content;
  bool isPrivate;
  // The access written on the data object's EF.
  Access access;
};

struct Plan {
  ProfileId id;
  const char* name;
  const char* description;
  AppletVersion version;
  uint8_t serialTail;
  // When true, a default Capabilities is attached to the card configuration; otherwise it is left
  // unset.
  bool capabilities;
  uint16_t changeCounter;
  const char* tokenLabel;
  bool signaturePin;
  bool adminChallengeResponse;
  // When false, key iDs come from PublicKeyHash and CA iDs from SubjectKeyId.
  bool oneByteIds;  // iDs 45, 46, ... instead of the public key hash
  std::vector<KeyPlan> keys;
  std::vector<DataPlan> dataObjects;
  std::vector<Bytes> containerMap;  // stored map records (EF AC C0), none: no file
  Bytes cardcf;                     // EF AC CF, empty: no file
  // Encoding choices passed on to PinRecord and KeyRecord, along with the sizes of the directory
  // and certificate files.
  Style style;
};

// ------------------------------------------------------------------ cards

Bytes Padded(ByteView der, size_t size) {
  // Zero-fills up to size but never truncates. A 1200-byte DER with size 2048 gains 848 zero
  // bytes, and size 0 returns the DER unchanged.
  Bytes out(der.begin(), der.end());
  if (out.size() < size) out.resize(size, 0);
  return out;
}

// Turns a Plan into a CardProfile in this order: PINs, then the DF, keys with their certificates,
// CA certificates, data objects, directory files, ODF, TokenInfo and the EFs. Each record's authId
// is taken from p.pins, so the PINs must exist before keys and data objects are built. Failures
// are not fatal: they clear p.valid and the rest of the card is still built.
CardProfile Realize(const Plan& plan) {
  CardProfile p;
  p.id = plan.id;
  p.name = plan.name;
  p.description = plan.description;
  p.valid = true;
  p.config.version = plan.version;
  // Ten bytes: four fixed bytes, the version triple, 0x00, 0x20 and the tail. Version 3.5.0 with
  // tail 0x35 ends in 03 05 00 00 20 35.
  p.config.serial = {0x5A, 0x4F, 0x52, 0x56, plan.version.major, plan.version.minor,
                     plan.version.build, 0x00, 0x20, plan.serialTail};
  if (plan.capabilities) p.config.capabilities = Capabilities{};
  p.config.changeCounter = plan.changeCounter;
  p.tokenLabel = plan.tokenLabel;
  p.pins = StandardPins(plan.version, plan.signaturePin, plan.adminChallengeResponse);
  const Style& style = plan.style;
  // Growable cards get 0x0004 on their EFs and 0x00E0 on the DF; other cards get zero on both.
  uint16_t growProprietary = style.growable ? 0x0004 : 0x0000;
  AddPkcs15Df(p, style.growable ? 0x00E0 : 0x0000);

  // One-byte iDs start at 0x45 and rise per key, so a third key gets 0x47. The certificate reuses
  // the key's iD.
  uint8_t nextId = 0x45;
  for (const auto& k : plan.keys) {
    ProfileKey key;
    key.label = k.keyLabel;
    key.pem = DataText(k.pemFile);
    key.id = plan.oneByteIds ? Bytes{nextId++} : PublicKeyHash(key.pem);
    key.path = P15Path(k.keyFid);
    key.kind = k.kind;
    key.bits = k.bits;
    key.usage = k.usage;
    key.pinReference = k.pinReference;
    key.authId = p.Pin(k.pinReference)->authId;
    key.keySpec = k.keySpec;
    if (k.certFile != nullptr) {
      ProfileCert cert;
      cert.label = k.certLabel;
      cert.id = key.id;
      cert.path = P15Path(k.certFid);
      ByteView der = DataFile(k.certFile);
      cert.der.assign(der.begin(), der.end());
      cert.fileContent = Padded(cert.der, style.certFileSize);
      // The index is taken before push_back, so it equals the certificate's position in
      // p.certificates.
      key.certificate = static_cast<int>(p.certificates.size());
      p.certificates.push_back(std::move(cert));
    }
    ProfileKeyFile file;
    file.path = key.path;
    file.type = k.kind == KeyKind::Rsa ? kTypeRsaKey : kTypeEcKey;
    file.bits = k.bits;
    file.access = KeyAccess(k.pinReference);
    file.pem = key.pem;
    p.keyFiles.push_back(std::move(file));
    // A missing PEM or an empty iD, such as a failed hash, marks the profile invalid, but the key
    // is still added.
    if (key.pem.empty() || key.id.empty()) p.valid = false;
    p.keys.push_back(std::move(key));
  }

  // The issuer's chain, as trusted certificates.
  uint16_t caFid = 0x4338;
  uint8_t caId = 0x50;
  for (auto [file, label] : {std::pair{"ca-root.der", "Halvern Test Root CA"},
                             std::pair{"ca-issuing.der", "Halvern Test Issuing CA 1"}}) {
    ProfileCert cert;
    cert.label = label;
    ByteView der = DataFile(file);
    cert.der.assign(der.begin(), der.end());
    cert.id = plan.oneByteIds ? Bytes{caId++} : SubjectKeyId(cert.der);
    cert.path = P15Path(caFid++);
    cert.fileContent = Padded(cert.der, style.certFileSize);
    cert.authority = true;
    if (cert.id.empty()) p.valid = false;
    p.trustedCertificates.push_back(std::move(cert));
  }

  uint16_t dataFid = 0xDF00;
  for (const auto& d : plan.dataObjects) {
    ProfileDataObject object;
    object.application = d.application;
    object.label = d.label;
    object.path = P15Path(dataFid++);
    object.content = d.content;
    object.isPrivate = d.isPrivate;
    if (d.isPrivate) object.authId = p.Pin(1)->authId;
    if (object.content.empty()) p.valid = false;
    p.dataObjects.push_back(std::move(object));
  }

  // Directory files.
  std::vector<Bytes> records;
  // AODF records follow the order of p.pins.
  for (const auto& pin : p.pins) records.push_back(PinRecord(pin, style));
  AddDirectoryFile(p, "AODF", P15Path(kAodfFid), records, kAdminWrite);

  records.clear();
  // Key references are counted from 1 in the order of plan.keys.
  uint8_t keyReference = 1;
  for (const auto& key : p.keys) records.push_back(KeyRecord(key, style, keyReference++));
  AddDirectoryFile(p, "PrKDF", P15Path(kPrkdfFid), records, kUserWrite, style.prkdfSize);

  records.clear();
  for (const auto& cert : p.certificates) records.push_back(CertRecord(cert));
  // Growable cards pass 0 for the CDF and the trusted CDF, while fixed cards pass 1024.
  AddDirectoryFile(p, "CDF", P15Path(kCdfFid), records, kUserWrite,
                   style.growable ? 0 : 1024, growProprietary);

  records.clear();
  for (const auto& cert : p.trustedCertificates) records.push_back(CertRecord(cert));
  AddDirectoryFile(p, "TrustedCDF", P15Path(kTrustedCdfFid), records, kUserWrite,
                   style.growable ? 0 : 1024, growProprietary);

  records.clear();
  for (const auto& object : p.dataObjects) records.push_back(DataObjectRecord(object));
  AddDirectoryFile(p, "DODF", P15Path(kDodfFid), records, kUserWrite, style.dodfSize);

  // The SKDF and the 192-bit secret key file exist only with a challenge-response administrator,
  // matching its 24-byte key.
  bool skdf = plan.adminChallengeResponse;
  if (skdf) {
    Bytes keyPath = P15Path(0x4B10);
    records = {SecretKeyRecord("Administrator key", Bytes{0x10}, p.Pin(3)->authId, keyPath)};
    AddDirectoryFile(p, "SKDF", P15Path(kSkdfFid), records, kAdminWrite);
    ProfileKeyFile file;
    file.path = keyPath;
    file.type = kTypeSecretKey;
    file.bits = 192;
    file.access = {0xFF, 0x33, 0x00};
    p.keyFiles.push_back(std::move(file));
  }

  // With shortDirectoryPaths, the ODF records carry FID-only paths, although the directory files
  // themselves are still created at full paths.
  auto dirPath = [&](uint16_t fid) { return style.shortDirectoryPaths ? Fid(fid) : P15Path(fid); };
  // The first argument pairs each directory with its ODF choice: 0 for PrKDF, 3 for SKDF, 4 for
  // CDF, 5 for the trusted CDF, 7 for DODF and 8 for AODF.
  records = {OdfRecord(0, dirPath(kPrkdfFid))};
  if (skdf) records.push_back(OdfRecord(3, dirPath(kSkdfFid)));
  records.push_back(OdfRecord(4, dirPath(kCdfFid)));
  records.push_back(OdfRecord(5, dirPath(kTrustedCdfFid)));
  records.push_back(OdfRecord(7, dirPath(kDodfFid)));
  records.push_back(OdfRecord(8, dirPath(kAodfFid)));
  AddDirectoryFile(p, "ODF", P15Path(kOdfFid), records, kAdminWrite, style.odfSize, 0, 0xFF);

  // TokenInfo is built from the serial and label set at the top; if it comes back empty, the card
  // is invalid.
  Bytes tokenInfo = TokenInfo(p.config.serial, p.tokenLabel);
  if (tokenInfo.empty()) p.valid = false;
  AddFile(p, "TokenInfo", P15Path(kTokenInfoFid), tokenInfo, kAdminWrite, 0, {tokenInfo});

  // Certificate and data object files.
  for (const auto* list : {&p.certificates, &p.trustedCertificates}) {
    for (const auto& cert : *list) {
      char name[16];
      // The name is made from path bytes 4 and 5, the EF's own FID after 3F 00 50 15, for example
      // "EF 4331".
      std::snprintf(name, sizeof name, "EF %02X%02X", cert.path[4], cert.path[5]);
      AddFile(p, name, cert.path, cert.fileContent, kUserWrite, growProprietary);
    }
  }
  for (size_t i = 0; i < p.dataObjects.size(); ++i) {
    const auto& object = p.dataObjects[i];
    char name[16];
    std::snprintf(name, sizeof name, "EF %02X%02X", object.path[4], object.path[5]);
    // Data object EFs always carry 0x00E0, plus 0x0004 on growable cards.
    uint16_t proprietary = static_cast<uint16_t>(0x00E0 | growProprietary);
    // The access comes from plan.dataObjects[i], whose index matches p.dataObjects because both
    // were filled in the same order.
    AddFile(p, name, object.path, object.content, plan.dataObjects[i].access, proprietary);
  }

  if (!plan.containerMap.empty()) {
    Bytes map;
    for (const auto& record : plan.containerMap) map.insert(map.end(), record.begin(), record.end());
    // The concatenated records are zero-padded to 10 × 86 bytes, or truncated if they are longer.
    map.resize(10 * 86, 0);
    AddFile(p, "ContainerMap", P15Path(kContainerMapFid), map, kUserWrite, growProprietary);
  }
  // An empty cardcf means the card has no such file.
  if (!plan.cardcf.empty()) {
    AddFile(p, "CardCF", P15Path(kCardCfFid), plan.cardcf, kFree, growProprietary);
  }
  return p;
}

// The keys and certificates of the test user, Mira Testkamp.
KeyPlan AuthRsa(const char* keyLabel, const char* certLabel) {
  return {"rsa2048-auth.pem", "cert-auth-rsa2048.der", KeyKind::Rsa, 2048, kExchangeUsage,
          kAtKeyExchange, keyLabel, certLabel, 1, 0x4B01, 0x4331};
}
KeyPlan SignRsa(const char* keyLabel, const char* certLabel, uint8_t pin) {
  return {"rsa2048-sign.pem", "cert-sign-rsa2048.der", KeyKind::Rsa, 2048, kSignatureUsage,
          kAtSignature, keyLabel, certLabel, pin, 0x4B02, 0x4332};
}
KeyPlan SignP256(const char* keyLabel, const char* certLabel) {
  return {"ec-p256-sign.pem", "cert-sign-p256.der", KeyKind::Ec, 256, kSignatureUsage,
          kAtEcdsaP256, keyLabel, certLabel, 2, 0x4B02, 0x4332};
}
KeyPlan SignP384(const char* keyLabel, const char* certLabel) {
  return {"ec-p384-sign.pem", "cert-sign-p384.der", KeyKind::Ec, 384, kSignatureUsage,
          kAtEcdsaP384, keyLabel, certLabel, 2, 0x4B02, 0x4332};
}
KeyPlan AgreeP256(const char* keyLabel, const char* certLabel) {
  return {"ec-p256-agree.pem", "cert-agree-p256.der", KeyKind::Ec, 256, usage::kDerive,
          kAtEcdheP256, keyLabel, certLabel, 1, 0x4B03, 0x4333};
}

DataPlan CardId(uint8_t tail) {
  // A fixed 16-byte value whose last byte is replaced by the tail, so CardId(0x35) ends in 35 and
  // each card's id differs.
  Bytes id = Hex("5A4F5256C0A8E1F24D5E8B17A3C9D0E4");
  id.back() = tail;
  return {"mscp", "cardid", id, false, kAdminWrite};
}
DataPlan EmployeeNumber() {
  return {"Halvern Directory", "Employee number", Text("E-20417"), false, kUserWrite};
}
DataPlan EmployeeRecord() {
  // A private object: Realize binds it to PIN 1's authId, and its EF uses kUserOnly access.
  return {"Halvern Directory", "Employee record",
          Text("name=Mira Testkamp;employee=E-20417;room=B2.114"), true, kUserOnly};
}

Plan PlanFor(ProfileId id) {
  // Value-initialised, so every flag not set in a case stays false and every Style field keeps its
  // default. An unknown id falls to default and returns a plan with no name.
  Plan plan{};
  plan.id = id;
  plan.tokenLabel = "Zorvo Card (Mira Testkamp)";
  switch (id) {
    case ProfileId::Zorvo34:
      plan.name = "zorvo-3.4";
      plan.description = "applet 3.4: two RSA-2048 keys under the user PIN, 2048-byte "
                         "certificate files, ODF with FF padding and FID-only paths";
      plan.version = {3, 4, 0};
      plan.serialTail = 0x34;
      plan.changeCounter = 0x0007;
      plan.oneByteIds = true;
      // Without a signature PIN, the signature key here is under PIN 1.
      plan.keys = {AuthRsa("Authentication key", "Authentication certificate"),
                   SignRsa("Signature key", "Signature certificate", 1)};
      plan.dataObjects = {EmployeeNumber()};
      plan.style.shortDirectoryPaths = true;
      plan.style.odfSize = 64;
      plan.style.certFileSize = 2048;
      // The 3.4 card keeps FID-only ODF paths, a 64-byte ODF and 2048-byte certificate files, and
      // leaves pinPath false for PinRecord.
      plan.style.pinPath = false;
      break;
    case ProfileId::Zorvo35:
      plan.name = "zorvo-3.5";
      plan.description = "applet 3.5: RSA-2048 authentication and signature keys with "
                         "[kx00]/[ks01] label markers, signature PIN, mscp cardid";
      plan.version = {3, 5, 0};
      plan.serialTail = 0x35;
      plan.changeCounter = 0x0012;
      plan.signaturePin = true;
      plan.oneByteIds = true;
      // Signature key under PIN 2, which signaturePin creates.
      plan.keys = {AuthRsa("Authentication key [kx00]", "Authentication certificate [kxc00]"),
                   SignRsa("Signature key [ks01]", "Signature certificate [ksc01]", 2)};
      plan.dataObjects = {CardId(0x35)};
      plan.style.growable = true;
      break;
    case ProfileId::Zorvo36:
      plan.name = "zorvo-3.6";
      plan.description = "applet 3.6: RSA-2048 authentication key (smart card logon, UPN) "
                         "and EC P-256 signature key";
      plan.version = {3, 6, 0};
      plan.serialTail = 0x36;
      plan.changeCounter = 0x0015;
      plan.signaturePin = true;
      plan.oneByteIds = true;
      plan.keys = {AuthRsa("Mira Testkamp authentication", "Mira Testkamp authentication"),
                   SignP256("Mira Testkamp signature", "Mira Testkamp signature")};
      plan.dataObjects = {CardId(0x36), EmployeeNumber()};
      plan.style.growable = true;
      break;
    case ProfileId::Zorvo372:
      plan.name = "zorvo-3.7.2";
      plan.description = "applet 3.7.2: RSA-2048 authentication, EC P-384 signature and "
                         "EC P-256 key agreement keys";
      plan.version = {3, 7, 2};
      plan.serialTail = 0x37;
      plan.changeCounter = 0x0031;
      plan.signaturePin = true;
      plan.oneByteIds = true;
      plan.keys = {AuthRsa("Authentication key", "Authentication certificate"),
                   SignP384("Signature key (P-384)", "Signature certificate (P-384)"),
                   AgreeP256("Encryption key (P-256)", "Encryption certificate (P-256)")};
      plan.dataObjects = {CardId(0x37)};
      plan.style.growable = true;
      break;
    case ProfileId::Zorvo40:
      plan.name = "zorvo-4.0";
      plan.description = "applet 4.0 with capabilities: RSA-2048 and EC P-256 keys, key "
                         "hash iDs, stored container map (AC C0) and 6-byte cardcf (AC CF)";
      plan.version = {4, 0, 0};
      plan.serialTail = 0x40;
      // From this version on, iDs are key hashes because oneByteIds stays false.
      plan.capabilities = true;
      plan.changeCounter = 0x0040;
      plan.signaturePin = true;
      plan.keys = {AuthRsa("Authentication", "Authentication"),
                   SignP256("Digital signature", "Digital signature")};
      plan.dataObjects = {CardId(0x40)};
      plan.containerMap = {
          ContainerRecord("{6F1C2B9A-4E3D-4B8A-9F0E-2D7C5A1B3E40}", 0x03, 0, 2048),
          ContainerRecord("{A83D5E21-07BC-4F96-8E1D-C45B2F9A6D73}", 0x01, 256, 0)};
      plan.cardcf = {0x01, 0x00, 0x02, 0x00, 0x03, 0x00};
      plan.style.growable = true;
      // keyIdentifiers and keyAccessFlags change only how KeyRecord encodes keys.
      plan.style.keyIdentifiers = true;
      plan.style.keyAccessFlags = true;
      break;
    case ProfileId::Zorvo45:
      plan.name = "zorvo-4.5";
      plan.description = "applet 4.5: RSA-2048 authentication, EC P-256 signature and key "
                         "agreement keys with label markers, stored container map, 8-byte "
                         "cardcf, priv_data, private data object";
      plan.version = {4, 5, 0};
      plan.serialTail = 0x45;
      plan.capabilities = true;
      plan.changeCounter = 0x0021;
      plan.signaturePin = true;
      plan.keys = {AuthRsa("Authentication key [kx00]", "Authentication certificate [kxc00]"),
                   SignP256("Signature key [ks01]", "Signature certificate [ksc01]"),
                   AgreeP256("Key agreement key [kx02]", "Key agreement certificate [kxc02]")};
      plan.dataObjects = {CardId(0x45),
                          {"zorvodrv", "priv_data", PrivData(16, 2, {{2, 1}}), false, kUserWrite},
                          EmployeeRecord()};
      plan.containerMap = {
          ContainerRecord("{3E9A61C4-2B7D-4F05-A1C8-95D0E6B27F14}", 0x03, 0, 2048),
          ContainerRecord("{C15F0B82-6D94-4A3E-B7F1-08E2D95C4A6B}", 0x01, 256, 0),
          ContainerRecord("{8B2E4D70-F13A-4C69-9D5B-E74A01C3F28D}", 0x01, 0, 256)};
      plan.cardcf = {0x01, 0x00, 0x05, 0x00, 0x07, 0x00, 0x00, 0x21};
      plan.style.growable = true;
      plan.style.keyIdentifiers = true;
      plan.style.keyAccessFlags = true;
      break;
    case ProfileId::Zorvo45Cr:
      plan.name = "zorvo-4.5-cr";
      plan.description = "applet 4.5 with a challenge-response administrator key (AuthKey, "
                         "SKDF), priv_data challenge length 8";
      plan.version = {4, 5, 0};
      plan.serialTail = 0x4C;
      plan.capabilities = true;
      plan.changeCounter = 0x0102;
      plan.signaturePin = true;
      // Adds the SKDF and the secret key file in Realize and turns PIN 3 into a 24-byte
      // challenge-response key.
      plan.adminChallengeResponse = true;
      plan.keys = {AuthRsa("Authentication key", "Authentication certificate"),
                   SignP256("Signature key", "Signature certificate")};
      plan.dataObjects = {CardId(0x4C),
                          {"zorvodrv", "priv_data", PrivData(8, 1, {}), false, kUserWrite}};
      plan.style.growable = true;
      plan.style.keyIdentifiers = true;
      break;
    default:
      break;
  }
  return plan;
}

}  // namespace

// Builds the PIN list: user PIN 1 and administrator 3 always, PUK 5 always, and signature PIN 2
// with PUKs 6 and 7 only with signaturePin. False gives references 1, 3 and 5; true gives 1, 2, 3,
// 5, 6 and 7, in that order.
std::vector<ProfilePin> StandardPins(AppletVersion version, bool signaturePin,
                                     bool adminChallengeResponse) {
  // The same secrets as the simulator's bare card, so one list serves them all.
  bool v35 = version.AtLeast(3, 5);
  std::vector<ProfilePin> pins;
  ProfilePin user;
  user.reference = 1;
  user.label = "User PIN";
  user.authId = {0x01};
  user.value = Text("123456");
  user.unblockReference = 5;
  user.adminMayUnblock = v35;
  pins.push_back(user);
  if (signaturePin) {
    ProfilePin sig;
    sig.reference = 2;
    sig.label = "Signature PIN";
    sig.authId = {0x02};
    sig.value = Text("654321");
    sig.unblockReference = 6;
    sig.adminMayUnblock = v35;
    // The signature PIN is marked with user consent, and PIN 1 verified lets it be changed without
    // the old value.
    sig.userConsent = 1;
    sig.changeWithoutOld = 0x0001;  // the user PIN verified may set it
    pins.push_back(sig);
  }
  ProfilePin admin;
  admin.reference = 3;
  admin.authId = {0x03};
  admin.soPin = true;
  // The administrator gets unblock reference 7 only when PUK 7 is created.
  if (signaturePin) admin.unblockReference = 7;
  if (adminChallengeResponse) {
    admin.label = "Administrator key";
    admin.challengeResponse = true;
    admin.value = Hex("102132435465768798A9BACBDCEDFE0F1E2D3C4B5A697887");  // 24 bytes
    admin.maxTries = 5;
    admin.minLength = 24;
    admin.maxLength = 24;
  } else {
    admin.label = "Administrator PIN";
    admin.value = Text("12345678");
  }
  pins.push_back(admin);
  struct Puk {
    uint8_t reference;
    const char* label;
    const char* value;
  };
  std::vector<Puk> puks{{5, "User PUK", "11223344"}};
  if (signaturePin) {
    puks.push_back({6, "Signature PUK", "55667788"});
    puks.push_back({7, "Administrator PUK", "99887766"});
  }
  for (const auto& p : puks) {
    ProfilePin puk;
    puk.reference = p.reference;
    puk.label = p.label;
    // Each PUK's authId is its own reference.
    puk.authId = {p.reference};
    puk.value = Text(p.value);
    puk.unblockingPin = true;
    puk.maxTries = 10;
    puk.minLength = 8;
    pins.push_back(puk);
  }
  return pins;
}

// PlanFor chooses the plan and Realize builds the card from it; an id without a case yields a
// nameless plan.
CardProfile MakeZorvoProfile(ProfileId id) { return Realize(PlanFor(id)); }

// Neither AddPkcs15Df nor AddFile is called: the card has only its configuration and PINs, so it
// has no DF 50 15 and no files.
CardProfile MakeNoPkcs15Profile() {
  CardProfile p;
  p.id = ProfileId::NoPkcs15;
  p.name = "no-pkcs15";
  p.description = "applet 4.5 card with PINs but no PKCS#15 application (no DF 50 15)";
  p.valid = true;
  p.config.version = {4, 5, 0};
  p.config.serial = {0x5A, 0x4F, 0x52, 0x56, 4, 5, 0, 0x00, 0x20, 0x4E};
  p.config.capabilities = Capabilities{};
  p.config.changeCounter = 0x0003;
  p.pins = StandardPins(p.config.version, false, false);
  return p;
}

}  // namespace zorvo::sim::detail
