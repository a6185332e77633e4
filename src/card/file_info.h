#pragma once
// Decoded file control information of a selected file, and the parser of the
// SELECT answer. The answer comes from the card: every length is checked.
#include <cstdint>
#include "runtime/bytes.h"

namespace zorvo {

inline constexpr uint32_t kFileTypeTransparent = 0x01;
inline constexpr uint32_t kFileTypeRsaKey = 0x11;
inline constexpr uint32_t kFileTypeSecretKey = 0x19;
inline constexpr uint32_t kFileTypeEcKey = 0x22;
inline constexpr uint32_t kFileTypeSecretKey2 = 0x29;
inline constexpr uint32_t kFileTypeDf = 0x38;

struct FileInfo {
  uint8_t fid[2] = {0, 0};                  // tag 83
  uint32_t fileType = 0;                    // tag 82
  uint32_t size = 0;                        // tag 80 or 81 (key files: key bits)
  uint32_t proprietary = 0;                 // tag 85
  uint32_t lifeCycle = 0;                   // tag 8A
  uint8_t securityAttributes[4] = {0, 0, 0, 0};  // tag 86
  char dfName[17] = {};                     // tag 84, zero-terminated
};

// Parses an answer starting with the FCI template 6F. False when the answer is not a
// well-formed template or a known tag holds a value it cannot hold; `out` is then
// left zeroed. A template shorter than 3 bytes is valid and empty.
bool ParseFci(ByteView answer, FileInfo& out);

}  // namespace zorvo
