#pragma once
// The in-memory picture of the card's PKCS#15 application (DF 50 15): EF(ODF),
// EF(TokenInfo) and the object lists of the directory files the ODF names. It is loaded
// piecemeal by mask and stays until Reset; the private key, data object and certificate
// directories can be written back after objects were added, changed or removed.
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "asn1/element.h"
#include "asn1/tlv_parser.h"
#include "card/response_status.h"
#include "pkcs15/objects.h"
#include "runtime/bytes.h"

namespace zorvo {

class ZorvoCard;

// objectLoadState bits; the same bits form the mask ParsePKCS15 takes.
namespace p15load {
inline constexpr uint32_t kTokenInfo = 0x01;
inline constexpr uint32_t kOdf = 0x02;
inline constexpr uint32_t kCertificates = 0x04;  // CDF and trusted-certificates CDF
inline constexpr uint32_t kAodf = 0x08;
inline constexpr uint32_t kPrkdf = 0x10;
inline constexpr uint32_t kDodf = 0x20;
inline constexpr uint32_t kSkdf = 0x40;
inline constexpr uint32_t kAll = 0x7F;
}  // namespace p15load

// The directory files an ODF can name, in the order of their ODF tags [0]..[8] (the
// second certificates record is kCertificates2).
enum class Directory : size_t {
  kPrivateKeys,
  kPublicKeys,
  kTrustedPublicKeys,
  kSecretKeys,
  kCertificates,
  kCertificates2,
  kTrustedCertificates,
  kUsefulCertificates,
  kDataObjects,
  kAuthObjects,
  kCount,
};

class PKCS15 {
 public:
  template <typename T>
  using List = std::vector<std::unique_ptr<T>>;

  explicit PKCS15(bool delayLoad = true);
  virtual ~PKCS15();
  PKCS15(const PKCS15&) = delete;
  PKCS15& operator=(const PKCS15&) = delete;

  // Drops every object, the TokenInfo and the ODF; objectLoadState becomes 0.
  void Reset();
  // Attaches `card` (null detaches) to the structure and every object.
  void SetCard(ZorvoCard* card);
  ZorvoCard* Card() const { return card_; }

  // Loads what `mask` asks and objectLoadState lacks; true on success. DF 50 15 is
  // selected only when EF(ODF) or EF(TokenInfo) has to come from the card: the caches
  // serve them without a selection, and every other file is read by its path.
  bool ParsePKCS15(uint32_t mask);
  bool SelectPKCS15Directory();
  // The selection of DF 50 15 in the last ParsePKCS15: Success when none was needed.
  ResponseStatus DirectorySelectStatus() const { return dfStatus_; }

  bool ParseTokenInfo(const Asn1::TlvParser& parser);
  bool ParseObjDirFile(const Asn1::TlvParser& parser);
  bool ParseCertDirFile(const Asn1::TlvParser& parser);
  bool ParseTrustedCertDirFile(const Asn1::TlvParser& parser);
  bool ParsePrivateKeyDirFile(const Asn1::TlvParser& parser);
  bool ParseAuthObjDirFile(const Asn1::TlvParser& parser);
  bool ParseDataObjDirFile(const Asn1::TlvParser& parser);
  bool ParseSecretKeyDirFile(const Asn1::TlvParser& parser);

  // Rewrite a directory file from its list: the records packed from offset 0, zeros up
  // to the end of the file. `status` receives the card's answer.
  bool UpdatePrivateKeyDirFile(ResponseStatus& status);
  bool UpdateDataObjDirFile(ResponseStatus& status);
  bool UpdateCertDirFile(ResponseStatus& status);
  bool UpdateTrustedCertDirFile(ResponseStatus& status);

  // The certificate whose iD equals the key's (by value), or null.
  CertObject* FindCertificateForKey(const PrivateKey& key) const;
  // The private key whose public part equals `publicKey`, or null.
  PrivateKey* FindKeyForPublicKey(const PublicKey& publicKey);
  // The first data object with exactly this application name and label, or null.
  DataObject* FindDataObject(std::string_view applicationName, std::string_view label) const;

  uint32_t ObjectLoadState() const { return objectLoadState_; }
  bool DelayLoad() const { return delayLoad_; }
  void SetDelayLoad(bool delayLoad) { delayLoad_ = delayLoad; }

  const Asn1::Element* Odf() const { return odf_.get(); }
  PKCS15Object* TokenInfo() const { return tokenInfo_.get(); }

