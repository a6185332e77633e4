// PKCS#15 directory loading from hostile card files. The input is a list of files
// (slot byte, 2-byte big-endian length, content): the ODF (a fixed one naming every
// directory when absent), TokenInfo, the directory files, certificate and data object
// files, and the answers to the key information reads. The card serves them; the whole
// structure is loaded, walked, rewritten and loaded again. Nothing may crash, read out of
// bounds, throw, or lose a record in a rewrite.
#include <cstring>
#include <deque>
#include <map>

#include "card/zorvo_card.h"
#include "pkcs15/pkcs15.h"
#include "runtime/bytes.h"

namespace {

using zorvo::Bytes;
using zorvo::ByteView;

// Traps rather than throwing or logging, so the fuzzer records any broken expectation as a crash
// at the failing call.
void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The slot byte read from the input is taken modulo kSlotCount, so every value lands on a slot;
// for example, 13 becomes 1, kTokenInfo.
enum Slot : uint8_t {
  kOdf, kTokenInfo, kPrkdf, kCdf, kTrustedCdf, kAodf, kDodf, kSkdf,
  kCertFile1, kCertFile2, kDataFile, kKeyAnswer, kSlotCount
};
// Identifiers in Slot order. kKeyAnswer has no entry, because the input loop sends that slot to
// keyAnswers before any lookup here.
constexpr uint16_t kSlotFid[] = {0x5031, 0x5032, 0x4400, 0x4300, 0x4301, 0x4600,
                                 0x4500, 0x4700, 0x4331, 0x4332, 0xDF00};

const Bytes kFixedOdf = {0xA0, 0x06, 0x30, 0x04, 0x04, 0x02, 0x44, 0x00,   // PrKDF
                         0xA3, 0x06, 0x30, 0x04, 0x04, 0x02, 0x47, 0x00,   // SKDF
                         0xA4, 0x06, 0x30, 0x04, 0x04, 0x02, 0x43, 0x00,   // CDF
                         0xA5, 0x06, 0x30, 0x04, 0x04, 0x02, 0x43, 0x01,   // trusted CDF
                         0xA7, 0x06, 0x30, 0x04, 0x04, 0x02, 0x45, 0x00,   // DODF
                         0xA8, 0x06, 0x30, 0x04, 0x04, 0x02, 0x46, 0x00};  // AODF

// Files by identifier (the last two bytes of any path), key files 4B xx (odd: RSA 2048,
// even: EC 256), GET DATA answers from the input, UPDATE BINARY into the files.
class FileCard : public zorvo::ZorvoCard {
 public:
  FileCard() : ZorvoCard(1, 2, nullptr, nullptr, nullptr) {}

  // Content keyed by two-byte identifier. Select looks files up here and Update grows entries in
  // place, so whatever the library writes back is what a later load on the same card reads.
  std::map<uint16_t, Bytes> files;
  // Consumed front first, one per GET DATA whose P2 is not 0xA0. Once the queue is empty the card
  // answers 6A88.
  std::deque<Bytes> keyAnswers;

 protected:
  // Builds the whole answer, data then status word, and copies it out. An answer larger than the
  // caller's buffer traps instead of being cut, and the return is always 0, so errors reach the
  // library only through the status word.
  uint32_t Exchange(const uint8_t* command, uint32_t length, uint8_t* response,
                    uint32_t& responseLength) override {
    Bytes answer = Answer(ByteView(command, length));
    Check(answer.size() <= responseLength);
    std::memcpy(response, answer.data(), answer.size());
    responseLength = static_cast<uint32_t>(answer.size());
    return 0;
  }

 private:
  // Appends the status word big-endian after any data: Sw(0x6A82) gives 6A 82, and Sw(0x9000,
  // {0x01}) gives 01 90 00.
  static Bytes Sw(uint16_t sw, Bytes data = {}) {
    data.push_back(static_cast<uint8_t>(sw >> 8));
    data.push_back(static_cast<uint8_t>(sw));
    return data;
  }

