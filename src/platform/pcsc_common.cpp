// pcsc.h over the platform's PC/SC API; what differs between pcsc-lite and winscard
// (result width, DWORD width, A names) sits in <platform>/pcsc_api.h.
#include "platform/pcsc.h"

#include <limits>

#if defined(_WIN32)
#include "platform/windows/pcsc_api.h"
#else
#include "platform/linux/pcsc_api.h"
#endif

namespace zorvo::platform {

using pcsc_api::Fits;
using pcsc_api::ToResult;

// Calls through pcsc_api::Connect, where the platform header picks the SCardConnect form, so this
// body builds for both pcsc-lite and winscard.
uint32_t PcscConnect(PcscContext context, const char* readerName, uint32_t shareMode,
                     uint32_t preferredProtocols, PcscHandle& card, uint32_t& activeProtocol) {
  SCARDHANDLE handle = 0;
  DWORD protocol = 0;
  const LONG result = pcsc_api::Connect(static_cast<SCARDCONTEXT>(context), readerName, shareMode,
                                        preferredProtocols, &handle, &protocol);
  card = static_cast<PcscHandle>(handle);
  // The protocol is narrowed to 32 bits; the T=0 and T=1 values are small.
  activeProtocol = static_cast<uint32_t>(protocol);
  return ToResult(result);
}

uint32_t PcscDisconnect(PcscHandle card, uint32_t disposition) {
  return ToResult(SCardDisconnect(static_cast<SCARDHANDLE>(card), disposition));
}

uint32_t PcscBeginTransaction(PcscHandle card) {
  return ToResult(SCardBeginTransaction(static_cast<SCARDHANDLE>(card)));
}

uint32_t PcscEndTransaction(PcscHandle card, uint32_t disposition) {
  return ToResult(SCardEndTransaction(static_cast<SCARDHANDLE>(card), disposition));
}

uint32_t PcscReleaseContext(PcscContext context) {
  return ToResult(SCardReleaseContext(static_cast<SCARDCONTEXT>(context)));
}

uint32_t PcscTransmitT1(PcscHandle card, const uint8_t* send, uint32_t sendLength,
                        uint8_t* receive, uint32_t& receiveLength) {
  // The 32-bit capacity is widened into the platform DWORD, which SCardTransmit replaces with the
  // received count.
  DWORD received = receiveLength;
  const LONG result = SCardTransmit(static_cast<SCARDHANDLE>(card), SCARD_PCI_T1, send,
                                    sendLength, nullptr, receive, &received);
  // A count that does not fit in 32 bits is clamped to the largest uint32_t instead of being cut
  // to its low bits.
  receiveLength = Fits(received) ? static_cast<uint32_t>(received) : std::numeric_limits<uint32_t>::max();
  return ToResult(result);
}

uint32_t PcscGetAttribAllocated(PcscHandle card, uint32_t attribute, uint8_t*& buffer,
                                uint32_t& length) {
  LPBYTE allocated = nullptr;
  // SCARD_AUTOALLOCATE asks PC/SC to allocate the block; it goes back through PcscFreeMemory.
  DWORD size = SCARD_AUTOALLOCATE;
  // With SCARD_AUTOALLOCATE the buffer argument receives the address of the block.
  const LONG result = SCardGetAttrib(static_cast<SCARDHANDLE>(card), attribute,
                                     reinterpret_cast<LPBYTE>(&allocated), &size);
  // `buffer` is set only on success, so a caller can test it against null.
  buffer = result == SCARD_S_SUCCESS ? allocated : nullptr;
  // `length` is 0 on failure, and also when the size exceeds 32 bits.
  length = result == SCARD_S_SUCCESS && Fits(size) ? static_cast<uint32_t>(size) : 0;
  return ToResult(result);
}

// Releases a block from PcscGetAttribAllocated; it has to be the context that block was read
// under.
uint32_t PcscFreeMemory(PcscContext context, const void* memory) {
  return ToResult(SCardFreeMemory(static_cast<SCARDCONTEXT>(context), memory));
}

}  // namespace zorvo::platform
