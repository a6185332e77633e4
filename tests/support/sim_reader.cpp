/*
 * Puts a simulated card behind a new in-process reader, with PC/SC forwarding switched off, then
 * opens a system-scope context and a shared T=1 connection to that reader. The handles are kept as
 * integers in SimReaderConnection. Disconnecting closes the connection, then the context, and
 * finally removes the reader.
 */
#include "support/sim_reader.h"

#include <PCSC/winscard.h>

#include "sim/pcsc_router.h"

namespace zorvo::testing {

SimReaderConnection ConnectSimulatedCard(std::shared_ptr<sim::SimCard> card) {
  sim::SetPcscForwarding(false);
  SimReaderConnection out;
  out.reader = sim::AddSimulatedReader(std::move(card));
  SCARDCONTEXT context = 0;
  SCARDHANDLE handle = 0;
  DWORD protocol = 0;
  SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
  SCardConnect(context, out.reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &handle, &protocol);
  out.context = static_cast<uintptr_t>(context);
  out.handle = static_cast<uintptr_t>(handle);
  return out;
}

void DisconnectSimulatedCard(const SimReaderConnection& connection) {
  SCardDisconnect(static_cast<SCARDHANDLE>(connection.handle), SCARD_LEAVE_CARD);
  SCardReleaseContext(static_cast<SCARDCONTEXT>(connection.context));
  sim::RemoveSimulatedReader(connection.reader);
}

}  // namespace zorvo::testing
