/*
 * Reads card data for zorvo-host without going through the library's entry points: each public
 * function wraps the caller's PC/SC context and card handle in a ZorvoCard and queries it
 * directly. ReadCardFacts gathers applet information, capabilities and the file listing of DF 50
 * 15. ReadPkcs15 parses the PKCS#15 application and copies its PINs, private keys, certificates
 * (with their file contents) and data objects into plain strings and numbers. Neither function
 * keeps state between calls; each builds and drops its own ZorvoCard.
 */
#include "card_view.h"

#include <cstdio>
#include <memory>

#include "card/file_info.h"
#include "card/zorvo_card.h"
#include "pkcs15/card_file.h"
#include "pkcs15/objects.h"
#include "pkcs15/pkcs15.h"
#include "runtime/strings.h"
#include "zorvodrv/cardmod.h"

namespace zorvo::host {
namespace {

const uint8_t kPkcs15Df[2] = {0x50, 0x15};
constexpr uint32_t kLoadEverything = 0x7F;

std::string Hex(ByteView bytes) { return ToHexString(bytes.data(), bytes.size()); }

// Maps the type codes of a file listing to the words the tool prints; any other code is shown in
// hex, e.g. 0x05 becomes "type 05".
std::string KindOf(uint32_t type) {
  switch (type) {
    case 0x01: return "EF";
    case 0x11: return "RSA key";
    case 0x19:
    case 0x29: return "secret key";
    case 0x22: return "EC key";
    case 0x38: return "DF";
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "type %02X", type);
      return text;
    }
  }
}

// A negative id, or one that will not convert to big-endian bytes, is printed as "-".
std::string IdText(const PKCS15Object& object) {
  const BigInteger id = object.GetId();
  if (id.IsNegative()) return "-";
  Bytes bytes;
  return id.ToBigEndian(bytes) ? Hex(bytes) : "-";
}

std::string PathText(const PKCS15Object& object) {
  Bytes path;
  return object.GetPath(path, true) ? Hex(path) : "-";
}

// The integer handles are cast back to the PC/SC types they were made from; the three trailing
// nulls fill ZorvoCard's remaining constructor arguments.
std::unique_ptr<ZorvoCard> MakeCard(uintptr_t context, uintptr_t card) {
  return std::make_unique<ZorvoCard>(static_cast<SCARDCONTEXT>(context),
                                     static_cast<SCARDHANDLE>(card), nullptr, nullptr, nullptr);
}

}  // namespace

bool ReadCardFacts(uintptr_t context, uintptr_t handle, CardFacts& out, std::string& error) {
  // Reset first, so a failure leaves no data from an earlier call.
  out = CardFacts{};
  std::unique_ptr<ZorvoCard> card = MakeCard(context, handle);
  AppletInfo applet;
  // Applet information is the only answer that must succeed; capabilities and the file listing are
  // optional and are marked by hasCapabilities and listed.
  if (card->GetAppletInfo(applet) != ResponseStatus::Success) {
    error = "the card did not answer GET DATA (applet information)";
    return false;
  }
  out.appletText = applet.text;
  out.version = std::to_string(applet.versionMajor) + "." + std::to_string(applet.versionMinor) +
                "." + std::to_string(applet.versionBuild);
  out.serial = Hex(ByteView(applet.serial, sizeof applet.serial));
  out.changeCounter = applet.changeCounter;
  CardCapabilities caps;
  if (card->GetCapabilities(caps) == ResponseStatus::Success) {
    out.hasCapabilities = true;
    // This tool reports bit 0x0008 of w1 as EC support, and takes w2 and w5 as the RSA and EC
    // maximum key sizes.
    out.capabilities = std::string("EC keys ") + ((caps.w1 & 0x0008) != 0 ? "yes" : "no") +
                       ", RSA up to " + std::to_string(caps.w2) + " bits, EC up to " +
                       std::to_string(caps.w5) + " bits";
  }
  std::vector<FileInfo> files;
  if (card->ListFiles(ByteView(kPkcs15Df), true, files) == ResponseStatus::Success) {
    out.listed = true;
    for (const FileInfo& file : files) {
      // The file id is two bytes and the security attributes three, both turned into hex text.
      out.pkcs15Files.push_back({Hex(ByteView(file.fid, 2)), KindOf(file.fileType), file.size,
                                 Hex(ByteView(file.securityAttributes, 3))});
    }
  }
  return true;
}

bool ReadPkcs15(uintptr_t context, uintptr_t handle, Pkcs15View& out, std::string& error) {
  out = Pkcs15View{};
  std::unique_ptr<ZorvoCard> card = MakeCard(context, handle);
  PKCS15 p15(false);
  // p15 only borrows the card. It is detached with SetCard(nullptr) on both return paths, before
  // card is destroyed at the end of the scope.
  p15.SetCard(card.get());
  if (!p15.ParsePKCS15(kLoadEverything)) {
    error = "the card's PKCS#15 application could not be read";
    p15.SetCard(nullptr);
    return false;
  }
  // Lists keep a null entry where a record is of a kind the layer does not know.
  for (const auto& auth : p15.AuthObjects()) {
    if (!auth) continue;
    const PinAttributes attributes = auth->GetPinAttributes();
    P15Pin pin;
    pin.label = auth->GetLabel();
    pin.reference = attributes.pinReference;
    pin.authId = auth->GetAuthId();
    pin.challengeResponse = dynamic_cast<const AuthKey*>(auth.get()) != nullptr;
    pin.unblocking = attributes.IsPinFlagSet(6);  // unblockingPin
    out.pins.push_back(pin);
  }
  for (const auto& key : p15.PrivateKeys()) {
    if (!key) continue;
    // Key type and size are only known once key info is loaded, so it is loaded on demand before
    // IsEc and GetKeySize are called.
    if (!key->KeyInfoLoaded()) key->LoadKeyInfo();
    out.keys.push_back({key->GetLabel(), IdText(*key), key->IsEc() ? "EC" : "RSA",
                        key->GetKeySize(), PathText(*key)});
  }
  // Both certificate lists go into one vector, and the trusted flag tells them apart.
  const std::pair<PKCS15::List<CertObject>*, bool> lists[] = {
      {&p15.Certificates(), false}, {&p15.TrustedCertificates(), true}};
  for (const auto& [list, trusted] : lists) {
    for (const auto& cert : *list) {
      if (!cert) continue;
      P15Cert view{cert->GetLabel(), IdText(*cert), PathText(*cert), trusted, {}};
      Bytes path;
      Bytes content;
      // ReadCardFile resolves a 2-byte path inside DF 50 15, as the library does.
      if (cert->GetPath(path, true) && ReadCardFile(*card, path, content) == ResponseStatus::Success) {
        // A certificate whose file cannot be read is still listed, with an empty der.
        view.der = std::move(content);
      }
      out.certificates.push_back(std::move(view));
    }
  }
  for (const auto& data : p15.DataObjects()) {
    if (!data) continue;
    out.dataObjects.push_back({data->GetApplicationName(), data->GetLabel(), PathText(*data),
                               data->GetCommonObjectAttributes().isPrivate});
  }
  p15.SetCard(nullptr);
  return true;
}

}  // namespace zorvo::host
