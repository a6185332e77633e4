#pragma once
// One zorvo-host run as a host sees it: the library loaded, a card connected, CARD_DATA
// filled, a context acquired; the entry points called exactly as a host calls them.
#include <cstdio>
#include <string>
#include <vector>
#include "apdu_tap.h"
#include "host_services.h"
#include "pcsc_connection.h"
#include "runtime/bytes.h"
#include "text.h"

namespace zorvo::host {

// Exit codes, the same for every command.
enum Exit : int {
  kExitOk = 0,
  kExitFailed = 1,       // a check failed or an entry point refused
  kExitUsage = 2,        // bad command line
  kExitNoLibrary = 3,    // the library could not be loaded
  kExitNoCard = 4,       // no reader, no card, or the card could not be reached
  kExitUnknownCard = 5,  // the library does not know the card (ATR)
};

struct Options {
  std::string command;
  std::vector<std::string> arguments;
  std::string library;
  std::string reader;
  std::string profile;
  DWORD version = CARD_DATA_CURRENT_VERSION;
  bool stats = false;
  bool trace = false;
};

class Session {
 public:
  explicit Session(const Options& options) : options_(options) {}
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Loads the library and connects to the card; prints what it did. kExitOk or the
  // exit code of the failure.
  int Open(bool quiet);
  // CardAcquireContext; prints the result.
  int Acquire(bool quiet);
  // CardDeleteContext and the host memory check; false when either failed.
  bool Release(bool quiet);

  CARD_DATA& Data() { return *record_->get(); }
  PcscConnection& Connection() { return connection_; }
  const std::string& Profile() const { return profile_; }
  bool BuiltIn() const { return options_.reader.empty(); }
  ApduTap& Tap() { return tap_; }
  bool TapRunning() const { return tapRunning_; }

  // Entry points, with host-side results.
  DWORD EnumFiles(const std::string& directory, std::vector<std::string>& names);
  DWORD ReadFile(const std::string& directory, const std::string& file, Bytes& out);
  DWORD GetFileInfo(const std::string& directory, const std::string& file, CARD_FILE_INFO& out);

  // "--stats" lines for what the library sent since Acquire.
  void PrintStats();

 private:
  const Options& options_;
  Library library_;
  PcscConnection connection_;
  FileCache cache_;
  std::unique_ptr<CardRecord> record_;
  std::string profile_;
  size_t blocksBefore_ = 0;
  bool acquired_ = false;
  ApduTap tap_;
  bool tapRunning_ = false;
};

std::string AccessText(CARD_FILE_ACCESS_CONDITION access);

}  // namespace zorvo::host
