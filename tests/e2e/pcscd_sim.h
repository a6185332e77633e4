#pragma once
// Starts and stops the simulated card behind the real pcscd (scripts/pcscd-sim.sh)
// for end-to-end tests: a free TCP port and a private state folder per instance.
#include <string>

namespace zorvo::e2e {

class PcscdSim {
 public:
  PcscdSim() = default;
  ~PcscdSim() { Stop(); }
  PcscdSim(const PcscdSim&) = delete;
  PcscdSim& operator=(const PcscdSim&) = delete;

  // False, with the reason, when pcscd or the vpcd reader driver is not installed.
  static bool Installed(std::string& reason);
  // Starts pcscd and zorvo-card-sim (with `simArgs`), waits for the card and points
  // this process's pcsc-lite at that pcscd (PCSCLITE_CSOCK_NAME).
  bool Start(const std::string& simArgs, std::string& error);
  void Stop();

  const std::string& Reader() const { return reader_; }
  const std::string& Socket() const { return socket_; }

 private:
  std::string Environment() const;
  bool running_ = false;
  int port_ = 0;
  std::string dir_;
  std::string reader_;
  std::string socket_;
};

}  // namespace zorvo::e2e
