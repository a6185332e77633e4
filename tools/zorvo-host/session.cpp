/*
 * Runs one host session in the order a crypto provider does. Open loads the library, starts the
 * built-in card when no reader is named, connects, and builds the CARD_DATA record. Acquire calls
 * CardAcquireContext, the file helpers call the entry points the library placed in CARD_DATA, and
 * Release calls CardDeleteContext and checks host memory. Data dereferences the record that Open
 * creates, so Acquire and the helpers need a successful Open first. quiet suppresses only the
 * success lines.
 */
#include "session.h"

#include <unistd.h>

#include "builtin_card.h"

namespace zorvo::host {
namespace {

std::string DefaultLibraryPath() {
  char self[4096];
  // readlink does not null-terminate, so one byte is kept free for the terminator. For example,
  // /opt/z/bin/zorvo-host gives /opt/z/bin/libzorvodrv.so.
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    self[length] = '\0';
    std::string dir(self);
    dir.erase(dir.find_last_of('/') + 1);
    std::string candidate = dir + "libzorvodrv.so";
    if (access(candidate.c_str(), R_OK) == 0) return candidate;
  }
  // Falls back to the compiled-in ZORVO_BUILT_LIBRARY when no readable library sits beside the
  // executable.
  return ZORVO_BUILT_LIBRARY;
}

}  // namespace

std::string AccessText(CARD_FILE_ACCESS_CONDITION access) {
  switch (access) {
    case EveryoneReadUserWriteAc: return "everyone reads, user writes";
    case UserWriteExecuteAc: return "user writes and executes";
    case EveryoneReadAdminWriteAc: return "everyone reads, admin writes";
    case UnknownAc: return "unknown";
    case UserReadWriteAc: return "user reads and writes";
    case AdminReadWriteAc: return "admin reads and writes";
    default: return "invalid";
  }
}

Session::~Session() {
  // The context is deleted quietly before the tap stops; a failing delete or held memory still
  // prints.
  if (acquired_) Release(true);
  if (tapRunning_) tap_.Stop();
}

int Session::Open(bool quiet) {
  std::string error;
  const std::string path = options_.library.empty() ? DefaultLibraryPath() : options_.library;
  if (!library_.Load(path, error)) {
    std::printf("Library: %s\n", error.c_str());
    return kExitNoLibrary;
  }
  if (!quiet) std::printf("Library: %s\n", library_.path().c_str());

  std::string reader = options_.reader;
  if (reader.empty()) {
    profile_ = options_.profile;
    // The profile name is checked only when the built-in card exists; otherwise it goes to
    // StartBuiltInCard unchecked.
    if (BuiltInCardAvailable() && !profile_.empty() && !KnownProfile(profile_)) {
      std::printf("zorvo-host: unknown card profile \"%s\" (zorvo-host profiles lists them)\n",
                  profile_.c_str());
      return kExitUsage;
    }
    reader = StartBuiltInCard(profile_, error);
    if (reader.empty()) {
      std::printf("Card: %s\n", error.c_str());
      return kExitNoCard;
    }
    if (!quiet) std::printf("Card: built-in simulated card, profile \"%s\"\n", profile_.c_str());
  } else if (!options_.profile.empty()) {
    std::printf("zorvo-host: --profile chooses the built-in card's content; it does not go with --reader\n");
    return kExitUsage;
  }
  if (options_.stats || options_.trace) {
    // The tap starts before the connection is made. A build without the router prints a note and
    // carries on without stats or trace.
    tapRunning_ = tap_.Start(options_.trace, stdout);
    if (!tapRunning_) std::printf("(--stats and --trace need the simulator's PC/SC router in this build)\n");
  }
  if (!connection_.Open(reader, error)) {
    std::printf("Card: cannot connect%s: %s\n",
                reader.empty() ? "" : (" to \"" + reader + "\"").c_str(), error.c_str());
    return kExitNoCard;
  }
  if (!quiet) {
    std::printf("Reader: %s\nATR: %s\n", connection_.readerName().c_str(),
                HexText(connection_.atr()).c_str());
  }
  // The record gets the ATR read at connect time and the version from --version. cache_ outlives
  // the record because members are destroyed in reverse order of declaration.
  record_ = std::make_unique<CardRecord>(options_.version, connection_.atr(), u"Zorvo Card",
                                         static_cast<SCARDCONTEXT>(connection_.context()),
                                         static_cast<SCARDHANDLE>(connection_.card()), cache_);
  return kExitOk;
}

