/*
 * Builds the minidriver files the host asks for from the PKCS#15 structure and the card. The
 * container map is rebuilt from facts collected per private key plus the map already stored on the
 * card, and the builder's results are written back into the keys and certificates. The cardcf
 * image comes from the card's copy, moved on by the distance between the counter stored with it
 * and the applet's current counter. The "priv_data" parameters, directory listings, certificate
 * and data-object files, and msroots are also produced here; msroots is assembled as a PKCS #7
 * SignedData from the trusted certificates and any certificates stored on the card.
 */
#include "mdfs/md_files.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "asn1/der_reader.h"
#include "asn1/der_writer.h"
#include "card/file_info.h"
#include "card/zorvo_card.h"
#include "pkcs15/card_file.h"
#include "pkcs15/objects.h"
#include "pkcs15/pkcs15.h"
#include "platform/host_domain.h"
#include "runtime/config.h"
#include "runtime/log.h"

namespace zorvo {
namespace {

// In this cache mode ReadCardCacheFile never reads the card's copy: both freshness words simply
// take the applet's change counter, when it can be read.
constexpr int32_t kCacheModeCounterOnly = 1;
// The "mscp:msroots" placeholder: a path that is never read.
constexpr uint8_t kMsrootsPlaceholder[2] = {0x44, 0x05};

// OIDs of the PKCS #7 wrapper: signedData and data.
const uint8_t kSignedDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const uint8_t kDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};

// Handed to the container-map builder as its source for the computer's DNS domain; the platform
// call's result is passed through unchanged.
bool ComputerDomain(std::string& out) { return platform::ComputerDnsDomain(out); }

// A path under two bytes also counts as a placeholder, so callers never select it;
// ReadDataObjectFile then answers FileNotFound without touching the card.
bool IsPlaceholderPath(const Bytes& path) {
  return path.size() < 2 || (path[0] == kMsrootsPlaceholder[0] && path[1] == kMsrootsPlaceholder[1]);
}

}  // namespace

// --- container map ---

bool GenerateContainerMapFile(PKCS15* p15, ZorvoCard* card, ContainerMapImage image) {
  Log("MiniDriverUtils::GenerateContainerMapFile");
  if (p15 == nullptr || card == nullptr || image.records == nullptr || image.size == nullptr) {
    return false;
  }
  // The serial goes into the map input; failing to read the applet returns before the image is
  // touched.
  AppletInfo applet;
  if (card->CurrentAppletInfo(applet) != ResponseStatus::Success) return false;

  std::vector<ContainerKey> keys;
  auto& privateKeys = p15->PrivateKeys();
  keys.reserve(privateKeys.size());
  // Facts are pushed in PrivateKeys() order, so index i in the write-back loop below refers to the
  // same key.
  for (const auto& keyObject : privateKeys) {
    PrivateKey& key = *keyObject;
    ContainerKey facts;
    facts.label = key.GetLabel();
    facts.keySpec = key.GetKeySpec();
    facts.keySize = key.GetKeySize();
    if (key.IsEc()) {
      facts.materialKind = KeyMaterial::kEcX;
      facts.material = static_cast<ECPrivateKey&>(key).PublicPoint().x;
    } else {
      auto& rsa = static_cast<RSAPrivateKey&>(key);
      // An empty modulus triggers LoadKeyInfo first; if it is still empty, the key goes to the
      // builder with empty material.
      if (rsa.Modulus().empty()) rsa.LoadKeyInfo();
      facts.materialKind = KeyMaterial::kRsaModulus;
      facts.material = rsa.Modulus();
    }
    if (CertObject* cert = p15->FindCertificateForKey(key)) {
      facts.hasCertificate = true;
      facts.certificateLabel = cert->GetLabel();
      // Decoding is deferred into a closure that captures the CertObject pointer, which must stay
      // valid while BuildContainerMap runs. A missing or invalid certificate yields facts with
      // parsed false and only the label.
      facts.loadCertificate = [cert] {
        CertificateFacts out;
        out.label = cert->GetLabel();
        if (Certificate* decoded = cert->GetCertificate(); decoded != nullptr && decoded->Valid()) {
          out.parsed = true;
          out.upn = decoded->Upn();
          out.enhancedKeyUsages = decoded->EnhancedKeyUsages();
        }
        return out;
      };
    }
    keys.push_back(std::move(facts));
  }

  ContainerMapInput input;
  input.serial.assign(applet.serial, applet.serial + sizeof applet.serial);
  input.computerDomain = ComputerDomain;
  // On a failed read, stored is cleared and storedRead stays false, so the builder never sees
  // partial bytes as a previous map.
  if (card->SelectAndReadFile(input.stored, kWholeFile, ByteView(kContainerMapPath),
                              kSelectByPath) == ResponseStatus::Success) {
    input.storedRead = true;
  } else {
    input.stored.clear();
  }
  BuildContainerMap(keys, input, image);

  // Relies on keys matching privateKeys in size and order; the builder fills containerIndex and
  // certificateFileName. An empty file name leaves the certificate's current name in place.
  for (size_t i = 0; i < keys.size(); ++i) {
    PrivateKey& key = *privateKeys[i];
    key.SetContainerIndex(keys[i].containerIndex);
    if (CertObject* cert = p15->FindCertificateForKey(key)) {
      if (!keys[i].certificateFileName.empty()) cert->SetMiniDriverFileName(keys[i].certificateFileName);
    }
  }
  return true;
}

