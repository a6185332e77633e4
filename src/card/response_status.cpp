/*
 * Translates the two status bytes of a card answer. ToResponseStatus picks the ResponseStatus a
 * command returns, ToScardResult maps that to the PC/SC or Windows code the host sees, and
 * DescribeStatus builds a log text from a fixed table. The first two are plain switches;
 * DescribeStatus also writes to the log. A status word not named in the switch becomes
 * UnknownStatus, which the host then receives as SCARD_F_UNKNOWN_ERROR.
 */
#include "card/response_status.h"

#include <cstdio>

#include "card/apdu.h"
#include "runtime/log.h"
#include "zorvodrv/cardmod.h"

namespace zorvo {

namespace {

// One row of the table that DescribeStatus scans in order.
struct StatusMessage {
  uint16_t sw;
  const char* message;
};

// First match wins; 6A00 and 6B00 share a message on purpose.
constexpr StatusMessage kStatusMessages[] = {
    {0x6200, "State of non-volatile memory unchanged"},
    {0x6281, "Part of returned data may be corrupted"},
    {0x6282, "End of file/record reached before reading Le bytes"},
    {0x6283, "Selected file invalidated"},
    {0x6284, "FCI not formatted according to ISO 7816-4"},
    {0x6300, "State of non-volatile memory changed"},
    {0x6381, "File filled up by last write"},
    {0x6581, "Memory failure"},
    {0x6700, "Wrong length"},
    {0x6800, "Functions in CLA not supported"},
    {0x6881, "Logical channel not supported"},
    {0x6882, "Secure messaging not supported"},
    {0x6900, "Command not allowed"},
    {0x6981, "Command incompatible with file structure"},
    {0x6982, "Security status not satisfied"},
    {0x6983, "Authentication method blocked"},
    {0x6984, "Referenced data invalidated"},
    {0x6985, "Conditions of use not satisfied"},
    {0x6986, "Command not allowed (no current EF)"},
    {0x6987, "Expected SM data objects missing"},
    {0x6988, "SM data objects incorrect"},
    {0x6A00, "Wrong parameter(s) P1-P2"},
    {0x6A80, "Incorrect parameters in the data field"},
    {0x6A81, "Function not supported"},
    {0x6A82, "File not found"},
    {0x6A83, "Record not found"},
    {0x6A84, "Not enough memory space in the file"},
    {0x6A85, "Lc inconsistent with TLV structure"},
    {0x6A86, "Incorrect parameters P1-P2"},
    {0x6A87, "Lc inconsistent with P1-P2"},
    {0x6A88, "Referenced data not found"},
    {0x6B00, "Wrong parameter(s) P1-P2"},
    {0x6D00, "Instruction code not supported or invalid"},
    {0x6E00, "Class not supported"},
    {0x6F00, "No precise diagnosis"},
    {0x6600, "Error setting the security env"},
    {0x66F0, "No space left for padding"},
    {0x69F0, "Command not allowed"},
    {0x6A89, "Files exists"},
    {0x6A8A, "Application exists"},
    {0x9000, "Operation successful"},
};

}  // namespace

ResponseStatus ToResponseStatus(uint8_t sw1, uint8_t sw2) {
  // Every 61xx is MoreData whatever sw2 holds, because this test comes before the status word is
  // built; 6100 and 61FF both land here.
  if (sw1 == 0x61) return ResponseStatus::MoreData;
  // The two bytes form the word as the enum comments write it: 6A 82 gives 0x6A82.
  switch ((sw1 << 8) | sw2) {
    case 0x9000: return ResponseStatus::Success;
    case 0x6700: return ResponseStatus::WrongLength;
    case 0x6981: return ResponseStatus::CommandIncompatible;
    case 0x6982: return ResponseStatus::SecurityStatusNotSatisfied;
    case 0x6984: return ResponseStatus::DataInvalid;
    case 0x6985: return ResponseStatus::ConditionsNotSatisfied;
    case 0x6A82: return ResponseStatus::FileNotFound;
    case 0x6A86: return ResponseStatus::IncorrectP1P2;
    case 0x6D00: return ResponseStatus::InsNotSupported;
    case 0x6A89: return ResponseStatus::FileExists;
    // 6983 and 63Cx also land here.
    default: return ResponseStatus::UnknownStatus;
  }
}

ResponseStatus ToResponseStatus(const ApduResponse& response) {
  return ToResponseStatus(response.SW1, response.SW2);
}

uint32_t ToScardResult(ResponseStatus status) {
  // Several card statuses share one host code, so the host cannot tell a wrong length from bad
  // P1-P2.
  switch (status) {
    case ResponseStatus::Success:
      return SCARD_S_SUCCESS;
    case ResponseStatus::WrongLength:
    case ResponseStatus::CommandIncompatible:
    case ResponseStatus::DataInvalid:
    case ResponseStatus::IncorrectP1P2:
    case ResponseStatus::InvalidParameter:
      return SCARD_E_INVALID_PARAMETER;
    case ResponseStatus::SecurityStatusNotSatisfied:
      return SCARD_W_SECURITY_VIOLATION;
    case ResponseStatus::ConditionsNotSatisfied:
    case ResponseStatus::UnknownStatus:
      return SCARD_F_UNKNOWN_ERROR;
    case ResponseStatus::FileNotFound:
      return SCARD_E_FILE_NOT_FOUND;
    case ResponseStatus::InsNotSupported:
      return SCARD_F_INTERNAL_ERROR;
    case ResponseStatus::TransmitFailed:
      return SCARD_F_COMM_ERROR;
    case ResponseStatus::CardRemoved:
      return SCARD_W_REMOVED_CARD;
    case ResponseStatus::FileExists:
      return ERROR_FILE_EXISTS;
    // MoreData has no case, so it gets SCARD_E_UNEXPECTED, as does any value outside the enum.
    default:
      return SCARD_E_UNEXPECTED;
  }
}

std::string DescribeStatus(uint8_t sw1, uint8_t sw2) {
  char text[96];
  // The fallback prints both bytes in unpadded lowercase hex, so 6A 05 shows as 6a, 5.
  std::snprintf(text, sizeof text, "Unknown status, sw1=%x, %x", sw1, sw2);
  std::string result = text;
  // For 63Cx the low nibble is the retry count: 63C2 gives 2. No table row matches 63Cx, so this
  // appended text is what gets returned.
  if (sw1 == 0x63 && (sw2 & 0xF0) == 0xC0) {
    const int tries = sw2 & 0x0F;
    Log("Verification failed (remaining tries: %d)", tries);
    std::snprintf(text, sizeof text, "Verification failed (remaining tries: %d)", tries);
    result += text;
  }
  const uint16_t sw = static_cast<uint16_t>((sw1 << 8) | sw2);
  // A table match replaces everything built above, and the first row with the same word wins.
  for (const StatusMessage& entry : kStatusMessages) {
    if (entry.sw == sw) {
      Log("%s", entry.message);
      return entry.message;
    }
  }
  return result;
}

}  // namespace zorvo
