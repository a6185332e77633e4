// A hostile card under a whole host session. A real simulated card answers, and the
// input rewrites its answers per command (replaced, cut, extended, bits flipped,
// status word swapped) or pulls the card at command N. The host acquires a context,
// lists the root and mscp, reads and describes the fixed files and every listed one,
// deletes the context, then does it all again warm (same host cache and disk cache,
// card put back). Whatever the card says: no crash, no sanitizer report, every block
// handed out lies within the host's allocation, and after each CardDeleteContext the
// library holds no host block and has freed none twice or foreign.
//
// Input: [profile] [pull-at: 2 bytes BE, 0 = never] then operations
//   [command index: 2 bytes BE, 1 = first command] [kind] [length] [payload...]
// kind % 6: 0 replace the answer with the payload; 1 keep the first `length` bytes;
// 2 append the payload; 3 flip bits payload[0] at offset `length`; 4 status word =
// payload[0..1]; 5 replace the data, keep the status word.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/test_host.h"
#include "minidriver/entry_points.h"
#include "minidriver/lifecycle.h"
#include "runtime/config.h"
#include "sim/pcsc_router.h"
#include "sim/profiles/profiles.h"
#include "support/sim_reader.h"

namespace {

using zorvo::Bytes;
using zorvo::ByteView;
using zorvo::testhost::TrackingAllocator;

[[noreturn]] void Fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "hostile card: %s %s\n", what, detail.c_str());
  std::fflush(stderr);
  __builtin_trap();
}

void Check(bool condition, const char* what, const std::string& detail = {}) {
  if (!condition) Fail(what, detail);
}

struct Operation {
  uint8_t kind = 0;
  uint8_t length = 0;
  Bytes payload;
};

struct Script {
  size_t profile = 0;
  uint32_t pullAt = 0;
  std::multimap<uint32_t, Operation> operations;
};

Script ParseScript(const uint8_t* data, size_t size) {
  Script script;
  size_t at = 0;
  auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  script.profile = byte();
  script.pullAt = static_cast<uint32_t>(byte()) << 8;
  script.pullAt |= byte();
  while (at < size) {
    uint32_t index = static_cast<uint32_t>(byte()) << 8;
    index |= byte();
    Operation op;
    op.kind = static_cast<uint8_t>(byte() % 6);
    op.length = byte();
    const size_t take = std::min<size_t>(op.length, size - at);
    op.payload.assign(data + at, data + at + take);
    at += take;
    script.operations.emplace(index, std::move(op));
  }
  return script;
}

void Apply(const Operation& op, Bytes& answer) {
  switch (op.kind) {
    case 0:
      answer = op.payload;
      break;
    case 1:
      if (op.length < answer.size()) answer.resize(op.length);
      break;
    case 2:
      answer.insert(answer.end(), op.payload.begin(), op.payload.end());
      break;
    case 3:
      if (!answer.empty()) {
        answer[op.length % answer.size()] ^= op.payload.empty() ? 0xFF : op.payload[0];
      }
      break;
    case 4:
      if (answer.size() >= 2 && op.payload.size() >= 2) {
        answer[answer.size() - 2] = op.payload[0];
        answer[answer.size() - 1] = op.payload[1];
      }
      break;
    default: {
      const size_t sw = answer.size() >= 2 ? answer.size() - 2 : 0;
      Bytes rewritten = op.payload;
      rewritten.insert(rewritten.end(), answer.begin() + static_cast<ptrdiff_t>(sw), answer.end());
      answer = std::move(rewritten);
      break;
    }
  }
}

// The cards the input chooses from, built once; reads leave their content as it was.
struct Cards {
  std::vector<std::shared_ptr<zorvo::sim::SimCard>> cards;
};

Cards& TheCards() {
  static Cards* cards = [] {
    auto* made = new Cards;
    for (const char* name : {"zorvo-4.5", "zorvo-4.5-cr", "zorvo-3.4", "hostile"}) {
      const zorvo::sim::CardProfile* profile = zorvo::sim::FindProfile(name);
      if (profile == nullptr) Fail("unknown profile", name);
      made->cards.push_back(zorvo::sim::MakeProfileCard(*profile));
    }
    return made;
  }();
  return *cards;
}

std::filesystem::path& CacheDirectory() {
  static std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zorvo-hostile-fuzz-" + std::to_string(getpid()));
  return dir;
}

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  setenv("ZORVODRV_CACHE_DIR", CacheDirectory().c_str(), 1);
  static char module;
  zorvo::LibraryProcessAttach(&module);
  zorvo::SetConfigForTesting(zorvo::Config{});
  TheCards();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(CacheDirectory(), ignored);
  });
}