// Stops at the first key without public material; a structure with no keys gives true.
bool KeysHavePublicMaterial(const PKCS15& p15) {
  for (const auto& key : p15.PrivateKeys()) {
    const bool empty = key->IsEc() ? static_cast<const ECPrivateKey&>(*key).PublicPoint().x.empty()
                                   : static_cast<const RSAPrivateKey&>(*key).Modulus().empty();
    if (empty) return false;
  }
  return true;
}

// --- cardcf ---

bool ImageFromCardCopy(ByteView copy, uint16_t counter, CARD_CACHE_FILE_FORMAT& image) {
  // The first six bytes are version, PIN freshness, then the containers and files freshness words,
  // each low byte first.
  ByteReader reader(copy);
  uint8_t version = 0, pins = 0, c0 = 0, c1 = 0, f0 = 0, f1 = 0;
  if (!reader.ReadU8(version) || !reader.ReadU8(pins) || !reader.ReadU8(c0) ||
      !reader.ReadU8(c1) || !reader.ReadU8(f0) || !reader.ReadU8(f1)) {
    return false;
  }
  // For example, c0 = 0x34 and c1 = 0x12 give 0x1234.
  uint16_t containers = static_cast<uint16_t>(c0 | (c1 << 8));
  uint16_t files = static_cast<uint16_t>(f0 | (f1 << 8));
  uint16_t stored = 0;
  // The counter the copy was written under; the card only counts up (modulo 2^16),
  // so any difference is changes made since.
  if (reader.ReadU16(stored) && stored != counter) {
    // Wrapping distance: stored 0xFFFE and counter 0x0001 give moved = 3, so containers 10 becomes
    // 13. A six-byte copy has no stored word, and the words are then left as they are.
    const uint16_t moved = static_cast<uint16_t>(counter - stored);
    containers = static_cast<uint16_t>(containers + moved);
    files = static_cast<uint16_t>(files + moved);
  }
  image.bVersion = version;
  image.bPinsFreshness = pins;
  image.wContainersFreshness = containers;
  image.wFilesFreshness = files;
  return true;
}

