// Card answers are untrusted: FCI templates, READ BINARY pieces, chained answers,
// GET DATA records. The fuzzer plays the card; every command must end with a status,
// never with a crash, an overrun or an output longer than asked for.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>

#include "card/file_info.h"
#include "card/zorvo_card.h"

namespace {

using zorvo::Bytes;
using zorvo::ResponseStatus;

// Traps instead of returning, so the fuzzer records any broken expectation as a crash.
void Check(bool condition) {
  if (!condition) __builtin_trap();
}

class FuzzedCard : public zorvo::ZorvoCard {
 public:
  explicit FuzzedCard(FuzzedDataProvider& input)
      : ZorvoCard(1, 2, nullptr, nullptr, nullptr), input_(input) {}

 protected:
  // Ignores the command and builds the next answer from the input. With no input left the answer
  // is a communication error, a mode byte of 0xFF is a removed card, and anything else is an
  // answer of up to responseLength bytes with status 0.
  uint32_t Exchange(const uint8_t*, uint32_t, uint8_t* response,
                    uint32_t& responseLength) override {
    if (input_.remaining_bytes() == 0) {
      responseLength = 0;
      return SCARD_F_COMM_ERROR;
    }
    const uint8_t mode = input_.ConsumeIntegral<uint8_t>();
    if (mode == 0xFF) {
      responseLength = 0;
      return SCARD_W_REMOVED_CARD;
    }
    // The length is capped at the buffer size, so nothing is written past response. ConsumeBytes
    // may return fewer bytes near the end of input, so responseLength is set to the count actually
    // copied.
    const size_t length = input_.ConsumeIntegralInRange<size_t>(0, responseLength);
    const Bytes answer = input_.ConsumeBytes<uint8_t>(length);
    if (!answer.empty()) std::memcpy(response, answer.data(), answer.size());
    responseLength = static_cast<uint32_t>(answer.size());
    return 0;
  }

 private:
  FuzzedDataProvider& input_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  {
    // The FCI parser on its own.
    const Bytes fci = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 300));
    zorvo::FileInfo info;
    // After any successful parse, byte 16 of dfName must be zero, whatever the FCI held.
    if (zorvo::ParseFci(fci, info)) Check(info.dfName[16] == 0);
  }
  FuzzedCard card(input);
  // Each pass picks one card operation from the input and runs it until the input is used up.
  // Exchange draws from the same provider, so operation choices and card answers interleave in
  // input order.
  while (input.remaining_bytes() > 0) {
    switch (input.ConsumeIntegralInRange<int>(0, 8)) {
      case 0: {
        zorvo::FileInfo info;
        card.SelectFile(input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 8)),
                        input.ConsumeBool() ? zorvo::kSelectByPath : zorvo::kSelectByFid, &info);
        break;
      }
      case 1: {
        Bytes out;
        const uint32_t length = input.ConsumeIntegralInRange<uint32_t>(0, 0x9000);
        if (card.ReadFile(out, length) == ResponseStatus::Success) {
          // A successful read must not return more than was asked for, or, when length is 0, more
          // than the selected file's size.
          Check(out.size() <= (length == 0 ? card.CurrentFileSize() : length));
        }
        break;
      }
      case 2: {
        Bytes out;
        const Bytes path = input.ConsumeBytes<uint8_t>(4);
        if (card.SelectAndReadFile(out, zorvo::kWholeFile, path, zorvo::kSelectByPath) ==
            ResponseStatus::Success) {
          // A whole-file read must stay within kFileAddressLimit, however many pieces the card
          // answers with.
          Check(out.size() <= zorvo::kFileAddressLimit);
        }
        break;
      }
      case 3: {
        zorvo::Apdu apdu;
        apdu.INS = 0x2A;
        apdu.expectResponse = input.ConsumeBool();
        Bytes out;
        // Up to 600 bytes of data go through the chained path, with each answer taken from the
        // input.
        card.ChainedTransmit(
            apdu, input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 600)), out);
        break;
      }
      case 4: {
        std::vector<zorvo::FileInfo> files;
        card.ListFiles(input.ConsumeBool() ? Bytes{0x50, 0x15} : Bytes{}, input.ConsumeBool(),
                       files);
        break;
      }
      case 5: {
        card.SupportsEcKeyLength(input.PickValueInArray({256u, 384u, 521u}));
        break;
      }
      case 6: {
        uint32_t tries = 0;
        card.VerifyPin(1, input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 40)),
                       &tries);
        // Whatever the card answered, the reported remaining tries must not exceed 15.
        Check(tries <= 15);
        break;
      }
      case 7: {
        uint8_t pin[8];
        uint16_t word = 0;
        card.GetPinInfo(input.ConsumeIntegral<uint8_t>(), pin);
        card.GetSecurityStatus(word);
        break;
      }
      default: {
        // Both the offset and the data come from the input, and the fuzzed answers decide how each
        // write ends.
        card.UpdateFile(input.ConsumeIntegralInRange<uint32_t>(0, 0x8100),
                        input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 600)));
        break;
      }
    }
  }
  // Always returns 0, so only a trap or a sanitizer report marks an input as failing.
  return 0;
}
