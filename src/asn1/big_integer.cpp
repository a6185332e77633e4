/*
 * Implements arbitrary-precision numbers in three layers: BigUnsigned keeps a magnitude as 32-bit
 * blocks, BigUnsignedInABase keeps digits in a chosen base, and BigInteger pairs a BigUnsigned
 * magnitude with a sign. Text turns into a number by parsing digits and folding them in with
 * MultiplyAdd, and a number turns into text by peeling digits off with DivideSmall. Trim keeps the
 * rule of no leading zero blocks, which Compare, IsZero and BitLength rely on. Failures go through
 * LogError and return false instead of throwing.
 */
#include "asn1/big_integer.h"

#include <algorithm>
#include <bit>

#include "runtime/log.h"

namespace zorvo {

namespace bigint_detail {
void LogError(const char* message) { Log("%s", message); }
}  // namespace bigint_detail

// ---- BigUnsigned -----------------------------------------------------------------------

BigUnsigned::BigUnsigned(uint64_t value) {
  // Any nonzero value pushes its low block, even when that block is 0, so that a high block lands
  // at index 1; for example, 2^32 gives blocks {0, 1}.
  if (value != 0) blocks_.push_back(static_cast<Block>(value));
  if ((value >> 32) != 0) blocks_.push_back(static_cast<Block>(value >> 32));
}

void BigUnsigned::Trim() {
  while (!blocks_.empty() && blocks_.back() == 0) blocks_.pop_back();
}

BigUnsigned BigUnsigned::FromBigEndian(ByteView bytes) {
  BigUnsigned result;
  // Allocates one block per four bytes, rounded up, so 5 bytes get 2 blocks.
  result.blocks_.assign((bytes.size() + 3) / 4, 0);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // For bytes 01 02 03 04 05, byte 01 has weight 32 and lands in bit 0 of block 1, and byte 05
    // lands in bit 0 of block 0.
    const size_t bit = 8 * (bytes.size() - 1 - i);  // weight of this byte
    result.blocks_[bit / 32] |= Block{bytes[i]} << (bit % 32);
  }
  // Drops blocks that came only from leading zero bytes, so 00 00 00 00 01 ends up as a single
  // block.
  result.Trim();
  return result;
}

Bytes BigUnsigned::ToBigEndian(size_t minLength) const {
  // Zero has bit length 0, so it has no significant bytes, and the default minLength of 1 yields a
  // single 00.
  const size_t significant = (BitLength() + 7) / 8;
  const size_t size = std::max(significant, minLength);
  Bytes out(size, 0);
  for (size_t i = 0; i < significant; ++i) {
    // Byte i, counted from the least significant end, is byte i % 4 of block i / 4.
    out[size - 1 - i] = static_cast<uint8_t>(blocks_[i / 4] >> (8 * (i % 4)));
  }
  return out;
}

size_t BigUnsigned::BitLength() const {
  if (blocks_.empty()) return 0;
  // For blocks {0, 1}, this gives 32 + 1 = 33 bits.
  return 32 * (blocks_.size() - 1) + static_cast<size_t>(std::bit_width(blocks_.back()));
}

int BigUnsigned::Compare(const BigUnsigned& other) const {
  // Comparing block counts first is only correct because no value keeps leading zero blocks.
  if (blocks_.size() != other.blocks_.size()) return blocks_.size() < other.blocks_.size() ? -1 : 1;
  for (size_t i = blocks_.size(); i-- > 0;) {
    if (blocks_[i] != other.blocks_[i]) return blocks_[i] < other.blocks_[i] ? -1 : 1;
  }
  return 0;
}

BigUnsigned& BigUnsigned::operator+=(const BigUnsigned& other) {
  // Widens to the longer operand first; a final carry then adds one more block.
  if (blocks_.size() < other.blocks_.size()) blocks_.resize(other.blocks_.size(), 0);
  uint64_t carry = 0;
  for (size_t i = 0; i < blocks_.size(); ++i) {
    const uint64_t sum = uint64_t{blocks_[i]} + other.GetBlock(i) + carry;
    blocks_[i] = static_cast<Block>(sum);
    carry = sum >> 32;
  }
  if (carry != 0) blocks_.push_back(static_cast<Block>(carry));
  return *this;
}