  // Fewer than four header bytes gives 6700. P3 is optional and stays 0 when absent, and only
  // SELECT and UPDATE take P3 bytes of data.
  Bytes Answer(ByteView c) {
    zorvo::ByteReader reader(c);
    uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0, p3 = 0;
    if (!reader.ReadU8(cla) || !reader.ReadU8(ins) || !reader.ReadU8(p1) || !reader.ReadU8(p2)) {
      return Sw(0x6700);
    }
    reader.ReadU8(p3);
    ByteView data;
    if (ins == 0xA4 || ins == 0xD6) reader.ReadBytes(p3, data);
    switch (ins) {
      case 0xA4: return Select(data);
      // The offset is 15 bits, P1 with its top bit masked and then P2: P1 0x81 with P2 0x10 reads
      // from 0x110. A P3 of 0 asks for 256 bytes.
      case 0xB0: return Read(static_cast<size_t>(((p1 & 0x7F) << 8) | p2), p3 == 0 ? 256 : p3);
      case 0xD6: return Update(static_cast<size_t>(((p1 & 0x7F) << 8) | p2), data);
      case 0xCA: return GetData(p2);
      default: return Sw(0x6D00);
    }
  }

  // Only the last two bytes of the path count, so 3F00 5015 4400 and 4400 select the same file.
  // current_ is set even when the file is missing, so a later read then answers 6986.
  Bytes Select(ByteView path) {
    if (path.size() < 2) return Sw(0x6A82);
    const uint16_t fid = static_cast<uint16_t>((path[path.size() - 2] << 8) | path.back());
    current_ = fid;
    uint8_t type = 0x01;
    size_t size = 0;
    // 5015 always exists, with size 0. Identifiers 4Bxx other than 4B00 always exist without
    // content, so reading them gives 6986; 4B00 falls through to the file map.
    if (fid == 0x5015) {
      type = 0x38;
    } else if ((fid >> 8) == 0x4B && (fid & 0xFF) != 0) {
      type = (fid & 1) != 0 ? 0x11 : 0x22;
      size = type == 0x11 ? 2048 : 256;
    } else {
      auto file = files.find(fid);
      if (file == files.end()) return Sw(0x6A82);
      size = file->second.size();
    }
    // The size goes out as two big-endian bytes, so a 300-byte file reports 01 2C.
    return Sw(0x9000, {0x6F, 0x0F, 0x80, 0x02, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size),
                       0x82, 0x01, type, 0x83, 0x02, static_cast<uint8_t>(fid >> 8),
                       static_cast<uint8_t>(fid), 0x86, 0x03, 0x00, 0x00});
  }

  // Reads from the last selected file. An offset at or past the end gives 6B00; otherwise up to
  // `length` bytes come back, fewer near the end: 10 bytes at offset 8 of a 12-byte file returns
  // 4.
  Bytes Read(size_t offset, size_t length) {
    auto file = files.find(current_);
    if (file == files.end()) return Sw(0x6986);
    const Bytes& content = file->second;
    if (offset >= content.size()) return Sw(0x6B00);
    const size_t take = std::min(length, content.size() - offset);
    return Sw(0x9000, Bytes(content.begin() + static_cast<std::ptrdiff_t>(offset),
                            content.begin() + static_cast<std::ptrdiff_t>(offset + take)));
  }

  // Zero-fills any gap. Writing 3 bytes at offset 10 of a 4-byte file grows it to 13, with bytes 4
  // to 9 zero. Identifiers not in the map answer 6986 and are never created.
  Bytes Update(size_t offset, ByteView data) {
    auto file = files.find(current_);
    if (file == files.end()) return Sw(0x6986);
    Bytes& content = file->second;
    if (content.size() < offset + data.size()) content.resize(offset + data.size(), 0);
    std::copy(data.begin(), data.end(), content.begin() + static_cast<std::ptrdiff_t>(offset));
    return Sw(0x9000);
  }

  // The queued answer is handed out whatever key P2 names, so answers match requests by order
  // alone.
  Bytes GetData(uint8_t p2) {
    if (p2 == 0xA0) {  // applet 4.5.0
      return Sw(0x9000, {'Z', 'o', 'r', 'v', 'o', 4, 5, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 1});
    }
    if (keyAnswers.empty()) return Sw(0x6A88);
    Bytes answer = keyAnswers.front();
    keyAnswers.pop_front();
    return Sw(0x9000, answer);
  }

