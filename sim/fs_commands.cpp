// File system commands: SELECT, READ/UPDATE BINARY, CREATE FILE, DELETE FILE and
// the list of a DF's children (GET DATA 01 A1 / A3).
#include <algorithm>
#include "sim/card_state.h"

namespace zorvo::sim {
namespace {

// Access byte 0 holds read in its high nibble and update in its low one; the high nibble of byte 1
// is delete. Allowed decides each nibble.
uint8_t ReadNibble(const Node& n) { return static_cast<uint8_t>(n.access[0] >> 4); }
uint8_t UpdateNibble(const Node& n) { return static_cast<uint8_t>(n.access[0] & 0x0F); }
uint8_t DeleteNibble(const Node& n) { return static_cast<uint8_t>(n.access[1] >> 4); }

// Sizes up to 0xFFFF take 2 bytes and larger ones take 4, e.g. 0x12345 becomes 00 01 23 45.
Bytes SizeBytes(uint32_t value) {
  Bytes out;
  if (value > 0xFFFF) {
    AppendU16(out, static_cast<uint16_t>(value >> 16));
  }
  AppendU16(out, static_cast<uint16_t>(value & 0xFFFF));
  return out;
}

// Folds up to 4 bytes into a value, e.g. 01 00 gives 256; CreateFile limits inputs to 4 bytes so
// nothing is lost.
uint32_t BigEndian(ByteView bytes) {
  uint32_t value = 0;
  for (uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

// Bit 8 of P1 is masked off, leaving 15 bits: P1 01, P2 20 give offset 0x0120 (288).
uint16_t FileOffset(const Command& c) {
  return static_cast<uint16_t>(((c.p1 & 0x7F) << 8) | c.p2);
}

}  // namespace

// Tag 80 carries an EF's size, 81 either the free card memory (for a DF) or the key length in bits
// (for key files), and 84 appears only for a DF with a name; everything is wrapped in a 6F
// template.
Bytes SimCard::State::Fci(const Node& node) const {
  Bytes body;
  if (node.type == kTypeEf) {
    AppendTlv(body, 0x80, SizeBytes(static_cast<uint32_t>(node.data.size())));
  } else if (node.IsDf()) {
    AppendTlv(body, 0x81, SizeBytes(FreeMemory()));  // free bytes on the card
  } else {
    AppendTlv(body, 0x81, SizeBytes(node.keyBits));
  }
  AppendTlv(body, 0x82, Bytes{node.type});
  Bytes fid;
  AppendU16(fid, node.fid);
  AppendTlv(body, 0x83, fid);
  if (node.IsDf() && !node.dfName.empty()) AppendTlv(body, 0x84, node.dfName);
  Bytes proprietary;
  AppendU16(proprietary, node.proprietary);
  AppendTlv(body, 0x85, proprietary);
  AppendTlv(body, 0x86, node.access);
  AppendTlv(body, 0x8A, Bytes{node.lifeCycle});
  Bytes fci;
  AppendTlv(fci, 0x6F, body);
  return fci;
}

Reply SimCard::State::Select(const Command& c) {
  // P2 00 or 04 returns the FCI; 0C selects without answer data.
  if (c.p2 != 0x00 && c.p2 != 0x04 && c.p2 != 0x0C) return kSwWrongP1P2;
  Node* found = nullptr;
  switch (c.p1) {
    case 0x00: {  // by FID; no data selects the MF
      if (c.data.empty()) {
        found = mf.get();
        break;
      }
      if (c.data.size() != 2) return kSwLcInconsistent;
      uint16_t fid = static_cast<uint16_t>((c.data[0] << 8) | c.data[1]);
      // The current DF itself, or the parent of the current EF or key file.
      Node* df = CurrentDf();
      auto child = [fid](Node* d) -> Node* {
        if (d == nullptr) return nullptr;
        for (const auto& n : d->children) {
          if (n->fid == fid) return n.get();
        }
        return nullptr;
      };
      // The MF, a child of the current DF, the current DF, its parent, the
      // parent's children: the usual scope of a file identifier.
      if (fid == 0x3F00) {
        found = mf.get();
      } else if ((found = child(df)) != nullptr) {
      } else if (df->fid == fid) {
        found = df;
      } else if (df->parent != nullptr && df->parent->fid == fid) {
        found = df->parent;
      } else {
        // child() returns null for a missing parent, so at the MF this last step finds nothing.
        found = child(df->parent);
      }
      break;
    }
    case 0x08:  // path from the MF, with or without 3F 00
    case 0x09:  // path from the current DF
      if (c.data.empty() || c.data.size() % 2 != 0) return kSwLcInconsistent;
      // The path is whole FIDs; P1 09 starts at the current DF, P1 08 at the MF.
      found = ResolvePath(c.data, c.p1 == 0x09 ? CurrentDf() : nullptr);
      break;
    default:
      return kSwWrongP1P2;
  }
  if (found == nullptr) return kSwFileNotFound;
  // The selection changes only when a file was found; every error leaves the current file as it
  // was.
  current = found;
  if (c.p2 == 0x0C) return kSwOk;
  return {kSwOk, Fci(*found)};
}

Reply SimCard::State::ReadBinary(const Command& c) {
  // A DF as current file gives 6986, while a key file gives 6981.
  if (current->IsDf()) return kSwNoCurrentEf;
  if (current->type != kTypeEf) return kSwIncompatible;
  if ((c.p1 & 0x80) != 0) return kSwWrongP1P2;  // no short file identifiers
  if (!c.data.empty()) return kSwWrongLength;
  if (!Allowed(ReadNibble(*current))) return kSwSecurity;
  size_t offset = FileOffset(c);
  const Bytes& data = current->data;
  // This also rejects any read of an empty file, including at offset 0.
  if (offset >= data.size()) return kSwOffset;
  // Le absent reads up to 256 bytes. Example: a 100-byte file at offset 90 with Le 256 returns 10
  // bytes and 6282.
  size_t want = c.le.value_or(256);
  size_t take = std::min(want, data.size() - offset);
  Bytes out(data.begin() + static_cast<ptrdiff_t>(offset),
            data.begin() + static_cast<ptrdiff_t>(offset + take));
  return {take < want ? kSwEndOfFile : kSwOk, std::move(out)};
}

Reply SimCard::State::UpdateBinary(const Command& c) {
  if (current->IsDf()) return kSwNoCurrentEf;
  if (current->type != kTypeEf) return kSwIncompatible;
  if ((c.p1 & 0x80) != 0) return kSwWrongP1P2;
  if (c.data.empty()) return kSwWrongLength;
  if (!Allowed(UpdateNibble(*current))) return kSwSecurity;
  size_t offset = FileOffset(c);
  size_t end = offset + c.data.size();
  Bytes& data = current->data;
  if (end > data.size()) {
    // Files created for growth take writes past their end (zero-filling any gap).
    if (!Growable(*current)) return offset > data.size() ? kSwOffset : kSwNoMemory;
    if (end > kMaxFileSize || end - data.size() > FreeMemory()) return kSwNoMemory;
  }
  size_t count = c.data.size();
  // A torn write stores only the first half of the data (10 bytes gives 5) and then goes mute,
  // without counting as a change.
  if (tearNextWrite) {
    tearNextWrite = false;
    count /= 2;
    end = offset + count;
  }
  // Growth zero-fills any gap between the old end and the offset.
  if (end > data.size()) data.resize(end, 0);
  std::copy(c.data.begin(), c.data.begin() + static_cast<ptrdiff_t>(count),
            data.begin() + static_cast<ptrdiff_t>(offset));
  if (count != c.data.size()) {
    Reply torn;
    torn.mute = true;
    return torn;
  }
  Changed();
  return kSwOk;
}

Reply SimCard::State::CreateFile(const Command& c) {
  if (c.p1 != 0 || c.p2 != 0) return kSwWrongP1P2;
  ByteReader outer(c.data);
  uint8_t tag = 0;
  ByteView fcp;
  // The data must be exactly one 62 template with nothing after it.
  if (!ReadTlv(outer, tag, fcp) || tag != 0x62 || !outer.Empty()) return kSwWrongData;

  auto node = std::make_unique<Node>();
  bool haveType = false, haveFid = false;
  uint32_t size = 0;
  ByteReader reader(fcp);
  while (!reader.Empty()) {
    ByteView value;
    if (!ReadTlv(reader, tag, value)) return kSwWrongData;
    switch (tag) {
      // Tags 80 and 81 both set the size, and the last one seen wins.
      case 0x80:
      case 0x81:
        if (value.empty() || value.size() > 4) return kSwWrongData;
        size = BigEndian(value);
        break;
      case 0x82:
        if (value.size() != 1) return kSwWrongData;
        node->type = value[0];
        haveType = true;
        break;
      case 0x83:
        if (value.size() != 2) return kSwWrongData;
        node->fid = static_cast<uint16_t>((value[0] << 8) | value[1]);
        haveFid = true;
        break;
      case 0x84:
        node->dfName.assign(value.begin(), value.end());
        break;
      case 0x85:
        if (value.empty() || value.size() > 2) return kSwWrongData;
        node->proprietary = static_cast<uint16_t>(BigEndian(value));
        break;
      case 0x86:
        if (value.empty() || value.size() > 3) return kSwWrongData;
        // Access is cleared first, so any of the three bytes left out stays 0.
        node->access = {};
        std::copy(value.begin(), value.end(), node->access.begin());
        break;
      case 0x8A:
        if (value.size() != 1) return kSwWrongData;
        node->lifeCycle = value[0];
        break;
      default:
        break;  // other tags are not kept
    }
  }
  // Type and FID are required; every other tag is optional.
  if (!haveType || !haveFid) return kSwWrongData;
  if (node->type == kTypeEf) {
    // An EF gets its full size as zeros up front, a key file only records its bit length, a DF
    // takes no size, and any other type is rejected.
    if (size > kMaxFileSize) return kSwNoMemory;
    node->data.assign(size, 0);
  } else if (node->IsKeyFile()) {
    node->keyBits = size;
  } else if (!node->IsDf()) {
    return kSwWrongData;
  }
  Node* parent = CurrentDf();
  // The update nibble of the parent DF controls creating files in it.
  if (!Allowed(UpdateNibble(*parent))) return kSwSecurity;
  // Any refusal from CheckNewFile is returned as is, before the file is attached.
  uint16_t sw = CheckNewFile(*parent, *node);
  if (sw != kSwOk) return sw;
  // Only RSA and EC key files get a key slot; the secret key types get none.
  if (node->type == kTypeRsaKey || node->type == kTypeEcKey) {
    node->key = std::make_unique<KeySlot>(node->type, node->keyBits);
  }
  node->parent = parent;
  current = node.get();  // the new file is selected: callers write right away
  parent->children.push_back(std::move(node));
  Changed();
  return kSwOk;
}

Reply SimCard::State::DeleteFile(const Command& c) {
  if (c.p1 != 0 || c.p2 != 0) return kSwWrongP1P2;
  // Without data the current file is deleted; with a FID, only children of the current DF are
  // searched, and with duplicate FIDs the last match is taken.
  Node* target = current;
  if (!c.data.empty()) {
    if (c.data.size() != 2) return kSwLcInconsistent;
    uint16_t fid = static_cast<uint16_t>((c.data[0] << 8) | c.data[1]);
    target = nullptr;
    for (const auto& child : CurrentDf()->children) {
      if (child->fid == fid) target = child.get();
    }
    if (target == nullptr) return kSwFileNotFound;
  }
  // The MF and any DF that still has children cannot be deleted.
  if (target == mf.get()) return kSwConditions;
  if (target->IsDf() && !target->children.empty()) return kSwConditions;
  if (!Allowed(DeleteNibble(*target))) return kSwSecurity;
  // A security environment that refers to the deleted key file by FID is restored to empty.
  if (target->IsKeyFile() && environment.keyFid == target->fid) environment = {};
  Node* parent = target->parent;
  // The parent is read before Detach so that the selection can move to it afterwards.
  Detach(target);
  current = parent;
  Changed();
  return kSwOk;
}

Reply SimCard::State::ListFiles(const Command&) {
  // The applet answers both selectors (A1, A3) with every child of the current DF;
  // callers tell DFs from EFs by selecting each one.
  Bytes out;
  // Two bytes per child in creation order; an empty DF answers with no data and 9000.
  for (const auto& child : CurrentDf()->children) AppendU16(out, child->fid);
  return {kSwOk, std::move(out)};
}

}  // namespace zorvo::sim
