#pragma once
// Pieces of CardAcquireContext that tests exercise on their own.
#include <cstdint>
#include "zorvodrv/cardmod.h"

namespace zorvo {

inline constexpr const char* kMinidriverVersion = "2.2.8";
inline constexpr DWORD kMinCardDataVersion = CARD_DATA_VERSION_FOUR;
inline constexpr DWORD kMinReadOnlyCardDataVersion = CARD_DATA_VERSION_SIX;
inline constexpr DWORD kMaxCardDataVersion = CARD_DATA_CURRENT_VERSION;
inline constexpr DWORD kMinAtrLength = 2;
inline constexpr DWORD kMaxAtrLength = 32;

// Whether the ATR is one of the Zorvo cards ("Zorvo" in the historical bytes, or the
// "Pelkor"/"Vindar" markers of the 11- and 16-byte ATRs). `length` must be checked
// against kMinAtrLength..kMaxAtrLength first.
bool IsZorvoAtr(const BYTE* atr, DWORD length);

// Writes the entry points of `version` (4-7) into the record. The DH entry points are
// written as null here; `SetDhEntryPoints` adds them for cards with 256-bit EC keys.
// Host-owned fields are never touched.
void WriteEntryPoints(CARD_DATA* cardData, DWORD version);
void SetDhEntryPoints(CARD_DATA* cardData);

}  // namespace zorvo

namespace zorvo {
// CardAcquireContext for a non-null record.
DWORD AcquireContextGuarded(CARD_DATA* cardData, DWORD flags) noexcept;
}  // namespace zorvo
