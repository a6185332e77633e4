#pragma once
// PC/SC with fixed-width types on every platform: handles are pointer-sized, results
// are the PC/SC codes as 32-bit values (0 = SCARD_S_SUCCESS). Linux: pcsc-lite;
// Windows: winscard. The card layer calls nothing else to reach a reader.
#include <cstdint>

namespace zorvo::platform {

using PcscContext = uintptr_t;
using PcscHandle = uintptr_t;

inline constexpr uint32_t kPcscShareShared = 2;
inline constexpr uint32_t kPcscProtocolT0 = 1;
inline constexpr uint32_t kPcscProtocolT1 = 2;
inline constexpr uint32_t kPcscLeaveCard = 0;
inline constexpr uint32_t kPcscResetCard = 1;
inline constexpr uint32_t kPcscUnpowerCard = 2;
inline constexpr uint32_t kPcscAttrAtrString = 0x00090303;

uint32_t PcscConnect(PcscContext context, const char* readerName, uint32_t shareMode,
                     uint32_t preferredProtocols, PcscHandle& card, uint32_t& activeProtocol);
uint32_t PcscDisconnect(PcscHandle card, uint32_t disposition);
uint32_t PcscBeginTransaction(PcscHandle card);
uint32_t PcscEndTransaction(PcscHandle card, uint32_t disposition);
uint32_t PcscReleaseContext(PcscContext context);

// SCardTransmit with the T=1 send protocol information and no receive protocol
// information. `receiveLength` holds the capacity on entry and the count on return.
uint32_t PcscTransmitT1(PcscHandle card, const uint8_t* send, uint32_t sendLength,
                        uint8_t* receive, uint32_t& receiveLength);

// SCardGetAttrib with SCARD_AUTOALLOCATE: on success `buffer` belongs to PC/SC and
// goes back through PcscFreeMemory on the same context.
uint32_t PcscGetAttribAllocated(PcscHandle card, uint32_t attribute, uint8_t*& buffer,
                                uint32_t& length);
uint32_t PcscFreeMemory(PcscContext context, const void* memory);

}  // namespace zorvo::platform
