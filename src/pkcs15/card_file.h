#pragma once
// How PKCS#15 paths address card files. Directory and object paths come as 2 bytes (a
// file of the PKCS#15 DF 50 15) or as a path from the MF. Both are turned into one
// path from the MF and always selected by path, so that a directory file is written
// through exactly the selection it was read with, and a 2-byte path never lands in
// whatever DF happens to be current.
#include <cstdint>

#include "card/file_info.h"
#include "card/response_status.h"
#include "runtime/bytes.h"

namespace zorvo {

class ZorvoCard;

// The PKCS#15 application DF, selected by path.
inline constexpr uint8_t kPkcs15Df[2] = {0x50, 0x15};
// EF(ODF) and EF(TokenInfo), selected by file identifier inside the current DF.
inline constexpr uint8_t kOdfFid[2] = {0x50, 0x31};
inline constexpr uint8_t kTokenInfoFid[2] = {0x50, 0x32};

// 2 bytes: 3F 00 50 15 + the file identifier; longer: as it stands; shorter: empty.
Bytes CardFilePath(ByteView path);
// The path without its last file identifier (the DF holding the file); empty when the
// path names no parent.
Bytes ParentPath(ByteView path);

// SELECT of CardFilePath(path) by path. InvalidParameter for a path under 2 bytes.
ResponseStatus SelectCardFile(ZorvoCard& card, ByteView path, FileInfo* info = nullptr);
// SELECT and READ BINARY of the whole file (through the card's file caches).
ResponseStatus ReadCardFile(ZorvoCard& card, ByteView path, Bytes& out);

}  // namespace zorvo
