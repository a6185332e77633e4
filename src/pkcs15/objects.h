#pragma once
// The PKCS#15 objects. Each object owns the DER record it was read from (or built from a
// template) and reads and changes its attributes in that tree in place, so that the
// directory file can be written back by encoding the records again. Besides, keys keep
// what the card reports about their key file, certificate objects the certificate, and
// data objects the content of their file.
//
// Records come from the card: every reader checks the shape it walks and falls back to
// its default (empty text, 0, -1, null, false) when the shape is missing.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "asn1/big_integer.h"
#include "asn1/element.h"
#include "card/response_status.h"
#include "pkcs15/certificate.h"
#include "pkcs15/ec_point.h"
#include "runtime/bytes.h"

namespace zorvo {

class ZorvoCard;
struct FileInfo;

struct CommonObjectAttributes {
  std::string label;
  bool isPrivate = false;
  bool isModifiable = false;
  int userConsent = 0;
  const Asn1::Element* authIdElement = nullptr;  // inside the record; null when absent
};

struct PinAttributes {
  Bytes pinFlags;  // BIT STRING content (unused-bits byte first); empty when absent
  uint32_t pinType = 1;
  uint32_t minLength = 4;
  uint32_t storedLength = 8;
  uint32_t maxLength = 8;
  uint8_t pinReference = 0;

  bool IsPinFlagSet(int bit) const;
};

class PKCS15Object {
 public:
  PKCS15Object(std::unique_ptr<Asn1::Element> record, bool delayLoad, ZorvoCard* card);
  virtual ~PKCS15Object();
  PKCS15Object(const PKCS15Object&) = delete;
  PKCS15Object& operator=(const PKCS15Object&) = delete;

  virtual std::string GetLabel() const;
  virtual bool SetLabel(std::string_view label);
  // Sets the authId of a private object to one byte.
  virtual bool SetAuthId(uint8_t authId);

  CommonObjectAttributes GetCommonObjectAttributes() const;

  // The iD of the class attributes (keys, certificates) as a number: -1 when the record
  // has no iD or an empty one. 00 45 and 45 are the same value.
  BigInteger GetId() const;
  // Writes a non-negative value as its shortest big-endian bytes (0 as 00).
  bool SetId(const BigInteger& id);

  // The object's file path: `full` the whole path, else its last two bytes (the file
  // identifier). False when the record has no path or a file identifier is asked of a
  // path under two bytes.
  bool GetPath(Bytes& out, bool full) const;
  bool SetPath(ByteView path);

  Asn1::Element* Record() { return record_.get(); }
  const Asn1::Element* Record() const { return record_.get(); }
  // Hands the record back; the object is left without one (every reader then gives its
  // default).
  std::unique_ptr<Asn1::Element> TakeRecord() { return std::move(record_); }
  ZorvoCard* Card() const { return card_; }
  virtual void SetCard(ZorvoCard* card) { card_ = card; }
  bool DelayLoad() const { return delayLoad_; }

 protected:
  // The path OCTET STRING of the object's type attributes; null when there is none.
  // Keys and data objects scan for the first fitting [1]; certificates use position 2.
  virtual Asn1::Element* PathElement() const;

  std::unique_ptr<Asn1::Element> record_;
  bool delayLoad_;
  ZorvoCard* card_;
};

class SecretKey : public PKCS15Object {
 public:
  using PKCS15Object::PKCS15Object;
};

class AuthObject : public PKCS15Object {
 public:
  using PKCS15Object::PKCS15Object;
  // The authId of the class attributes as a number; 0 when the shape is missing.
  uint32_t GetAuthId() const;
  PinAttributes GetPinAttributes() const;
};

class PinObject : public AuthObject {
 public:
  using AuthObject::AuthObject;
};

class AuthKey : public AuthObject {
 public:
  using AuthObject::AuthObject;
};

class PrivateKey : public PKCS15Object {
 public:
  PrivateKey(std::unique_ptr<Asn1::Element> record, bool delayLoad, ZorvoCard* card);

  virtual bool SetKeySize(uint32_t bits);
  // Reads the key's public data from the card; true on success.
  virtual bool LoadKeyInfo() = 0;
  virtual uint32_t GetKeySize() = 0;

  virtual bool IsEc() const = 0;
  // True once LoadKeyInfo succeeded.
  virtual bool KeyInfoLoaded() const = 0;
  // The minidriver key specification (AT_KEYEXCHANGE, AT_SIGNATURE, AT_ECDSA_*,
  // AT_ECDHE_*; 0 for an EC size other than 256, 384 or 521).
  uint32_t GetKeySpec();
  // The usage BIT STRING of the class attributes, or null.
  const Asn1::Element* GetUsage() const;
  bool HasUsageBit(int bit) const;
  // Replaces idValue of the first key identifier { idType, idValue }.
  bool SetKeyIdentifier(ByteView value);
  // Sets the usage bits a new key of `keySpec` gets.
  static void SetKeyUsage(Asn1::BitString& usage, uint32_t keySpec);

  int ContainerIndex() const { return containerIndex_; }
  void SetContainerIndex(int index) { containerIndex_ = index; }
  uint32_t RequestedKeySize() const { return requestedKeySize_; }

  // Reads the key information of the key file that was just selected (`info` is its
  // selection answer); the PrKDF parse uses it to spare a second SELECT.
  virtual bool LoadKeyInfoSelected(const FileInfo& info) = 0;

