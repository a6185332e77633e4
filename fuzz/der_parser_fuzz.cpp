// DER parser: any bytes, as a list of records, as one element, as one node at an offset
// chosen by the input, then every read the PKCS#15 code makes on the resulting tree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "asn1/der_reader.h"
#include "asn1/element.h"
#include "asn1/tlv_parser.h"

namespace {

void Walk(const Asn1::Element& root) {
  std::vector<const Asn1::Element*> pending{&root};
  std::string text;
  while (!pending.empty()) {
    const Asn1::Element* e = pending.back();
    pending.pop_back();
    (void)e->GetIntValue();
    e->ToString(text, false, 1);
    if (const auto* oid = dynamic_cast<const Asn1::ObjectIdentifier*>(e)) (void)oid->ToDottedString();
    if (const auto* str = dynamic_cast<const Asn1::Asn1String*>(e)) (void)str->GetString();
    // Implicitly tagged BIT STRINGs are read through a copy; try every bit and a few past the end.
    const Asn1::BitString bits(*e);
    const int last = static_cast<int>(e->length()) * 8;
    for (int n = -1; n < 16; ++n) (void)bits.IsBitSet(n);
    for (int n = last - 16; n < last + 2; ++n) (void)bits.IsBitSet(n);
    for (const Asn1::Element* c = e->firstChild(); c != nullptr; c = c->nextSibling()) pending.push_back(c);
  }
  root.ToString(text, true, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Asn1::TlvParser parser;
  if (auto list = parser.Parse(data, size, false)) Walk(*list);
  if (auto single = parser.Parse(data, size, true)) Walk(*single);
  if (auto whole = parser.ParseWhole(zorvo::ByteView(data, size))) Walk(*whole);

  // A node inside a stretch: base and position from the first two bytes.
  if (size > 2) {
    const size_t base = data[0] % size;
    const size_t end = size - base;
    const size_t position = end != 0 ? data[1] % end : 0;
    if (auto node = parser.ParseNode(data, base, position, end)) Walk(*node);
  }

  // The flat reader, as code that reads DER without a tree uses it.
  Asn1::DerReader reader(zorvo::ByteView(data, size));
  Asn1::DerHeader header;
  zorvo::ByteView content;
  while (reader.ReadElement(header, content) == Asn1::DerError::kNone) {
    Asn1::DerReader inner;
    Asn1::DerReader copy(content);
    (void)copy.ReadNested(0x30, inner);
  }
  return 0;
}