// The state is taken by value but holds pointers; the image and the read flag are updated through
// them.
bool ReadCardCacheFile(ZorvoCard& card, CardcfState state) {
  bool found = false;
  AppletInfo applet;
  const bool appletOk = card.CurrentAppletInfo(applet) == ResponseStatus::Success;
  // In counter-only mode the image is left alone when the applet cannot be read, and the function
  // returns false.
  if (state.cacheMode == kCacheModeCounterOnly) {
    if (appletOk) {
      state.image->wContainersFreshness = applet.changeCounter;
      state.image->wFilesFreshness = applet.changeCounter;
    }
  } else if (!(*state.cardCacheFileRead != 0 && appletOk &&
               applet.changeCounter == state.contextChangeCounter)) {
    FileInfo info;
    // The copy is always read from the card: the caches would hide the host's writes.
    if (card.SelectFile(ByteView(kCardcfPath), kSelectByPath, &info) != ResponseStatus::Success ||
        info.size <= 5) {
      Log("CacheFileHelper::ReadCardCacheFile: cardcf file was not found from the card.");
    } else {
      Bytes copy;
      if (card.ReadFile(copy, 0, /*noCache=*/true) != ResponseStatus::Success) {
        Log("CacheFileHelper::ReadCardCacheFil: failed to read cardcf file from card");
      } else {
        found = true;
        // The work is done on a copy; ImageFromCardCopy only writes on success, so a short read
        // leaves the image unchanged.
        CARD_CACHE_FILE_FORMAT image = *state.image;
        // Without the counter there is no distance to apply: the copy as stored.
        const ByteView usable = appletOk ? ByteView(copy) : ByteView(copy).first(std::min<size_t>(copy.size(), 6));
        ImageFromCardCopy(usable, applet.changeCounter, image);
        *state.image = image;
      }
    }
  }
  *state.cardCacheFileRead = 1;
  return found;
}

// Only a word still at 1 grows. For example, wContainersFreshness 1 with 3 keys becomes 4; any
// other value, or zero keys, is left. The cast wraps at 16 bits.
void SeedFreshness(const PKCS15& p15, CARD_CACHE_FILE_FORMAT& image) {
  const size_t keys = p15.PrivateKeys().size();
  const size_t certificates = p15.Certificates().size();
  if (keys > 0 && image.wContainersFreshness == 1) {
    image.wContainersFreshness = static_cast<WORD>(image.wContainersFreshness + keys);
  }
  if (certificates > 0 && image.wFilesFreshness == 1) {
    image.wFilesFreshness = static_cast<WORD>(image.wFilesFreshness + certificates);
  }
}

// --- priv_data ---

bool ParseParameters(ByteView der, MdParameters& out) {
  Asn1::DerReader file(der);
  Asn1::DerReader root;
  // Empty input is rejected before parsing, and the root must be a SEQUENCE.
  if (der.empty() || !file.ReadNested(Asn1::kIdSequence, root)) return false;
  while (!root.Empty()) {
    Asn1::DerHeader header;
    ByteView content;
    if (root.ReadElement(header, content) != Asn1::DerError::kNone) return false;
    // Non-[0] elements are skipped. The first [0] ends the scan with true, even when its integers
    // are missing or longer than one byte, leaving out's values.
    if (header.tag != 0xA0) continue;
    Asn1::DerReader fields(content);
    ByteView value;
    if (fields.ReadTagged(Asn1::kIdInteger, value) && value.size() == 1) {
      // A one-byte zero maps to 16, while 0x20 gives 32. The second integer is only read after the
      // first was accepted.
      out.challengeLength = value[0] == 0 ? 16 : value[0];
      if (fields.ReadTagged(Asn1::kIdInteger, value) && value.size() == 1) {
        out.cardcfFormat = value[0];
      }
    }
    return true;
  }
  // Reached only when the root holds no [0] element.
  return false;
}

namespace {

// `unreadable` is set when the object exists but the card did not hand over its file.
bool LoadParametersFrom(PKCS15& p15, MdParameters& out, bool& unreadable) {
  // Out is reset and given the configured challenge length first, so callers still see defaults
  // when the object is missing or unparsable.
  unreadable = false;
  out = MdParameters{};
  out.challengeLength = GetConfig().pinChallengeLength;
  DataObject* object = p15.FindDataObject("zorvodrv", "priv_data");
  if (object == nullptr) return false;
  Bytes content;
  Bytes path;
  // A path that cannot be resolved is treated like a missing object: unreadable stays false.
  if (!object->GetPath(path, true)) return false;
  // Only a missing card or a failed file read marks the object unreadable.
  if (p15.Card() == nullptr || ReadCardFile(*p15.Card(), path, content) != ResponseStatus::Success) {
    unreadable = true;
    return false;
  }
  return ParseParameters(content, out);
}

}  // namespace

