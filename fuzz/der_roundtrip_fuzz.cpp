// DER round trip: whatever the parser accepts must encode back to the very bytes it came
// from, at the offsets it recorded, through the tree, a deep copy and the DerWriter alike.
// The same for OIDs (bytes -> text -> bytes) and big integers (bytes -> text -> bytes).
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "asn1/big_integer.h"
#include "asn1/der_writer.h"
#include "asn1/element.h"
#include "asn1/tlv_parser.h"

namespace {

using zorvo::Bytes;
using zorvo::ByteView;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Equal(const Bytes& a, ByteView b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

// Re-emits a parsed subtree through the writer (lengths patched on End).
void Emit(const Asn1::Element& e, Asn1::DerWriter& writer) {
  if (e.IsContainer()) {
    for (const Asn1::Element* c = e.firstChild(); c != nullptr; c = c->nextSibling()) Emit(*c, writer);
  } else if (!e.IsConstructed()) {
    writer.Add(e.tag(), e.Content());
  } else {
    writer.Begin(e.tag());
    for (const Asn1::Element* c = e.firstChild(); c != nullptr; c = c->nextSibling()) Emit(*c, writer);
    writer.End();
  }
}

void CheckTree(const Asn1::Element& root, ByteView input) {
  const Bytes encoded = root.Encode();
  Check(encoded.size() == root.GetEncodedSize());
  Check(Equal(root.Clone()->Encode(), ByteView(encoded)));

  Asn1::DerWriter writer;
  Emit(root, writer);
  Bytes written;
  Check(writer.Finish(written) && written == encoded);

  // Every element's bytes stand in the input at its offset; children follow each other.
  std::vector<const Asn1::Element*> pending{&root};
  while (!pending.empty()) {
    const Asn1::Element* e = pending.back();
    pending.pop_back();
    if (!e->IsContainer()) {
      Check(e->offset() >= 0);
      const auto at = static_cast<size_t>(e->offset());
      const Bytes own = e->Encode();
      Check(at <= input.size() && own.size() <= input.size() - at);
      Check(Equal(own, input.subspan(at, own.size())));
    }
    if (const auto* oid = dynamic_cast<const Asn1::ObjectIdentifier*>(e)) {
      const std::string text = oid->ToDottedString();
      if (std::count(text.begin(), text.end(), '.') >= 2) {
        Asn1::ObjectIdentifier back;
        Check(back.FromDottedString(text) && Equal(back.Encode(), ByteView(oid->Encode())));
      }
    }
    for (const Asn1::Element* c = e->firstChild(); c != nullptr; c = c->nextSibling()) pending.push_back(c);
  }
}

void CheckBigInteger(ByteView input) {
  ByteView trimmed = input;
  while (!trimmed.empty() && trimmed.front() == 0) trimmed = trimmed.subspan(1);
  const zorvo::BigUnsigned value = zorvo::BigUnsigned::FromBigEndian(input);
  const Bytes minimal = value.ToBigEndian();
  Check(trimmed.empty() ? minimal == Bytes{0} : Equal(minimal, trimmed));

  for (uint16_t base : {uint16_t{10}, uint16_t{16}, uint16_t{36}}) {
    zorvo::BigUnsignedInABase digits;
    std::string text;
    Check(zorvo::BigUnsignedInABase::FromBigUnsigned(value, base, digits) && digits.ToString(text));
    zorvo::BigInteger back;
    Check(zorvo::BigInteger::FromString(text, base, back) && back.GetMagnitude() == value);
  }
  // a + (-a) is zero; a + 1 compares above a.
  const zorvo::BigInteger a(value);
  Check((a + -a).IsZero());
  Check((a + 1).Compare(a) == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView input(data, size);
  Asn1::TlvParser parser;

  if (auto whole = parser.ParseWhole(input)) {
    Check(Equal(whole->Encode(), input));
    CheckTree(*whole, input);
  }
  if (auto list = parser.Parse(data, size, false)) {
    // The records are the input up to where padding begins.
    const size_t used = list->GetEncodedSize();
    Check(used <= size);
    Check(used == size || data[used] == 0x00 || data[used] == 0xFF);
    CheckTree(*list, input);
  }
  if (size <= 64) CheckBigInteger(input);
  return 0;
}
