#pragma once
// The library's own command path (ZorvoCard: APDU building, transmit through the
// PC/SC seam, status word and answer parsing) over handles a benchmark opened. Kept
// apart from the benchmark's pcsc-lite code: the two headers' DWORDs differ.
#include <cstdint>
#include <memory>

namespace zorvo::bench {

class LibraryCard {
 public:
  LibraryCard(uintptr_t context, uintptr_t card);
  ~LibraryCard();
  // GET DATA applet info through ZorvoCard::GetAppletInfo; false if it failed.
  bool ReadAppletInfo();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvo::bench
