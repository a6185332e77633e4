#pragma once
// Arbitrary-precision integers, used to treat PKCS#15 identifiers (iD octet strings) as
// numbers: compare them, find the next free one, convert between bytes and text.
// Nothing here throws: an operation that cannot succeed returns false and logs why.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "runtime/bytes.h"

namespace zorvo {

namespace bigint_detail {
void LogError(const char* message);
}

// A magnitude: 32-bit blocks, least significant first, no leading zero blocks.
class BigUnsigned {
 public:
  using Block = uint32_t;

  BigUnsigned() = default;
  explicit BigUnsigned(uint64_t value);
  // Big-endian bytes (leading zero bytes allowed); empty gives zero.
  static BigUnsigned FromBigEndian(ByteView bytes);

  // The value in the fewest big-endian bytes, left-padded with zeros to minLength.
  // Zero gives a single 00 byte with the default minLength.
  Bytes ToBigEndian(size_t minLength = 1) const;

  bool IsZero() const { return blocks_.empty(); }
  size_t GetLength() const { return blocks_.size(); }
  Block GetBlock(size_t index) const { return index < blocks_.size() ? blocks_[index] : 0; }
  size_t BitLength() const;

  // -1, 0 or 1: by block count, then blocks from the most significant.
  int Compare(const BigUnsigned& other) const;
  friend bool operator==(const BigUnsigned& a, const BigUnsigned& b) { return a.blocks_ == b.blocks_; }
  friend std::strong_ordering operator<=>(const BigUnsigned& a, const BigUnsigned& b) {
    return a.Compare(b) <=> 0;
  }

  BigUnsigned& operator+=(const BigUnsigned& other);
  friend BigUnsigned operator+(BigUnsigned a, const BigUnsigned& b) { return a += b; }
  // this -= other; false, value unchanged, when other is larger.
  bool Subtract(const BigUnsigned& other);
  // this = this * factor + addend.
  void MultiplyAdd(Block factor, Block addend);
  // this /= divisor; returns the remainder. A zero divisor changes nothing and returns 0.
  Block DivideSmall(Block divisor);

  // The value as a machine integer; false (and a log line) when it does not fit.
  template <typename T>
  bool ToPrimitive(T& out) const {
    static_assert(std::is_integral_v<T> && sizeof(T) <= 8);
    uint64_t value = 0;
    if (BitLength() > 64 || (value = Low64()) > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      bigint_detail::LogError("BigUnsigned::to<Primitive>: Value is too big to fit in the requested type");
      return false;
    }
    out = static_cast<T>(value);
    return true;
  }

 private:
  uint64_t Low64() const { return (uint64_t{GetBlock(1)} << 32) | GetBlock(0); }
  void Trim();

  std::vector<Block> blocks_;
};

// Digits in a base, least significant first, without leading zero digits.
class BigUnsignedInABase {
 public:
  using Digit = uint16_t;
  using Base = uint16_t;

  BigUnsignedInABase() = default;  // zero, base 10

  // Digits least significant first. False when the base is below 2 or a digit is not
  // below the base.
  static bool FromDigits(const Digit* digits, size_t count, Base base, BigUnsignedInABase& out);
  // Text most significant digit first: 0-9, then A-Z or a-z for 10 to 35. Empty is zero.
  static bool FromString(std::string_view text, Base base, BigUnsignedInABase& out);
  // The value in `base` by repeated division; false when the base is below 2.
  static bool FromBigUnsigned(const BigUnsigned& value, Base base, BigUnsignedInABase& out);

  BigUnsigned ToBigUnsigned() const;
  // Text with 0-9, A-Z; zero is "0". False for a base above 36.
  bool ToString(std::string& out) const;

  Base GetBase() const { return base_; }
  size_t GetLength() const { return digits_.size(); }
  Digit GetDigit(size_t index) const { return index < digits_.size() ? digits_[index] : 0; }

 private:
  std::vector<Digit> digits_;
  Base base_ = 10;
};

// A sign and a magnitude. Zero always has sign kZero.
class BigInteger {
 public:
  enum Sign : int { kNegative = -1, kZero = 0, kPositive = 1 };

  BigInteger() = default;
  BigInteger(int64_t value);  // NOLINT: implicit, so identifiers compare with plain numbers
  explicit BigInteger(const BigUnsigned& magnitude, Sign sign = kPositive);

  // Optional leading '-', then digits as BigUnsignedInABase::FromString.
  static bool FromString(std::string_view text, BigUnsignedInABase::Base base, BigInteger& out);
  // A non-negative value from big-endian bytes.
  static BigInteger FromBigEndian(ByteView bytes) { return BigInteger(BigUnsigned::FromBigEndian(bytes)); }

  Sign GetSign() const { return sign_; }
  const BigUnsigned& GetMagnitude() const { return magnitude_; }
  bool IsNegative() const { return sign_ == kNegative; }
  bool IsZero() const { return sign_ == kZero; }

  // -1, 0 or 1: by sign, then by magnitude (reversed for two negative values).
  int Compare(const BigInteger& other) const;
  friend bool operator==(const BigInteger& a, const BigInteger& b) { return a.Compare(b) == 0; }
  friend std::strong_ordering operator<=>(const BigInteger& a, const BigInteger& b) {
    return a.Compare(b) <=> 0;
  }

  BigInteger& operator+=(const BigInteger& other);
  friend BigInteger operator+(BigInteger a, const BigInteger& b) { return a += b; }
  BigInteger operator-() const;

  std::string ToDecimalString() const;
  // Minimal big-endian bytes of a non-negative value, left-padded to minLength (zero is
  // 00); false for a negative value.
  bool ToBigEndian(Bytes& out, size_t minLength = 1) const;

  template <typename T>
  bool ToPrimitive(T& out) const {
    static_assert(std::is_integral_v<T> && sizeof(T) <= 8);
    if (sign_ != kNegative) return magnitude_.ToPrimitive(out);
    uint64_t m = 0;
    // The magnitude of the most negative value of T is max + 1.
    const uint64_t limit = std::is_signed_v<T> ? static_cast<uint64_t>(std::numeric_limits<T>::max()) + 1 : 0;
    if (!magnitude_.ToPrimitive(m) || m > limit) {
      bigint_detail::LogError("BigInteger::to<Primitive>: Value is too big to fit in the requested type");
      return false;
    }
    if constexpr (std::is_signed_v<T>) {
      out = m == limit ? std::numeric_limits<T>::min() : static_cast<T>(-static_cast<T>(m));
    }
    return true;
  }

 private:
  BigUnsigned magnitude_;
  Sign sign_ = kZero;
};

}  // namespace zorvo
