// pcsc-lite: DWORD and LONG are as wide as long here, and there are no A/W names.
#include "platform/pcsc.h"

#include <PCSC/winscard.h>

#include <limits>

namespace zorvo::platform {

namespace {

// pcsc-lite keeps the Windows codes in a wider LONG; the low 32 bits are the code.
uint32_t ToResult(LONG result) { return static_cast<uint32_t>(static_cast<unsigned long>(result)); }

}  // namespace

// SCardConnect is called directly with the context and handle cast to the pcsc-lite types; `card`
// and `activeProtocol` are written whatever the result, starting from zero.
uint32_t PcscConnect(PcscContext context, const char* readerName, uint32_t shareMode,
                     uint32_t preferredProtocols, PcscHandle& card, uint32_t& activeProtocol) {
  SCARDHANDLE handle = 0;
  DWORD protocol = 0;
  const LONG result = SCardConnect(static_cast<SCARDCONTEXT>(context), readerName, shareMode,
                                   preferredProtocols, &handle, &protocol);
  card = static_cast<PcscHandle>(handle);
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
  // The capacity is widened into pcsc-lite's long-sized DWORD, which SCardTransmit replaces with
  // the received count.
  DWORD received = receiveLength;
  const LONG result = SCardTransmit(static_cast<SCARDHANDLE>(card), SCARD_PCI_T1, send,
                                    sendLength, nullptr, receive, &received);
  // A count beyond 32 bits is clamped to the largest uint32_t rather than cut to its low bits.
  receiveLength = received > std::numeric_limits<uint32_t>::max()
                      ? std::numeric_limits<uint32_t>::max()
                      : static_cast<uint32_t>(received);
  return ToResult(result);
}

// On failure `buffer` is null and `length` is 0; `length` is also 0 when the size does not fit in
// 32 bits.
uint32_t PcscGetAttribAllocated(PcscHandle card, uint32_t attribute, uint8_t*& buffer,
                                uint32_t& length) {
  LPBYTE allocated = nullptr;
  // SCARD_AUTOALLOCATE asks pcsc-lite to allocate the block, and SCardFreeMemory releases it.
  DWORD size = SCARD_AUTOALLOCATE;
  // With SCARD_AUTOALLOCATE the buffer argument receives the address of the block.
  const LONG result = SCardGetAttrib(static_cast<SCARDHANDLE>(card), attribute,
                                     reinterpret_cast<LPBYTE>(&allocated), &size);
  buffer = result == SCARD_S_SUCCESS ? allocated : nullptr;
  length = result == SCARD_S_SUCCESS && size <= std::numeric_limits<uint32_t>::max()
               ? static_cast<uint32_t>(size)
               : 0;
  return ToResult(result);
}

// Releases a block from PcscGetAttribAllocated; it has to be the context that block was read
// under.
uint32_t PcscFreeMemory(PcscContext context, const void* memory) {
  return ToResult(SCardFreeMemory(static_cast<SCARDCONTEXT>(context), memory));
}

}  // namespace zorvo::platform
