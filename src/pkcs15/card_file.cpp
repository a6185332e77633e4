/*
 * Turns the 2-byte and full PKCS#15 paths into one path from the MF and wraps the card's select
 * and read calls around it. CardFilePath holds the rules, and ParentPath, SelectCardFile and
 * ReadCardFile all go through it. A path under two bytes therefore becomes empty and is refused
 * everywhere.
 */
#include "pkcs15/card_file.h"

#include "card/zorvo_card.h"

namespace zorvo {

Bytes CardFilePath(ByteView path) {
  if (path.size() < 2) return {};
  // Any path longer than 2 bytes is taken as already starting at the MF and is copied unchanged,
  // odd lengths included.
  if (path.size() > 2) return Bytes(path.begin(), path.end());
  return Bytes{0x3F, 0x00, kPkcs15Df[0], kPkcs15Df[1], path[0], path[1]};
}

Bytes ParentPath(ByteView path) {
  const Bytes full = CardFilePath(path);
  // Needs at least two file identifiers: 3F00 5015 4401 gives 3F00 5015, a 2-byte path such as 44
  // 01 also gives 3F00 5015, and a 3-byte path gives empty.
  if (full.size() < 4) return {};
  return Bytes(full.begin(), full.end() - 2);
}

ResponseStatus SelectCardFile(ZorvoCard& card, ByteView path, FileInfo* info) {
  const Bytes full = CardFilePath(path);
  if (full.empty()) return ResponseStatus::InvalidParameter;
  return card.SelectFile(full, kSelectByPath, info);
}

ResponseStatus ReadCardFile(ZorvoCard& card, ByteView path, Bytes& out) {
  // out is cleared before the path is checked, so an invalid path returns InvalidParameter with
  // out empty.
  out.clear();
  const Bytes full = CardFilePath(path);
  if (full.empty()) return ResponseStatus::InvalidParameter;
  return card.SelectAndReadFile(out, kWholeFile, full, kSelectByPath);
}

}  // namespace zorvo