  // Object lists. authObjects holds one entry per AODF record (null for a record of
  // another kind), so a record's position in the AODF is its position here.
  List<CertObject>& Certificates() { return certificates_; }
  List<CertObject>& TrustedCertificates() { return trustedCertificates_; }
  List<PrivateKey>& PrivateKeys() { return privateKeys_; }
  List<AuthObject>& AuthObjects() { return authObjects_; }
  List<DataObject>& DataObjects() { return dataObjects_; }
  List<SecretKey>& SecretKeys() { return secretKeys_; }
  const List<CertObject>& Certificates() const { return certificates_; }
  const List<CertObject>& TrustedCertificates() const { return trustedCertificates_; }
  const List<PrivateKey>& PrivateKeys() const { return privateKeys_; }
  const List<AuthObject>& AuthObjects() const { return authObjects_; }
  const List<DataObject>& DataObjects() const { return dataObjects_; }
  const List<SecretKey>& SecretKeys() const { return secretKeys_; }

  // The path the ODF gave a directory (empty when it named none).
  const Bytes& Path(Directory directory) const { return paths_[Index(directory)]; }
  void SetPath(Directory directory, ByteView path);

  // Where a record appended to `directory` starts: the end of the furthest record read
  // from or written to it (objects and records kept without an object alike).
  size_t DirectoryEnd(Directory directory) const;
  // True when the directory file held bytes that did not parse as records: rewriting it
  // from the lists would lose them, so its rewrite is refused.
  bool Damaged(Directory directory) const { return damaged_[Index(directory)]; }
  // True when the directory file was read into its list (a rewrite needs that: the list of
  // a directory never read would replace the card's records with nothing).
  bool DirectoryRead(Directory directory) const { return read_[Index(directory)]; }

  // Connections of the calls using this structure (nested entry-point calls add more);
  // a structure in use is not reset or destroyed under its callers.
  void BeginUse() { ++users_; }
  void EndUse() {
    if (users_ > 0) --users_;
  }
  bool InUse() const { return users_ > 0; }

 private:
  static constexpr size_t Index(Directory d) { return static_cast<size_t>(d); }
  static constexpr size_t kDirectoryCount = static_cast<size_t>(Directory::kCount);

  // Whole-file read of EF `fid` of DF 50 15 (ODF, TokenInfo). Within ParsePKCS15 the
  // caches are asked first and the DF is selected on the first miss; a failed selection
  // fails the read only when `needDf`. Outside it the current DF is the caller's.
  ResponseStatus ReadDfFile(const uint8_t (&fid)[2], bool needDf, Bytes& out);
  // Reads the directory file of `directory` and splits it into records. False only when
  // the file cannot be read; damaged content gives the records before the damage.
  bool ReadDirectory(Directory directory, const Asn1::TlvParser& parser,
                     std::vector<std::unique_ptr<Asn1::Element>>& records);
  bool ParseCertificateList(Directory directory, List<CertObject>& list, const char* name,
                            const char* emptyLine, const Asn1::TlvParser& parser);
  template <typename T>
  bool RewriteDirectory(Directory directory, List<T>& list, bool growAllowed, const char* name,
                        bool logLines, ResponseStatus& status);

  std::unique_ptr<Asn1::Element> odf_;
  std::unique_ptr<PKCS15Object> tokenInfo_;
  List<CertObject> certificates_;
  List<PrivateKey> privateKeys_;
  List<AuthObject> authObjects_;
  List<DataObject> dataObjects_;
  List<SecretKey> secretKeys_;
  List<CertObject> trustedCertificates_;
  std::array<Bytes, kDirectoryCount> paths_;
  // Records of a directory that no object stands for (unknown key types, objects whose
  // file is missing): written back unchanged after the objects.
  std::array<std::vector<std::unique_ptr<Asn1::Element>>, kDirectoryCount> kept_;
  std::array<bool, kDirectoryCount> damaged_{};
  std::array<bool, kDirectoryCount> read_{};
  uint32_t objectLoadState_ = 0;
  // DF 50 15 during ParsePKCS15: not needed yet, selected, or failed to select.
  enum class DfState : uint8_t { kCallers, kPending, kSelected, kFailed };
  DfState dfState_ = DfState::kCallers;
  ResponseStatus dfStatus_ = ResponseStatus::Success;
  ZorvoCard* card_ = nullptr;
  bool delayLoad_;
  unsigned users_ = 0;
};

}  // namespace zorvo
