// zorvo-host: plays the operating system's smart card provider for the minidriver
// library, from the command line. It loads the built library, connects to a card
// (the built-in simulated one unless --reader names a real reader), fills CARD_DATA
// as a host does and reports what the library answers.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builtin_card.h"
#include "host_services.h"
#include "pcsc_connection.h"

namespace zorvo::host {
namespace {

struct Options {
  std::string command;
  std::string library;
  std::string reader;
  std::string profile;
  DWORD version = CARD_DATA_CURRENT_VERSION;
};

void PrintUsage() {
  std::puts(
      "usage: zorvo-host [options] <command>\n"
      "\n"
      "commands:\n"
      "  demo      acquire a context on the card, show what the library offers, release it\n"
      "  readers   list the PC/SC readers\n"
      "  help      this text\n"
      "\n"
      "options:\n"
      "  --library PATH   the minidriver library (default: libzorvodrv.so next to this program)\n"
      "  --reader NAME    a real PC/SC reader (default: the built-in simulated card)\n"
      "  --profile NAME   content of the built-in simulated card\n"
      "  --version N      CARD_DATA version the host asks for (4-7, default 7)");
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zorvo-host: %s needs a value\n", arg.c_str());
        return false;
      }
      out = argv[++i];
      return true;
    };
    if (arg == "--library") {
      if (!value(options.library)) return false;
    } else if (arg == "--reader") {
      if (!value(options.reader)) return false;
    } else if (arg == "--profile") {
      if (!value(options.profile)) return false;
    } else if (arg == "--version") {
      std::string text;
      if (!value(text)) return false;
      char* end = nullptr;
      unsigned long number = std::strtoul(text.c_str(), &end, 10);
      if (end == text.c_str() || *end != '\0' || number > 0xFFFFFFFFul) {
        std::fprintf(stderr, "zorvo-host: --version needs a number\n");
        return false;
      }
      options.version = static_cast<DWORD>(number);
    } else if (arg == "-h" || arg == "--help") {
      options.command = "help";
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "zorvo-host: unknown option %s\n", arg.c_str());
      return false;
    } else if (options.command.empty()) {
      options.command = arg;
    } else {
      std::fprintf(stderr, "zorvo-host: unexpected argument %s\n", arg.c_str());
      return false;
    }
  }
  if (options.command.empty()) options.command = "help";
  return true;
}

