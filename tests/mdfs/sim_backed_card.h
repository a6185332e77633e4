/*
 * Stands in for a card reader in tests. Each command the ZorvoCard base hands to Exchange is
 * counted, both in total and by its second byte, and then passed to an in-process SimCard, whose
 * answer is copied back. Swap points the same object at another SimCard, and ResetCounts clears
 * both tallies.
 */
#pragma once
// A ZorvoCard whose reader holds an in-process SimCard, counting what it sends.
#include <cstring>

#include "card/zorvo_card.h"
#include "sim/sim_card.h"

namespace zorvo::testing {

class SimBackedCard : public ZorvoCard {
 public:
  explicit SimBackedCard(sim::SimCard& card, const HostCacheCallbacks& host = {})
      : ZorvoCard(0x11, 0x22, host.add, host.lookup, host.context), sim_(&card) {}

  void Swap(sim::SimCard& card) { sim_ = &card; }
  size_t Commands() const { return commands_; }
  size_t Commands(uint8_t ins) const { return byIns_[ins]; }
  void ResetCounts() {
    commands_ = 0;
    std::memset(byIns_, 0, sizeof byIns_);
  }

 protected:
  uint32_t Exchange(const uint8_t* command, uint32_t commandLength, uint8_t* response,
                    uint32_t& responseLength) override {
    ++commands_;
    if (commandLength > 1) ++byIns_[command[1]];
    const Bytes answer = sim_->Process(ByteView(command, commandLength));
    // An empty answer, or one longer than the caller's buffer, is reported as a removed card and
    // nothing is copied, so responseLength keeps the caller's value.
    if (answer.empty() || answer.size() > responseLength) return SCARD_W_REMOVED_CARD;
    std::memcpy(response, answer.data(), answer.size());
    responseLength = static_cast<uint32_t>(answer.size());
    return SCARD_S_SUCCESS;
  }

 private:
  sim::SimCard* sim_;
  size_t commands_ = 0;
  // There is one slot for each value of the command's second byte, so any uint8_t index stays in
  // range. Commands of one byte or fewer are counted only in commands_.
  size_t byIns_[256] = {};
};

}  // namespace zorvo::testing