int Session::Acquire(bool quiet) {
  // Snapshot of the live host blocks, so that Release counts only what this context still holds;
  // the tap is reset so stats cover this context only.
  blocksBefore_ = LiveHostBlocks();
  tap_.Reset();
  // Kept because the library may write the version it serves back into dwVersion.
  const DWORD requested = Data().dwVersion;
  const DWORD result = library_.acquire()(&Data(), 0);
  if (result != SCARD_S_SUCCESS || !quiet) {
    std::printf("CardAcquireContext: %s\n", ExplainResult(result).c_str());
  }
  // An unknown ATR gets its own exit code, 5, distinct from the 1 used for other refusals.
  if (result == SCARD_E_UNKNOWN_CARD) {
    std::printf("The library does not know this card: its ATR is not a Zorvo card's.\n");
    return kExitUnknownCard;
  }
  if (result != SCARD_S_SUCCESS) return kExitFailed;
  // Set only on success, so Release and the destructor skip CardDeleteContext otherwise.
  acquired_ = true;
  if (!quiet) {
    std::printf("  interface version: asked %u, served %u\n", static_cast<unsigned>(requested),
                static_cast<unsigned>(Data().dwVersion));
  }
  return kExitOk;
}

bool Session::Release(bool quiet) {
  if (!acquired_) return true;
  // Cleared before the call, so the destructor does not repeat a delete that failed.
  acquired_ = false;
  const DWORD deleted = Data().pfnCardDeleteContext(&Data());
  if (deleted != SCARD_S_SUCCESS || !quiet) {
    std::printf("CardDeleteContext: %s\n", ExplainResult(deleted).c_str());
  }
  // For example, 3 blocks live before Acquire and 5 now gives "2 blocks still held".
  const size_t held = LiveHostBlocks() - blocksBefore_;
  if (held != 0 || !quiet) {
    std::printf("Host memory: %s\n",
                held == 0 ? "every block the library took was given back"
                          : (std::to_string(held) + " blocks still held by the library").c_str());
  }
  return deleted == SCARD_S_SUCCESS && held == 0;
}

DWORD Session::EnumFiles(const std::string& directory, std::vector<std::string>& names) {
  names.clear();
  // Copied because the entry point takes a non-const LPSTR; an empty directory is passed as null,
  // meaning the root.
  std::string dir = directory;
  LPSTR list = nullptr;
  DWORD size = 0;
  const DWORD result =
      Data().pfnCardEnumFiles(&Data(), directory.empty() ? nullptr : dir.data(), &list, &size, 0);
  if (result == SCARD_S_SUCCESS && list != nullptr) names = SplitMultiString(list, size);
  // The list is freed through the host's Free whatever the result, which brings the live count
  // back down.
  if (list != nullptr) Data().pfnCspFree(list);
  return result;
}

DWORD Session::ReadFile(const std::string& directory, const std::string& file, Bytes& out) {
  out.clear();
  std::string dir = directory;
  std::string name = file;
  PBYTE content = nullptr;
  DWORD length = 0;
  const DWORD result = Data().pfnCardReadFile(&Data(), directory.empty() ? nullptr : dir.data(),
                                              name.data(), 0, &content, &length);
  if (result == SCARD_S_SUCCESS && content != nullptr) out.assign(content, content + length);
  // Freed even when the call failed but still returned a buffer.
  if (content != nullptr) Data().pfnCspFree(content);
  return result;
}

DWORD Session::GetFileInfo(const std::string& directory, const std::string& file,
                           CARD_FILE_INFO& out) {
  std::string dir = directory;
  std::string name = file;
  // dwVersion must be set before the call; the rest of the structure starts zeroed.
  out = CARD_FILE_INFO{};
  out.dwVersion = CARD_FILE_INFO_CURRENT_VERSION;
  return Data().pfnCardGetFileInfo(&Data(), directory.empty() ? nullptr : dir.data(), name.data(),
                                   &out);
}

void Session::PrintStats() {
  // Prints nothing unless --stats was given and the tap is running.
  if (!options_.stats || !tapRunning_) return;
  std::printf("Stats: %zu APDUs sent, %zu bytes read with READ BINARY\n", tap_.Stats().commands,
              tap_.Stats().readBinaryBytes);
}

}  // namespace zorvo::host
