#pragma once
// One host session on a simulated card behind the in-process PC/SC router: the
// record filled as a host fills it, the context acquired, and deleted at the end.
#include <memory>
#include <string>
#include <vector>

#include "host/test_host.h"
#include "sim/profiles/profiles.h"
#include "sim/sim_card.h"
#include "support/sim_reader.h"

namespace zorvo::testing {

class SimSession {
 public:
  // With `traced`, the card records every command from before CardAcquireContext on
  // (acquireSent() holds those of the acquire; Sent() takes the later ones).
  explicit SimSession(std::shared_ptr<sim::SimCard> card, testhost::HostFileCache* cache = nullptr,
                      bool traced = false);
  explicit SimSession(const sim::CardProfile& profile, testhost::HostFileCache* cache = nullptr);
  explicit SimSession(const char* profile, testhost::HostFileCache* cache = nullptr);
  ~SimSession();
  SimSession(const SimSession&) = delete;
  SimSession& operator=(const SimSession&) = delete;

  DWORD acquired() const { return acquired_; }
  CARD_DATA* data() { return record_->get(); }
  sim::SimCard& card() { return *card_; }
  const std::vector<sim::Exchange>& acquireTrace() const { return acquireTrace_; }
  std::vector<Bytes> acquireSent() const;

  // The entry points as a host calls them; a returned block is checked to be the
  // host's and copied out, then freed. `raw`, if given, gets the listing as returned.
  DWORD Read(const char* dir, const char* file, Bytes& out);
  DWORD Enum(const char* dir, std::vector<std::string>& names, Bytes* raw = nullptr);
  DWORD Info(const char* dir, const char* file, CARD_FILE_INFO& info);

  // The commands the card received since the last call of this (or the acquire).
  std::vector<Bytes> Sent();

 private:
  std::shared_ptr<sim::SimCard> card_;
  SimReaderConnection connection_;
  std::unique_ptr<testhost::HostRecord> record_;
  DWORD acquired_ = SCARD_E_UNEXPECTED;
  bool traced_ = false;
  std::vector<sim::Exchange> acquireTrace_;
};

}  // namespace zorvo::testing