std::string DefaultLibraryPath() {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    self[length] = '\0';
    std::string dir(self);
    dir.erase(dir.find_last_of('/') + 1);
    std::string candidate = dir + "libzorvodrv.so";
    if (access(candidate.c_str(), R_OK) == 0) return candidate;
  }
  return ZORVO_BUILT_LIBRARY;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char piece[4];
  for (uint8_t byte : bytes) {
    std::snprintf(piece, sizeof piece, "%02X ", byte);
    text += piece;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

int CommandReaders() {
  std::string error;
  std::vector<std::string> readers = PcscConnection::ListReaders(error);
  if (!error.empty()) {
    std::printf("No readers: %s\n", error.c_str());
    return 1;
  }
  for (const std::string& reader : readers) std::printf("%s\n", reader.c_str());
  return 0;
}

size_t CountEntryPoints(const CARD_DATA& data) {
  // Every pointer-sized slot from pfnCardDeleteContext on that the library filled,
  // minus the two host slots in that range.
  const auto* first = reinterpret_cast<void* const*>(&data.pfnCardDeleteContext);
  const auto* end = reinterpret_cast<void* const*>(reinterpret_cast<const uint8_t*>(&data) +
                                                   sizeof(CARD_DATA));
  size_t count = 0;
  for (const auto* slot = first; slot < end; ++slot) count += *slot != nullptr ? 1 : 0;
  return count;
}

// Names of a multi-string ("a\0b\0\0") the library returned.
std::vector<std::string> SplitNames(const char* names, DWORD size) {
  std::vector<std::string> out;
  std::string current;
  for (DWORD i = 0; i < size; ++i) {
    if (names[i] == '\0') {
      if (current.empty()) break;
      out.push_back(current);
      current.clear();
    } else {
      current.push_back(names[i]);
    }
  }
  return out;
}

// Lists the card's root and "mscp" directories and reads every file in them.
bool ShowFiles(CARD_DATA& data) {
  bool ok = true;
  for (const char* directory : {static_cast<const char*>(nullptr), "mscp"}) {
    std::string dirName = directory != nullptr ? directory : "";
    LPSTR names = nullptr;
    DWORD size = 0;
    const DWORD listed = data.pfnCardEnumFiles(&data, directory != nullptr ? dirName.data() : nullptr,
                                               &names, &size, 0);
    std::printf("Files in %s: %s\n", directory != nullptr ? directory : "the root",
                listed == SCARD_S_SUCCESS ? "" : ExplainResult(listed).c_str());
    if (listed != SCARD_S_SUCCESS) {
      ok = false;
      continue;
    }
    for (std::string file : SplitNames(names, size)) {
      PBYTE content = nullptr;
      DWORD length = 0;
      const DWORD read = data.pfnCardReadFile(
          &data, directory != nullptr ? dirName.data() : nullptr, file.data(), 0, &content, &length);
      if (read == SCARD_S_SUCCESS) {
        std::printf("  %-10s %u bytes\n", file.c_str(), static_cast<unsigned>(length));
      } else {
        std::printf("  %-10s %s\n", file.c_str(), ExplainResult(read).c_str());
        ok = false;
      }
      if (content != nullptr) data.pfnCspFree(content);
    }
    if (names != nullptr) data.pfnCspFree(names);
  }
  return ok;
}

int CommandDemo(const Options& options) {
  Library library;
  std::string error;
  const std::string path = options.library.empty() ? DefaultLibraryPath() : options.library;
  if (!library.Load(path, error)) {
    std::printf("Library: %s\n", error.c_str());
    return 1;
  }
  std::printf("Library: %s\n", library.path().c_str());

  std::string reader = options.reader;
  std::string profile;
  if (reader.empty()) {
    profile = options.profile;
    reader = StartBuiltInCard(profile, error);
    if (reader.empty()) {
      std::printf("Card: %s\n", error.c_str());
      return 1;
    }
    std::printf("Card: built-in simulated card, profile \"%s\"\n", profile.c_str());
  }
  const bool skipFiles = profile == "blank";
  PcscConnection connection;
  if (!connection.Open(reader, error)) {
    std::printf("Card: cannot connect to \"%s\": %s\n", reader.c_str(), error.c_str());
    return 1;
  }
  std::printf("Reader: %s\nATR: %s\n", connection.readerName().c_str(),
              Hex(connection.atr()).c_str());

  FileCache cache;
  const size_t blocksBefore = LiveHostBlocks();
  bool ok = true;
  {
    CardRecord record(options.version, connection.atr(), u"Zorvo Card",
                      static_cast<SCARDCONTEXT>(connection.context()),
                      static_cast<SCARDHANDLE>(connection.card()), cache);
    const DWORD requested = record->dwVersion;
    const DWORD result = library.acquire()(record.get(), 0);
    std::printf("CardAcquireContext: %s\n", ExplainResult(result).c_str());
    if (result == SCARD_S_SUCCESS) {
      std::printf("  interface version: asked %u, served %u\n", static_cast<unsigned>(requested),
                  static_cast<unsigned>(record->dwVersion));
      std::printf("  entry points offered: %zu\n", CountEntryPoints(*record.get()));
      std::printf("  ECDH (DH agreement entry points): %s\n",
                  record->pfnCardConstructDHAgreement != nullptr ? "yes" : "no");
      std::printf("  deauthentication: %s\n",
                  record->pfnCardDeauthenticate != nullptr ? "yes" : "no");
      if (skipFiles) {
        std::printf("Files: the %s card has no PKCS#15 application; file tour skipped\n",
                    profile.c_str());
      } else {
        ok = ShowFiles(*record.get()) && ok;
      }
      // Later stages of the tour (PINs, signatures, decryption, keys, ECDH) are added
      // here as the library's entry points come to life.
      const DWORD deleted = record->pfnCardDeleteContext(record.get());
      std::printf("CardDeleteContext: %s\n", ExplainResult(deleted).c_str());
      ok = ok && deleted == SCARD_S_SUCCESS;
    } else {
      ok = false;
    }
  }
  const size_t held = LiveHostBlocks() - blocksBefore;
  std::printf("Host memory: %zu blocks handed out, %s\n", HostAllocations(),
              held == 0 ? "all returned" : (std::to_string(held) + " still held").c_str());
  ok = ok && held == 0;
  std::printf("%s\n", ok ? "Demo finished: OK" : "Demo finished: FAILED");
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace zorvo::host

int main(int argc, char** argv) {
  using namespace zorvo::host;
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    PrintUsage();
    return 2;
  }
  if (options.command == "help") {
    PrintUsage();
    return 0;
  }
  if (options.command == "readers") return CommandReaders();
  if (options.command == "demo") return CommandDemo(options);
  std::fprintf(stderr, "zorvo-host: unknown command %s\n", options.command.c_str());
  PrintUsage();
  return 2;
}
