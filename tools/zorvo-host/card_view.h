#pragma once
// What zorvo-host reads from the card itself, beside the library's entry points: the
// applet's data (GET DATA) and the PKCS#15 objects. The library has no entry point
// that shows these yet, so the tool reads them through the library's card and PKCS#15
// layers, linked in statically, on its own connection.
#include <cstdint>
#include <string>
#include <vector>
#include "runtime/bytes.h"

namespace zorvo::host {

struct CardFile {
  std::string fid;   // "4B01"
  std::string kind;  // "EF", "DF", "RSA key", "EC key", "secret key"
  uint32_t size = 0;
  std::string access;  // security attributes, hex
};

struct CardFacts {
  std::string appletText;
  std::string version;  // "4.5.0"
  std::string serial;   // hex
  uint16_t changeCounter = 0;
  bool hasCapabilities = false;
  std::string capabilities;  // "EC keys yes, RSA up to 4096 bits, EC up to 521 bits"
  bool listed = false;       // the DF 50 15 listing worked
  std::vector<CardFile> pkcs15Files;
};

struct P15Pin {
  std::string label;
  int reference = 0;
  uint32_t authId = 0;
  bool challengeResponse = false;
  bool unblocking = false;
};
struct P15Key {
  std::string label;
  std::string id;  // hex
  std::string type;  // "RSA" or "EC"
  uint32_t bits = 0;
  std::string path;
};
struct P15Cert {
  std::string label;
  std::string id;
  std::string path;
  bool trusted = false;
  Bytes der;  // the certificate file's DER element, as the card holds it
};
struct P15Data {
  std::string application;
  std::string label;
  std::string path;
  bool isPrivate = false;
};
struct Pkcs15View {
  std::string tokenLabel;
  std::vector<P15Pin> pins;
  std::vector<P15Key> keys;
  std::vector<P15Cert> certificates;
  std::vector<P15Data> dataObjects;
};

// Both false with `error` in words when the card does not answer as expected.
bool ReadCardFacts(uintptr_t context, uintptr_t card, CardFacts& out, std::string& error);
bool ReadPkcs15(uintptr_t context, uintptr_t card, Pkcs15View& out, std::string& error);

}  // namespace zorvo::host
