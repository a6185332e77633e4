#pragma once
// The card's status words and the one result vocabulary of every card command.
#include <cstdint>
#include <string>

namespace zorvo {

struct ApduResponse;

// Result of every card command (values are stable: callers log them as numbers).
enum class ResponseStatus : uint32_t {
  Success = 0,                     // 9000
  WrongLength = 1,                 // 6700
  CommandIncompatible = 2,         // 6981
  SecurityStatusNotSatisfied = 3,  // 6982
  DataInvalid = 4,                 // 6984, or an answer of unexpected shape
  ConditionsNotSatisfied = 5,      // 6985
  FileNotFound = 6,                // 6A82
  IncorrectP1P2 = 7,               // 6A86
  InsNotSupported = 8,             // 6D00
  UnknownStatus = 9,               // any other status word
  InvalidParameter = 10,           // argument refused before anything was sent
  TransmitFailed = 11,             // no handle, PC/SC error, answer without status word
  CardRemoved = 12,                // exchange failed with SCARD_W_REMOVED_CARD
  FileExists = 13,                 // 6A89
  MoreData = 14,                   // 61xx
};

// Result of VerifyPin, ChangePin and UnblockPin.
enum class PinResult : uint32_t {
  Success = 0,                 // 9000
  ConditionsNotSatisfied = 1,  // 6985
  Blocked = 2,                 // 6983
  WrongPin = 3,                // 63Cx, x tries left
  UnknownStatus = 4,           // any other status word
  TransmitFailed = 5,          // failed exchange
  InvalidParameter = 6,        // argument refused, nothing sent
  CardRemoved = 7,             // failed exchange, card removed
};

ResponseStatus ToResponseStatus(uint8_t sw1, uint8_t sw2);
ResponseStatus ToResponseStatus(const ApduResponse& response);

// PC/SC (or Windows) result code the host receives for a card status.
uint32_t ToScardResult(ResponseStatus status);

// Log text of a status word; logs the message it finds as a side effect.
std::string DescribeStatus(uint8_t sw1, uint8_t sw2);

}  // namespace zorvo
