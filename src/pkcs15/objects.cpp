/*
 * Wraps PKCS#15 directory records, held as ASN.1 trees, as objects that read and edit their
 * attributes in place by child position. Through an optional card they also load what the records
 * point at. AuthObject reads PIN attributes. PrivateKey picks key specs from usage bits and, after
 * selecting the key file, loads key data by GET DATA, with the RSA and EC subclasses parsing the
 * replies. CertObject reads and decodes certificate files, and DataObject reads, creates and
 * writes data files. Objects built with delayLoad false and a card load at construction; otherwise
 * several getters load on first use.
 */
#include "pkcs15/objects.h"

#include <algorithm>
#include <cstring>

#include "asn1/tlv_parser.h"
#include "card/apdu.h"
#include "card/zorvo_card.h"
#include "pkcs15/card_file.h"
#include "pkcs15/record_walk.h"
#include "runtime/log.h"
#include "runtime/strings.h"
#include "zorvodrv/cardmod.h"

namespace zorvo {

namespace {

using record::Child;

// Usage bits of PKCS#15 KeyUsageFlags.
enum UsageBit : int {
  kEncrypt = 0,
  kDecrypt = 1,
  kSign = 2,
  kSignRecover = 3,
  kWrap = 4,
  kUnwrap = 5,
  // These follow the PKCS#15 KeyUsageFlags positions; verify and verifyRecover (6 and 7) have no
  // name here. Derive and nonRepudiation at 8 and 9 fall in the second flags byte.
  kDerive = 8,
  kNonRepudiation = 9,
};

// Masks on the second content byte of the CommonObjectAttributes flags BIT STRING, after the
// unused-bits byte: private is bit 0 (0x80) and modifiable is bit 1 (0x40).
constexpr uint8_t kFlagPrivate = 0x80;
constexpr uint8_t kFlagModifiable = 0x40;

// Content bytes up to the first zero byte, as text.
std::string TextOf(const Asn1::Element* element) {
  // Content "Key" followed by two zero bytes gives "Key". A null element gives an empty string.
  if (element == nullptr) return {};
  const ByteView content = element->Content();
  const auto end = std::find(content.begin(), content.end(), uint8_t{0});
  return std::string(content.begin(), end);
}

// The view points into text, so text must stay alive while the view is used.
ByteView AsBytes(std::string_view text) {
  return ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Replaces the UTF8String at position 0 of `parent`, or inserts one there.
bool SetLeadingText(Asn1::Element* parent, std::string_view text) {
  // When position 0 holds no UTF8String, the new one is inserted in front, which moves every other
  // child up by one.
  Asn1::Element* first = Child(parent, 0);
  if (record::IsUtf8String(first)) {
    first->SetContent(AsBytes(text));
    return true;
  }
  auto label = std::make_unique<Asn1::Asn1String>(Asn1::kIdUtf8String, AsBytes(text));
  return parent->InsertChild(0, std::move(label));
}

bool LabelRecordShape(const Asn1::Element* record) { return record::IsRecordShape(record, 3); }

// GET DATA 00 CA 01 p2 of the selected key file; long answers come through GET RESPONSE.
ResponseStatus GetKeyData(ZorvoCard& card, uint8_t p2, Bytes& out) {
  // CLA is left at Apdu's default and no command data is sent. ChainedTransmit handles any answer
  // that arrives in parts.
  Apdu apdu;
  apdu.INS = 0xCA;
  apdu.P1 = 0x01;
  apdu.P2 = p2;
  apdu.expectResponse = true;
  return card.ChainedTransmit(apdu, {}, out);
}

// Only the three curve sizes map to a spec. Any other size, for example 192, gives 0, and
// PrivateKey::GetKeySpec can then return 0.
uint32_t EcdsaSpec(uint32_t bits) {
  switch (bits) {
    case 256: return AT_ECDSA_P256;
    case 384: return AT_ECDSA_P384;
    case 521: return AT_ECDSA_P521;
    default: return 0;
  }
}

uint32_t EcdheSpec(uint32_t bits) {
  switch (bits) {
    case 256: return AT_ECDHE_P256;
    case 384: return AT_ECDHE_P384;
    case 521: return AT_ECDHE_P521;
    default: return 0;
  }
}

// The INTEGER holding the key size: two bytes, most significant first.
bool WriteKeySize(Asn1::Element* sequence, uint32_t bits) {
  // The key size is the second child. 2048 is written as 08 00 and 521 as 02 09. Sizes above
  // 0xFFFF, or a second child that is not an INTEGER, are refused.
  Asn1::Element* size = Child(sequence, 1);
  if (!record::IsInteger(size) || bits > 0xFFFF) return false;
  const uint8_t value[2] = {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
  size->SetContent(ByteView(value, 2));
  return true;
}

// Builds an empty record: common attributes of an empty UTF8String label and a flags BIT STRING 06
// 40, where the first byte counts the unused bits and 0x40 marks modifiable. Next come class
// attributes holding an empty application-name UTF8String, then [1] containing a SEQUENCE whose
// path SEQUENCE holds an empty OCTET STRING.
std::unique_ptr<Asn1::Element> NewDataObjectRecord() {
  using Asn1::Element;
  auto object = std::make_unique<Element>(Asn1::kIdSequence);
  auto common = std::make_unique<Element>(Asn1::kIdSequence);
  common->AppendChild(std::make_unique<Asn1::Asn1String>(Asn1::kIdUtf8String));
  const uint8_t modifiable[2] = {0x06, kFlagModifiable};
  common->AppendChild(std::make_unique<Asn1::BitString>(ByteView(modifiable, 2)));
  object->AppendChild(std::move(common));
  auto classAttributes = std::make_unique<Element>(Asn1::kIdSequence);
  classAttributes->AppendChild(std::make_unique<Asn1::Asn1String>(Asn1::kIdUtf8String));
  object->AppendChild(std::move(classAttributes));
  auto path = std::make_unique<Element>(Asn1::kIdSequence);
  path->AppendChild(std::make_unique<Element>(Asn1::kIdOctetString));
  auto attributes = std::make_unique<Element>(Asn1::kIdSequence);
  attributes->AppendChild(std::move(path));
  auto typeAttributes = std::make_unique<Element>(static_cast<uint8_t>(0xA1));
  typeAttributes->AppendChild(std::move(attributes));
  object->AppendChild(std::move(typeAttributes));
  return object;
}

}  // namespace

// ------------------------------------------------------------------ PinAttributes

bool PinAttributes::IsPinFlagSet(int bit) const { return Asn1::BitString(pinFlags).IsBitSet(bit); }

// ------------------------------------------------------------------ PKCS15Object

PKCS15Object::PKCS15Object(std::unique_ptr<Asn1::Element> record, bool delayLoad, ZorvoCard* card)
    : record_(std::move(record)), delayLoad_(delayLoad), card_(card) {}

PKCS15Object::~PKCS15Object() = default;

// Walks the common attributes in order, and each optional field moves the index on only when it is
// present: label UTF8String, flags BIT STRING, authId OCTET STRING, then userConsent INTEGER. A
// record without a label therefore finds its flags at position 0.
CommonObjectAttributes PKCS15Object::GetCommonObjectAttributes() const {
  CommonObjectAttributes out;
  const Asn1::Element* rec = record_.get();
  // Accepts a constructed SEQUENCE or any constructed context-specific or private-class record;
  // anything else gives default attributes.
  if (rec == nullptr || !rec->IsConstructed() ||
      !(rec->tag() == Asn1::kIdSequence || rec->TagClass() == Asn1::kClassContextSpecific ||
        rec->TagClass() == Asn1::kClassPrivate)) {
    return out;
  }
  const Asn1::Element* common = Child(rec, 0);
  if (!record::IsSequence(common)) return out;
  size_t index = 0;
  const Asn1::Element* child = Child(common, index);
  if (record::IsUtf8String(child)) {
    out.label = TextOf(child);
    child = Child(common, ++index);
  }
  if (record::IsBitString(child)) {
    // Only a 2-byte flags string (unused-bits byte plus one flags byte) is decoded. Any other
    // length leaves private and modifiable false but still moves past the flags.
    if (child->length() == 2) {
      out.isPrivate = (child->Content()[1] & kFlagPrivate) != 0;
      out.isModifiable = (child->Content()[1] & kFlagModifiable) != 0;
    }
    child = Child(common, ++index);
  }
  // authId is taken only for private objects. On a public object an OCTET STRING at this place
  // stops the walk, because it is not an INTEGER, so userConsent is not read.
  if (out.isPrivate && record::IsOctetString(child)) {
    out.authIdElement = child;
    child = Child(common, ++index);
  }
  if (record::IsInteger(child)) out.userConsent = static_cast<int>(child->GetIntValue());
  return out;
}

std::string PKCS15Object::GetLabel() const { return GetCommonObjectAttributes().label; }

bool PKCS15Object::SetLabel(std::string_view label) {
  if (!LabelRecordShape(record_.get())) return false;
  Asn1::Element* common = Child(record_.get(), 0);
  if (!record::IsSequence(common)) return false;
  return SetLeadingText(common, label);
}

// Unlike the reader, this expects the flags at position 1, right after a label. It fails unless
// the private flag is set, then overwrites an OCTET STRING at position 2 with the one-byte id or
// inserts one there.
bool PKCS15Object::SetAuthId(uint8_t authId) {
  Asn1::Element* rec = record_.get();
  if (rec == nullptr ||
      !(rec->tag() == Asn1::kIdSequence || rec->TagClass() == Asn1::kClassContextSpecific)) {
    return false;
  }
  Asn1::Element* common = Child(rec, 0);
  const Asn1::Element* flags = Child(common, 1);
  if (!record::IsBitString(flags) || flags->length() != 2 ||
      (flags->Content()[1] & kFlagPrivate) == 0) {
    return false;
  }
  Asn1::Element* next = Child(common, 2);
  if (record::IsOctetString(next)) {
    next->SetContent(ByteView(&authId, 1));
    return true;
  }
  return common->InsertChild(2, std::make_unique<Asn1::Element>(Asn1::kIdOctetString,
                                                                 ByteView(&authId, 1)));
}

BigInteger PKCS15Object::GetId() const {
  // The iD is the first child of the class attributes. An empty or missing one gives -1, and
  // content 45 gives 0x45.
  const Asn1::Element* id = Child(Child(record_.get(), 1), 0);
  if (!record::IsOctetString(id) || id->length() == 0) return BigInteger(-1);
  return BigInteger::FromBigEndian(id->Content());
}

bool PKCS15Object::SetId(const BigInteger& id) {
  Asn1::Element* element = Child(Child(record_.get(), 1), 0);
  Bytes bytes;
  // The record is left untouched when the id cannot be written as big-endian bytes.
  if (!record::IsOctetString(element) || !id.ToBigEndian(bytes)) return false;
  element->SetContent(bytes);
  return true;
}

Asn1::Element* PKCS15Object::PathElement() const {
  return record::PathIn(record::ScanTypeAttributes(record_.get()));
}

// With full false only the last file identifier is returned: content 3F 00 50 15 44 01 gives 44
// 01, and content under 2 bytes fails. out is cleared first, so a missing path leaves it empty.
bool PKCS15Object::GetPath(Bytes& out, bool full) const {
  out.clear();
  const Asn1::Element* path = PathElement();
  if (path == nullptr) return false;
  const ByteView content = path->Content();
  if (full) {
    out.assign(content.begin(), content.end());
    return true;
  }
  if (content.size() < 2) return false;
  out.assign(content.end() - 2, content.end());
  return true;
}

bool PKCS15Object::SetPath(ByteView path) {
  Asn1::Element* element = PathElement();
  if (element == nullptr) return false;
  element->SetContent(path);
  return true;
}

// ------------------------------------------------------------------ AuthObject

uint32_t AuthObject::GetAuthId() const {
  // An auth object's class attributes start with its authId. The OCTET STRING is read as an
  // integer, so a multi-byte id is logged but still returned; any other shape gives 0.
  const Asn1::Element* rec = record_.get();
  if (!record::IsRecordShape(rec, 2) || rec->GetChildCount() < 3) return 0;
  const Asn1::Element* classAttributes = Child(rec, 1);
  const Asn1::Element* authId = Child(classAttributes, 0);
  if (!record::IsSequence(classAttributes) || !record::IsOctetString(authId)) return 0;
  if (authId->length() >= 2) Log("AuthObject::GetAuthId, authId length > 1");
  return authId->GetIntValue();
}

// The PIN attributes sit in a [1] type attribute holding a SEQUENCE of flags, pinType, minLength
// and storedLength, then an optional maxLength INTEGER and an optional [0] reference. Fewer than 4
// children return the defaults.
PinAttributes AuthObject::GetPinAttributes() const {
  PinAttributes out;
  const Asn1::Element* rec = record_.get();
  if (!record::IsSequence(rec) || rec->GetChildCount() < 3) return out;
  const Asn1::Element* typeAttributes = Child(rec, 2);
  if (!record::IsContextConstructed(typeAttributes, 1)) return out;
  const Asn1::Element* pin = Child(typeAttributes, 0);
  if (!record::IsSequence(pin) || pin->GetChildCount() < 4) return out;
  const Asn1::Element* flags = Child(pin, 0);
  if (record::IsBitString(flags)) {
    out.pinFlags.assign(flags->Content().begin(), flags->Content().end());
  } else {
    Log("BitString::GetPinAttributes - the PinFlags BitString was not found!");
  }
  out.pinType = Child(pin, 1)->GetUIntValue();
  out.minLength = Child(pin, 2)->GetUIntValue();
  out.storedLength = Child(pin, 3)->GetUIntValue();
  const Asn1::Element* maxLength = Child(pin, 4);
  if (record::IsInteger(maxLength)) out.maxLength = maxLength->GetUIntValue();
  const Asn1::Element* reference = Child(pin, 5);
  // The reference is taken only as a primitive [0] of exactly one byte; anything else keeps the
  // default.
  if (record::IsContext(reference, 0) && !reference->IsConstructed() && reference->length() == 1) {
    out.pinReference = reference->Content()[0];
  }
  return out;
}

// ------------------------------------------------------------------ PrivateKey

PrivateKey::PrivateKey(std::unique_ptr<Asn1::Element> record, bool delayLoad, ZorvoCard* card)
    : PKCS15Object(std::move(record), delayLoad, card) {}

// The first child of the type attributes found by ScanTypeAttributes, which holds the key size at
// position 1.
Asn1::Element* PrivateKey::TypeAttributesSequence() const {
  return Child(record::ScanTypeAttributes(record_.get()), 0);
}

bool PrivateKey::SetKeySize(uint32_t bits) { return WriteKeySize(TypeAttributesSequence(), bits); }

const Asn1::Element* PrivateKey::GetUsage() const {
  // Key usage is the second child of the class attributes, after the iD. Null is returned when it
  // is not a BIT STRING, and GetKeySpec then falls back to key exchange.
  const Asn1::Element* usage = Child(Child(record_.get(), 1), 1);
  return record::IsBitString(usage) ? usage : nullptr;
}

bool PrivateKey::HasUsageBit(int bit) const {
  const Asn1::Element* usage = GetUsage();
  return usage != nullptr && Asn1::BitString(*usage).IsBitSet(bit);
}

// RSA: sign plus nonRepudiation gives AT_SIGNATURE, and so does sign alone. Sign plus decrypt
// gives AT_KEYEXCHANGE, as do no usage and no sign bit. EC works the same with the curve-size
// specs, so P-384 with derive gives AT_ECDHE_P384, and an unsupported curve size gives 0.
uint32_t PrivateKey::GetKeySpec() {
  const bool ec = IsEc();
  const uint32_t bits = ec ? GetKeySize() : 0;
  const uint32_t fallback = ec ? EcdheSpec(bits) : AT_KEYEXCHANGE;
  const uint32_t signature = ec ? EcdsaSpec(bits) : AT_SIGNATURE;
  if (GetUsage() == nullptr) return fallback;
  const bool sign = HasUsageBit(kSign);
  if (sign && HasUsageBit(kNonRepudiation)) return signature;
  // For EC keys, derive outranks a sign bit that lacks nonRepudiation.
  if (ec && HasUsageBit(kDerive)) return EcdheSpec(bits);
  if (HasUsageBit(kEncrypt) || HasUsageBit(kDecrypt) || HasUsageBit(kWrap) ||
      HasUsageBit(kUnwrap) || HasUsageBit(kDerive) || !sign) {
    return fallback;
  }
  return signature;
}

// Follows fixed positions: third record child [0], its first SEQUENCE, a [0] inside that, and a
// SEQUENCE of exactly two children whose second, an OCTET STRING, is replaced with value.
bool PrivateKey::SetKeyIdentifier(ByteView value) {
  Asn1::Element* common = Child(record_.get(), 2);
  if (!record::IsContextConstructed(common, 0)) return false;
  Asn1::Element* attributes = Child(common, 0);
  Asn1::Element* identifiers = Child(attributes, 0);
  if (!record::IsSequence(attributes) || !record::IsContextConstructed(identifiers, 0)) return false;
  Asn1::Element* identifier = Child(identifiers, 0);
  if (!record::IsSequence(identifier) || identifier->GetChildCount() != 2) return false;
  Asn1::Element* idValue = Child(identifier, 1);
  if (!record::IsOctetString(idValue)) return false;
  idValue->SetContent(value);
  return true;
}

// The key file is selected by its full path so that GET DATA in the subclass's LoadKeyInfoSelected
// applies to it; the FileInfo from the SELECT is passed along. An empty path fails before any card
// command.
bool PrivateKey::SelectAndLoadKeyInfo(const char* logName) {
  Log("+ %s::LoadKeyInfo()", logName);
  if (card_ == nullptr) {
    Log("- %s::LoadKeyInfo() - ERROR: Smart card not attached", logName);
    return false;
  }
  Bytes path;
  if (!GetPath(path, true) || path.empty()) return false;
  FileInfo info;
  if (SelectCardFile(*card_, path, &info) != ResponseStatus::Success) return false;
  return LoadKeyInfoSelected(info);
}

// Bits are only set, never cleared. On an empty usage the spec reads back through GetKeySpec:
// AT_KEYEXCHANGE sets sign with decrypt and so reads as exchange, AT_SIGNATURE and ECDSA set sign
// with nonRepudiation, and ECDHE sets only derive. Other specs leave usage unchanged.
void PrivateKey::SetKeyUsage(Asn1::BitString& usage, uint32_t keySpec) {
  switch (keySpec) {
    case AT_KEYEXCHANGE:
      for (int bit : {kEncrypt, kDecrypt, kSign, kWrap, kUnwrap}) usage.SetBit(bit);
      break;
    case AT_SIGNATURE:
    case AT_ECDSA_P256:
    case AT_ECDSA_P384:
    case AT_ECDSA_P521:
      for (int bit : {kEncrypt, kDecrypt, kSign, kSignRecover, kNonRepudiation}) usage.SetBit(bit);
      break;
    case AT_ECDHE_P256:
    case AT_ECDHE_P384:
    case AT_ECDHE_P521:
      usage.SetBit(kDerive);
      break;
    default:
      break;
  }
}

// ------------------------------------------------------------------ RSAPrivateKey

RSAPrivateKey::RSAPrivateKey(std::unique_ptr<Asn1::Element> record, bool delayLoad, ZorvoCard* card)
    : PrivateKey(std::move(record), delayLoad, card) {
  // A failed load is only logged. The object is still built with keySize_ 0, so GetKeySize tries
  // to load again.
  if (!delayLoad && card != nullptr && !LoadKeyInfo()) {
    Log("RSAPrivateKey::RSAPrivateKey - failed to load key info, delay loading off");
  }
}

// requestedKeySize_ is updated only when the size was written into the record.
bool RSAPrivateKey::SetKeySize(uint32_t bits) {
  if (!PrivateKey::SetKeySize(bits)) return false;
  requestedKeySize_ = bits;
  return true;
}

uint32_t RSAPrivateKey::GetKeySize() {
  // Loads lazily. A failed load that never set the size returns 0, and the next call tries again.
  if (keySize_ == 0) LoadKeyInfo();
  return keySize_;
}

bool RSAPrivateKey::LoadKeyInfo() { return SelectAndLoadKeyInfo("PrivateKey"); }

bool RSAPrivateKey::LoadKeyInfoSelected(const FileInfo&) {
  if (card_ == nullptr) return false;
  Bytes reply;
  // GET DATA 00 gives three big-endian 16-bit words, and the middle one is the key size: xx xx 08
  // 00 xx xx gives 2048. keySize_ is kept even when a later step fails, so GetKeySize does not
  // reload and loaded_ stays false.
  if (GetKeyData(*card_, 0x00, reply) != ResponseStatus::Success || reply.size() < 6) return false;
  keyInfoWord0_ = static_cast<uint16_t>((reply[0] << 8) | reply[1]);
  keySize_ = static_cast<uint32_t>((reply[2] << 8) | reply[3]);
  keyInfoWord2_ = static_cast<uint16_t>((reply[4] << 8) | reply[5]);
  // A key without a modulus matches no certificate and names no container.
  if (GetKeyData(*card_, 0x01, reply) != ResponseStatus::Success || reply.empty()) return false;
  modulus_ = reply;
  if (GetKeyData(*card_, 0x02, reply) != ResponseStatus::Success || reply.empty()) return false;
  // The exponent is stored least significant byte first, the order PublicExponentValue reads: the
  // card's 00 01 00 01 is stored as 01 00 01 00.
  ReverseBuffer(reply.data(), reply.size());
  publicExponent_ = reply;
  loaded_ = true;
  Log("- PrivateKey::LoadKeyInfo(). Key file info loaded succesfully");
  return true;
}

// Trailing zero bytes (high-order after the reversal) are trimmed, and then up to 4 bytes are read
// from the top down. Stored 01 00 01 00 keeps 3 bytes and gives 0x010001 = 65537; more than 4
// significant bytes fails.
bool RSAPrivateKey::PublicExponentValue(uint32_t& out) const {
  size_t significant = publicExponent_.size();
  while (significant > 0 && publicExponent_[significant - 1] == 0) --significant;
  if (significant == 0 || significant > 4) return false;
  uint32_t value = 0;
  for (size_t i = significant; i > 0; --i) value = (value << 8) | publicExponent_[i - 1];
  out = value;
  return true;
}

// ------------------------------------------------------------------ ECPrivateKey

ECPrivateKey::ECPrivateKey(std::unique_ptr<Asn1::Element> record, bool delayLoad, ZorvoCard* card)
    : PrivateKey(std::move(record), delayLoad, card) {
  if (!delayLoad && card != nullptr && !LoadKeyInfo()) {
    Log("ECPrivateKey::ECPrivateKey - failed to load key info, delay loading off");
  }
}

bool ECPrivateKey::SetKeySize(uint32_t bits) {
  Asn1::Element* sequence = TypeAttributesSequence();
  if (sequence == nullptr) return false;
  // A sequence holding only its first child gets an empty INTEGER appended, so WriteKeySize finds
  // one at position 1.
  if (sequence->GetChildCount() == 1) {
    sequence->AppendChild(std::make_unique<Asn1::Element>(Asn1::kIdInteger));
  }
  return WriteKeySize(sequence, bits);
}

bool ECPrivateKey::LoadKeyInfo() { return SelectAndLoadKeyInfo("ECPrivateKey"); }

bool ECPrivateKey::LoadKeyInfoSelected(const FileInfo& info) {
  if (card_ == nullptr) return false;
  Bytes reply;
  EcPoint point;
  // The size of the selected key file is taken as the key size in bits: a size of 256 means
  // 32-byte coordinates and a 65-byte point body.
  if (GetKeyData(*card_, 0x86, reply) != ResponseStatus::Success ||
      !ParseCardEcPoint(reply, info.size, point)) {
    return false;
  }
  publicPoint_ = std::move(point);
  loaded_ = true;
  return true;
}

// ------------------------------------------------------------------ CertObject

CertObject::CertObject(std::unique_ptr<Asn1::Element> record, bool delayLoad, ZorvoCard* card)
    : PKCS15Object(std::move(record), delayLoad, card) {
  Log("CertObject::CertObject()");
  // With delayLoad, or without a card, nothing is read until GetCertificate.
  if (delayLoad || card == nullptr) return;
  std::unique_ptr<Asn1::Element> tree = LoadCertData();
  // A null tree covers both a read failure and a file kept as raw bytes; in the second case
  // LoadCertData has already set certificate_.
  if (!tree) {
    Log("CertObject::CertObject - failed to load certificate data!");
    return;
  }
  std::unique_ptr<Certificate> certificate = Certificate::FromElement(std::move(tree));
  if (!certificate) {
    Log("CertObject::CertObject - parsing cert data failed. Possibly an invalid certificate!");
    // decodeFailed_ stops GetCertificate from reading the card again for a file that will not
    // decode.
    decodeFailed_ = true;
    return;
  }
  certificate_ = std::move(certificate);
}

CertObject::~CertObject() { Log("CertObject::~CertObject()"); }

// Certificate records keep their path directly under the third child, with no type-attribute scan.
Asn1::Element* CertObject::PathElement() const { return record::PathIn(Child(record_.get(), 2)); }

bool CertObject::CheckCertFileExists() {
  if (card_ == nullptr) {
    Log("CertObject::CheckCertFileExists - Smart card not set");
    return false;
  }
  Bytes path;
  if (!GetPath(path, true)) return false;
  const Bytes full = CardFilePath(path);
  if (full.empty()) return false;
  // A file the caches hold under the card's counter needs no SELECT; one that must be
  // selected is read into them, so that the next context need not ask again.
  return card_->ConfirmFile(full, true) == ResponseStatus::Success;
}

// Returns the tree only for a DER certificate. Non-DER content is stored in certificate_ as raw
// bytes and null is returned, so callers must check certificate_ as well.
std::unique_ptr<Asn1::Element> CertObject::LoadCertData() {
  if (card_ == nullptr) return nullptr;
  Bytes path;
  if (!GetPath(path, true)) return nullptr;
  Log("CertObject::LoadCertData - READING CERTIFICATE DATA FROM CARD");
  Bytes content;
  if (ReadCardFile(*card_, path, content) != ResponseStatus::Success) return nullptr;
  // An empty file (created for a certificate not written yet) holds no certificate.
  if (content.empty()) return nullptr;
  if (content.size() >= 2 && content[0] == Asn1::kIdSequence) {
    // Certificate files are often larger than the certificate: what follows it is padding.
    std::unique_ptr<Asn1::Element> tree = Asn1::TlvParser().Parse(content, true);
    if (tree) {
      Log("CertObject::LoadCertData OK");
      return tree;
    }
  }
  // Reached when the content does not start with a SEQUENCE, is under 2 bytes, or does not parse.
  certificate_ = Certificate::FromRaw(content);
  Log("CertObject::LoadCertData OK");
  return nullptr;
}

Certificate* CertObject::GetCertificate() {
  if (certificate_) return certificate_.get();
  // After a decode failure the card is not asked again until SetCertificate clears the flag.
  if (decodeFailed_ || card_ == nullptr) return nullptr;
  std::unique_ptr<Asn1::Element> tree = LoadCertData();
  if (!tree) {
    // A file that held no DER certificate is kept as its raw bytes.
    return certificate_ && certificate_->Valid() ? certificate_.get() : nullptr;
  }
  std::unique_ptr<Certificate> certificate = Certificate::FromElement(std::move(tree));
  if (!certificate) {
    Log("CertObject::GetCertificate - parsing cert data failed. Possibly an invalid certificate!");
    decodeFailed_ = true;
    return nullptr;
  }
  certificate_ = std::move(certificate);
  return certificate_.get();
}

void CertObject::SetCertificate(std::unique_ptr<Certificate> certificate) {
  // Clearing decodeFailed_ lets a later GetCertificate read the card again when certificate is
  // null.
  certificate_ = std::move(certificate);
  decodeFailed_ = false;
}

std::string CertObject::GetMiniDriverFileId() const {
  if (!miniDriverFileName_.empty()) return miniDriverFileName_;
  Log("CertObject::GetMiniDriverFileId(). The minidriver file name is not set. Try to get it "
      "from the PKCS#15 Object's label.");
  const std::string label = GetLabel();
  // The name is the 7 characters starting at "[kxc", or at "[ksc" when there is no "[kxc": label
  // "Key [kxc00]" gives "[kxc00]". Fewer than 7 characters from the marker give empty.
  size_t position = label.find("[kxc");
  if (position == std::string::npos) position = label.find("[ksc");
  if (position == std::string::npos || label.size() - position < 7) return {};
  return label.substr(position, 7);
}

// ------------------------------------------------------------------ DataObject

DataObject::DataObject() : PKCS15Object(NewDataObjectRecord(), true, nullptr) {}

DataObject::DataObject(std::unique_ptr<Asn1::Element> record, bool delayLoad, ZorvoCard* card)
    : PKCS15Object(std::move(record), delayLoad, card) {
  // Without delayLoad the content is read at construction; a failure leaves loaded_ false so
  // GetData tries again.
  if (!delayLoad && card != nullptr) LoadData();
}

std::string DataObject::GetApplicationName() const {
  // The application name is the first child of the class attributes. A child that is not a
  // UTF8String gives empty without a log line.
  const Asn1::Element* classAttributes = Child(record_.get(), 1);
  if (classAttributes == nullptr) return {};
  const Asn1::Element* name = Child(classAttributes, 0);
  if (name == nullptr) {
    Log("DataObject::GetApplicationName - could not find application name!");
    return {};
  }
  return record::IsUtf8String(name) ? TextOf(name) : std::string();
}

bool DataObject::SetApplicationName(std::string_view name) {
  if (!LabelRecordShape(record_.get())) return false;
  Asn1::Element* classAttributes = Child(record_.get(), 1);
  if (!record::IsSequence(classAttributes)) return false;
  return SetLeadingText(classAttributes, name);
}

const Bytes& DataObject::GetData() {
  // Each call reads the card until one load succeeds. A failed load leaves content_ as it was.
  if (!loaded_ && card_ != nullptr) LoadData();
  return content_;
}

bool DataObject::LoadData() {
  if (card_ == nullptr) {
    Log("DataObject::LoadData - Smart card not attached");
    return false;
  }
  Bytes path;
  if (!GetPath(path, true) || path.empty()) {
    Log("DataObject::LoadData: File path has zero length!");
    return false;
  }
  Bytes content;
  const ResponseStatus status = ReadCardFile(*card_, path, content);
  if (status != ResponseStatus::Success) {
    Log("DataObject::LoadData failed with card response %d", static_cast<int>(status));
    return false;
  }
  content_ = std::move(content);
  loaded_ = true;
  return true;
}

// status is set on every return, so the caller learns why a save failed. A missing file is created
// in its parent DF before the whole content is written at offset 0.
bool DataObject::SaveData(ResponseStatus& status) {
  if (card_ == nullptr) {
    Log("DataObject::SaveData - Smart card not attached");
    status = ResponseStatus::TransmitFailed;
    return false;
  }
  Bytes path;
  if (!GetPath(path, true) || path.size() < 2) {
    status = ResponseStatus::InvalidParameter;
    return false;
  }
  status = SelectCardFile(*card_, path);
  if (status == ResponseStatus::FileNotFound) {
    // 3F00 5015 4401, or just 44 01, gives parent 3F00 5015 and file identifier 44 01. The parent
    // must be selected first so that the file is created in that DF.
    const Bytes parent = ParentPath(path);
    if (parent.empty()) {
      status = ResponseStatus::InvalidParameter;
      return false;
    }
    status = card_->SelectFile(parent, kSelectByPath, nullptr);
    if (status != ResponseStatus::Success) return false;
    const uint8_t fid[2] = {path[path.size() - 2], path[path.size() - 1]};
    // The file is made at least as large as fileSize_: 300 content bytes with fileSize_ 1024
    // create 1024 bytes, and with fileSize_ 0 they create 300.
    const size_t size = std::max<size_t>(fileSize_, content_.size());
    if (size > kMaxCreateFileSize) {
      status = ResponseStatus::InvalidParameter;
      return false;
    }
    // Bit 0x04 is added to proprietaryByte_ only when IsVersionAtLeast35 holds; otherwise 0 is
    // sent.
    const uint8_t proprietary =
        card_->IsVersionAtLeast35() ? static_cast<uint8_t>(proprietaryByte_ | 0x04) : 0;
    status = card_->CreateFile(fid, static_cast<uint32_t>(size), securityAttributes_, proprietary);
  }
  if (status != ResponseStatus::Success) return false;
  status = card_->UpdateFile(0, content_);
  return status == ResponseStatus::Success;
}

bool DataObject::GetMinidriverFileName(std::string& directory, std::string& file) const {
  directory.clear();
  file.clear();
  // Only objects whose application name is "mscp" name a minidriver file. The label is split at
  // its first colon: "mscp:cmapfile" gives directory "mscp" and file "cmapfile", and with no colon
  // the whole label is the file and directory stays empty.
  if (GetApplicationName() != "mscp") return false;
  const std::string label = GetLabel();
  const size_t colon = label.find(':');
  if (colon == std::string::npos) {
    file = label;
  } else {
    directory = label.substr(0, colon);
    file = label.substr(colon + 1);
  }
  return true;
}

void DataObject::SetSecurityAttributes(const uint8_t (&attributes)[3]) {
  // The three bytes are kept for CreateFile when SaveData has to create the file.
  std::memcpy(securityAttributes_, attributes, sizeof securityAttributes_);
}

}  // namespace zorvo
