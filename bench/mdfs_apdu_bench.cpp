// APDUs the card is asked for when a host reads the mscp directory: the cold read, the
// same reads again, a new context with the host cache filled, and a new process that
// has only the disk cache. Each line shows the least the card must be asked beside it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/test_host.h"
#include "mdfs/sim_reader.h"
#include "minidriver/entry_points.h"
#include "minidriver/lifecycle.h"
#include "runtime/config.h"
#include "sim/profiles/profiles.h"

namespace {

using zorvo::Bytes;
namespace testhost = zorvo::testhost;

struct Counts {
  size_t apdus = 0;
  size_t readBinaryBytes = 0;
  size_t calls = 0;
};

class Session {
 public:
  Session(std::shared_ptr<zorvo::sim::SimCard> card, testhost::HostFileCache* cache) : card_(std::move(card)) {
    connection_ = zorvo::testing::ConnectSimulatedCard(card_);
    testhost::HostOptions options;
    options.context = static_cast<SCARDCONTEXT>(connection_.context);
    options.card = static_cast<SCARDHANDLE>(connection_.handle);
    options.cache = cache;
    record_ = std::make_unique<testhost::HostRecord>(options);
    ok_ = ::CardAcquireContext(record_->get(), 0) == SCARD_S_SUCCESS;
  }
  ~Session() {
    if (ok_) testhost::DeleteContext(record_->get());
    zorvo::testing::DisconnectSimulatedCard(connection_);
  }
  bool ok() const { return ok_; }

  // Enumerates mscp, reads cmapfile and every certificate file; returns the bytes read.
  Counts ReadAll() {
    card_->SetTracing(true);
    card_->ClearTrace();
    Counts counts;
    CARD_DATA* data = record_->get();
    LPSTR names = nullptr;
    DWORD size = 0;
    ++counts.calls;
    if (data->pfnCardEnumFiles(data, const_cast<LPSTR>("mscp"), &names, &size, 0) != SCARD_S_SUCCESS) return counts;
    std::vector<std::string> files;
    for (const char* p = names; p < names + size && *p != 0; p += std::strlen(p) + 1) files.emplace_back(p);
    data->pfnCspFree(names);
    for (const std::string& file : files) {
      if (file != "cmapfile" && !(file.size() == 5 && file[0] == 'k')) continue;
      PBYTE block = nullptr;
      DWORD length = 0;
      ++counts.calls;
      if (data->pfnCardReadFile(data, const_cast<LPSTR>("mscp"), const_cast<LPSTR>(file.c_str()), 0, &block,
                                &length) == SCARD_S_SUCCESS) {
        data->pfnCspFree(block);
        if (file != "cmapfile") fileBytes_ += length;
      }
    }
    for (const zorvo::sim::Exchange& exchange : card_->Trace()) {
      ++counts.apdus;
      if (exchange.command.size() > 1 && exchange.command[1] == 0xB0 && exchange.response.size() >= 2) {
        counts.readBinaryBytes += exchange.response.size() - 2;
      }
    }
    card_->SetTracing(false);
    return counts;
  }
  size_t fileBytes() const { return fileBytes_; }

 private:
  std::shared_ptr<zorvo::sim::SimCard> card_;
  zorvo::testing::SimReaderConnection connection_;
  std::unique_ptr<testhost::HostRecord> record_;
  bool ok_ = false;
  size_t fileBytes_ = 0;
};

void Print(const char* scenario, const Counts& counts, const std::string& floor) {
  std::printf("%-44s %5zu APDUs %7zu READ BINARY bytes   floor: %s\n", scenario, counts.apdus,
              counts.readBinaryBytes, floor.c_str());
}

}  // namespace

int main() {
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
  {
    Session session(card, &hostCache);
    if (!session.ok()) return 1;
    const Counts cold = session.ReadAll();
    Print("cold context", cold,
          std::to_string(session.fileBytes()) + " certificate bytes (plus the PKCS#15 directories)");
    const Counts again = session.ReadAll();
    Print("same reads again, same context", again,
          std::to_string(again.calls) + " change-counter checks, 0 READ BINARY bytes");
  }
  {
    Session session(card, &hostCache);
    const Counts warm = session.ReadAll();
    Print("new context, host cache filled", warm,
          std::to_string(warm.calls) + " change-counter checks, 0 READ BINARY bytes");
  }
  {
    testhost::HostFileCache emptyCache;
    Session session(card, &emptyCache);
    const Counts disk = session.ReadAll();
    Print("new process, disk cache only", disk,
          std::to_string(disk.calls) + " change-counter checks, 0 READ BINARY bytes");
  }
  std::error_code ignored;
  std::filesystem::remove_all(cacheDir, ignored);
  return 0;
}
