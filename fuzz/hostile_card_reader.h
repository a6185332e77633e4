#pragma once
// A simulated card behind an in-process reader, connected as a host connects. Its own
// file: pcsc-lite's header declares the names the minidriver header does.
#include <cstdint>
#include <memory>
#include <string>

namespace zorvo::sim {
class SimCard;
}

namespace zorvo::fuzz {

class HostileReader {
 public:
  explicit HostileReader(std::shared_ptr<sim::SimCard> card);
  ~HostileReader();
  HostileReader(const HostileReader&) = delete;
  HostileReader& operator=(const HostileReader&) = delete;
  uintptr_t context() const { return context_; }
  uintptr_t handle() const { return handle_; }

 private:
  std::string reader_;
  uintptr_t context_ = 0;
  uintptr_t handle_ = 0;
};

}  // namespace zorvo::fuzz
