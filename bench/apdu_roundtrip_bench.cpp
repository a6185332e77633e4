// One APDU round trip (GET DATA applet info) to the simulated card: in-process through
// the PC/SC router, against the same card as a separate process behind pcscd and the
// vpcd reader driver. Both go through SCardTransmit; the router forwards the second.
// A third run sends the same command through the library's card layer in process, so
// that the library's own CPU time per command shows beside the raw round trip.
#include <PCSC/winscard.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "library_command.h"
#include "pcscd_sim.h"
#include "sim/pcsc_router.h"
#include "sim/profiles.h"

namespace {

// The command is sent unchanged on every iteration, so each timed pass covers only the transmit
// and the card's answer.
const BYTE kAppletInfo[] = {0x00, 0xCA, 0x01, 0xA0, 0x00};

// Times raw SCardTransmit calls on a handle that is already connected. A non-empty unavailable
// text skips the benchmark before any timing starts, so a failed connect or a missing daemon shows
// up as an error line instead of a time.
void RoundTrips(benchmark::State& state, SCARDHANDLE card, const std::string& unavailable) {
  if (!unavailable.empty()) {
    state.SkipWithError(unavailable.c_str());
    return;
  }
  BYTE answer[258];
  for (auto _ : state) {
    // This is reset on each pass because SCardTransmit reads it as the buffer capacity and
    // overwrites it with the received size.
    DWORD length = sizeof answer;
    // Any failure status, or an answer whose length is not 22 bytes, stops the loop and marks the
    // run as errored, which also keeps it out of Recorder's times.
    if (SCardTransmit(card, SCARD_PCI_T1, kAppletInfo, sizeof kAppletInfo, nullptr, answer, &length) !=
            SCARD_S_SUCCESS ||
        length != 22) {
      state.SkipWithError("the card did not answer");
      break;
    }
  }
}

// Uses the same skip rule as RoundTrips, but each pass runs the library's GetAppletInfo over the
// same context and handle, so its time minus the InProcess time is the library's own cost.
void LibraryRoundTrips(benchmark::State& state, SCARDCONTEXT context, SCARDHANDLE card,
                       const std::string& unavailable) {
  if (!unavailable.empty()) {
    state.SkipWithError(unavailable.c_str());
    return;
  }
  // The handles cross as uintptr_t so that the library header needs no pcsc-lite types. The
  // LibraryCard destructor detaches instead of disconnecting, so inProcess stays usable.
  zorvo::bench::LibraryCard library(static_cast<uintptr_t>(context), static_cast<uintptr_t>(card));
  for (auto _ : state) {
    if (!library.ReadAppletInfo()) {
      state.SkipWithError("the card did not answer the library");
      break;
    }
  }
}

// Remembers each benchmark's time per iteration for the ratio printed at the end.
class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Errored runs are left out, so the ratio code below finds no entry for them. Times are in
      // the unit set at registration, here microseconds.
      if (!run.error_occurred) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }
  std::map<std::string, double> times;
};

// card starts at 0. When the connect fails, error names the reader, and the benchmark that uses
// this handle later reports that text as its skip reason.
SCARDHANDLE Connect(SCARDCONTEXT context, const std::string& reader, std::string& error) {
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  LONG rc = SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card, &protocol);
  if (rc != SCARD_S_SUCCESS) error = "cannot connect to " + reader;
  return card;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);

  auto simulated = std::make_shared<zorvo::sim::SimCard>();
  zorvo::sim::ApplyProfile("blank", *simulated);
  std::string inProcessReader = zorvo::sim::AddSimulatedReader(simulated);

  std::string pcscdError;
  zorvo::e2e::PcscdSim daemon;
  // Any text left in pcscdError skips the pcscd connect below and the PcscdVpcd benchmark.
  if (zorvo::e2e::PcscdSim::Installed(pcscdError)) daemon.Start("", pcscdError);

  SCARDCONTEXT context = 0;
  // One system-scope context serves both readers. Its return code is not checked, so a failure
  // here surfaces as connect errors.
  SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
  std::string inProcessError;
  SCARDHANDLE inProcess = Connect(context, inProcessReader, inProcessError);
  SCARDHANDLE throughPcscd = 0;
  // throughPcscd stays 0 when the daemon did not start, and the teardown uses that to skip
  // SCardDisconnect.
  if (pcscdError.empty()) throughPcscd = Connect(context, daemon.Reader(), pcscdError);

  benchmark::RegisterBenchmark("ApduRoundTrip/InProcess", RoundTrips, inProcess, inProcessError)
      ->Unit(benchmark::kMicrosecond);
  // Shares the inProcess handle and error text with the raw benchmark, so the two are skipped
  // together.
  benchmark::RegisterBenchmark("ApduRoundTrip/LibraryInProcess", LibraryRoundTrips, context, inProcess,
                               inProcessError)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("ApduRoundTrip/PcscdVpcd", RoundTrips, throughPcscd, pcscdError)
      ->Unit(benchmark::kMicrosecond);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);

  auto fast = recorder.times.find("ApduRoundTrip/InProcess");
  auto slow = recorder.times.find("ApduRoundTrip/PcscdVpcd");
  // A ratio is printed only when both runs succeeded and the divisor is positive. For example, 800
  // us through pcscd against 20 us in process prints 40.0.
  if (fast != recorder.times.end() && slow != recorder.times.end() && fast->second > 0) {
    std::printf("pcscd + vpcd round trip / in-process round trip = %.1f\n", slow->second / fast->second);
  }
  auto library = recorder.times.find("ApduRoundTrip/LibraryInProcess");
  if (fast != recorder.times.end() && library != recorder.times.end() && fast->second > 0) {
    // This is library time minus raw time, in microseconds. For example, 26 us against 20 us
    // prints a ratio of 1.30 and 6.00 us of the library's own time.
    const double own = library->second - fast->second;
    std::printf("library command / raw in-process round trip = %.2f (library's own time per command: %.2f us)\n",
                library->second / fast->second, own);
    if (slow != recorder.times.end() && slow->second > 0) {
      std::printf("library's own time / pcscd + vpcd round trip = %.4f\n", own / slow->second);
    }
  }
  // The handles are disconnected first, then the context is released, then the daemon is stopped.
  if (throughPcscd != 0) SCardDisconnect(throughPcscd, SCARD_LEAVE_CARD);
  if (inProcess != 0) SCardDisconnect(inProcess, SCARD_LEAVE_CARD);
  SCardReleaseContext(context);
  daemon.Stop();
  benchmark::Shutdown();
  return 0;
}
