#pragma once
// Card profiles: named ways to fill a SimCard with content. "blank" is the bare
// Zorvo card: DF 50 15 of the PKCS#15 application and its PIN objects, no files.
#include <string>
#include <string_view>
#include <vector>
#include "sim/sim_card.h"

namespace zorvo::sim {

// The secrets of the standard PIN objects (references 1 user, 2 signature, 3
// administrator with a challenge-response key, 5/6/7 the PUKs of 1/2/3).
struct StandardSecrets {
  std::string userPin = "123456";
  std::string signaturePin = "654321";
  std::string userPuk = "11223344";
  std::string signaturePuk = "55667788";
  std::string adminPuk = "99887766";
  Bytes adminKey = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB,
                    0xDC, 0xED, 0xFE, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78, 0x87};
};
const StandardSecrets& DefaultSecrets();

// PIN objects 1, 2, 3, 5, 6, 7 with DefaultSecrets(): PIN 1 verified may set PIN 2
// without the old value; the administrator may unblock PINs 1 and 2.
void AddStandardPins(SimCard& card);

// The PKCS#15 application DF 3F 00 50 15 (user may create files in it).
inline constexpr uint16_t kPkcs15Df = 0x5015;
bool AddPkcs15Df(SimCard& card);

// Fills `card` with the named profile; false for an unknown name.
bool ApplyProfile(std::string_view name, SimCard& card);
std::vector<std::string> ProfileNames();

}  // namespace zorvo::sim