 protected:
  // The SEQUENCE inside the [1] type attributes.
  Asn1::Element* TypeAttributesSequence() const;
  // Selects the key file and reads its key information; `logName` names the class in
  // the log lines.
  bool SelectAndLoadKeyInfo(const char* logName);

  uint32_t requestedKeySize_ = 0;
  int containerIndex_ = -1;
};

class RSAPrivateKey : public PrivateKey {
 public:
  RSAPrivateKey(std::unique_ptr<Asn1::Element> record, bool delayLoad, ZorvoCard* card);

  bool SetKeySize(uint32_t bits) override;
  bool LoadKeyInfo() override;
  uint32_t GetKeySize() override;
  bool IsEc() const override { return false; }
  bool KeyInfoLoaded() const override { return loaded_; }
  bool LoadKeyInfoSelected(const FileInfo& info) override;

  uint32_t KeySizeField() const { return keySize_; }
  uint16_t KeyInfoWord0() const { return keyInfoWord0_; }
  uint16_t KeyInfoWord2() const { return keyInfoWord2_; }
  // Most significant byte first, as the card answered.
  const Bytes& Modulus() const { return modulus_; }
  // Least significant byte first.
  const Bytes& PublicExponent() const { return publicExponent_; }
  // The exponent as a number; false when it is empty or does not fit 32 bits.
  bool PublicExponentValue(uint32_t& out) const;

 private:
  uint32_t keySize_ = 0;
  uint16_t keyInfoWord0_ = 0;
  uint16_t keyInfoWord2_ = 0;
  Bytes modulus_;
  Bytes publicExponent_;
  bool loaded_ = false;
};

class ECPrivateKey : public PrivateKey {
 public:
  ECPrivateKey(std::unique_ptr<Asn1::Element> record, bool delayLoad, ZorvoCard* card);

  bool SetKeySize(uint32_t bits) override;
  bool LoadKeyInfo() override;
  uint32_t GetKeySize() override { return publicPoint_.bits; }
  bool IsEc() const override { return true; }
  bool KeyInfoLoaded() const override { return loaded_; }
  bool LoadKeyInfoSelected(const FileInfo& info) override;

  const EcPoint& PublicPoint() const { return publicPoint_; }
  void SetPublicPoint(EcPoint point) { publicPoint_ = std::move(point); }

 private:
  EcPoint publicPoint_;
  bool loaded_ = false;
};

class CertObject : public PKCS15Object {
 public:
  CertObject(std::unique_ptr<Asn1::Element> record, bool delayLoad, ZorvoCard* card);
  ~CertObject() override;

  // True when the certificate file can be selected.
  bool CheckCertFileExists();
  // Reads the certificate file. A DER certificate comes back as a tree; other content
  // is kept as a raw-bytes certificate and no tree comes back.
  std::unique_ptr<Asn1::Element> LoadCertData();
  // The certificate, loaded on first use; null when it cannot be had.
  Certificate* GetCertificate();
  // The certificate if it is loaded already (no card access).
  Certificate* LoadedCertificate() const { return certificate_.get(); }
  void SetCertificate(std::unique_ptr<Certificate> certificate);

  // The minidriver file name ("kxc00"), or the "[kxcNN]" text found in the label.
  std::string GetMiniDriverFileId() const;
  const std::string& MiniDriverFileName() const { return miniDriverFileName_; }
  void SetMiniDriverFileName(std::string name) { miniDriverFileName_ = std::move(name); }

 protected:
  Asn1::Element* PathElement() const override;

 private:
  bool BuildCertificate(const char* failureLine);

  std::unique_ptr<Certificate> certificate_;
  std::string miniDriverFileName_;
  bool decodeFailed_ = false;  // the file did not decode; not read again
};

class DataObject : public PKCS15Object {
 public:
  // A new object with an empty record: no label, no application name, an empty path.
  DataObject();
  DataObject(std::unique_ptr<Asn1::Element> record, bool delayLoad, ZorvoCard* card);

  std::string GetApplicationName() const;
  bool SetApplicationName(std::string_view name);

  // The content, read first when a card is attached and it is not loaded yet.
  const Bytes& GetData();
  bool LoadData();
  // Writes the content into the object's file, creating the file when the card does not
  // have it. `status` receives the card's answer of the failing (or last) step.
  bool SaveData(ResponseStatus& status);
  // For application "mscp" only: the label split at its first ':' into directory and
  // file name (no ':' gives an empty directory).
  bool GetMinidriverFileName(std::string& directory, std::string& file) const;

  const Bytes& Content() const { return content_; }
  void SetContent(Bytes content) {
    content_ = std::move(content);
    loaded_ = true;
  }
  bool Loaded() const { return loaded_; }
  uint32_t FileSize() const { return fileSize_; }
  void SetFileSize(uint32_t size) { fileSize_ = size; }
  const uint8_t* SecurityAttributes() const { return securityAttributes_; }
  void SetSecurityAttributes(const uint8_t (&attributes)[3]);
  uint8_t ProprietaryByte() const { return proprietaryByte_; }
  void SetProprietaryByte(uint8_t value) { proprietaryByte_ = value; }

 private:
  Bytes content_;
  uint32_t fileSize_ = 0;
  uint8_t securityAttributes_[3] = {0x01, 0x10, 0x00};
  bool loaded_ = false;
  uint8_t proprietaryByte_ = 0xE0;
};

}  // namespace zorvo