bool BigUnsigned::Subtract(const BigUnsigned& other) {
  // When other is larger, this returns before the loop runs, so the value stays unchanged.
  if (Compare(other) < 0) return false;
  uint64_t borrow = 0;
  for (size_t i = 0; i < blocks_.size(); ++i) {
    const uint64_t subtrahend = uint64_t{other.GetBlock(i)} + borrow;
    borrow = uint64_t{blocks_[i]} < subtrahend ? 1 : 0;
    // With borrow set, 2^32 is added before subtracting, so that 0 - 1 becomes 0xFFFFFFFF and the
    // borrow passes to the next block. Since this is at least other, no borrow is left after the
    // top block.
    blocks_[i] = static_cast<Block>((borrow << 32) + blocks_[i] - subtrahend);
  }
  Trim();
  return true;
}

void BigUnsigned::MultiplyAdd(Block factor, Block addend) {
  // The addend enters as the first carry. On zero, which has no blocks, the loop is skipped and
  // the addend alone becomes the value.
  uint64_t carry = addend;
  for (Block& block : blocks_) {
    const uint64_t product = uint64_t{block} * factor + carry;
    block = static_cast<Block>(product);
    carry = product >> 32;
  }
  if (carry != 0) blocks_.push_back(static_cast<Block>(carry));
  // Needed when factor is 0, which would otherwise leave zero blocks at the top.
  Trim();
}

BigUnsigned::Block BigUnsigned::DivideSmall(Block divisor) {
  if (divisor == 0) return 0;
  uint64_t remainder = 0;
  // Long division from the top block. The remainder stays below divisor, so the 64-bit current
  // never overflows. For blocks {0, 1} divided by 10, the top block gives quotient 0 and remainder
  // 1, and the low block gives 2^32 / 10 = 429496729 with remainder 6.
  for (size_t i = blocks_.size(); i-- > 0;) {
    const uint64_t current = (remainder << 32) | blocks_[i];
    blocks_[i] = static_cast<Block>(current / divisor);
    remainder = current % divisor;
  }
  Trim();
  return static_cast<Block>(remainder);
}

// ---- BigUnsignedInABase ----------------------------------------------------------------

bool BigUnsignedInABase::FromDigits(const Digit* digits, size_t count, Base base, BigUnsignedInABase& out) {
  if (base < 2) {
    bigint_detail::LogError("BigUnsignedInABase: the base must be at least 2");
    return false;
  }
  if (digits == nullptr && count != 0) return false;
  std::vector<Digit> result(digits, digits + count);
  for (Digit d : result) {
    if (d >= base) {
      bigint_detail::LogError(
          "BigUnsignedInABase::BigUnsignedInABase(const Digit *, Index, Base): A digit is too large for the specified base");
      return false;
    }
  }
  while (!result.empty() && result.back() == 0) result.pop_back();
  // out is written only after every check has passed, so a failed call leaves it as it was.
  out.digits_ = std::move(result);
  out.base_ = base;
  return true;
}

bool BigUnsignedInABase::FromString(std::string_view text, Base base, BigUnsignedInABase& out) {
  std::vector<Digit> digits(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Reads the text from its end, so digits[0] is the least significant digit; "1A" in base 16
    // gives {10, 1}. Letters are mapped without regard to case, and the check against the base is
    // left to FromDigits.
    const char c = text[text.size() - 1 - i];
    Digit d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<Digit>(c - '0');
    } else if (c >= 'A' && c <= 'Z') {
      d = static_cast<Digit>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'z') {
      d = static_cast<Digit>(c - 'a' + 10);
    } else {
      bigint_detail::LogError(
          "BigUnsignedInABase(std::string, Base): Bad symbol in input.  Only 0-9, A-Z, a-z are accepted.");
      return false;
    }
    digits[i] = d;
  }
  return FromDigits(digits.data(), digits.size(), base, out);
}

bool BigUnsignedInABase::FromBigUnsigned(const BigUnsigned& value, Base base, BigUnsignedInABase& out) {
  if (base < 2) {
    bigint_detail::LogError("BigUnsignedInABase: the base must be at least 2");
    return false;
  }
  // Successive remainders give the digits least significant first, and zero gives no digits at
  // all.
  std::vector<Digit> digits;
  BigUnsigned rest = value;
  while (!rest.IsZero()) digits.push_back(static_cast<Digit>(rest.DivideSmall(base)));
  out.digits_ = std::move(digits);
  out.base_ = base;
  return true;
}

BigUnsigned BigUnsignedInABase::ToBigUnsigned() const {
  BigUnsigned value;
  // Horner's rule, starting from the most significant digit: value = value * base + digit.
  for (size_t i = digits_.size(); i-- > 0;) value.MultiplyAdd(base_, digits_[i]);
  return value;
}

