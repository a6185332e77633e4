#pragma once
// Small tests and steps used to walk PKCS#15 records. Records come from card files: every
// step checks the shape it relies on and answers "no" or null instead of assuming it.
// Tag numbers are compared by their low five bits unless a class is named.
#include <cstddef>
#include <cstdint>

#include "asn1/element.h"

namespace zorvo::record {

inline bool HasTagNumber(const Asn1::Element* e, uint8_t number) {
  return e != nullptr && e->TagNumber() == number;
}
inline bool IsSequence(const Asn1::Element* e) { return HasTagNumber(e, Asn1::kTagSequence); }
inline bool IsOctetString(const Asn1::Element* e) { return HasTagNumber(e, Asn1::kTagOctetString); }
inline bool IsBitString(const Asn1::Element* e) { return HasTagNumber(e, Asn1::kTagBitString); }
inline bool IsInteger(const Asn1::Element* e) { return HasTagNumber(e, Asn1::kTagInteger); }
inline bool IsUtf8String(const Asn1::Element* e) { return HasTagNumber(e, Asn1::kTagUtf8String); }

// Context-specific [n], primitive or constructed.
inline bool IsContext(const Asn1::Element* e, uint8_t number) {
  return e != nullptr && e->TagClass() == Asn1::kClassContextSpecific && e->TagNumber() == number;
}
// Context-specific constructed [n] (0xA0 + n).
inline bool IsContextConstructed(const Asn1::Element* e, uint8_t number) {
  return IsContext(e, number) && e->IsConstructed();
}
// A universal SEQUENCE, or a context-specific or private element with a tag number up to
// `maxNumber`: the record kinds the attribute readers accept.
inline bool IsRecordShape(const Asn1::Element* e, uint8_t maxNumber) {
  if (e == nullptr) return false;
  if (e->TagClass() == Asn1::kClassUniversal) return e->TagNumber() == Asn1::kTagSequence;
  const uint8_t cls = e->TagClass();
  return (cls == Asn1::kClassContextSpecific || cls == Asn1::kClassPrivate) &&
         e->TagNumber() <= maxNumber;
}

inline Asn1::Element* Child(Asn1::Element* e, size_t index) {
  return e == nullptr ? nullptr : e->GetChild(index);
}
inline const Asn1::Element* Child(const Asn1::Element* e, size_t index) {
  return e == nullptr ? nullptr : e->GetChild(index);
}

// The path OCTET STRING inside a type attributes element: [1] { SEQUENCE { Path
// SEQUENCE { OCTET STRING, ... }, ... } }. Null when `typeAttributes` lacks that shape.
inline Asn1::Element* PathIn(Asn1::Element* typeAttributes) {
  if (!IsContextConstructed(typeAttributes, 1)) return nullptr;
  Asn1::Element* attributes = Child(typeAttributes, 0);
  if (!IsSequence(attributes)) return nullptr;
  Asn1::Element* path = Child(attributes, 0);
  if (!IsSequence(path)) return nullptr;
  Asn1::Element* octets = Child(path, 0);
  return IsOctetString(octets) ? octets : nullptr;
}

// The first [1] child of `record` that has the type attributes shape.
inline Asn1::Element* ScanTypeAttributes(Asn1::Element* record) {
  if (record == nullptr) return nullptr;
  for (Asn1::Element* child = record->firstChild(); child != nullptr; child = child->nextSibling()) {
    if (PathIn(child) != nullptr) return child;
  }
  return nullptr;
}

}  // namespace zorvo::record
