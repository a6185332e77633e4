/*
 * Stands in for the card reader: SCardTransmit is defined here and answers from the shared
 * ScriptedCard that tests reach through Card() and reset with ResetCard. One mutex guards every
 * exchange and every reset.
 */
#include "minidriver/scripted_card.h"

#include <PCSC/winscard.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace zorvo::testing {
namespace {
std::mutex g_cardLock;
ScriptedCard g_card;
}  // namespace

// Returns the shared card without taking the lock, so tests change its fields between exchanges,
// not during one.
ScriptedCard& Card() { return g_card; }
void ResetCard() {
  std::lock_guard<std::mutex> lock(g_cardLock);
  g_card = ScriptedCard{};
}

namespace {

// Called only from SCardTransmit with g_cardLock held. The card is read without copying, so each
// answer reflects the fields as they are at that moment.
std::vector<uint8_t> Answer(const uint8_t* command, size_t length) {
  const ScriptedCard& card = g_card;
  if (length >= 4 && command[1] == 0xCA && command[2] == 0x01 && command[3] == 0xA0) {
    // The answer has 22 bytes: five letters, three version bytes, ten filler bytes from 0x10 to
    // 0x19, a big-endian change counter, and 0x90 0x00. A counter of 0x0102 gives 0x01 then 0x02.
    std::vector<uint8_t> info = {'Z', 'o', 'r', 'v', 'o', card.versionMajor, card.versionMinor,
                                 card.versionBuild};
    for (uint8_t i = 0; i < 10; ++i) info.push_back(static_cast<uint8_t>(0x10 + i));
    info.push_back(static_cast<uint8_t>(card.changeCounter >> 8));
    info.push_back(static_cast<uint8_t>(card.changeCounter));
    info.insert(info.end(), {0x90, 0x00});
    return info;
  }
  if (length >= 4 && command[1] == 0xCA && command[2] == 0x01 && command[3] == 0xAA) {
    auto word = [](std::vector<uint8_t>& out, uint16_t value) {
      out.push_back(static_cast<uint8_t>(value >> 8));
      out.push_back(static_cast<uint8_t>(value));
    };
    // The answer has 13 bytes: 0x01, five 16-bit big-endian words, then 0x90 0x00. For example,
    // largestRsaBits 2048 becomes 0x08 0x00.
    std::vector<uint8_t> caps = {0x01};
    word(caps, card.ecKeys ? 0x0008 : 0x0000);
    word(caps, card.largestRsaBits);
    word(caps, 0);
    word(caps, 0);
    word(caps, card.largestEcBits);
    caps.insert(caps.end(), {0x90, 0x00});
    return caps;
  }
  // Any shorter or different command gets this two-byte answer.
  return {0x6D, 0x00};
}

}  // namespace
}  // namespace zorvo::testing

extern "C" LONG SCardTransmit(SCARDHANDLE, const SCARD_IO_REQUEST*, LPCBYTE send, DWORD sendLength,
                              SCARD_IO_REQUEST*, LPBYTE receive, LPDWORD receiveLength) {
  using namespace zorvo::testing;
  std::lock_guard<std::mutex> lock(g_cardLock);
  // Every call is counted, including those that are then refused for a missing card or bad
  // arguments.
  ++g_card.exchanges;
  if (!g_card.present) return SCARD_W_REMOVED_CARD;
  if (send == nullptr || receive == nullptr || receiveLength == nullptr) {
    return SCARD_E_INVALID_PARAMETER;
  }
  std::vector<uint8_t> answer = Answer(send, sendLength);
  // A buffer that is too small is refused without writing into it, and the length is left as the
  // caller set it.
  if (answer.size() > *receiveLength) return SCARD_E_INSUFFICIENT_BUFFER;
  std::memcpy(receive, answer.data(), answer.size());
  *receiveLength = answer.size();
  return SCARD_S_SUCCESS;
}
