#pragma once
// In-process PC/SC: a program that links zorvo_pcsc_router gets the pcsc-lite API
// (SCardEstablishContext, SCardConnect, SCardTransmit, ...) from this library. Readers
// registered here are answered by SimCard objects in the same process; every other
// reader goes to the system's libpcsclite, loaded on first need. Link the program
// with exported symbols (CMake ENABLE_EXPORTS, or zorvo_use_pcsc_router()) so that a
// shared object loaded later with dlopen binds to these functions too.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include "sim/sim_card.h"

namespace zorvo::sim {

// Puts `card` behind a reader; an empty name gives "Zorvo Simulated Reader N" with
// the lowest free N. Returns the reader's name, or "" when the name is taken.
std::string AddSimulatedReader(std::shared_ptr<SimCard> card, std::string name = {});
bool RemoveSimulatedReader(std::string_view name);
void RemoveAllSimulatedReaders();
// The card behind a simulated reader, for fault injection; null if none.
std::shared_ptr<SimCard> SimulatedCard(std::string_view name);
std::vector<std::string> SimulatedReaders();

// Whether readers other than the simulated ones are reached through the system's
// pcsc-lite (on by default). Off: only simulated readers exist.
void SetPcscForwarding(bool on);

// Sees every SCardTransmit made through the router, to simulated or forwarded readers:
// the command, the answer (empty unless the call succeeded) and the call's result.
// For tools that count or trace exchanges; an empty function removes it.
using TransmitObserver = std::function<void(ByteView command, ByteView answer, long result)>;
void SetTransmitObserver(TransmitObserver observer);

// Rewrites what a simulated card answered before the caller sees it: gets the command
// and the card's answer (data || SW1 SW2; empty: the card did not answer) and may
// change, shorten, extend or empty it. Fault injection beyond SimCard's own, for
// hostile-card tests; an empty function removes it.
using AnswerFilter = std::function<void(ByteView command, Bytes& answer)>;
void SetAnswerFilter(AnswerFilter filter);

}  // namespace zorvo::sim
