#pragma once
// A card for the frame tests, answered at SCardTransmit: the test program defines
// that PC/SC function itself, so the library's calls end here instead of in pcscd.
// It knows GET DATA for the applet information (01 A0) and the capabilities (01 AA)
// and answers every other command with 6D 00. Frame tests need no more of a card.
#include <cstdint>

namespace zorvo::testing {

struct ScriptedCard {
  bool present = true;  // false: every exchange fails as if the card was pulled
  uint8_t versionMajor = 4;
  uint8_t versionMinor = 5;
  uint8_t versionBuild = 0;
  uint16_t changeCounter = 0x0102;
  bool ecKeys = true;           // capability bit for EC keys
  uint16_t largestEcBits = 521;
  uint16_t largestRsaBits = 2048;
  uint32_t exchanges = 0;       // commands received
};

// The one card of the test process; Reset() puts the defaults back.
ScriptedCard& Card();
void ResetCard();

}  // namespace zorvo::testing