bool LoadParameters(PKCS15& p15, MdParameters& out) {
  bool unreadable = false;
  return LoadParametersFrom(p15, out, unreadable);
}

bool GetChallengeLength(PKCS15& p15, uint32_t& out, bool* settled) {
  MdParameters parameters;
  bool unreadable = false;
  const bool loaded = LoadParametersFrom(p15, parameters, unreadable);
  // Settled stays true when the object is absent or its file was read. Out is untouched whenever
  // false is returned.
  if (settled != nullptr) *settled = !unreadable;
  if (!loaded) return false;
  out = parameters.challengeLength;
  return true;
}

// --- fixed files ---

Bytes CardIdFromApplet(const AppletInfo& applet) {
  // Bytes 0-4 hold the text up to its first zero, zero-filled after; the serial starts at byte 5;
  // byte 15 is versionMajor. This relies on the serial fitting before byte 15.
  Bytes out(16, 0);
  for (size_t i = 0; i < 5 && applet.text[i] != 0; ++i) out[i] = static_cast<uint8_t>(applet.text[i]);
  std::memcpy(out.data() + 5, applet.serial, sizeof applet.serial);
  out[15] = applet.versionMajor;
  return out;
}

Bytes CardAppsContent() { return Bytes{'m', 's', 'c', 'p', 0, 0, 0, 0}; }

// --- certificate and data-object files ---

std::string ToLowerName(const std::string& name) {
  std::string out = name;
  // Each char goes through unsigned char, so bytes above 0x7F do not reach tolower as negative
  // values.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsCertificateFileName(const std::string& name) {
  // "kxc07" and "ksc12" pass; "KXC07" fails, since callers lower-case first, and so does "kxc7".
  return name.size() == 5 && name[0] == 'k' && (name[1] == 'x' || name[1] == 's') &&
         name[2] == 'c' && std::isdigit(static_cast<unsigned char>(name[3])) &&
         std::isdigit(static_cast<unsigned char>(name[4]));
}

std::string CertificateFileName(const CertObject& cert) {
  std::string name = cert.GetMiniDriverFileId();
  // A bracketed seven-character id such as "[kxc01]" is unwrapped to "kxc01" before lowering;
  // anything not matching the pattern gives "".
  if (name.size() == 7 && name.front() == '[' && name.back() == ']') name = name.substr(1, 5);
  name = ToLowerName(name);
  return IsCertificateFileName(name) ? name : std::string();
}

// Certificates without decoded DER or with an empty encoding are skipped, so a later certificate
// of the same name can still answer.
bool ReadCertificateFile(PKCS15& p15, const std::string& name, Bytes& out, CertObject** found) {
  const std::string wanted = ToLowerName(name);
  for (const auto& cert : p15.Certificates()) {
    if (CertificateFileName(*cert) != wanted) continue;
    Certificate* decoded = cert->GetCertificate();
    if (decoded == nullptr || decoded->Der() == nullptr) continue;
    out = decoded->Encoded();
    if (out.empty()) continue;
    if (found != nullptr) *found = cert.get();
    return true;
  }
  return false;
}

// Only application "mscp" is considered; both directory and file are compared lower-cased, so
// "MSCP" / "Foo" matches "mscp" / "foo".
DataObject* FindMdDataObject(PKCS15& p15, const std::string& directory, const std::string& file) {
  const std::string wantedDir = ToLowerName(directory), wantedFile = ToLowerName(file);
  for (const auto& object : p15.DataObjects()) {
    if (object->GetApplicationName() != "mscp") continue;
    std::string dir, name;
    if (!object->GetMinidriverFileName(dir, name)) continue;
    if (ToLowerName(dir) == wantedDir && ToLowerName(name) == wantedFile) return object.get();
  }
  return nullptr;
}

