// APDUs the card is asked for when a host reads the mscp directory: the cold read, the
// same reads again, a new context with the host cache filled, and a new process that
// has only the disk cache. Each line shows the least the card must be asked beside it.
// --trace prints every APDU under the entry point that sent it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/test_host.h"
#include "minidriver/entry_points.h"
#include "minidriver/lifecycle.h"
#include "runtime/config.h"
#include "sim/profiles/profiles.h"
#include "support/sim_session.h"

namespace {

using zorvo::Bytes;
namespace testhost = zorvo::testhost;

bool g_trace = false;

// One exchange as "CLA INS P1 P2 [Lc/Le] -> SW (n data bytes)".
void PrintExchange(const zorvo::sim::Exchange& exchange) {
  std::printf("   ");
  for (size_t i = 0; i < exchange.command.size() && i < 5; ++i) std::printf(" %02X", exchange.command[i]);
  if (exchange.command.size() > 5) {
    std::printf(" [");
    for (size_t i = 5; i < exchange.command.size() && i < 13; ++i) std::printf("%02X", exchange.command[i]);
    std::printf("%s]", exchange.command.size() > 13 ? ".." : "");
  }
  const size_t n = exchange.response.size();
  if (n >= 2) {
    std::printf(" -> %02X%02X (%zu bytes)\n", exchange.response[n - 2], exchange.response[n - 1], n - 2);
  } else {
    std::printf(" -> no answer\n");
  }
}

struct Counts {
  size_t apdus = 0;
  size_t readBinaryBytes = 0;
  size_t calls = 0;
};

class Session {
 public:
  Session(std::shared_ptr<zorvo::sim::SimCard> card, testhost::HostFileCache* cache)
      : session_(std::move(card), cache, /*traced=*/true) {
    Take("CardAcquireContext", session_.acquireTrace(), acquire_);
    session_.card().SetTracing(false);
  }
  bool ok() const { return session_.acquired() == SCARD_S_SUCCESS; }

  // Enumerates mscp, reads cmapfile and every certificate file; returns the bytes read.
  Counts ReadAll() {
    zorvo::sim::SimCard& card = session_.card();
    card.SetTracing(true);
    card.ClearTrace();
    Counts counts;
    std::vector<std::string> files;
    const DWORD listed = session_.Enum("mscp", files);
    Take("CardEnumFiles mscp", counts);
    if (listed != SCARD_S_SUCCESS) return counts;
    for (const std::string& file : files) {
      if (file != "cmapfile" && !(file.size() == 5 && file[0] == 'k')) continue;
      Bytes content;
      const DWORD read = session_.Read("mscp", file.c_str(), content);
      Take(("CardReadFile mscp/" + file).c_str(), counts);
      if (read == SCARD_S_SUCCESS && file != "cmapfile") fileBytes_ += content.size();
    }
    card.SetTracing(false);
    return counts;
  }
  size_t fileBytes() const { return fileBytes_; }
  const Counts& acquire() const { return acquire_; }

 private:
  // Adds the APDUs of one entry-point call to `counts` (and prints them with --trace).
  void Take(const char* call, Counts& counts) {
    const std::vector<zorvo::sim::Exchange> trace = session_.card().Trace();
    session_.card().ClearTrace();
    Take(call, trace, counts);
  }
  static void Take(const char* call, const std::vector<zorvo::sim::Exchange>& trace, Counts& counts) {
    ++counts.calls;
    if (g_trace) std::printf("  %s: %zu APDUs\n", call, trace.size());
    for (const zorvo::sim::Exchange& exchange : trace) {
      ++counts.apdus;
      if (g_trace) PrintExchange(exchange);
      if (exchange.command.size() > 1 && exchange.command[1] == 0xB0 && exchange.response.size() >= 2) {
        counts.readBinaryBytes += exchange.response.size() - 2;
      }
    }
  }

  zorvo::testing::SimSession session_;
  size_t fileBytes_ = 0;
  Counts acquire_;
};

void Print(const char* scenario, const Counts& counts, const std::string& floor) {
  std::printf("%-44s %5zu APDUs %7zu READ BINARY bytes   floor: %s\n", scenario, counts.apdus,
              counts.readBinaryBytes, floor.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // --trace: every APDU of every scenario.
  g_trace = argc > 1 && std::strcmp(argv[1], "--trace") == 0;
  static char module;
  zorvo::LibraryProcessAttach(&module);
  const std::filesystem::path cacheDir =
      std::filesystem::temp_directory_path() / ("zorvo-bench-" + std::to_string(::getpid()));
  setenv("ZORVODRV_CACHE_DIR", cacheDir.c_str(), 1);
  zorvo::SetConfigForTesting(zorvo::Config{});

  const zorvo::sim::CardProfile& profile = zorvo::sim::DefaultProfile();
  std::shared_ptr<zorvo::sim::SimCard> card = zorvo::sim::MakeProfileCard(profile);
  testhost::HostFileCache hostCache;
  std::printf("profile %s\n", profile.name.c_str());
  // What only the card can tell a new context: the public part of each key (its key
  // file selected, then the size, modulus and exponent of an RSA key or the point of
  // an EC key). The files themselves all come from a cache.
  size_t keyFacts = 0;
  for (const zorvo::sim::ProfileKey& key : profile.keys) {
    keyFacts += key.kind == zorvo::sim::KeyKind::Rsa ? 4 : 2;
  }
  const std::string acquireFloor = "1 applet information + 1 capabilities";
  auto newContextFloor = [&](const Counts& counts) {
    return std::to_string(counts.calls) + " change-counter checks + " + std::to_string(keyFacts) +
           " key-information APDUs, 0 READ BINARY bytes";
  };
  {
    Session session(card, &hostCache);
    if (!session.ok()) return 1;
    Print("cold context: CardAcquireContext", session.acquire(), "-");
    const Counts cold = session.ReadAll();
    // Trusted certificate files are read once, so that new contexts need not ask
    // whether they exist.
    size_t trustedBytes = 0;
    for (const zorvo::sim::ProfileCert& cert : profile.trustedCertificates) {
      trustedBytes += cert.fileContent.size();
    }
    Print("cold context", cold,
          std::to_string(session.fileBytes()) + " certificate bytes (plus the PKCS#15 directories and " +
              std::to_string(trustedBytes) + " trusted-certificate bytes)");
    const Counts again = session.ReadAll();
    Print("same reads again, same context", again,
          std::to_string(again.calls) + " change-counter checks, 0 READ BINARY bytes");
  }
  {
    Session session(card, &hostCache);
    Print("new context: CardAcquireContext", session.acquire(), acquireFloor);
    const Counts warm = session.ReadAll();
    Print("new context, host cache filled", warm, newContextFloor(warm));
  }
  {
    testhost::HostFileCache emptyCache;
    Session session(card, &emptyCache);
    Print("new process: CardAcquireContext", session.acquire(), acquireFloor);
    const Counts disk = session.ReadAll();
    Print("new process, disk cache only", disk, newContextFloor(disk));
  }
  std::error_code ignored;
  std::filesystem::remove_all(cacheDir, ignored);
  return 0;
}
