#pragma once
// --stats and --trace: every command the library (or the tool) sends to the card,
// counted and, when asked, printed. PIN values never reach the screen: the data of
// VERIFY, CHANGE REFERENCE DATA, RESET RETRY COUNTER and of private key components
// in PUT DATA is shown as "**".
#include <cstddef>
#include <cstdio>
#include <string>
#include "runtime/bytes.h"

namespace zorvo::host {

struct ApduStats {
  size_t commands = 0;         // SCardTransmit calls
  size_t readBinaryBytes = 0;  // data bytes READ BINARY answered
};

// The command as hex with secret data masked ("00 20 00 01 08 **").
std::string MaskedCommand(ByteView command);
// The answer as hex, masked when the command carried a secret (nothing in the answers
// of those commands is secret, but a challenge-response VERIFY echo would be).
std::string AnswerText(ByteView command, ByteView answer, long result);

class ApduTap {
 public:
  // Starts watching (false when this build has no way to see the exchanges).
  bool Start(bool trace, FILE* out);
  void Stop();
  const ApduStats& Stats() const { return stats_; }
  void Reset() { stats_ = {}; }
  void Observe(ByteView command, ByteView answer, long result);

 private:
  ApduStats stats_;
  bool trace_ = false;
  FILE* out_ = nullptr;
};

}  // namespace zorvo::host
