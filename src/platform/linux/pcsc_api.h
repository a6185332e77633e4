#pragma once
// pcsc-lite under pcsc_common.cpp: DWORD and LONG are as wide as long here, and
// there are no A/W names.
#include <PCSC/winscard.h>

#include <cstdint>
#include <limits>

namespace zorvo::platform::pcsc_api {

// pcsc-lite keeps the Windows codes in a wider LONG; the low 32 bits are the code.
inline uint32_t ToResult(LONG result) { return static_cast<uint32_t>(static_cast<unsigned long>(result)); }

// A DWORD count the 32-bit interface can carry.
inline bool Fits(DWORD count) { return count <= std::numeric_limits<uint32_t>::max(); }

inline LONG Connect(SCARDCONTEXT context, const char* reader, DWORD shareMode, DWORD protocols,
                    SCARDHANDLE* card, DWORD* active) {
  return SCardConnect(context, reader, shareMode, protocols, card, active);
}

}  // namespace zorvo::platform::pcsc_api
