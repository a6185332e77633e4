/*
 * Turns DER bytes into an Element tree. Parse, ParseNode and ParseWhole check their arguments,
 * then hand a DerReader to ParseOne. ParseOne reads one element and, for a constructed tag,
 * recurses into its content with a new reader bounded by that content, so no read can leave the
 * element's bytes. A Failure record travels through the recursion carrying the error, its absolute
 * offset and whether the structural log line was written; Report then copies the error out and
 * logs it. Children are linked through TreeBuilder, which hands each released child to Adopt after
 * the previously appended one.
 */
#include "asn1/tlv_parser.h"

#include <limits>
#include <utility>

#include "runtime/log.h"

namespace Asn1 {

// Links parsed children in order without walking the sibling list each time.
struct TreeBuilder {
  static void Append(Element* parent, Element*& last, std::unique_ptr<Element> child) {
    // Ownership of the child passes to the parent through Adopt, which is given the previous last
    // child; `last` then moves on so the next append links after this one.
    Element* raw = child.release();
    parent->Adopt(last, raw);
    last = raw;
  }
};

namespace {

// Largest absolute offset that still fits the int32_t that SetOffset takes.
constexpr size_t kMaxOffset = static_cast<size_t>(std::numeric_limits<int32_t>::max());

// Passed by reference through every ParseOne call. The failing call fills it and its callers only
// return, so the innermost error and offset survive, apart from kNoElement becoming
// kPaddingInside.
struct Failure {
  DerError error = DerError::kNone;
  size_t offset = 0;
  bool logged = false;
};

// Parses the element at the reader's position; `origin` is the absolute offset of the
// reader's first byte. The reader moves past the element only on success.
std::unique_ptr<Element> ParseOne(DerReader& reader, size_t origin, unsigned depth, Failure& failure) {
  // Absolute offset of this element: origin 10 and reader position 4 give 14, the offset reported
  // on failure and stored on success.
  const size_t start = origin + reader.Position();
  if (depth > kMaxDepth) {
    failure = {DerError::kTooDeep, start};
    return nullptr;
  }
  // Parsing runs on a copy, so a failure leaves `reader` where it was; the copy is written back
  // only after the whole subtree parsed.
  DerReader next = reader;
  DerHeader header;
  zorvo::ByteView content;
  const DerError error = next.ReadElement(header, content);
  if (error != DerError::kNone) {
    failure = {error, start};
    return nullptr;
  }

  std::unique_ptr<Element> element;
  // A primitive tag gets its element from CreateElement; a constructed one becomes a plain Element
  // whose children are parsed from the content bytes.
  if ((header.tag & kConstructed) == 0) {
    element = CreateElement(header.tag, content);
  } else {
    element = std::make_unique<Element>(header.tag);
    DerReader inner(content);
    // Children's offsets count from the first content byte: an element at 14 with a 2-byte header
    // puts its first child at 16.
    const size_t innerOrigin = start + header.headerSize;
    Element* last = nullptr;
    while (!inner.Empty()) {
      std::unique_ptr<Element> child = ParseOne(inner, innerOrigin, depth + 1, failure);
      if (!child) {
        // Within a definite length, 00 or FF cannot end the children early.
        if (failure.error == DerError::kNoElement) failure.error = DerError::kPaddingInside;
        if (!failure.logged) {  // once, at the innermost element whose child failed
          zorvo::Log("TlvParser::ParseNode - Malformed DER structure! (a child node was found but could not be parsed)");
          failure.logged = true;
        }
        return nullptr;
      }
      TreeBuilder::Append(element.get(), last, std::move(child));
    }
  }
  element->SetOffset(static_cast<int32_t>(start));
  reader = next;
  return element;
}

void Report(DerError* out, const Failure& failure) {
  if (out != nullptr) *out = failure.error;
  // kNoElement is not logged: it is what a 00 / FF byte at the requested position yields, not a
  // malformed structure.
  if (failure.error != DerError::kNone && failure.error != DerError::kNoElement) {
    zorvo::Log("TlvParser::ParseNode - %s at offset %u", DerErrorText(failure.error),
               static_cast<unsigned>(failure.offset));
  }
}

}  // namespace

std::unique_ptr<Element> TlvParser::Parse(const uint8_t* data, size_t size, bool single, DerError* error) const {
  if (data == nullptr || size == 0) {
    zorvo::Log("TlvParser::Parse - Invalid parameters: null data or zero length");
    if (error != nullptr) *error = DerError::kInvalidArgument;
    return nullptr;
  }
  if (single) return ParseNode(data, 0, 0, size, error);

  Failure failure;
  // The single form gets this size check inside ParseNode instead.
  if (size > kMaxInputSize) {
    failure = {DerError::kTooLarge, 0};
    Report(error, failure);
    return nullptr;
  }
  // Tag 0 marks a holder for the records, not an element read from the bytes.
  auto container = std::make_unique<Element>(0);
  DerReader reader(zorvo::ByteView(data, size));
  Element* last = nullptr;
  while (!reader.Empty()) {
    uint8_t tag = 0;
    if (reader.PeekTag(tag) && (tag == 0x00 || tag == 0xFF)) break;  // padding ends the list
    // Depth starts at 1 as in ParseNode, so a record may nest as deep in either form; if PeekTag
    // failed, ParseOne reports the error.
    std::unique_ptr<Element> record = ParseOne(reader, 0, 1, failure);
    if (!record) {
      Report(error, failure);
      return nullptr;
    }
    TreeBuilder::Append(container.get(), last, std::move(record));
  }
  // failure is still kNone here, so *error becomes kNone and nothing is logged.
  Report(error, failure);
  return container;
}

std::unique_ptr<Element> TlvParser::ParseNode(const uint8_t* data, size_t base, size_t position, size_t end,
                                              DerError* error) const {
  Failure failure;
  // The size test below compares base with kMaxOffset - end instead of adding, so absolute
  // offsets, at most base + end, stay within the int32_t range each element stores.
  if (data == nullptr || position >= end) {
    failure = {DerError::kInvalidArgument, position};
  } else if (end > kMaxInputSize || base > kMaxOffset - end) {
    failure = {DerError::kTooLarge, position};
  }
  if (failure.error != DerError::kNone) {
    Report(error, failure);
    return nullptr;
  }
  // Only the bytes from `position` to the end of the stretch are visible to the element.
  DerReader reader(zorvo::ByteView(data + base + position, end - position));
  // The origin is base + position, so offsets count from data[0].
  std::unique_ptr<Element> element = ParseOne(reader, base + position, 1, failure);
  Report(error, failure);
  return element;
}

std::unique_ptr<Element> TlvParser::ParseWhole(zorvo::ByteView data, DerError* error) const {
  if (data.empty()) {
    Report(error, {DerError::kInvalidArgument, 0});
    return nullptr;
  }
  // ParseNode's error goes to a local first: a failure there was already logged, and after a
  // success the trailing-bytes check still decides the result.
  DerError inner = DerError::kNone;
  std::unique_ptr<Element> element = ParseNode(data.data(), 0, 0, data.size(), &inner);
  if (!element) {
    if (error != nullptr) *error = inner;
    return nullptr;
  }
  // A 5-byte buffer holding a 3-byte element gives kTrailingBytes at offset 3; a buffer shorter
  // than its element already failed in ParseNode.
  const size_t size = element->GetEncodedSize();
  if (size != data.size()) {
    Report(error, {DerError::kTrailingBytes, size});
    return nullptr;
  }
  if (error != nullptr) *error = DerError::kNone;
  return element;
}

}  // namespace Asn1
