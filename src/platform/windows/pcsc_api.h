#pragma once
// winscard under pcsc_common.cpp, ANSI names.
#include <windows.h>
#include <winscard.h>

#include <cstdint>

namespace zorvo::platform::pcsc_api {

inline uint32_t ToResult(LONG result) { return static_cast<uint32_t>(result); }

// DWORD is 32 bits here: every count fits.
inline bool Fits(DWORD) { return true; }

inline LONG Connect(SCARDCONTEXT context, const char* reader, DWORD shareMode, DWORD protocols,
                    SCARDHANDLE* card, DWORD* active) {
  return SCardConnectA(context, reader, shareMode, protocols, card, active);
}

}  // namespace zorvo::platform::pcsc_api
