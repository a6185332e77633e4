#pragma once
// One host session on a simulated card behind the in-process PC/SC router: the
// record filled as a host fills it, the context acquired, and deleted at the end.
#include <memory>
#include <string>
#include <vector>

#include "host/test_host.h"
#include "mdfs/sim_reader.h"
#include "sim/profiles/profiles.h"

namespace zorvo::testing {

class SimSession {
 public:
  explicit SimSession(std::shared_ptr<sim::SimCard> card, testhost::HostFileCache* cache = nullptr);
  explicit SimSession(const char* profile, testhost::HostFileCache* cache = nullptr);
  ~SimSession();
  SimSession(const SimSession&) = delete;
  SimSession& operator=(const SimSession&) = delete;

  DWORD acquired() const { return acquired_; }
  CARD_DATA* data() { return record_->get(); }
  sim::SimCard& card() { return *card_; }

  // The entry points as a host calls them; a returned block is checked to be the
  // host's and copied out, then freed.
  DWORD Read(const char* dir, const char* file, Bytes& out);
  DWORD Enum(const char* dir, std::vector<std::string>& names);
  DWORD Info(const char* dir, const char* file, CARD_FILE_INFO& info);

 private:
  std::shared_ptr<sim::SimCard> card_;
  SimReaderConnection connection_;
  std::unique_ptr<testhost::HostRecord> record_;
  DWORD acquired_ = SCARD_E_UNEXPECTED;
};

}  // namespace zorvo::testing
