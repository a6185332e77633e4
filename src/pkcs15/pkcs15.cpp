/*
 * Reads a card's PKCS#15 structure into typed object lists and writes changed directory files
 * back. ParsePKCS15 drives the reading. TokenInfo and the ODF come first, and the ODF's entries
 * fill paths_, one path per directory. Each directory file is then split into DER records and each
 * record is wrapped in a typed object. Records that no object takes are held in kept_, so that a
 * rewrite puts them back. objectLoadState_ bits mark the parts already loaded, so a call with a
 * mask reads only what is missing. RewriteDirectory writes a directory back only if it was read
 * without damage.
 */
#include "pkcs15/pkcs15.h"

#include <algorithm>

#include "card/zorvo_card.h"
#include "pkcs15/card_file.h"
#include "pkcs15/record_walk.h"
#include "runtime/log.h"
#include "runtime/strings.h"

namespace zorvo {

namespace {

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

using Records = std::vector<std::unique_ptr<Asn1::Element>>;

// The ODF tag number of each destination; [4] has two slots.
Directory OdfDestination(uint8_t tagNumber, int certificateRecords) {
  // The caller passes the number of [4] entries seen so far: 0 gives kCertificates and any other
  // count gives kCertificates2. Tag numbers above 8 give kCount, which SetPath ignores.
  switch (tagNumber) {
    case 0: return Directory::kPrivateKeys;
    case 1: return Directory::kPublicKeys;
    case 2: return Directory::kTrustedPublicKeys;
    case 3: return Directory::kSecretKeys;
    case 4: return certificateRecords == 0 ? Directory::kCertificates : Directory::kCertificates2;
    case 5: return Directory::kTrustedCertificates;
    case 6: return Directory::kUsefulCertificates;
    case 7: return Directory::kDataObjects;
    case 8: return Directory::kAuthObjects;
    default: return Directory::kCount;
  }
}

// A big-endian number without its leading zero bytes.
ByteView Significant(ByteView value) {
  // Example: 00 00 12 34 gives 12 34. A value made only of zero bytes gives an empty view.
  size_t zeros = 0;
  while (zeros < value.size() && value[zeros] == 0) ++zeros;
  return value.subspan(zeros);
}

bool SameMagnitude(ByteView a, ByteView b) {
  const ByteView x = Significant(a);
  const ByteView y = Significant(b);
  // An empty magnitude never matches, so 00 00 equals nothing, not even itself. Example: 00 AB and
  // AB match because both reduce to AB.
  return !x.empty() && x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
}

// The modulus a PUBLICKEYBLOB image carries, most significant byte first; empty when the
// image is not one or claims more modulus bytes than it holds.
Bytes BlobModulus(const Bytes& blob) {
  constexpr size_t kHeader = RSAPublicKey::kBlobHeaderSize;
  if (blob.size() < kHeader || blob.size() > RSAPublicKey::kBlobBufferSize) return {};
  // The blob is copied into a zeroed buffer of the full blob size, so the length field is read
  // from that buffer.
  Bytes image(RSAPublicKey::kBlobBufferSize, 0);
  std::copy(blob.begin(), blob.end(), image.begin());
  uint32_t bitLength = 0;
  // The bit length is little-endian in bytes 12 to 15. Example: 00 08 00 00 is 2048 bits, so 256
  // modulus bytes must follow the header. Bits beyond a whole byte are dropped, so 2047 gives 255
  // bytes.
  for (size_t i = 0; i < 4; ++i) bitLength |= static_cast<uint32_t>(image[12 + i]) << (8 * i);
  const size_t bytes = bitLength / 8;
  if (bytes == 0 || bytes > blob.size() - kHeader) return {};
  Bytes modulus(image.begin() + kHeader, image.begin() + static_cast<std::ptrdiff_t>(kHeader + bytes));
  // The blob holds the modulus least significant byte first. It is reversed to match
  // RSAPrivateKey::Modulus, which keeps the card's order.
  ReverseBuffer(modulus.data(), modulus.size());
  return modulus;
}

// Splits a file into its records, one after the other; 00 or FF where a record would
// start is the padding after the last one. A record that does not parse ends the list
// and is reported through `damaged` with its offset.
Records SplitRecords(const Asn1::TlvParser& parser, const Bytes& content, bool& damaged,
                     size_t& damageOffset) {
  Records records;
  // damageOffset is written only when damaged is set.
  damaged = false;
  size_t position = 0;
  while (position < content.size()) {
    const uint8_t first = content[position];
    // Padding is checked only where a record would start. Example: 30 03 xx xx xx 30 02 xx xx 00
    // 00 gives two records and stops at the first 00.
    if (first == 0x00 || first == 0xFF) break;
    std::unique_ptr<Asn1::Element> element =
        parser.ParseNode(content.data(), position, 0, content.size() - position);
    if (!element) {
      damaged = true;
      damageOffset = position;
      break;
    }
    // The next record starts right after the encoded size of the one just parsed. The parser is
    // never given more than the bytes left.
    position += element->GetEncodedSize();
    records.push_back(std::move(element));
  }
  return records;
}

}  // namespace

// delayLoad is handed to the key, certificate, data and secret-key objects that the parse creates.
PKCS15::PKCS15(bool delayLoad) : delayLoad_(delayLoad) {}

PKCS15::~PKCS15() = default;

// paths_ and card_ stay as they are. With the kOdf bit cleared, the next ParsePKCS15 reads the ODF
// again, which clears and refills the paths.
void PKCS15::Reset() {
  Log("PKCS15::Reset()");
  objectLoadState_ = 0;
  certificates_.clear();
  privateKeys_.clear();
  authObjects_.clear();
  dataObjects_.clear();
  secretKeys_.clear();
  trustedCertificates_.clear();
  for (Records& records : kept_) records.clear();
  damaged_.fill(false);
  read_.fill(false);
  tokenInfo_.reset();
  odf_.reset();
}

// Null slots are skipped; these are the AODF records that became no object. Kept records hold no
// card.
void PKCS15::SetCard(ZorvoCard* card) {
  card_ = card;
  auto attach = [card](auto& list) {
    for (auto& object : list) {
      if (object) object->SetCard(card);
    }
  };
  attach(certificates_);
  attach(privateKeys_);
  attach(authObjects_);
  attach(dataObjects_);
  attach(secretKeys_);
  attach(trustedCertificates_);
  if (tokenInfo_) tokenInfo_->SetCard(card);
}

void PKCS15::SetPath(Directory directory, ByteView path) {
  // kCount is the destination for tags out of range, so it stores nothing.
  if (directory == Directory::kCount) return;
  paths_[Index(directory)].assign(path.begin(), path.end());
}

bool PKCS15::SelectPKCS15Directory() {
  if (card_ == nullptr) {
    Log("PKCS15::SelectPKCS15Directory - smart card not attached");
    return false;
  }
  // The status is kept in dfStatus_ so that ReadDfFile can return the failed SELECT's answer.
  dfStatus_ = card_->SelectFile(ByteView(kPkcs15Df, 2), kSelectByPath, nullptr);
  return dfStatus_ == ResponseStatus::Success;
}

// Callers check card_ before calling. Outside ParsePKCS15 (kCallers) the file is selected and read
// by its identifier with no cache and no DF selection.
ResponseStatus PKCS15::ReadDfFile(const uint8_t (&fid)[2], bool needDf, Bytes& out) {
  out.clear();
  const ByteView id(fid, 2);
  if (dfState_ != DfState::kCallers) {
    // Inside a parse, the card's caches are tried first. Only a miss leads to selecting 5015, and
    // that happens once: kPending turns into kSelected or kFailed, and later misses reuse that
    // outcome.
    if (card_->ReadFromCaches(id, out)) return ResponseStatus::Success;
    if (dfState_ == DfState::kPending) {
      const bool selected = SelectPKCS15Directory();
      dfState_ = selected ? DfState::kSelected : DfState::kFailed;
      if (!selected) Log("PKCS15::ParsePKCS15 - failed to select 5015");
    }
    // When the DF could not be selected, a caller that needs it gets the SELECT status back.
    // Otherwise the file is read from whatever DF is current.
    if (dfState_ == DfState::kFailed && needDf) return dfStatus_;
  }
  return card_->SelectAndReadFile(out, kWholeFile, id, kSelectByFid);
}

bool PKCS15::ParsePKCS15(uint32_t mask) {
  Log("+ PKCS15::ParsePKCS15. objectLoadState = %x", static_cast<unsigned>(objectLoadState_));
  if (card_ == nullptr) {
    Log("PKCS15::ParsePKCS15 - smart card not attached");
    return false;
  }
  const Asn1::TlvParser parser;
  // ODF and TokenInfo select the DF on their first read from the card (ReadDfFile).
  struct DfScope {
    PKCS15& p15;
    // The destructor puts kCallers back on every return, the early ones included, so reads outside
    // a parse never use the caches.
    explicit DfScope(PKCS15& owner) : p15(owner) {
      p15.dfState_ = DfState::kPending;
      p15.dfStatus_ = ResponseStatus::Success;
    }
    ~DfScope() { p15.dfState_ = DfState::kCallers; }
  } dfScope(*this);

  // TokenInfo is never interpreted: a card without a readable one is still usable, so
  // its failure is logged and retried next time instead of failing the structure.
  if ((mask & p15load::kTokenInfo) != 0 && (objectLoadState_ & p15load::kTokenInfo) == 0) {
    if (ParseTokenInfo(parser)) {
      objectLoadState_ |= p15load::kTokenInfo;
    } else {
      Log("PKCS15::ParsePKCS15 - no TokenInfo, going on without it");
    }
  }

  bool result = true;
  // The ODF is read whenever it is not loaded yet, whatever the mask. Every later step depends on
  // the paths it sets.
  if ((objectLoadState_ & p15load::kOdf) == 0) {
    result = ParseObjDirFile(parser);
    if (!result) {
      Log("- PKCS15::ParsePKCS15");
      return false;
    }
    objectLoadState_ |= p15load::kOdf;
  }

  auto wanted = [&](uint32_t bit) {
    return (mask & bit) != 0 && (objectLoadState_ & bit) == 0;
  };
  // result always holds the outcome of the last step tried. A part's bit is set only on success,
  // so the next call starts again at the part that failed.
  auto step = [&](uint32_t bit, bool ok) {
    result = ok;
    if (ok) objectLoadState_ |= bit;
    return ok;
  };
  do {
    if (wanted(p15load::kAodf) && !step(p15load::kAodf, ParseAuthObjDirFile(parser))) break;
    if (wanted(p15load::kSkdf)) {
      // A secret-key path under two bytes means the ODF named no such directory. The part then
      // counts as loaded without any read.
      const bool none = Path(Directory::kSecretKeys).size() < 2;
      if (!step(p15load::kSkdf, none || ParseSecretKeyDirFile(parser))) break;
    }
    if (wanted(p15load::kCertificates) &&
        !step(p15load::kCertificates, ParseCertDirFile(parser) && ParseTrustedCertDirFile(parser))) {
      break;
    }
    if (wanted(p15load::kPrkdf) && !step(p15load::kPrkdf, ParsePrivateKeyDirFile(parser))) break;
    if (wanted(p15load::kDodf) && !step(p15load::kDodf, ParseDataObjDirFile(parser))) break;
  } while (false);
  Log("- PKCS15::ParsePKCS15");
  return result;
}

bool PKCS15::ParseTokenInfo(const Asn1::TlvParser& parser) {
  Log("PKCS15::ParseTokenInfo IN");
  if (card_ == nullptr) {
    Log("PKCS15::ParseTokenInfo - smart card not attached");
    return false;
  }
  // tokenInfo_ is reset first, so a failed read leaves no TokenInfo behind.
  tokenInfo_.reset();
  Bytes content;
  if (ReadDfFile(kTokenInfoFid, true, content) != ResponseStatus::Success) return false;
  // An empty file holds no element; the parser is never asked to read nothing.
  std::unique_ptr<Asn1::Element> element;
  if (!content.empty()) element = parser.Parse(content, true);
  if (!element) return false;
  // The whole TokenInfo is held as a generic object without a card; SetCard attaches one later.
  tokenInfo_ = std::make_unique<PKCS15Object>(std::move(element), false, nullptr);
  Log("PKCS15::ParseTokenInfo OUT");
  return true;
}

bool PKCS15::ParseObjDirFile(const Asn1::TlvParser& parser) {
  Log("PKCS15::ParseObjDirFile IN");
  if (card_ == nullptr) {
    Log("PKCS15::ParseObjDirFile - smart card not attached");
    return false;
  }
  odf_.reset();
  Bytes content;
  // Read even when the DF could not be selected, from whatever DF is current.
  bool result = ReadDfFile(kOdfFid, false, content) == ResponseStatus::Success;
  // An empty EF(ODF) names no PKCS#15 application: that is a failure, not an empty one.
  if (result && content.empty()) result = false;
  if (result) {
    // A record that does not parse ends the list: the directories named before it are
    // still usable. An ODF without one readable record before the damage is not.
    bool damaged = false;
    size_t offset = 0;
    Records records = SplitRecords(parser, content, damaged, offset);
    if (damaged) {
      Log("PKCS15::ParseObjDirFile - unreadable record at offset %u", static_cast<unsigned>(offset));
    }
    // Example: content that starts with 00 gives no records and no damage. That counts as success,
    // and an ODF with no entries then clears every path.
    result = !(damaged && records.empty());
    // The records become children of one new element, so odf_ can be walked like a sequence.
    odf_ = std::make_unique<Asn1::Element>(0);
    for (auto& record : records) odf_->AppendChild(std::move(record));
  }
  if (result) {
    // The paths are those of this ODF alone: none survives from an earlier one.
    for (Bytes& path : paths_) path.clear();
    int certificateRecords = 0;
    for (const Asn1::Element* entry = odf_->firstChild(); entry != nullptr;
         entry = entry->nextSibling()) {
      const Asn1::Element* pathSequence = record::Child(entry, 0);
      const Asn1::Element* path = record::Child(pathSequence, 0);
      // Each entry must be a context-specific [n] whose first child is a SEQUENCE starting with an
      // OCTET STRING path. Entries before a rejected one have already stored their paths.
      if (entry->TagClass() != Asn1::kClassContextSpecific || !record::IsSequence(pathSequence) ||
          !record::IsOctetString(path)) {
        result = false;
        break;
      }
      if (entry->TagNumber() > 8) {
        Log("Unknown tag in EF(ODF): %d", static_cast<int>(entry->TagNumber()));
        result = false;
        break;
      }
      // A third [4] entry fails the whole ODF.
      if (entry->TagNumber() == 4 && certificateRecords == 2) {
        result = false;
        break;
      }
      SetPath(OdfDestination(entry->TagNumber(), certificateRecords), path->Content());
      if (entry->TagNumber() == 4) ++certificateRecords;
    }
  }
  Log("PKCS15::ParseObjDirFile OUT, result = %s", TrueFalse(result));
  return result;
}

bool PKCS15::ReadDirectory(Directory directory, const Asn1::TlvParser& parser, Records& records) {
  records.clear();
  const size_t index = Index(directory);
  // The per-directory state is reset before the read. A failed read leaves read_ false, and
  // RewriteDirectory then refuses this directory.
  kept_[index].clear();
  damaged_[index] = false;
  read_[index] = false;
  const Bytes& path = paths_[index];
  if (path.size() < 2 || card_ == nullptr) return false;
  Bytes content;
  if (ReadCardFile(*card_, path, content) != ResponseStatus::Success) return false;
  // Damage does not change the true result: the records before the damage are still returned.
  // damaged_ only blocks a later rewrite.
  read_[index] = true;
  size_t offset = 0;
  records = SplitRecords(parser, content, damaged_[index], offset);
  if (damaged_[index]) {
    Log("PKCS15 - unreadable record at offset %u of directory file %s", static_cast<unsigned>(offset),
        ToHexString(path).c_str());
  }
  return true;
}

bool PKCS15::ParseCertificateList(Directory directory, List<CertObject>& list, const char* name,
                                  const char* emptyLine, const Asn1::TlvParser& parser) {
  Log("PKCS15::%s IN", name);
  if (card_ == nullptr) {
    Log("PKCS15::%s - smart card not attached", name);
    return false;
  }
  list.clear();
  Records records;
  const bool result = ReadDirectory(directory, parser, records);
  if (result) {
    Log("PKCS15::%s - file read from card successfully.", name);
    if (records.empty()) Log("%s", emptyLine);
    for (size_t i = 0; i < records.size(); ++i) {
      Log("Parsing certificate object %d", static_cast<int>(i));
      auto object = std::make_unique<CertObject>(std::move(records[i]), delayLoad_, card_);
      // A certificate whose file cannot be selected is left out of the list. Its record goes to
      // kept_ so that a rewrite of this directory keeps it.
      if (object->CheckCertFileExists()) {
        list.push_back(std::move(object));
      } else {
        kept_[Index(directory)].push_back(object->TakeRecord());
      }
    }
  }
  Log("PKCS15::%s OUT, result = %s", name, TrueFalse(result));
  return result;
}

bool PKCS15::ParseCertDirFile(const Asn1::TlvParser& parser) {
  return ParseCertificateList(Directory::kCertificates, certificates_, "ParseCertDirFile",
                              "No CertObjects found in CertDirFile.", parser);
}

bool PKCS15::ParseTrustedCertDirFile(const Asn1::TlvParser& parser) {
  return ParseCertificateList(Directory::kTrustedCertificates, trustedCertificates_,
                              "ParseTrustedCertDirFile", "No CertObjects found in TrustedCertsDirFile.",
                              parser);
}

bool PKCS15::ParsePrivateKeyDirFile(const Asn1::TlvParser& parser) {
  Log("PKCS15::ParsePrivateKeyDirFile IN");
  if (card_ == nullptr) {
    Log("PKCS15::ParsePrivateKeyDirFile - smart card not attached");
    return false;
  }
  // If the read fails, records stays empty and the loop below does nothing.
  privateKeys_.clear();
  Records records;
  const bool result = ReadDirectory(Directory::kPrivateKeys, parser, records);
  if (!result) Log("PKCS15::ParsePrivateKeyDirFile - CardReadFile failed");
  Records& kept = kept_[Index(Directory::kPrivateKeys)];
  int count = 0;
  for (std::unique_ptr<Asn1::Element>& rec : records) {
    std::unique_ptr<PrivateKey> key;
    // Made without a card: the key information is read below after the one SELECT.
    if (record::IsContext(rec.get(), 0)) {
      key = std::make_unique<ECPrivateKey>(std::move(rec), delayLoad_, nullptr);
    } else if (rec->tag() == Asn1::kIdSequence) {
      key = std::make_unique<RSAPrivateKey>(std::move(rec), delayLoad_, nullptr);
    } else {
      Log("ParsePrivateKeyDirFile - uncrecognized key type, skipping key");
      kept.push_back(std::move(rec));
      continue;
    }
    key->SetCard(card_);
    Bytes path;
    FileInfo info;
    const bool hasPath = key->GetPath(path, true) && !path.empty();
    // One SELECT per key both finds the key file and supplies the FileInfo. The key is listed once
    // the SELECT succeeds, whatever LoadKeyInfoSelected returns.
    if (hasPath && SelectCardFile(*card_, path, &info) == ResponseStatus::Success) {
      key->LoadKeyInfoSelected(info);
      privateKeys_.push_back(std::move(key));
      ++count;
      continue;
    }
    Log("ParsePrivateKeyDirFile - found a key in PKDF but could not find the key EF");
    if (!hasPath) {
      Log("File ID not found!");
    } else if (LogEnabled()) {
      LogHexDump("File ID: ", path.data(), path.size());
    }
    // A key without a path, or whose file cannot be selected, is dropped from the list. Its record
    // is kept for rewrites.
    kept.push_back(key->TakeRecord());
  }
  Log("PKCS15::ParsePrivateKeyDirFile OUT, keys parsed: %d, result = %s", count, TrueFalse(result));
  return result;
}

bool PKCS15::ParseAuthObjDirFile(const Asn1::TlvParser& parser) {
  Log("PKCS15::ParseAuthObjDirFile IN");
  if (card_ == nullptr) {
    Log("PKCS15::ParseAuthObjDirFile - smart card not attached");
    return false;
  }
  authObjects_.clear();
  Records records;
  const bool result = ReadDirectory(Directory::kAuthObjects, parser, records);
  for (std::unique_ptr<Asn1::Element>& rec : records) {
    const uint8_t tag = rec->tag();
    // Bit 0x80 marks a context-specific tag, so [1] becomes an AuthKey and a SEQUENCE becomes a
    // PinObject. These objects get no card here, and delayLoad is false.
    if ((tag & 0x80) != 0 && rec->TagNumber() == 1) {
      authObjects_.push_back(std::make_unique<AuthKey>(std::move(rec), false, nullptr));
    } else if (tag == Asn1::kIdSequence) {
      authObjects_.push_back(std::make_unique<PinObject>(std::move(rec), false, nullptr));
    } else {
      // One entry per record keeps each PIN at its AODF position.
      authObjects_.push_back(nullptr);
      kept_[Index(Directory::kAuthObjects)].push_back(std::move(rec));
    }
  }
  Log("PKCS15::ParseAuthObjDirFile OUT, result = %s", TrueFalse(result));
  return result;
}

bool PKCS15::ParseDataObjDirFile(const Asn1::TlvParser& parser) {
  Log("PKCS15::ParseDataObjDirFile IN");
  if (card_ == nullptr) {
    Log("PKCS15::ParseDataObjDirFile - smart card not attached");
    return false;
  }
  dataObjects_.clear();
  Records records;
  const bool result = ReadDirectory(Directory::kDataObjects, parser, records);
  for (std::unique_ptr<Asn1::Element>& rec : records) {
    // Every record becomes an object whatever its shape, so this directory never keeps a record
    // aside.
    dataObjects_.push_back(std::make_unique<DataObject>(std::move(rec), delayLoad_, card_));
  }
  Log("PKCS15::ParseDataObjDirFile OUT, result = %s", TrueFalse(result));
  return result;
}

bool PKCS15::ParseSecretKeyDirFile(const Asn1::TlvParser& parser) {
  Log("PKCS15::ParseSecretKeyDirFile IN");
  if (card_ == nullptr) {
    Log("PKCS15::ParseSecretKeyDirFile - smart card not attached");
    return false;
  }
  secretKeys_.clear();
  Records records;
  const bool result = ReadDirectory(Directory::kSecretKeys, parser, records);
  for (std::unique_ptr<Asn1::Element>& rec : records) {
    // As with data objects, every record becomes a SecretKey and none is kept.
    secretKeys_.push_back(std::make_unique<SecretKey>(std::move(rec), delayLoad_, card_));
  }
  Log("PKCS15::ParseSecretKeyDirFile OUT, result = %s", TrueFalse(result));
  return result;
}

// Returns the offset just past the furthest record, among the listed objects and the kept records.
// Example: records at 0 (40 bytes) and at 40 (25 bytes) give 65. Records with a negative offset
// are skipped.
size_t PKCS15::DirectoryEnd(Directory directory) const {
  if (directory == Directory::kCount) return 0;
  size_t end = 0;
  auto extend = [&end](const Asn1::Element* rec) {
    if (rec != nullptr && rec->offset() >= 0) {
      end = std::max(end, static_cast<size_t>(rec->offset()) + rec->GetEncodedSize());
    }
  };
  auto walk = [&extend](const auto& list) {
    for (const auto& object : list) {
      if (object) extend(object->Record());
    }
  };
  switch (directory) {
    case Directory::kPrivateKeys: walk(privateKeys_); break;
    case Directory::kCertificates: walk(certificates_); break;
    case Directory::kTrustedCertificates: walk(trustedCertificates_); break;
    case Directory::kDataObjects: walk(dataObjects_); break;
    case Directory::kAuthObjects: walk(authObjects_); break;
    case Directory::kSecretKeys: walk(secretKeys_); break;
    default: break;
  }
  for (const auto& rec : kept_[Index(directory)]) extend(rec.get());
  return end;
}

// Writes the listed objects' records first, in list order, then the kept ones. The records are
// packed from the start of the file.
template <typename T>
bool PKCS15::RewriteDirectory(Directory directory, List<T>& list, bool growAllowed,
                              const char* name, bool logLines, ResponseStatus& status) {
  if (logLines) Log("PKCS15::%s IN", name);
  auto finish = [&](bool result) {
    if (logLines) Log("PKCS15::%s OUT, result = %s", name, TrueFalse(result));
    return result;
  };
  // This early return sets TransmitFailed and writes no OUT log line.
  if (card_ == nullptr) {
    Log("PKCS15::%s - smart card not attached", name);
    status = ResponseStatus::TransmitFailed;
    return false;
  }
  const size_t index = Index(directory);
  const Bytes path = paths_[index];
  if (path.size() < 2) {
    status = ResponseStatus::InvalidParameter;
    return finish(false);
  }
  // A directory never read, or read with damage, would lose records the card holds, so it is
  // refused.
  if (!read_[index]) {
    Log("PKCS15::%s - the directory file was not read; not rewritten", name);
    status = ResponseStatus::InvalidParameter;
    return finish(false);
  }
  if (damaged_[index]) {
    Log("PKCS15::%s - the directory file holds records that could not be read; not rewritten", name);
    status = ResponseStatus::DataInvalid;
    return finish(false);
  }
  FileInfo info;
  status = SelectCardFile(*card_, path, &info);
  if (status != ResponseStatus::Success) return finish(false);

  std::vector<Asn1::Element*> records;
  for (auto& object : list) {
    if (object && object->Record() != nullptr) records.push_back(object->Record());
  }
  for (auto& rec : kept_[index]) records.push_back(rec.get());
  size_t total = 0;
  for (const Asn1::Element* rec : records) total += rec->GetEncodedSize();

  // The records must fit the file; certificate directories grow on applets from 3.5.
  if (total > info.size && !(growAllowed && card_->IsVersionAtLeast35())) {
    Log("PKCS15::%s - the records (%u bytes) do not fit the file (%u bytes)", name,
        static_cast<unsigned>(total), static_cast<unsigned>(info.size));
    status = ResponseStatus::WrongLength;
    return finish(false);
  }
  // The buffer is zero-filled and at least as large as the file. The bytes after the last record
  // are therefore 00, which SplitRecords reads as padding. Example: a 200-byte file with 150 bytes
  // of records gets 50 zero bytes after them.
  Bytes buffer(std::max<size_t>(info.size, total), 0);
  std::vector<size_t> offsets;
  size_t position = 0;
  for (const Asn1::Element* rec : records) {
    // Each record's start is noted before it is encoded; the offsets are applied only after the
    // card accepted the update.
    offsets.push_back(position);
    if (!rec->EncodeTo(buffer.data(), position, buffer.size())) {
      status = ResponseStatus::DataInvalid;
      return finish(false);
    }
  }
  // The whole buffer is written from offset 0 of the file just selected.
  status = card_->UpdateFile(0, buffer);
  if (status != ResponseStatus::Success) return finish(false);
  // The records stand where they were just written: later appends go after them.
  for (size_t i = 0; i < records.size(); ++i) records[i]->SetOffset(static_cast<int32_t>(offsets[i]));
  return finish(true);
}

bool PKCS15::UpdatePrivateKeyDirFile(ResponseStatus& status) {
  // Key and data directories must fit the file's present size, and they log their IN and OUT
  // lines.
  return RewriteDirectory(Directory::kPrivateKeys, privateKeys_, false, "UpdatePrivateKeyDirFile",
                          true, status);
}

bool PKCS15::UpdateDataObjDirFile(ResponseStatus& status) {
  return RewriteDirectory(Directory::kDataObjects, dataObjects_, false, "UpdateDataObjDirFile",
                          true, status);
}

bool PKCS15::UpdateCertDirFile(ResponseStatus& status) {
  // Certificate directories may grow and write no IN or OUT lines.
  return RewriteDirectory(Directory::kCertificates, certificates_, true, "UpdateCertDirFile",
                          false, status);
}

bool PKCS15::UpdateTrustedCertDirFile(ResponseStatus& status) {
  // Both certificate directories log under the one name.
  return RewriteDirectory(Directory::kTrustedCertificates, trustedCertificates_, true,
                          "UpdateCertDirFile", false, status);
}

CertObject* PKCS15::FindCertificateForKey(const PrivateKey& key) const {
  // -1 means the key has no iD. Only certificates_ is searched, not the trusted list, and the
  // first equal iD wins.
  const BigInteger id = key.GetId();
  if (id == BigInteger(-1)) return nullptr;
  for (const auto& certificate : certificates_) {
    if (!certificate) continue;
    const BigInteger certificateId = certificate->GetId();
    if (certificateId != BigInteger(-1) && certificateId == id) return certificate.get();
  }
  return nullptr;
}

PrivateKey* PKCS15::FindKeyForPublicKey(const PublicKey& publicKey) {
  if (publicKey.KeyType() == PublicKey::kRsa) {
    // An RSA public key is matched by modulus. A blob that yields no modulus matches no key.
    const Bytes modulus = BlobModulus(publicKey.Blob());
    if (modulus.empty()) return nullptr;
    for (auto& key : privateKeys_) {
      auto* rsa = dynamic_cast<RSAPrivateKey*>(key.get());
      if (rsa == nullptr) continue;
      // A key whose modulus is not read yet is loaded from the card here. If that load fails, the
      // modulus stays empty and cannot match.
      if (rsa->Modulus().empty()) rsa->LoadKeyInfo();
      // Equal lengths only: an empty or shorter key modulus matches nothing.
      if (SameMagnitude(rsa->Modulus(), modulus)) return rsa;
    }
    return nullptr;
  }
  // Any key type other than kRsa is read as an EC point and compared with the EC keys' public
  // points, which are loaded on demand.
  EcPoint point;
  if (!ParseEcPoint(publicKey.Blob(), point)) return nullptr;
  for (auto& key : privateKeys_) {
    auto* ec = dynamic_cast<ECPrivateKey*>(key.get());
    if (ec == nullptr) continue;
    if (!ec->KeyInfoLoaded()) ec->LoadKeyInfo();
    if (!ec->PublicPoint().Empty() && ec->PublicPoint() == point) return ec;
  }
  return nullptr;
}

DataObject* PKCS15::FindDataObject(std::string_view applicationName, std::string_view label) const {
  for (const auto& object : dataObjects_) {
    if (!object) continue;
    // Both the application name and the label must match exactly. The first object that matches is
    // returned.
    if (object->GetApplicationName() == applicationName && object->GetLabel() == label) {
      return object.get();
    }
  }
  return nullptr;
}

}  // namespace zorvo