// A block the library handed over: the host's own, and readable for `size` bytes
// (the sanitizer sees any byte past the allocation).
void CheckBlock(const void* block, DWORD size, const char* what) {
  Check(block != nullptr, "null block from", what);
  Check(TrackingAllocator::Instance().Owns(block), "block not from the host allocator:", what);
  const auto* bytes = static_cast<const uint8_t*>(block);
  volatile uint8_t sum = 0;
  for (DWORD i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  (void)sum;
}

std::vector<std::string> Enumerate(CARD_DATA* data, const char* dir) {
  std::vector<std::string> names;
  LPSTR block = nullptr;
  DWORD size = 0;
  if (data->pfnCardEnumFiles(data, const_cast<LPSTR>(dir), &block, &size, 0) != SCARD_S_SUCCESS) {
    return names;
  }
  CheckBlock(block, size, "CardEnumFiles");
  Check(size > 0 && block[size - 1] == 0, "file list not terminated inside its size");
  for (DWORD at = 0; at < size && block[at] != 0;) {
    const size_t length = strnlen(block + at, size - at);
    Check(at + length < size, "file name runs past the list");
    Check(length <= 8, "listed name longer than 8 characters", std::string(block + at, length));
    names.emplace_back(block + at, length);
    at += static_cast<DWORD>(length) + 1;
  }
  data->pfnCspFree(block);
  return names;
}

void ReadAndDescribe(CARD_DATA* data, const char* dir, const std::string& file) {
  PBYTE block = nullptr;
  DWORD size = 0;
  if (data->pfnCardReadFile(data, const_cast<LPSTR>(dir), const_cast<LPSTR>(file.c_str()), 0,
                            &block, &size) == SCARD_S_SUCCESS) {
    CheckBlock(block, size, "CardReadFile");
    data->pfnCspFree(block);
  }
  CARD_FILE_INFO info{};
  info.dwVersion = CARD_FILE_INFO_CURRENT_VERSION;
  data->pfnCardGetFileInfo(data, const_cast<LPSTR>(dir), const_cast<LPSTR>(file.c_str()), &info);
}

void Session(const zorvo::testing::SimReaderConnection& reader, zorvo::testhost::HostFileCache& cache) {
  zorvo::testhost::HostOptions options;
  options.context = static_cast<SCARDCONTEXT>(reader.context);
  options.card = static_cast<SCARDHANDLE>(reader.handle);
  options.cache = &cache;
  zorvo::testhost::HostRecord record(options);
  zorvo::testhost::AllocationScope scope;
  CARD_DATA* data = record.get();
  if (CardAcquireContext(data, 0) == SCARD_S_SUCCESS) {
    Check(data->pvVendorSpecific != nullptr, "acquired without a context");
    std::vector<std::string> root = Enumerate(data, nullptr);
    std::vector<std::string> mscp = Enumerate(data, "mscp");
    for (const char* fixed : {"cardid", "cardcf", "cardapps"}) ReadAndDescribe(data, nullptr, fixed);
    ReadAndDescribe(data, "mscp", "cmapfile");
    for (const std::string& name : root) ReadAndDescribe(data, nullptr, name);
    for (const std::string& name : mscp) ReadAndDescribe(data, "mscp", name);
    Check(data->pfnCardDeleteContext(data) == SCARD_S_SUCCESS, "CardDeleteContext failed");
  }
  Check(data->pvVendorSpecific == nullptr, "context left in CARD_DATA");
  const size_t leaked = scope.Leaked();
  Check(leaked == 0, "host blocks left after CardDeleteContext:", std::to_string(leaked));
  const std::vector<std::string> errors = TrackingAllocator::Instance().TakeErrors();
  Check(errors.empty(), "host allocator errors:", errors.empty() ? "" : errors.front());
}

}  // namespace

// The test host remembers every address it saw freed (to name double frees); a small
// quarantine keeps that set, and the process, from growing run after run.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  const Script script = ParseScript(data, size);
  Cards& cards = TheCards();
  std::shared_ptr<zorvo::sim::SimCard> card = cards.cards[script.profile % cards.cards.size()];
  card->ClearFaults();
  card->Insert();
  if (script.pullAt != 0) card->RemoveAfter(script.pullAt - 1);

  std::error_code ignored;
  std::filesystem::remove_all(CacheDirectory(), ignored);
  uint32_t command = 0;
  zorvo::sim::SetAnswerFilter([&](ByteView, Bytes& answer) {
    ++command;
    if (answer.empty()) return;  // the card is out: nothing to rewrite
    auto [first, last] = script.operations.equal_range(command);
    for (auto it = first; it != last; ++it) Apply(it->second, answer);
  });

  zorvo::testhost::HostFileCache cache;
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1 && !card->Present()) {
      card->ClearFaults();
      card->Insert();
    }
    const zorvo::testing::SimReaderConnection reader = zorvo::testing::ConnectSimulatedCard(card);
    Session(reader, cache);
    zorvo::testing::DisconnectSimulatedCard(reader);
  }
  zorvo::sim::SetAnswerFilter(nullptr);
  card->ClearFaults();
  return 0;
}
