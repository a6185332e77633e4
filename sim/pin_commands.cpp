// PIN commands: VERIFY, CHANGE REFERENCE DATA, RESET RETRY COUNTER, the reset of
// the security status, GET CHALLENGE and the PIN information object.
#include "sim/card_state.h"

namespace zorvo::sim {
namespace {

// Plain PINs travel zero-padded to 8 bytes; longer values (challenge responses of
// 16 bytes and more) travel as they are.
Bytes Padded(ByteView value) {
  Bytes out(value.begin(), value.end());
  if (out.size() < 8) out.resize(8, 0);
  return out;
}

size_t UnpaddedLength(ByteView value) {
  size_t n = value.size();
  while (n > 0 && value[n - 1] == 0) --n;
  return n;
}

uint16_t Tries(uint8_t tries) { return static_cast<uint16_t>(0x63C0 | (tries & 0x0F)); }

}  // namespace

// Compares a presented secret with the PIN (or, for a challenge-response PIN, with
// the answer to the outstanding challenge) and keeps the retry counter.
static uint16_t CheckSecret(SimCard::State& s, PinState& pin, ByteView presented) {
  if (pin.tries == 0) return kSwBlocked;
  Bytes expected;
  if (pin.spec.challengeResponse) {
    if (s.challengeReference != pin.spec.reference || s.challenge.empty()) return kSwConditions;
    expected = ChallengeResponse(pin.spec.value, s.challenge);
    s.challenge.clear();  // one answer per challenge
    s.challengeReference = 0;
  } else {
    expected = pin.spec.value;
  }
  if (!expected.empty() && Padded(presented) == Padded(expected)) {
    pin.tries = pin.spec.maxTries;
    pin.verified = true;
    return kSwOk;
  }
  pin.verified = false;
  if (pin.tries > 0) --pin.tries;
  return Tries(pin.tries);
}

static bool AcceptableNewValue(const PinState& pin, ByteView value) {
  if (pin.spec.challengeResponse) return value.size() == 24;
  size_t length = UnpaddedLength(value);
  return length >= pin.spec.minLength && length <= pin.spec.maxLength;
}

Reply SimCard::State::Verify(const Command& c) {
  if (c.p1 != 0x00) return kSwWrongP1P2;
  auto it = pins.find(c.p2);
  if (it == pins.end()) return kSwDataNotFound;
  PinState& pin = it->second;
  if (c.data.empty()) {  // status query
    if (pin.tries == 0) return kSwBlocked;
    return pin.verified ? kSwOk : Tries(pin.tries);
  }
  return CheckSecret(*this, pin, c.data);
}

Reply SimCard::State::ChangeReferenceData(const Command& c) {
  if (c.p1 != 0x00) return kSwWrongP1P2;
  auto it = pins.find(c.p2);
  if (it == pins.end()) return kSwDataNotFound;
  PinState& pin = it->second;
  if (pin.tries == 0) return kSwBlocked;
  // old || new: the new value is 8 bytes (24 for a challenge-response key); the
  // old one is absent, 8 bytes, or the answer to a challenge.
  size_t newLength = pin.spec.challengeResponse ? 24 : 8;
  if (c.data.size() < newLength) return kSwWrongLength;
  size_t oldLength = c.data.size() - newLength;
  if (!pin.spec.challengeResponse && oldLength != 0 && oldLength != 8) return kSwWrongLength;
  ByteView data(c.data);
  ByteView oldValue = data.first(oldLength);
  ByteView newValue = data.subspan(oldLength);
  if (oldLength == 0) {
    bool allowed = false;
    for (const auto& [reference, other] : pins) {
      if (other.verified && reference >= 1 && reference <= 16 &&
          (pin.spec.changeWithoutOld & (1u << (reference - 1))) != 0) {
        allowed = true;
      }
    }
    if (!allowed) return kSwSecurity;
  } else {
    uint16_t sw = CheckSecret(*this, pin, oldValue);
    if (sw != kSwOk) return sw;
  }
  if (!AcceptableNewValue(pin, newValue)) return kSwWrongData;
  pin.spec.value.assign(newValue.begin(), newValue.end());
  pin.tries = pin.spec.maxTries;
  return kSwOk;
}

Reply SimCard::State::ResetRetryCounter(const Command& c) {
  if (c.p1 != 0x00) return kSwWrongP1P2;
  auto it = pins.find(c.p2);
  if (it == pins.end()) return kSwDataNotFound;
  PinState& target = it->second;
  // PUK (8 bytes, or absent when the administrator is verified) || new value.
  size_t newLength = target.spec.challengeResponse ? 24 : 8;
  if (c.data.size() != newLength && c.data.size() != newLength + 8) return kSwWrongLength;
  ByteView data(c.data);
  ByteView newValue = data.last(newLength);
  if (c.data.size() == newLength) {
    auto admin = pins.find(kAdminReference);
    bool adminVerified = admin != pins.end() && admin->second.verified;
    if (!target.spec.adminMayUnblock || target.spec.reference == kAdminReference ||
        !adminVerified) {
      return kSwSecurity;
    }
  } else {
    auto puk = pins.find(target.spec.unblockReference);
    if (target.spec.unblockReference == 0 || puk == pins.end()) return kSwConditions;
    uint16_t sw = CheckSecret(*this, puk->second, data.first(8));
    if (sw != kSwOk) return sw;
    puk->second.verified = false;  // a PUK opens nothing else
  }
  if (!AcceptableNewValue(target, newValue)) return kSwWrongData;
  target.spec.value.assign(newValue.begin(), newValue.end());
  target.tries = target.spec.maxTries;
  target.verified = false;
  return kSwOk;
}

Reply SimCard::State::ResetSecurityStatus(const Command& c) {
  if (!config.version.AtLeast(3, 5)) return kSwInsNotSupported;
  if (c.p1 != 0x00) return kSwWrongP1P2;
  if (c.p2 == 0) {
    bool any = false;
    for (auto& [reference, pin] : pins) {
      any = any || pin.verified;
      pin.verified = false;
    }
    return any ? kSwOk : kSwConditions;
  }
  auto it = pins.find(c.p2);
  if (it == pins.end()) return kSwDataNotFound;
  if (!it->second.verified) return kSwConditions;
  it->second.verified = false;
  return kSwOk;
}

Reply SimCard::State::GetChallenge(const Command& c) {
  switch (c.p1) {
    case 0x02: {  // bound to a challenge-response PIN
      auto it = pins.find(c.p2);
      if (it == pins.end()) return kSwRecordNotFound;
      if (!it->second.spec.challengeResponse) return kSwConditions;
      if (!c.le || !c.data.empty()) return kSwWrongLength;
      challenge = RandomBytes(*c.le);
      challengeReference = c.p2;
      return {kSwOk, challenge};
    }
    case 0x00:
    case 0x01: {
      if (!c.data.empty()) return kSwWrongLength;
      size_t length = !c.le || *c.le == 256 ? 8 : *c.le;
      return {kSwOk, RandomBytes(length)};
    }
    default:
      return kSwWrongP1P2;
  }
}

// 8 bytes: maximum tries, tries left, kind (1: challenge-response), PUK reference,
// flags (10: the administrator may unblock, 02: blocked, 01: verified), minimum and
// maximum length, 00.
Reply SimCard::State::PinInfo(uint8_t reference) const {
  auto it = pins.find(reference);
  if (it == pins.end()) return kSwDataNotFound;
  const PinState& pin = it->second;
  uint8_t flags = static_cast<uint8_t>((pin.spec.adminMayUnblock ? 0x10 : 0) |
                                       (pin.tries == 0 ? 0x02 : 0) | (pin.verified ? 0x01 : 0));
  return {kSwOk,
          Bytes{pin.spec.maxTries, pin.tries, static_cast<uint8_t>(pin.spec.challengeResponse),
                pin.spec.unblockReference, flags, pin.spec.minLength, pin.spec.maxLength, 0}};
}

}  // namespace zorvo::sim