ResponseStatus ReadDataObjectFile(ZorvoCard& card, DataObject& object, Bytes& out) {
  Bytes path;
  // Neither a missing path nor a placeholder path reaches the card.
  if (!object.GetPath(path, true) || IsPlaceholderPath(path)) return ResponseStatus::FileNotFound;
  return ReadCardFile(card, path, out);
}

// A listing failure is returned as is; non-DF children are ignored, and dfName is taken up to its
// first zero or its full buffer.
ResponseStatus FindHostDirectory(ZorvoCard& card, const std::string& directory) {
  std::vector<FileInfo> children;
  const ResponseStatus listed = card.ListFiles(ByteView(kPkcs15Df), false, children);
  if (listed != ResponseStatus::Success) return listed;
  const std::string wanted = ToLowerName(directory);
  for (const FileInfo& child : children) {
    if (child.fileType != kFileTypeDf) continue;
    if (ToLowerName(std::string(child.dfName, strnlen(child.dfName, sizeof child.dfName))) == wanted) {
      return ResponseStatus::Success;
    }
  }
  return ResponseStatus::FileNotFound;
}

// The order is fixed: the root lists cardapps, cardid and cardcf before data objects; mscp lists
// cmapfile first.
std::vector<std::string> DirectoryListing(PKCS15& p15, const std::string& directory,
                                          bool msrootsCompatibility) {
  std::vector<std::string> names;
  auto add = [&names](const std::string& name) {
    // An empty name would end the host's multi-string early; brackets or separators
    // make a name no request can reach.
    if (name.empty() || name.size() > 8) return;
    // Duplicates are dropped by exact match, so the first occurrence keeps its position.
    if (name.find_first_of("[]\\/:*?\"<>|") != std::string::npos) return;
    if (std::find(names.begin(), names.end(), name) != names.end()) return;
    names.push_back(name);
  };
  const std::string dir = ToLowerName(directory);
  auto addDataObjects = [&](bool skipCardId) {
    for (const auto& object : p15.DataObjects()) {
      if (object->GetApplicationName() != "mscp") continue;
      std::string objectDir, file;
      if (!object->GetMinidriverFileName(objectDir, file) || ToLowerName(objectDir) != dir) continue;
      // The case-insensitive skip keeps a variant such as "CardId" out, which the exact duplicate
      // check in add would let through.
      if (skipCardId && ToLowerName(file) == "cardid") continue;
      add(file);
    }
  };
  if (dir.empty()) {
    add("cardapps");
    add("cardid");
    add("cardcf");
    addDataObjects(true);
  } else if (dir == "mscp") {
    add("cmapfile");
    // Certificates without a valid name give "", which add drops.
    for (const auto& cert : p15.Certificates()) add(CertificateFileName(*cert));
    addDataObjects(false);
    // Msroots is listed only with compatibility off and at least one trusted certificate.
    if (!msrootsCompatibility && !p15.TrustedCertificates().empty()) add("msroots");
  } else {
    addDataObjects(false);
  }
  return names;
}

// --- msroots ---

