// zorvo-host's commands. Virtual files always come through the library's entry points;
// what the entry points cannot show yet (applet data, PKCS#15 objects) the tool reads
// itself and says so.
#include "commands.h"

#include <algorithm>
#include <cstring>

#include "builtin_card.h"
#include "card_view.h"
#include "x509_view.h"

namespace zorvo::host {
namespace {

// Each cmapfile record has this fixed size; at most kMaxContainers records are parsed, so anything
// beyond them is ignored.
constexpr size_t kRecordSize = sizeof(CONTAINER_MAP_RECORD);
constexpr size_t kMaxContainers = 10;

// One cmapfile record reduced to what the tool prints and checks; index is its position in the
// file, which CommandDemo matches with the number in kxc/ksc file names.
struct Container {
  size_t index = 0;
  std::string name;
  uint8_t flags = 0;
  uint16_t signatureBits = 0;
  uint16_t exchangeBits = 0;
};

// Records of a cmapfile image, read field by field (the image may be any length).
std::vector<Container> ParseContainers(const Bytes& image) {
  std::vector<Container> out;
  // A trailing partial record is skipped, because i runs only while (i + 1) whole records fit in
  // the image.
  for (size_t i = 0; i < kMaxContainers && (i + 1) * kRecordSize <= image.size(); ++i) {
    CONTAINER_MAP_RECORD record;
    // Copied out rather than cast, so the record does not need to be aligned inside the byte
    // buffer.
    std::memcpy(&record, image.data() + i * kRecordSize, kRecordSize);
    Container c;
    c.index = i;
    // The name is UTF-16 and ends at its first zero or at the end of the buffer; each code unit of
    // 0x80 or above becomes one '?'.
    for (size_t k = 0; k < MAX_CONTAINER_NAME_LEN + 1 && record.wszGuid[k] != 0; ++k) {
      const char16_t ch = static_cast<char16_t>(record.wszGuid[k]);
      c.name.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
    }
    c.flags = record.bFlags;
    c.signatureBits = record.wSigKeySizeBits;
    c.exchangeBits = record.wKeyExchangeKeySizeBits;
    out.push_back(c);
  }
  return out;
}

// Gives "valid, default" when both bits are set and "empty" when neither is set.
std::string FlagsText(uint8_t flags) {
  std::string text;
  if ((flags & CONTAINER_MAP_VALID_CONTAINER) != 0) text += "valid";
  if ((flags & CONTAINER_MAP_DEFAULT_CONTAINER) != 0) text += text.empty() ? "default" : ", default";
  return text.empty() ? "empty" : text;
}

void PrintContainers(const std::vector<Container>& containers) {
  // The column widths here match the row format below, so headers and values line up.
  std::printf("  %-5s %-40s %-15s %9s %9s\n", "index", "name", "flags", "sign bits", "kx bits");
  for (const Container& c : containers) {
    // Records with neither flags nor a name are left out of the table, but they keep their index.
    if (c.flags == 0 && c.name.empty()) continue;
    std::printf("  %-5zu %-40s %-15s %9u %9u\n", c.index, c.name.empty() ? "-" : c.name.c_str(),
                FlagsText(c.flags).c_str(), c.signatureBits, c.exchangeBits);
  }
}

// Sixteen bytes per line: the offset, the hex bytes, then printable ASCII with every other byte
// shown as '.'. A short last line is padded with three spaces per missing byte, so its ASCII
// column still lines up.
void PrintHexDump(const Bytes& data) {
  for (size_t offset = 0; offset < data.size(); offset += 16) {
    const size_t n = std::min<size_t>(16, data.size() - offset);
    std::string ascii;
    std::printf("  %04zX  ", offset);
    for (size_t i = 0; i < 16; ++i) {
      if (i < n) {
        std::printf("%02X ", data[offset + i]);
        const uint8_t ch = data[offset + i];
        ascii.push_back(ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : '.');
      } else {
        std::printf("   ");
      }
    }
    std::printf(" %s\n", ascii.c_str());
  }
}

void PrintCertificate(const CertView& view, const char* indent) {
  std::printf("%ssubject:  %s\n%sissuer:   %s\n%skey:      %s, %d bits\n%svalid to: %s\n", indent,
              view.subject.c_str(), indent, view.issuer.c_str(), indent, view.keyType.c_str(),
              view.keyBits, indent, view.notAfter.c_str());
  std::string usage;
  // Usages are joined with commas, and an empty list prints as (none).
  for (const std::string& u : view.keyUsage) usage += (usage.empty() ? "" : ", ") + u;
  std::printf("%skey usage: %s\n", indent, usage.empty() ? "(none)" : usage.c_str());
  std::string eku;
  for (const std::string& u : view.extendedUsage) eku += (eku.empty() ? "" : ", ") + u;
  std::printf("%sextended key usage: %s\n", indent, eku.empty() ? "(none)" : eku.c_str());
}

// Only mscp files of exactly five characters starting with kxc or ksc count, e.g. kxc00 or ksc01;
// CommandDemo reads the container number from the characters after the prefix.
bool IsCertificateFile(const std::string& directory, const std::string& file) {
  return directory == "mscp" && file.size() == 5 && (file.rfind("kxc", 0) == 0 || file.rfind("ksc", 0) == 0);
}

// "dir/file" or "file" (the root).
void SplitPath(const std::string& text, std::string& directory, std::string& file) {
  // Splits at the first slash, so "mscp/kxc00" gives mscp and kxc00; any later slash stays in the
  // file name.
  const size_t slash = text.find('/');
  if (slash == std::string::npos) {
    directory.clear();
    file = text;
  } else {
    directory = text.substr(0, slash);
    file = text.substr(slash + 1);
  }
}

void PrintCardFacts(const CardFacts& facts) {
  // Every fact is printed even when it is empty, so the layout stays the same from card to card.
  std::printf("  applet:         %s %s\n  serial:         %s\n  change counter: %u\n",
              facts.appletText.c_str(), facts.version.c_str(), facts.serial.c_str(),
              facts.changeCounter);
  std::printf("  capabilities:   %s\n",
              facts.hasCapabilities ? facts.capabilities.c_str() : "not reported by this applet");
  if (!facts.listed) {
    std::printf("  files of DF 50 15: the card did not list them\n");
    return;
  }
  std::printf("  files of DF 50 15:");
  // Three files per line: every third file starts a new indented line and the others follow after
  // three spaces.
  for (size_t i = 0; i < facts.pkcs15Files.size(); ++i) {
    const CardFile& f = facts.pkcs15Files[i];
    std::printf("%s%s %s %u%s access %s", i % 3 == 0 ? "\n    " : "   ", f.fid.c_str(),
                f.kind.c_str(), f.size, f.kind.find("key") != std::string::npos ? " bits," : " bytes,",
                f.access.c_str());
  }
  std::printf("\n");
}

// Card text in quotes, control bytes replaced: a hostile card does not drive the terminal.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  // The cast to unsigned char keeps bytes of 0x80 and above, which are negative in a signed char,
  // from being taken for control bytes.
  for (char ch : text) out.push_back(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F ? '?' : ch);
  return out + "\"";
}

void PrintPkcs15(const Pkcs15View& view) {
  std::printf("  PINs:\n");
  // Every label goes through Quoted, because these strings come from the card.
  for (const P15Pin& pin : view.pins) {
    std::printf("    %-36s reference %d, authId %u%s%s\n", Quoted(pin.label).c_str(), pin.reference,
                pin.authId, pin.challengeResponse ? ", challenge-response" : "",
                pin.unblocking ? ", unblocking PIN" : "");
  }
  std::printf("  private keys:\n");
  for (const P15Key& key : view.keys) {
    std::printf("    %-36s %s %u bits, path %s, iD %s\n", Quoted(key.label).c_str(), key.type.c_str(),
                key.bits, key.path.c_str(), key.id.c_str());
  }
  std::printf("  certificates:\n");
  for (const P15Cert& cert : view.certificates) {
    std::printf("    %-36s path %s, iD %s%s\n", Quoted(cert.label).c_str(), cert.path.c_str(),
                cert.id.c_str(), cert.trusted ? ", trusted" : "");
  }
  std::printf("  data objects:\n");
  for (const P15Data& data : view.dataObjects) {
    std::printf("    %-36s application %s, path %s%s\n", Quoted(data.label).c_str(),
                Quoted(data.application).c_str(), data.path.c_str(), data.isPrivate ? ", private" : "");
  }
}

// One failed check: printed, remembered.
struct Checks {
  // Stays true until the first Fail, and the demo's exit code is taken from it.
  bool ok = true;
  void Fail(const std::string& what) {
    ok = false;
    std::printf("  CHECK FAILED: %s\n", what.c_str());
  }
  void Expect(bool condition, const std::string& what) {
    if (!condition) Fail(what);
  }
};

// The certificates the card holds, each trimmed to its DER element.
std::vector<Bytes> CardCertificates(const Session& session, const Pkcs15View* view) {
  std::vector<Bytes> out;
  // For the built-in card the profile's own certificates are used, so the comparison rests on data
  // the library never read; for other cards it falls back to the tool's own PKCS#15 reading.
  if (session.BuiltIn()) {
    BuiltInContent content = BuiltInCardContent();
    if (content.known) return content.certificates;
  }
  if (view == nullptr) return out;
  for (const P15Cert& cert : view->certificates) {
    CertView decoded;
    std::string error;
    // The card file is cut to the DER length the decoder found, so trailing bytes do not spoil the
    // byte-for-byte comparison; files that do not decode are left out.
    if (DecodeCertificate(cert.der, decoded, error)) {
      out.emplace_back(cert.der.begin(), cert.der.begin() + static_cast<long>(decoded.derLength));
    }
  }
  return out;
}

}  // namespace

