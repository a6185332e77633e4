/*
 * Checks the arbitrary-precision integer types: big-endian byte conversion with minimal output,
 * text parsing and printing in bases up to 36, comparison by sign then magnitude, signed addition
 * and narrowing to machine integers. Two helpers wrap the fallible text conversions, so a failure
 * is recorded with its input while the test goes on with whatever value came back. Byte fixtures
 * come from the Hex helper, which drops blanks before parsing.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "asn1/big_integer.h"
#include "asn1/hex.h"

using asn1_test::Hex;
using zorvo::BigInteger;
using zorvo::BigUnsigned;
using zorvo::BigUnsignedInABase;
using zorvo::Bytes;

namespace {

// A failed parse is recorded with the offending text, but the function still returns value, so the
// caller's later checks also run and report.
BigInteger FromText(const std::string& text, uint16_t base) {
  BigInteger value;
  EXPECT_TRUE(BigInteger::FromString(text, base, value)) << text;
  return value;
}

// Two steps must both succeed: conversion to digits in the base, then rendering those digits as
// symbols. A base above 36 passes the first step and fails the second.
std::string ToText(const BigUnsigned& value, uint16_t base) {
  BigUnsignedInABase digits;
  std::string text;
  EXPECT_TRUE(BigUnsignedInABase::FromBigUnsigned(value, base, digits));
  EXPECT_TRUE(digits.ToString(text));
  return text;
}

}  // namespace

// Leading zero bytes are dropped, and both empty input and all-zero input come out as the single
// byte 00.
TEST(BigInteger, BigEndianBytesAreMinimalAndZeroIsOneByte) {
  struct Case {
    const char* in;
    const char* minimal;
  } const cases[] = {
      {"", "00"},          {"00", "00"},       {"00 00 45", "45"}, {"05", "05"},
      {"01 00", "01 00"},  {"00 80", "80"},    {"FF FF FF FF", "FF FF FF FF"},
      {"01 00 00 00 00", "01 00 00 00 00"},   {"00 12 34 56 78 9A BC DE F0 11", "12 34 56 78 9A BC DE F0 11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // The input is read as an unsigned magnitude, so a leading 80 or FF byte does not mean a
    // negative value.
    const BigUnsigned value = BigUnsigned::FromBigEndian(Hex(c.in));
    EXPECT_EQ(value.ToBigEndian(), Hex(c.minimal));
    Bytes out;
    // A non-negative BigInteger gives the same bytes as its magnitude; "00 80" still comes out as
    // 80, with no sign octet added.
    ASSERT_TRUE(BigInteger(value).ToBigEndian(out));
    EXPECT_EQ(out, Hex(c.minimal));
  }
  // The width argument pads with leading zeros, so 5 written in three bytes is 00 00 05.
  EXPECT_EQ(BigUnsigned(5).ToBigEndian(3), Hex("00 00 05"));
  Bytes out;
  // A negative value has no big-endian form here, so the call reports failure.
  EXPECT_FALSE(BigInteger(-1).ToBigEndian(out));
}

// The bytes are always whole: three hex digits "ABC" need 12 bits, so the output is the two bytes
// 0A BC.
TEST(BigInteger, HexTextOfAnyDigitCountGivesWholeBytes) {
  // An odd number of hex digits still writes the value (a leading zero nibble).
  struct Case {
    const char* text;
    const char* bytes;
    uint64_t value;
  } const cases[] = {
      {"45", "45", 0x45}, {"5", "05", 5}, {"0", "00", 0}, {"ABC", "0A BC", 0xABC},
      {"abc", "0A BC", 0xABC}, {"100", "01 00", 0x100}, {"000045", "45", 0x45},
      {"FFFFFFFFFFFFFFFF", "FF FF FF FF FF FF FF FF", UINT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const BigInteger value = FromText(c.text, 16);
    Bytes out;
    ASSERT_TRUE(value.ToBigEndian(out));
    EXPECT_EQ(out, Hex(c.bytes));
    uint64_t machine = 0;
    // Every case must fit a uint64_t, up to UINT64_MAX, so a value that fills all 64 bits still
    // narrows.
    ASSERT_TRUE(value.ToPrimitive(machine));
    EXPECT_EQ(machine, c.value);
  }
}

TEST(BigInteger, TextConversionsAndTheirErrors) {
  // The bytes 01 followed by eight zeros are 2^64, one more than UINT64_MAX, so printing them
  // needs more than one machine word.
  EXPECT_EQ(ToText(BigUnsigned::FromBigEndian(Hex("01 00 00 00 00 00 00 00 00")), 10), "18446744073709551616");
  EXPECT_EQ(ToText(BigUnsigned(0xABC), 16), "ABC");
  // Base 36 uses the ten digits and then the letters, so 35 is the last symbol, Z.
  EXPECT_EQ(ToText(BigUnsigned(35), 36), "Z");
  // Zero prints as the single digit 0, not as an empty string.
  EXPECT_EQ(ToText(BigUnsigned(), 16), "0");
  // The minus sign survives parsing and printing of a value beyond 64 bits.
  EXPECT_EQ(FromText("-18446744073709551616", 10).ToDecimalString(), "-18446744073709551616");
  // Lowercase letters are accepted as digits when parsing.
  EXPECT_EQ(FromText("z", 36).ToDecimalString(), "35");

  BigUnsignedInABase digits;
  EXPECT_FALSE(BigUnsignedInABase::FromString("4G", 16, digits));   // digit too large for the base
  EXPECT_FALSE(BigUnsignedInABase::FromString("4 5", 16, digits));  // bad symbol
  EXPECT_FALSE(BigUnsignedInABase::FromString("1", 1, digits));     // no such base
  // These digits are given in base 10, where 10 is not a valid digit, so FromDigits must refuse
  // them.
  const BigUnsignedInABase::Digit tooLarge[] = {3, 10};
  EXPECT_FALSE(BigUnsignedInABase::FromDigits(tooLarge, 2, 10, digits));

  std::string text = "unchanged";
  // Base 40 is accepted for the digit form; only rendering as symbols is limited to 36.
  ASSERT_TRUE(BigUnsignedInABase::FromBigUnsigned(BigUnsigned(100), 40, digits));
  EXPECT_FALSE(digits.ToString(text));  // symbols stop at base 36
  // A failed ToString leaves the output string as it was.
  EXPECT_EQ(text, "unchanged");
  // The digits in base 40 still convert back to the exact value.
  EXPECT_EQ(digits.ToBigUnsigned(), BigUnsigned(100));
}

TEST(BigInteger, CompareBySignThenMagnitude) {
  // big is 2^32, one more than 0xFFFFFFFF, so it needs a fifth byte.
  const BigInteger big = BigInteger::FromBigEndian(Hex("01 00 00 00 00"));
  struct Case {
    BigInteger a, b;
    int result;
  } const cases[] = {
      {5, 5, 0},    {5, 6, -1},   {6, 5, 1},       {-1, 0, -1}, {0, -1, 1},
      {-5, -6, 1},  {-6, -5, -1}, {big, 0xFFFFFFFF, 1}, {-big, -BigInteger(0xFFFFFFFF), -1},
      {BigInteger::FromBigEndian(Hex("00 46")), 70, 0},
  };
  // Compare must return exactly -1, 0 or 1. The last case shows that a leading zero byte does not
  // change the value: 00 46 equals 70.
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.Compare(c.b), c.result) << c.a.ToDecimalString() << " vs " << c.b.ToDecimalString();
  }
}

TEST(BigInteger, AdditionAcrossSignsAndBlocks) {
  struct Case {
    BigInteger a, b;
    const char* sum;
  } const cases[] = {
      {0x45, 1, "70"},
      {0xFFFFFFFF, 1, "4294967296"},
      {5, -7, "-2"},
      {-5, 7, "2"},
      {-5, 5, "0"},
      {-5, -7, "-12"},
      {FromText("18446744073709551616", 10), -1, "18446744073709551615"},
  };
  // 0xFFFFFFFF + 1 must carry past 32 bits to give 4294967296, and 2^64 + (-1) must borrow back
  // into a single word.
  for (const Case& c : cases) {
    const BigInteger sum = c.a + c.b;
    EXPECT_EQ(sum.ToDecimalString(), c.sum);
    // The sign must be kZero exactly when the sum prints as 0, as in -5 + 5.
    EXPECT_EQ(sum.GetSign() == BigInteger::kZero, std::string(c.sum) == "0");
  }
}

TEST(BigInteger, ToPrimitiveRefusesValuesThatDoNotFit) {
  uint8_t small = 0;
  EXPECT_TRUE(BigInteger(255).ToPrimitive(small));
  EXPECT_EQ(small, 255);
  // 256 needs nine bits, so it does not fit a uint8_t.
  EXPECT_FALSE(BigInteger(256).ToPrimitive(small));
  // A negative value never fits an unsigned target.
  EXPECT_FALSE(BigInteger(-1).ToPrimitive(small));

  int64_t signedValue = 0;
  // INT64_MIN fits even though its magnitude, 2^63, is one more than INT64_MAX.
  EXPECT_TRUE(BigInteger(INT64_MIN).ToPrimitive(signedValue));
  EXPECT_EQ(signedValue, INT64_MIN);
  EXPECT_TRUE(BigInteger(-42).ToPrimitive(signedValue));
  EXPECT_EQ(signedValue, -42);
  // 2^63 is one more than INT64_MAX, so narrowing to int64_t fails.
  EXPECT_FALSE(FromText("9223372036854775808", 10).ToPrimitive(signedValue));
  uint64_t wide = 0;
  // 2^64 is one more than UINT64_MAX.
  EXPECT_FALSE(FromText("18446744073709551616", 10).ToPrimitive(wide));
}
