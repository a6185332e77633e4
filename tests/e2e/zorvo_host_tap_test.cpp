// zorvo-host --trace: PIN and private key data never reach the screen, everything
// else is shown as sent.
#include <gtest/gtest.h>

#include <string>

#include "runtime/bytes.h"
#include "tools/zorvo-host/apdu_tap.h"

namespace zorvo::host {
namespace {

Bytes B(std::initializer_list<uint8_t> bytes) { return Bytes(bytes); }

TEST(ZorvoHostTrace, MasksSecretDataAndKeepsTheRest) {
  struct Case {
    Bytes command;
    std::string shown;
  };
  const Case cases[] = {
      // VERIFY, CHANGE REFERENCE DATA, RESET RETRY COUNTER: header and Lc only.
      {B({0x00, 0x20, 0x00, 0x01, 0x08, '1', '2', '3', '4', 0, 0, 0, 0}), "00 20 00 01 08 **"},
      {B({0x00, 0x24, 0x00, 0x02, 0x04, '1', '2', '3', '4'}), "00 24 00 02 04 **"},
      {B({0x00, 0x2C, 0x00, 0x01, 0x02, 0x55, 0x66}), "00 2C 00 01 02 **"},
      // A chained piece of a secret command is masked too.
      {B({0x10, 0x20, 0x00, 0x03, 0x02, 0xAA, 0xBB}), "10 20 00 03 02 **"},
      // RSA prime and EC private scalar in PUT DATA.
      {B({0x00, 0xDA, 0x01, 0x83, 0x02, 0xC3, 0x5D}), "00 DA 01 83 02 **"},
      {B({0x00, 0xDA, 0x01, 0x87, 0x01, 0x42}), "00 DA 01 87 01 **"},
      // Public data stays visible: modulus, VERIFY status query, other commands.
      {B({0x00, 0xDA, 0x01, 0x80, 0x02, 0xC3, 0x5D}), "00 DA 01 80 02 C3 5D"},
      {B({0x00, 0x20, 0x00, 0x01, 0x00}), "00 20 00 01 00"},
      {B({0x00, 0xA4, 0x08, 0x00, 0x02, 0x50, 0x15}), "00 A4 08 00 02 50 15"},
      {B({0x00, 0x20}), "00 20"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaskedCommand(c.command), c.shown);
  }
}

TEST(ZorvoHostTrace, AnswersOfSecretCommandsShowOnlyTheStatus) {
  const Bytes verify = B({0x00, 0x20, 0x00, 0x03, 0x02, 0x11, 0x22});
  EXPECT_EQ(AnswerText(verify, B({0xDE, 0xAD, 0x90, 0x00}), 0), "** 90 00");
  EXPECT_EQ(AnswerText(verify, B({0x63, 0xC2}), 0), "63 C2");
  const Bytes select = B({0x00, 0xA4, 0x08, 0x00, 0x02, 0x50, 0x15});
  EXPECT_EQ(AnswerText(select, B({0x6A, 0x82}), 0), "6A 82");
  EXPECT_EQ(AnswerText(select, {}, 0x80100069L), "no answer (PC/SC 0x80100069)");
}

TEST(ZorvoHostTrace, CountsCommandsAndReadBinaryData) {
  ApduTap tap;
  tap.Observe(B({0x00, 0xB0, 0x00, 0x00, 0xF0}), B({1, 2, 3, 0x90, 0x00}), 0);
  tap.Observe(B({0x00, 0xB0, 0x00, 0xF0, 0x10}), B({0x6B, 0x00}), 0);
  tap.Observe(B({0x00, 0xCA, 0x01, 0xA0, 0x00}), B({9, 9, 9, 9, 0x90, 0x00}), 0);
  tap.Observe(B({0x00, 0xB0, 0x00, 0x00, 0xF0}), {}, 0x80100069L);
  EXPECT_EQ(tap.Stats().commands, 4u);
  EXPECT_EQ(tap.Stats().readBinaryBytes, 3u);
}

}  // namespace
}  // namespace zorvo::host
