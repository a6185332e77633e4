/*
 * Watches each card exchange through an installed transmit observer, counting commands and the
 * data bytes returned by READ BINARY. When tracing is on, it prints each command and answer. The
 * data of VERIFY, CHANGE REFERENCE DATA, RESET RETRY COUNTER and of PUT DATA for components 83 to
 * 87 is shown as "**". Answers to those commands with a data field keep only their status word.
 */
#include "apdu_tap.h"

#include "builtin_card.h"
#include "text.h"

namespace zorvo::host {
namespace {

constexpr uint8_t kVerify = 0x20;
constexpr uint8_t kChangeReferenceData = 0x24;
constexpr uint8_t kResetRetryCounter = 0x2C;
constexpr uint8_t kPutData = 0xDA;

// True when the command's data field is a secret.
bool CarriesSecret(ByteView command) {
  // Without five bytes there is no Lc, so there is no data field to hide.
  if (command.size() < 5) return false;
  const uint8_t ins = command[1];
  if (ins == kVerify || ins == kChangeReferenceData || ins == kResetRetryCounter) return true;
  // RSA p, q, dp, dq, qinv (83-87) and the EC private scalar (87).
  return ins == kPutData && command[2] == 0x01 && command[3] >= 0x83 && command[3] <= 0x87;
}

}  // namespace

std::string MaskedCommand(ByteView command) {
  if (!CarriesSecret(command)) return HexText(command);
  const size_t lc = command[4];
  // With Lc 0 or no bytes after the header, nothing secret follows, so the full hex is shown.
  if (lc == 0 || command.size() <= 5) return HexText(command);
  // Header and Lc stay readable; the data (and anything after it) does not.
  return HexText(command.first(5)) + " **";
}

std::string AnswerText(ByteView command, ByteView answer, long result) {
  if (answer.empty()) {
    char text[48];
    // The result is cut to 32 bits, so a 64-bit long prints as eight hex digits and the text fits
    // the 48-byte buffer.
    std::snprintf(text, sizeof text, "no answer (PC/SC 0x%08lX)",
                  static_cast<unsigned long>(result) & 0xFFFFFFFFul);
    return text;
  }
  if (CarriesSecret(command) && answer.size() > 2) {
    return "** " + HexText(answer.last(2));
  }
  return HexText(answer);
}

bool ApduTap::Start(bool trace, FILE* out) {
  trace_ = trace;
  out_ = out;
  // The lambda captures this, so the tap must stay alive until Stop removes the observer.
  return InstallTransmitObserver(
      [this](ByteView command, ByteView answer, long result) { Observe(command, answer, result); });
}

void ApduTap::Stop() { InstallTransmitObserver(nullptr); }

void ApduTap::Observe(ByteView command, ByteView answer, long result) {
  ++stats_.commands;
  // INS B0 is READ BINARY; the two status bytes are not counted as data.
  if (command.size() >= 2 && command[1] == 0xB0 && answer.size() >= 2) {
    stats_.readBinaryBytes += answer.size() - 2;
  }
  if (trace_ && out_ != nullptr) {
    std::fprintf(out_, "  > %s\n  < %s\n", MaskedCommand(command).c_str(),
                 AnswerText(command, answer, result).c_str());
  }
}

}  // namespace zorvo::host