  uint16_t current_ = 0;
};

// Labels in load order, so comparing two lists checks the count, the names and the order of the
// private keys.
std::vector<std::string> KeyLabels(zorvo::PKCS15& p15) {
  std::vector<std::string> labels;
  for (auto& key : p15.PrivateKeys()) labels.push_back(key->GetLabel());
  return labels;
}

// Each accessor is called only for what parsing it triggers; results are dropped, and only crashes
// and sanitizer reports count. A certificate that fails to decode or has no public key is left out
// of key matching.
void Walk(zorvo::PKCS15& p15) {
  for (auto& key : p15.PrivateKeys()) {
    key->GetKeySpec();
    key->GetId();
    key->GetCommonObjectAttributes();
    p15.FindCertificateForKey(*key);
  }
  for (auto* list : {&p15.Certificates(), &p15.TrustedCertificates()}) {
    for (auto& certificate : *list) {
      certificate->GetMiniDriverFileId();
      zorvo::Certificate* decoded = certificate->GetCertificate();
      if (decoded != nullptr && decoded->GetPublicKey() != nullptr) {
        p15.FindKeyForPublicKey(*decoded->GetPublicKey());
        decoded->GetKeySpec();
        Bytes issuer, serial;
        decoded->GetIssuerAndSerial(issuer, serial);
      }
    }
  }
  for (auto& object : p15.AuthObjects()) {
    // This list may hold null entries, which are skipped.
    if (!object) continue;
    object->GetAuthId();
    object->GetPinAttributes();
  }
  for (auto& object : p15.DataObjects()) {
    std::string directory, file;
    object->GetMinidriverFileName(directory, file);
    object->GetData();
  }
  p15.FindDataObject("zorvodrv", "priv_data");
}

}  // namespace

// Record parsing stops at the first record whose header or content runs past the input, so a cut
// tail is ignored. A later record for the same slot replaces the earlier file, while key answers
// accumulate in order.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FileCard card;
  zorvo::ByteReader input(data, size);
  bool haveOdf = false;
  uint8_t slot = 0;
  uint16_t length = 0;
  ByteView content;
  while (input.ReadU8(slot) && input.ReadU16(length) && input.ReadBytes(length, content)) {
    slot %= kSlotCount;
    if (slot == kKeyAnswer) {
      card.keyAnswers.emplace_back(content.begin(), content.end());
    } else {
      card.files[kSlotFid[slot]].assign(content.begin(), content.end());
      haveOdf |= slot == kOdf;
    }
  }
  // Tested after all records, so an ODF anywhere in the input, even an empty one, keeps the fixed
  // one out.
  if (!haveOdf) card.files[0x5031] = kFixedOdf;

  zorvo::PKCS15 p15;
  p15.SetCard(&card);
  p15.ParsePKCS15(zorvo::p15load::kAll);
  Walk(p15);

  // A rewrite keeps every record it read: a fresh load finds the same keys.
  const std::vector<std::string> before = KeyLabels(p15);
  zorvo::ResponseStatus status = zorvo::ResponseStatus::Success;
  // Checked only when the rewrite succeeds. A second object on the same card loads just the
  // private key directory as written back into the files map, and must find the same labels in the
  // same order.
  if (p15.UpdatePrivateKeyDirFile(status)) {
    zorvo::PKCS15 again;
    again.SetCard(&card);
    Check(again.ParsePKCS15(zorvo::p15load::kPrkdf));
    Check(KeyLabels(again) == before);
  }
  // The contents of these rewrites are not checked; the full reload after Reset parses whatever
  // they left in the files.
  p15.UpdateCertDirFile(status);
  p15.UpdateTrustedCertDirFile(status);
  p15.UpdateDataObjDirFile(status);
  p15.Reset();
  p15.ParsePKCS15(zorvo::p15load::kAll);
  Walk(p15);
  // Detaches the card before either object goes out of scope.
  p15.SetCard(nullptr);
  return 0;
}
