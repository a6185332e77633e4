#pragma once
// A simulated card behind an in-process reader, connected as a host would be. Kept
// apart from the minidriver interface header: pcsc-lite declares the same names.
#include <cstdint>
#include <memory>
#include <string>

namespace zorvo::sim {
class SimCard;
}

namespace zorvo::testing {

struct SimReaderConnection {
  std::string reader;
  uintptr_t context = 0;
  uintptr_t handle = 0;
};

SimReaderConnection ConnectSimulatedCard(std::shared_ptr<sim::SimCard> card);
void DisconnectSimulatedCard(const SimReaderConnection& connection);

}  // namespace zorvo::testing
