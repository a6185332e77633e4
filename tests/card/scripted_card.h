#pragma once
// A ZorvoCard whose reader is a script: each exchange records the command bytes and
// plays the next scripted answer (or asks a responder function).
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "card/zorvo_card.h"
#include "runtime/strings.h"

namespace zorvo::testing {

// "00 A4 08 00" -> bytes.
inline Bytes H(std::string text) {
  std::erase(text, ' ');
  Bytes out;
  if (!ParseHexString(text, out)) throw std::invalid_argument("bad hex in test: " + text);
  return out;
}

inline Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes Fill(size_t count, uint8_t value) { return Bytes(count, value); }

struct Reply {
  uint32_t result = 0;
  Bytes bytes;
};

inline Reply Answer(const Bytes& data, uint16_t sw = 0x9000) {
  Reply reply;
  reply.bytes = data;
  reply.bytes.push_back(static_cast<uint8_t>(sw >> 8));
  reply.bytes.push_back(static_cast<uint8_t>(sw));
  return reply;
}
inline Reply Sw(uint16_t sw) { return Answer({}, sw); }
inline Reply PcscFailure(uint32_t result) { return Reply{result, {}}; }

class ScriptedCard : public ZorvoCard {
 public:
  ScriptedCard() : ZorvoCard(0x11, 0x22, nullptr, nullptr, nullptr) {}

  std::deque<Reply> script;
  // Used when the script is empty; none: the exchange fails like a dead reader.
  std::function<Reply(const Bytes&)> responder;
  std::vector<Bytes> sent;

  void Play(std::initializer_list<Reply> replies) {
    script.insert(script.end(), replies.begin(), replies.end());
  }

 protected:
  uint32_t Exchange(const uint8_t* command, uint32_t commandLength, uint8_t* response,
                    uint32_t& responseLength) override {
    sent.emplace_back(command, command + commandLength);
    Reply reply;
    if (!script.empty()) {
      reply = script.front();
      script.pop_front();
    } else if (responder) {
      reply = responder(sent.back());
    } else {
      reply = PcscFailure(SCARD_F_COMM_ERROR);
    }
    // A reader never writes more than the buffer holds; it reports what it has.
    const size_t count = reply.bytes.size() < responseLength ? reply.bytes.size() : responseLength;
    if (count != 0) std::memcpy(response, reply.bytes.data(), count);
    responseLength = static_cast<uint32_t>(count);
    return reply.result;
  }
};

// Applet information answer: "Zorvo", version, serial 01..0A, counter.
inline Reply AppletAnswer(uint8_t major, uint8_t minor, uint8_t build, uint16_t counter = 0x0102) {
  Bytes data = {'Z', 'o', 'r', 'v', 'o', major, minor, build};
  for (uint8_t i = 1; i <= 10; ++i) data.push_back(i);
  data.push_back(static_cast<uint8_t>(counter >> 8));
  data.push_back(static_cast<uint8_t>(counter));
  return Answer(data);
}

// FCI of a transparent EF with `size` bytes and security attributes `sa0` 10 00.
inline Bytes EfFci(uint16_t size, uint8_t sa0 = 0x01, uint8_t fidHi = 0x44, uint8_t fidLo = 0x00) {
  return {0x6F, 0x10, 0x80, 0x02, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size),
          0x82, 0x01, 0x01, 0x83, 0x02, fidHi, fidLo, 0x86, 0x03, sa0, 0x10, 0x00};
}

}  // namespace zorvo::testing