bool ExtractCertificatesFromPkcs7(ByteView der, std::vector<Bytes>& out) {
  // Results go into found and are moved to out only at the end, so any failure leaves out empty.
  out.clear();
  Asn1::DerReader reader(der);
  std::vector<Bytes> found;
  // Loops over concatenated ContentInfo structures; empty input returns true with no certificates.
  // The OID's value is not checked.
  while (!reader.Empty()) {
    Asn1::DerReader contentInfo, explicitContent, signedData;
    ByteView oid;
    if (!reader.ReadNested(Asn1::kIdSequence, contentInfo) ||
        !contentInfo.ReadTagged(Asn1::kIdObjectIdentifier, oid) ||
        !contentInfo.ReadNested(0xA0, explicitContent) ||
        !explicitContent.ReadNested(Asn1::kIdSequence, signedData)) {
      return false;
    }
    // version INTEGER, digestAlgorithms, encapContentInfo, then [0] certificates.
    ByteView version;
    if (!signedData.ReadTagged(Asn1::kIdInteger, version)) return false;
    bool certificatesSeen = false;
    while (!signedData.Empty()) {
      Asn1::DerHeader header;
      ByteView content;
      if (signedData.ReadElement(header, content) != Asn1::DerError::kNone) return false;
      // Only the first [0] of each SignedData is taken; digest algorithms, encapContentInfo,
      // signer infos and any later [0] are skipped.
      if (header.tag != 0xA0 || certificatesSeen) continue;
      certificatesSeen = true;
      Asn1::DerReader certificates(content);
      while (!certificates.Empty()) {
        Asn1::DerHeader certHeader;
        ByteView certContent;
        // Positions before and after each element copy the whole encoding, header included, so
        // each entry is a complete DER certificate.
        const size_t start = certificates.Position();
        if (certificates.ReadElement(certHeader, certContent) != Asn1::DerError::kNone ||
            certHeader.tag != Asn1::kIdSequence) {
          return false;
        }
        found.emplace_back(content.begin() + static_cast<std::ptrdiff_t>(start),
                           content.begin() + static_cast<std::ptrdiff_t>(certificates.Position()));
      }
    }
  }
  out = std::move(found);
  return true;
}

bool BuildMsroots(PKCS15& p15, ByteView stored, Bytes& out) {
  std::vector<Bytes> extra;
  // Content that is not a certificate list is treated as holding no extra certificates, not as an
  // error.
  if (!ExtractCertificatesFromPkcs7(stored, extra)) {
    Log("BuildMsroots: stored content is not a certificate list; ignored");
    extra.clear();
  }
  out.clear();
  // With no trusted certificates the result is empty and true, even when stored held certificates.
  if (p15.TrustedCertificates().empty()) return true;
  Asn1::DerWriter writer;
  // Writes ContentInfo { signedData OID, [0] SignedData { version 1, empty digest SET,
  // encapContentInfo { data OID }, [0] certificates, empty signerInfos SET } }. Each Begin is
  // closed by a matching End.
  writer.Begin(Asn1::kIdSequence);
  writer.Add(Asn1::kIdObjectIdentifier, ByteView(kSignedDataOid));
  writer.Begin(0xA0);
  writer.Begin(Asn1::kIdSequence);
  writer.AddUnsigned(Asn1::kIdInteger, 1);
  writer.Begin(Asn1::kIdSet);
  writer.End();
  writer.Begin(Asn1::kIdSequence);
  writer.Add(Asn1::kIdObjectIdentifier, ByteView(kDataOid));
  writer.End();
  writer.Begin(0xA0);
  for (const auto& trusted : p15.TrustedCertificates()) {
    Certificate* cert = trusted->GetCertificate();
    if (cert == nullptr || cert->Der() == nullptr) continue;
    const Bytes der = cert->Encoded();
    if (!der.empty()) writer.AddEncoded(der);
  }
  // Stored certificates follow the trusted ones; duplicates between the two sets are not removed.
  for (const Bytes& der : extra) {
    if (!der.empty()) writer.AddEncoded(der);
  }
  writer.End();
  writer.Begin(Asn1::kIdSet);
  writer.End();
  writer.End();
  writer.End();
  writer.End();
  return writer.Finish(out);
}

ResponseStatus ReadMsroots(PKCS15& p15, ZorvoCard& card, Bytes& out) {
  DataObject* object = p15.FindDataObject("mscp", "mscp:msroots");
  Bytes stored;
  if (object != nullptr) {
    Bytes path;
    // An absent object or an unreadable file leaves stored empty, so only the trusted certificates
    // are built.
    if (object->GetPath(path, true) && !IsPlaceholderPath(path)) {
      if (ReadCardFile(card, path, stored) != ResponseStatus::Success) stored.clear();
    }
  }
  // DataInvalid arises only from the writer failing.
  if (!BuildMsroots(p15, stored, out)) return ResponseStatus::DataInvalid;
  // An object present with nothing to build still answers Success with empty content.
  if (object == nullptr && out.empty()) return ResponseStatus::FileNotFound;
  return ResponseStatus::Success;
}

}  // namespace zorvo