bool BigUnsignedInABase::ToString(std::string& out) const {
  if (base_ > 36) {
    bigint_detail::LogError(
        "BigUnsignedInABase ==> std::string: The default string conversion routines use the symbol set 0-9, A-Z "
        "and therefore support only up to base 36.  You tried a conversion with a base over 36; write your own "
        "string conversion routine.");
    return false;
  }
  if (digits_.empty()) {
    out.assign(1, '0');  // not operator=(const char*): GCC 12 -O3 misreports -Wrestrict on it
    return true;
  }
  std::string text;
  text.reserve(digits_.size());
  // Writes the most significant digit first, and digits 10 to 35 become A to Z.
  for (size_t i = digits_.size(); i-- > 0;) {
    const Digit d = digits_[i];
    text += static_cast<char>(d < 10 ? '0' + d : 'A' + (d - 10));
  }
  out = std::move(text);
  return true;
}

// ---- BigInteger ------------------------------------------------------------------------

BigInteger::BigInteger(int64_t value) {
  // Zero keeps the default kZero sign and an empty magnitude.
  if (value == 0) return;
  sign_ = value < 0 ? kNegative : kPositive;
  // Negate in unsigned arithmetic so that the most negative value works too.
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  magnitude_ = BigUnsigned(magnitude);
}

BigInteger::BigInteger(const BigUnsigned& magnitude, Sign sign) : magnitude_(magnitude), sign_(sign) {
  // A zero magnitude or a kZero sign both collapse to the one zero form.
  if (magnitude_.IsZero() || sign_ == kZero) {
    magnitude_ = BigUnsigned();
    sign_ = kZero;
  }
}

bool BigInteger::FromString(std::string_view text, BigUnsignedInABase::Base base, BigInteger& out) {
  const bool negative = !text.empty() && text.front() == '-';
  // "-0" and "-" leave zero digits, which the constructor turns into kZero, not a negative zero.
  if (negative) text.remove_prefix(1);
  BigUnsignedInABase digits;
  if (!BigUnsignedInABase::FromString(text, base, digits)) return false;
  out = BigInteger(digits.ToBigUnsigned(), negative ? kNegative : kPositive);
  return true;
}

int BigInteger::Compare(const BigInteger& other) const {
  // Uses the enum order -1 < 0 < 1, so every negative value sorts below zero and zero sorts below
  // every positive value.
  if (sign_ != other.sign_) return sign_ < other.sign_ ? -1 : 1;
  const int magnitudes = magnitude_.Compare(other.magnitude_);
  // For two negative values, -5 < -3 because 5 > 3.
  return sign_ == kNegative ? -magnitudes : magnitudes;
}

BigInteger& BigInteger::operator+=(const BigInteger& other) {
  if (other.sign_ == kZero) return *this;
  if (sign_ == kZero) return *this = other;
  if (sign_ == other.sign_) {
    magnitude_ += other.magnitude_;
    return *this;
  }
  // Opposite signs: the larger magnitude keeps its sign.
  if (magnitude_.Compare(other.magnitude_) >= 0) {
    magnitude_.Subtract(other.magnitude_);
  } else {
    BigUnsigned larger = other.magnitude_;
    larger.Subtract(magnitude_);
    magnitude_ = std::move(larger);
    sign_ = other.sign_;
  }
  // Equal magnitudes with opposite signs leave zero, which must carry kZero.
  if (magnitude_.IsZero()) sign_ = kZero;
  return *this;
}

BigInteger BigInteger::operator-() const {
  BigInteger negated = *this;
  // Flips -1 and 1, and kZero stays kZero.
  negated.sign_ = static_cast<Sign>(-static_cast<int>(sign_));
  return negated;
}

std::string BigInteger::ToDecimalString() const {
  BigUnsignedInABase digits;
  std::string digitsText;
  // Base 10 passes the checks in both conversions, so their results can go unchecked here.
  BigUnsignedInABase::FromBigUnsigned(magnitude_, 10, digits);
  digits.ToString(digitsText);
  std::string text(sign_ == kNegative ? "-" : "");
  text.append(digitsText);
  return text;
}

bool BigInteger::ToBigEndian(Bytes& out, size_t minLength) const {
  if (sign_ == kNegative) return false;
  out = magnitude_.ToBigEndian(minLength);
  return true;
}

}  // namespace zorvo
