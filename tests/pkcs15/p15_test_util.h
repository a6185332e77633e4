#pragma once
// Fixtures of the PKCS#15 tests: DER built by hand (a TLV helper independent of the
// library's encoder), PKCS#15 records, test keys and certificates made with OpenSSL, and
// a ZorvoCard whose reader is an in-process simulated card.
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "card/zorvo_card.h"
#include "runtime/bytes.h"
#include "sim/sim_card.h"

namespace p15test {

using zorvo::Bytes;
using zorvo::ByteView;

// "30 03 02 01 05" -> bytes.
Bytes H(const std::string& hex);
Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Text(const std::string& text);
// One DER element: tag, shortest length form, content.
Bytes Tlv(uint8_t tag, const Bytes& content);
inline Bytes Seq(std::initializer_list<Bytes> parts) { return Tlv(0x30, Cat(parts)); }

// ODF record [n] { Path { path } }.
Bytes OdfRecord(uint8_t n, const Bytes& path);

struct KeyRecordSpec {
  std::string label = "key";
  Bytes id = {0x45};
  Bytes usage = {0x06, 0xF0, 0x40};  // BIT STRING content: sign + nonRepudiation
  Bytes path;
  uint16_t bits = 2048;               // RSA modulusLength; EC: 0 leaves it out
  bool ec = false;
  Bytes authId = {0x01};
};
Bytes KeyRecord(const KeyRecordSpec& spec);

Bytes CertRecord(const std::string& label, const Bytes& id, const Bytes& path);
Bytes DataObjectRecord(const std::string& label, const std::string& application, const Bytes& path);
Bytes PinRecord(const std::string& label, uint8_t authId, uint8_t reference);

// Fixed test keys, made once per test program.
EVP_PKEY* TestRsaKey(int which = 0);  // 2048 bits
EVP_PKEY* TestEcKey(int bits);        // 256 or 384
std::string KeyPem(EVP_PKEY* key);

struct CertSpec {
  std::string commonName = "Test User";
  bool v1 = false;                // no version field, no extensions
  std::string keyUsage;           // "digitalSignature,nonRepudiation"; empty: none
  std::string extendedKeyUsage;   // "1.3.6.1.4.1.311.20.2.2,clientAuth"; empty: none
  std::string upn;                // UPN other name; empty: none
  long serial = 0x1234;
};
// A certificate for `subject`'s public key, issued by a fixed test authority.
Bytes MakeCertificate(EVP_PKEY* subject, const CertSpec& spec);

// A ZorvoCard whose reader holds an in-process SimCard; it keeps every command sent.
class SimReaderCard : public zorvo::ZorvoCard {
 public:
  explicit SimReaderCard(zorvo::sim::SimCard& card) : ZorvoCard(0x11, 0x22, nullptr, nullptr, nullptr), sim_(&card) {}
  std::vector<Bytes> sent;
  // Commands sent with this INS byte, and among them those whose data is `data`.
  size_t Count(uint8_t ins) const;
  size_t Count(uint8_t ins, const Bytes& data) const;

 protected:
  uint32_t Exchange(const uint8_t* command, uint32_t commandLength, uint8_t* response,
                    uint32_t& responseLength) override;

 private:
  zorvo::sim::SimCard* sim_;
};

// A simulated card with the PKCS#15 DF 50 15 and helpers to fill it. Files are free to
// read and write (access 00 00 00) unless a test says otherwise.
class Pkcs15Card {
 public:
  explicit Pkcs15Card(zorvo::sim::AppletVersion version = {4, 5, 0});

  zorvo::sim::SimCard sim;
  SimReaderCard card{sim};

  // An EF of DF 50 15; size 0: the content's length.
  void Ef(uint16_t fid, const Bytes& content, uint32_t size = 0, uint16_t proprietary = 0);
  void Odf(std::initializer_list<Bytes> records) { Ef(0x5031, Cat(records)); }
  // Key files 4B nn under 50 15 holding the given key.
  Bytes RsaKeyFile(uint16_t fid, EVP_PKEY* key);
  Bytes EcKeyFile(uint16_t fid, EVP_PKEY* key, uint32_t bits);
  // The content of a file of DF 50 15.
  Bytes Content(uint16_t fid) const;
  static Bytes P15Path(uint16_t fid);
};

}  // namespace p15test