int CommandDemo(const Options& options) {
  Session session(options);
  // The tool reads the card itself on the session's connection before the library acquires its
  // context below.
  int code = session.Open(false);
  if (code != kExitOk) return code;
  Checks checks;

  std::printf("\nThe card, as zorvo-host reads it itself (card layer, GET DATA):\n");
  CardFacts facts;
  std::string error;
  // A failure here is printed but is not counted as a failed check.
  if (ReadCardFacts(session.Connection().context(), session.Connection().card(), facts, error)) {
    PrintCardFacts(facts);
  } else {
    std::printf("  %s\n", error.c_str());
  }
  std::printf("\nPKCS#15 objects, as zorvo-host reads them itself (the library's PKCS#15 layer,\n"
              "linked into the tool; no entry point shows them):\n");
  Pkcs15View p15;
  // haveP15 steers the rest of the demo: without it only the fixed root files are read and the
  // comparisons are skipped.
  const bool haveP15 = ReadPkcs15(session.Connection().context(), session.Connection().card(), p15, error);
  if (haveP15) {
    PrintPkcs15(p15);
  } else {
    std::printf("  %s\n", error.c_str());
  }

  std::printf("\nThe library, through its entry points:\n");
  code = session.Acquire(false);
  if (code != kExitOk) return code;
  CARD_DATA& data = session.Data();
  std::printf("  ECDH entry points: %s, deauthentication: %s\n",
              data.pfnCardConstructDHAgreement != nullptr ? "offered" : "not offered",
              data.pfnCardDeauthenticate != nullptr ? "offered" : "not offered");

  if (!haveP15) {
    // Without a PKCS#15 application only the fixed root files can be had; the library
    // refusing the rest is what it should do, so it is shown, not counted.
    std::printf("\nNo readable PKCS#15 application: only the fixed root files are read.\n");
    // These results are only printed, never checked.
    for (const char* file : {"cardid", "cardcf", "cardapps"}) {
      Bytes content;
      const DWORD read = session.ReadFile("", file, content);
      std::printf("  %-9s %s\n", file,
                  read == SCARD_S_SUCCESS ? HexText(content).c_str() : ExplainResult(read).c_str());
    }
    std::vector<std::string> names;
    std::printf("  CardEnumFiles(root): %s\n", ExplainResult(session.EnumFiles("", names)).c_str());
    std::printf("\n");
    // The release is still checked, so failing to give back the context or memory fails even this
    // short path.
    checks.Expect(session.Release(false), "context deleted and host memory given back");
    session.PrintStats();
    std::printf("%s\n", checks.ok ? "Demo finished: OK" : "Demo finished: FAILED");
    return checks.ok ? kExitOk : kExitFailed;
  }

  // Root and mscp: list, describe and read every file.
  Bytes cmapfile;
  std::vector<std::string> mscpFiles;
  // The root is listed before mscp; cmapfile and the mscp names are kept for the container and
  // certificate checks that follow.
  for (const std::string directory : {"", "mscp"}) {
    std::vector<std::string> names;
    const DWORD listed = session.EnumFiles(directory, names);
    // Shows the file count on success, or the explained error when listing fails.
    std::printf("\nCardEnumFiles(%s): %s\n", directory.empty() ? "root" : directory.c_str(),
                listed == SCARD_S_SUCCESS ? (std::to_string(names.size()) + " files").c_str()
                                          : ExplainResult(listed).c_str());
    if (listed != SCARD_S_SUCCESS) {
      // A directory that cannot be listed fails the demo, but the other directory is still tried.
      checks.Fail("CardEnumFiles(" + (directory.empty() ? std::string("root") : directory) + ")");
      continue;
    }
    if (directory == "mscp") mscpFiles = names;
    for (const std::string& file : names) {
      Bytes content;
      const DWORD read = session.ReadFile(directory, file, content);
      CARD_FILE_INFO info;
      // File info is asked for even when the read fails, but it is printed only when the read
      // worked.
      const DWORD described = session.GetFileInfo(directory, file, info);
      if (read != SCARD_S_SUCCESS) {
        std::printf("  %-9s CardReadFile: %s\n", file.c_str(), ExplainResult(read).c_str());
        checks.Fail("CardReadFile(" + file + ")");
        continue;
      }
      std::printf("  %-9s %5zu bytes  %s\n", file.c_str(), content.size(),
                  described == SCARD_S_SUCCESS ? AccessText(info.AccessCondition).c_str()
                                               : ("CardGetFileInfo: " + ExplainResult(described)).c_str());
      // The root files have fixed sizes: cardid 16 bytes, cardcf one CARD_CACHE_FILE_FORMAT, and
      // cardapps 8 bytes starting with mscp.
      if (directory.empty() && file == "cardid") {
        std::printf("            %s\n", HexText(content).c_str());
        checks.Expect(content.size() == 16, "cardid is 16 bytes");
      } else if (directory.empty() && file == "cardcf") {
        checks.Expect(content.size() == sizeof(CARD_CACHE_FILE_FORMAT), "cardcf is 6 bytes");
        // Decoded only when the file is long enough, so a short cardcf is reported by the check
        // above without reading past its end.
        if (content.size() >= sizeof(CARD_CACHE_FILE_FORMAT)) {
          CARD_CACHE_FILE_FORMAT cf;
          std::memcpy(&cf, content.data(), sizeof cf);
          std::printf("            version %u, PINs freshness %u, containers freshness %u, files freshness %u\n",
                      cf.bVersion, cf.bPinsFreshness, cf.wContainersFreshness, cf.wFilesFreshness);
        }
      } else if (directory.empty() && file == "cardapps") {
        std::printf("            %s\n", HexText(content).c_str());
        checks.Expect(content.size() == 8 && std::memcmp(content.data(), "mscp", 4) == 0,
                      "cardapps names mscp");
      } else if (directory == "mscp" && file == "cmapfile") {
        // Kept for the container section below; if mscp cannot be listed or has no cmapfile, it
        // stays empty and no containers are parsed.
        cmapfile = content;
      }
    }
  }

  // Containers.
  std::printf("\nContainers (mscp/cmapfile, %zu bytes):\n", cmapfile.size());
  // An empty cmapfile passes this check, since 0 is a multiple of the record size.
  checks.Expect(cmapfile.size() % kRecordSize == 0, "cmapfile is whole records");
  const std::vector<Container> containers = ParseContainers(cmapfile);
  PrintContainers(containers);
  size_t valid = 0;
  size_t defaults = 0;
  // Only valid containers are counted and checked; records without the valid bit are skipped,
  // whatever they hold.
  for (const Container& c : containers) {
    if ((c.flags & CONTAINER_MAP_VALID_CONTAINER) == 0) continue;
    ++valid;
    if ((c.flags & CONTAINER_MAP_DEFAULT_CONTAINER) != 0) ++defaults;
    checks.Expect(!c.name.empty(), "container " + std::to_string(c.index) + " has a name");
    checks.Expect(c.signatureBits != 0 || c.exchangeBits != 0,
                  "container " + std::to_string(c.index) + " has a key");
  }
  // The default-container rule applies only when at least one container is valid.
  if (valid > 0) checks.Expect(defaults == 1, "exactly one default container");
  if (haveP15) {
    // Containers and private keys are compared by count only; names and ids are not matched.
    checks.Expect(valid == p15.keys.size(), "one container per private key (" + std::to_string(valid) +
                                                " containers, " + std::to_string(p15.keys.size()) + " keys)");
  }

  // Certificates: decoded, compared with the card's, matched with their container.
  const std::vector<Bytes> held = CardCertificates(session, haveP15 ? &p15 : nullptr);
  for (const std::string& file : mscpFiles) {
    if (!IsCertificateFile("mscp", file)) continue;
    Bytes der;
    if (session.ReadFile("mscp", file, der) != SCARD_S_SUCCESS) continue;  // reported above
    std::printf("\nCertificate mscp/%s (%zu bytes):\n", file.c_str(), der.size());
    CertView view;
    if (!DecodeCertificate(der, view, error)) {
      checks.Fail("mscp/" + file + " decodes as X.509: " + error);
      continue;
    }
    PrintCertificate(view, "  ");
    const bool same = std::find(held.begin(), held.end(), der) != held.end();
    std::printf("  same bytes as on the card: %s\n", same ? "yes" : "NO");
    checks.Expect(same, "mscp/" + file + " equals a certificate the card holds");
    // The digits after the three-letter prefix name the container: kxc02 gives index 2, and atoi
    // gives 0 when no digits follow.
    const size_t index = static_cast<size_t>(std::atoi(file.c_str() + 3));
    // ksc files are signature certificates and kxc files are key-exchange certificates, so the
    // second letter picks which container key size is compared.
    const bool signature = file[1] == 's';
    if (index < containers.size()) {
      const unsigned bits = signature ? containers[index].signatureBits : containers[index].exchangeBits;
      // The container's recorded key size must equal the size of the certificate's public key.
      checks.Expect(bits == static_cast<unsigned>(view.keyBits),
                    "mscp/" + file + " key size matches container " + std::to_string(index));
    } else {
      checks.Fail("mscp/" + file + " names container " + std::to_string(index) + ", which cmapfile lacks");
    }
  }

  // msroots: the card's trusted certificates as one PKCS #7.
  if (std::find(mscpFiles.begin(), mscpFiles.end(), "msroots") != mscpFiles.end()) {
    Bytes pkcs7;
    std::vector<Bytes> roots;
    // A failed read was already counted in the listing loop, so nothing more is checked here.
    if (session.ReadFile("mscp", "msroots", pkcs7) == SCARD_S_SUCCESS) {
      std::printf("\nTrusted certificates (mscp/msroots, %zu bytes):\n", pkcs7.size());
      // roots is still walked after a decode failure, so whatever it holds is checked too.
      if (!CertificatesOfPkcs7(pkcs7, roots, error)) {
        checks.Fail("mscp/msroots decodes: " + error);
      }
      for (const Bytes& root : roots) {
        CertView view;
        if (!DecodeCertificate(root, view, error)) {
          checks.Fail("a certificate of mscp/msroots decodes: " + error);
          continue;
        }
        // Each trusted certificate must be byte-identical to one the card holds.
        const bool same = std::find(held.begin(), held.end(), root) != held.end();
        std::printf("  %s (%s, %d bits)%s\n", view.subject.c_str(), view.keyType.c_str(),
                    view.keyBits, same ? "" : "  NOT on the card");
        checks.Expect(same, "msroots certificate " + view.subject + " is one the card holds");
      }
    }
  }

  std::printf("\n");
  // Releasing is checked, so leftover context or host memory fails the demo.
  const bool released = session.Release(false);
  checks.Expect(released, "context deleted and host memory given back");
  session.PrintStats();
  std::printf("%s\n", checks.ok ? "Demo finished: OK" : "Demo finished: FAILED");
  return checks.ok ? kExitOk : kExitFailed;
}

