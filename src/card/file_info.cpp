/*
 * Decodes the FCI template a card returns for SELECT into a FileInfo. ParseFci checks the 6F tag
 * and its length and confines a reader to the template. ParseTemplate then walks its TLVs, filling
 * fields for the tags it knows and skipping the rest. Each length is read before its value, so a
 * value that runs past the template fails ReadBytes. Results go to a local FileInfo first, so on
 * failure the caller's stays zeroed.
 */
#include "card/file_info.h"

#include <cstring>

namespace zorvo {

namespace {

// BER length in one to three octets (short form, 81 xx, 82 xx xx).
bool ReadBerLength(ByteReader& reader, size_t& length) {
  uint8_t first = 0;
  if (!reader.ReadU8(first)) return false;
  if (first < 0x80) {
    length = first;
    return true;
  }
  // 81 takes one following length byte (0 to 255); 82 takes the next two through ReadU16.
  if (first == 0x81) {
    uint8_t value = 0;
    if (!reader.ReadU8(value)) return false;
    length = value;
    return true;
  }
  if (first == 0x82) {
    uint16_t value = 0;
    if (!reader.ReadU16(value)) return false;
    length = value;
    return true;
  }
  return false;  // indefinite form or more length octets than a short answer needs
}

// Tag of one or more bytes; only single-byte tags carry meaning here.
bool ReadTag(ByteReader& reader, uint32_t& tag) {
  uint8_t byte = 0;
  if (!reader.ReadU8(byte)) return false;
  tag = byte;
  // When the low five bits are all set, more tag bytes follow, and each further byte with bit 8
  // set continues the tag. At most three more are read: 9F 81 82 03 gives 0x9F818203, and a fourth
  // continuation byte fails.
  if ((byte & 0x1F) != 0x1F) return true;
  for (int i = 0; i < 3; ++i) {
    if (!reader.ReadU8(byte)) return false;
    tag = (tag << 8) | byte;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// Big-endian value of at most four bytes.
bool ReadNumber(ByteView value, uint32_t& out) {
  if (value.size() > 4) return false;
  uint32_t number = 0;
  // An empty value gives 0; 01 2C gives 300.
  for (uint8_t byte : value) number = (number << 8) | byte;
  out = number;
  return true;
}

bool KnownFileType(uint32_t type) {
  switch (type) {
    case kFileTypeTransparent:
    case kFileTypeRsaKey:
    case kFileTypeSecretKey:
    case kFileTypeEcKey:
    case kFileTypeSecretKey2:
    case 0x30:
    case kFileTypeDf:
      return true;
    default:
      return false;
  }
}

bool ParseTemplate(ByteReader& reader, FileInfo& info) {
  while (!reader.Empty()) {
    uint32_t tag = 0;
    size_t length = 0;
    ByteView value;
    if (!ReadTag(reader, tag) || !ReadBerLength(reader, length) ||
        !reader.ReadBytes(length, value)) {
      return false;
    }
    // Unknown tags, multi-byte ones included, are skipped once their value is consumed; a repeated
    // known tag overwrites the earlier value.
    switch (tag) {
      case 0x80:
      case 0x81:
        // Tags 80 and 81 share size, so when both appear the later one is kept.
        if (!ReadNumber(value, info.size)) return false;
        break;
      case 0x82:
        // The value must be non-empty and one of the listed types: 82 01 38 is accepted, while 82
        // 02 01 38 reads as 0x0138 and fails.
        if (value.empty() || !ReadNumber(value, info.fileType) || !KnownFileType(info.fileType)) {
          return false;
        }
        break;
      case 0x83:
        if (value.size() != 2) return false;
        info.fid[0] = value[0];
        info.fid[1] = value[1];
        break;
      case 0x84: {
        // Longer names are cut to 16 bytes; the seventeenth byte of dfName stays zero after the
        // memset, which keeps the name terminated.
        const size_t count = value.size() < 16 ? value.size() : 16;
        std::memset(info.dfName, 0, sizeof info.dfName);
        if (count != 0) std::memcpy(info.dfName, value.data(), count);
        break;
      }
      case 0x85:
        if (!ReadNumber(value, info.proprietary)) return false;
        break;
      case 0x86: {
        // At most 4 bytes are kept; a shorter value leaves the rest zero.
        const size_t count = value.size() < 4 ? value.size() : 4;
        std::memset(info.securityAttributes, 0, sizeof info.securityAttributes);
        if (count != 0) std::memcpy(info.securityAttributes, value.data(), count);
        break;
      }
      case 0x8A:
        if (!ReadNumber(value, info.lifeCycle)) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

bool ParseFci(ByteView answer, FileInfo& out) {
  out = FileInfo{};
  ByteReader reader(answer);
  uint8_t tag = 0;
  size_t length = 0;
  if (!reader.ReadU8(tag) || tag != 0x6F || !ReadBerLength(reader, length)) return false;
  // Of the lengths ReadBerLength can return, only 0xFFFF itself is refused here.
  if (length >= 0xFFFF) return false;
  ByteReader body;
  if (!reader.ReadSub(length, body)) return false;  // the template must lie inside the answer
  // A body of 0 to 2 bytes, such as 6F 00, is accepted with out left all zero.
  if (length < 3) return true;
  FileInfo info;
  if (!ParseTemplate(body, info)) return false;
  out = info;
  return true;
}

}  // namespace zorvo
