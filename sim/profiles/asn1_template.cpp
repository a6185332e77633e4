/*
 * Builds text values in the generator syntax of OpenSSL's ASN1_generate_nconf and turns them into
 * DER. Helpers such as Utf8, Octets and Implicit each return one value string. Template::Sequence
 * appends a named configuration section to the template's text and returns a reference to that
 * section. Nested sequences must therefore be built through the same Template that later calls
 * Encode, which loads all collected sections and encodes the top value against them.
 */
#include "sim/profiles/asn1_template.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/conf.h>

#include <cstdio>
#include <memory>

namespace zorvo::sim::der {
namespace {

// One deleter with an overload per pointer type, so the single Owned alias frees each OpenSSL
// object with its own free function.
struct Free {
  void operator()(CONF* p) const { NCONF_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(ASN1_TYPE* p) const { ASN1_TYPE_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

std::string Hex(ByteView bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    // High nibble first, so the byte 0xA5 becomes "A5".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

}  // namespace

// Texts go through the configuration parser: characters it treats specially
// are escaped, the rest (UTF-8 included) stands as it is.
std::string Utf8(std::string_view text) {
  std::string out = "FORMAT:UTF8,UTF8:";
  for (char c : text) {
    if (c == '\\' || c == '$' || c == '#' || c == '"' || c == '\'' || c == ';') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string Octets(ByteView bytes) {
  if (bytes.empty()) return "OCTETSTRING:";  // the hex form refuses nothing
  return "FORMAT:HEX,OCTETSTRING:" + Hex(bytes);
}
std::string Integer(long value) { return "INTEGER:" + std::to_string(value); }
std::string Enumerated(long value) { return "ENUMERATED:" + std::to_string(value); }
std::string Boolean(bool value) { return value ? "BOOLEAN:TRUE" : "BOOLEAN:FALSE"; }

std::string BitList(std::vector<int> bits) {
  std::string out = "FORMAT:BITLIST,BITSTRING:";
  for (size_t i = 0; i < bits.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += std::to_string(bits[i]);
  }
  return out;
}

std::string BitMask(uint32_t mask) {
  std::vector<int> bits;
  // Lowest bit first: a mask of 0x05 gives the list "0,2", and a mask of 0 gives an empty bit
  // list.
  for (int n = 0; n < 32; ++n) {
    if (((mask >> n) & 1u) != 0) bits.push_back(n);
  }
  return BitList(bits);
}

std::string Implicit(int tag, const std::string& value) {
  return "IMP:" + std::to_string(tag) + "," + value;
}
std::string Explicit(int tag, const std::string& value) {
  return "EXP:" + std::to_string(tag) + "," + value;
}
std::string Private(int tag, const std::string& value) {
  // The trailing P puts the implicit tag in the private class instead of the context class.
  return "IMP:" + std::to_string(tag) + "P," + value;
}

std::string Template::Sequence(const std::vector<std::string>& fields) {
  // An empty section gives an empty SEQUENCE; no section name at all is refused.
  std::string name = "s" + std::to_string(sections_++);
  // sections_ grows on every call, so the names s0, s1, ... never clash within one template.
  text_ += "[" + name + "]\n";
  int n = 0;
  for (const auto& field : fields) text_ += "f" + std::to_string(n++) + " = " + field + "\n";
  return "SEQUENCE:" + name;
}

Bytes Template::Encode(const std::string& value) {
  Owned<CONF> conf(NCONF_new(nullptr));
  Owned<BIO> bio(BIO_new_mem_buf(text_.data(), static_cast<int>(text_.size())));
  long errorLine = 0;
  // Any failure, whether in allocation, loading the sections or generating the value, yields empty
  // bytes rather than an error.
  if (!conf || !bio || NCONF_load_bio(conf.get(), bio.get(), &errorLine) <= 0) return {};
  Owned<ASN1_TYPE> type(ASN1_generate_nconf(value.c_str(), conf.get()));
  if (!type) return {};
  // The first call, with a null output, only measures the length; the second writes into the
  // buffer and advances p.
  int length = i2d_ASN1_TYPE(type.get(), nullptr);
  if (length <= 0) return {};
  Bytes out(static_cast<size_t>(length));
  unsigned char* p = out.data();
  if (i2d_ASN1_TYPE(type.get(), &p) != length) return {};
  return out;
}

}  // namespace zorvo::sim::der