int CommandLs(const Options& options) {
  // With no argument the root is listed; "/" is also taken as the root for the listing.
  if (options.arguments.size() > 1) {
    std::fprintf(stderr, "zorvo-host: ls takes at most one directory\n");
    return kExitUsage;
  }
  const std::string directory = options.arguments.empty() ? "" : options.arguments[0];
  Session session(options);
  int code = session.Open(true);
  // Acquire runs only after Open succeeds, and the first failing code is returned unchanged.
  if (code == kExitOk) code = session.Acquire(true);
  if (code != kExitOk) return code;
  std::vector<std::string> names;
  const DWORD listed = session.EnumFiles(directory == "/" ? "" : directory, names);
  if (listed != SCARD_S_SUCCESS) {
    std::printf("CardEnumFiles: %s\n", ExplainResult(listed).c_str());
    // The session is released on the failure path too, but its result does not change the exit
    // code.
    session.Release(true);
    return kExitFailed;
  }
  for (const std::string& file : names) {
    CARD_FILE_INFO info;
    const DWORD described = session.GetFileInfo(directory, file, info);
    if (described == SCARD_S_SUCCESS) {
      std::printf("%-9s %6u  %s\n", file.c_str(), static_cast<unsigned>(info.cbFileSize),
                  AccessText(info.AccessCondition).c_str());
    } else {
      std::printf("%-9s CardGetFileInfo: %s\n", file.c_str(), ExplainResult(described).c_str());
    }
  }
  const bool released = session.Release(true);
  session.PrintStats();
  return released ? kExitOk : kExitFailed;
}

