/*
 * Wraps a simulated card as an in-process reader with PC/SC forwarding switched off and connects
 * to it in shared mode over T=1. The destructor undoes this in reverse order: it disconnects,
 * releases the context, then removes the reader.
 */
#include "fuzz/hostile_card_reader.h"

#include <PCSC/winscard.h>

#include "sim/pcsc_router.h"

namespace zorvo::fuzz {

HostileReader::HostileReader(std::shared_ptr<sim::SimCard> card) {
  sim::SetPcscForwarding(false);
  reader_ = sim::AddSimulatedReader(std::move(card));
  SCARDCONTEXT context = 0;
  SCARDHANDLE handle = 0;
  DWORD protocol = 0;
  SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
  SCardConnect(context, reader_.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &handle, &protocol);
  context_ = static_cast<uintptr_t>(context);
  handle_ = static_cast<uintptr_t>(handle);
}

HostileReader::~HostileReader() {
  SCardDisconnect(static_cast<SCARDHANDLE>(handle_), SCARD_LEAVE_CARD);
  SCardReleaseContext(static_cast<SCARDCONTEXT>(context_));
  sim::RemoveSimulatedReader(reader_);
}

}  // namespace zorvo::fuzz