int CommandCat(const Options& options) {
  if (options.arguments.size() != 1) {
    std::fprintf(stderr, "zorvo-host: cat takes one file, as dir/file or file (the root)\n");
    return kExitUsage;
  }
  std::string directory, file;
  // A bare name is read from the root, as SplitPath leaves the directory empty.
  SplitPath(options.arguments[0], directory, file);
  Session session(options);
  int code = session.Open(true);
  if (code == kExitOk) code = session.Acquire(true);
  if (code != kExitOk) return code;
  Bytes content;
  const DWORD read = session.ReadFile(directory, file, content);
  if (read != SCARD_S_SUCCESS) {
    std::printf("CardReadFile: %s\n", ExplainResult(read).c_str());
    session.Release(true);
    return kExitFailed;
  }
  std::printf("%s: %zu bytes\n", options.arguments[0].c_str(), content.size());
  CertView view;
  std::string error;
  // Output depends on the file: certificate files that decode are summarized, cmapfile is shown as
  // containers and msroots as its certificates; anything else, including a certificate that does
  // not decode, is shown as a hex dump.
  if (IsCertificateFile(directory, file) && DecodeCertificate(content, view, error)) {
    PrintCertificate(view, "  ");
  } else if (directory == "mscp" && file == "cmapfile") {
    PrintContainers(ParseContainers(content));
  } else if (std::vector<Bytes> roots;
             directory == "mscp" && file == "msroots" && CertificatesOfPkcs7(content, roots, error)) {
    std::printf("PKCS #7 with %zu certificates:\n", roots.size());
    for (const Bytes& root : roots) {
      // A certificate that does not decode is skipped without a message, leaving only the blank
      // line.
      if (DecodeCertificate(root, view, error)) PrintCertificate(view, "  ");
      std::printf("\n");
    }
  } else {
    PrintHexDump(content);
  }
  const bool released = session.Release(true);
  session.PrintStats();
  return released ? kExitOk : kExitFailed;
}

int CommandContainers(const Options& options) {
  Session session(options);
  int code = session.Open(true);
  if (code == kExitOk) code = session.Acquire(true);
  if (code != kExitOk) return code;
  Bytes content;
  // Read through the library's entry point and printed in the same table as cat uses for cmapfile.
  const DWORD read = session.ReadFile("mscp", "cmapfile", content);
  if (read != SCARD_S_SUCCESS) {
    std::printf("CardReadFile(mscp/cmapfile): %s\n", ExplainResult(read).c_str());
    session.Release(true);
    return kExitFailed;
  }
  PrintContainers(ParseContainers(content));
  const bool released = session.Release(true);
  session.PrintStats();
  return released ? kExitOk : kExitFailed;
}

int CommandPkcs15(const Options& options) {
  Session session(options);
  // Only Open is needed: the PKCS#15 objects are read by the tool itself, not through an acquired
  // library context.
  const int code = session.Open(true);
  if (code != kExitOk) return code;
  std::printf("PKCS#15 objects (read by zorvo-host with the library's PKCS#15 layer):\n");
  Pkcs15View view;
  std::string error;
  if (!ReadPkcs15(session.Connection().context(), session.Connection().card(), view, error)) {
    std::printf("  %s\n", error.c_str());
    return kExitFailed;
  }
  PrintPkcs15(view);
  return kExitOk;
}

int CommandProfiles() {
  // Builds without the simulator have no profiles to list and report failure.
  if (!BuiltInCardAvailable()) {
    std::printf("This zorvo-host was built without the simulated card.\n");
    return kExitFailed;
  }
  std::printf("Profiles of the built-in card (--profile NAME; default %s):\n", kDefaultProfile);
  for (const std::string& line : BuiltInProfiles()) std::printf("  %s\n", line.c_str());
  return kExitOk;
}

int CommandReaders() {
  std::string error;
  std::vector<std::string> readers = PcscConnection::ListReaders(error);
  // Failure is signalled by a non-empty error, not by an empty list; an empty list with no error
  // prints nothing and still succeeds.
  if (!error.empty()) {
    std::printf("No readers: %s\n", error.c_str());
    return kExitNoCard;
  }
  for (const std::string& reader : readers) std::printf("%s\n", reader.c_str());
  return kExitOk;
}

}  // namespace zorvo::host
