// Cards whose PKCS#15 content is hostile: records that are well-formed DER but
// point nowhere or have the wrong shape, and files that are not DER at all
// (lengths past the end, indefinite lengths nested deep, five-byte lengths).
// Malformed bytes are written as hex: no encoder produces them.
#include <cstdio>
#include <string>
#include "sim/profiles/asn1_template.h"
#include "sim/profiles/profiles_internal.h"

namespace zorvo::sim::detail {
namespace {

CardProfile HostileBase(ProfileId id, const char* name, const char* description, uint8_t tail) {
  CardProfile p;
  p.id = id;
  p.name = name;
  p.description = description;
  p.hostile = true;
  p.valid = true;
  p.config.version = {4, 5, 0};
  p.config.serial = {0x5A, 0x4F, 0x52, 0x56, 4, 5, 0, 0x00, 0xBA, tail};
  p.config.capabilities = Capabilities{};
  p.config.changeCounter = 0x0666;
  p.tokenLabel = "Hostile card";
  p.pins = StandardPins(p.config.version, false, false);
  AddPkcs15Df(p, 0x00E0);
  // A real RSA key, for records that point at it with the wrong shape.
  ProfileKeyFile key;
  key.path = P15Path(0x4B01);
  key.type = kTypeRsaKey;
  key.bits = 2048;
  key.access = KeyAccess(1);
  key.pem = DataText("rsa2048-auth.pem");
  if (key.pem.empty()) p.valid = false;
  p.keyFiles.push_back(std::move(key));
  return p;
}

std::string KeyCommon(der::Template& t, std::string_view label) {
  return t.Sequence({der::Utf8(label), der::BitList({0, 1}), der::Octets(Bytes{0x01})});
}

std::string KeyClass(der::Template& t, ByteView id) {
  return t.Sequence({der::Octets(id), der::BitList({1, 2, 5})});
}

std::string TypeAttributes(der::Template& t, ByteView path, long bits) {
  return der::Explicit(1, t.Sequence({t.Sequence({der::Octets(path)}), der::Integer(bits)}));
}

// A key record, RSA (SEQUENCE) or EC ([0]), pointing at `path`.
Bytes Key(std::string_view label, ByteView id, ByteView path, bool ec, long bits) {
  der::Template t;
  std::string record =
      t.Sequence({KeyCommon(t, label), KeyClass(t, id), TypeAttributes(t, path, bits)});
  return t.Encode(ec ? der::Implicit(0, record) : record);
}

std::vector<Bytes> HostilePrkdf() {
  std::vector<Bytes> records;
  // Points at DF 50 15 itself: selectable, but no key information.
  records.push_back(Key("Key on a DF", Bytes{0x01}, Path({0x3F00, kPkcs15Df}), false, 2048));
  // An EC record over an RSA key file.
  records.push_back(Key("EC key over an RSA key file", Bytes{0x02}, P15Path(0x4B01), true, 256));
  records.push_back(Key("Empty path", Bytes{0x03}, Bytes{}, false, 2048));
  records.push_back(Key("Odd path", Bytes{0x04}, Bytes{0x3F, 0x00, 0x50}, false, 2048));
  // A long label ending in an index past the last container, a 40-byte iD and
  // a key file that does not exist.
  std::string longLabel(300, 'K');
  longLabel += " [kx10]";
  records.push_back(Key(longLabel, Bytes(40, 0xA5), P15Path(0x4B7F), false, 2048));
  {
    der::Template t;  // [1] holding an INTEGER where the SEQUENCE belongs
    records.push_back(t.Encode(t.Sequence({KeyCommon(t, "Type attributes not a SEQUENCE"),
                                           KeyClass(t, Bytes{0x07}),
                                           der::Explicit(1, der::Integer(5))})));
  }
  {
    der::Template t;  // neither RSA nor EC: [5]
    records.push_back(t.Encode(der::Implicit(
        5, t.Sequence({KeyCommon(t, "Unknown key type"), KeyClass(t, Bytes{0x08}),
                       TypeAttributes(t, P15Path(0x4B01), 2048)}))));
  }
  // The one usable key, with a label index beyond 10.
  records.push_back(Key("Usable key [kx12]", Bytes{0x09}, P15Path(0x4B01), false, 2048));
  return records;
}

Bytes Cert(std::string_view label, ByteView id, ByteView path) {
  ProfileCert cert;
  cert.label = label;
  cert.id.assign(id.begin(), id.end());
  cert.path.assign(path.begin(), path.end());
  return CertRecord(cert);
}

std::vector<Bytes> HostileCdf() {
  std::vector<Bytes> records;
  records.push_back(Cert("Length past the end", Bytes{0x11}, P15Path(0x4331)));
  records.push_back(Cert("Empty file", Bytes{0x12}, P15Path(0x4332)));
  records.push_back(Cert("Not a certificate", Bytes{0x13}, P15Path(0x4333)));
  records.push_back(Cert("No iD", Bytes{}, P15Path(0x4334)));
  {
    der::Template t;  // the type attributes at position 3
    records.push_back(t.Encode(t.Sequence({
        t.Sequence({der::Utf8("Path at position 3"), der::BitList({1})}),
        t.Sequence({der::Octets(Bytes{0x14})}),
        der::Explicit(0, t.Sequence({der::Integer(0)})),
        der::Explicit(1, t.Sequence({t.Sequence({der::Octets(P15Path(0x4334))})})),
    })));
  }
  records.push_back(Cert("Five-byte length", Bytes{0x15}, P15Path(0x4335)));
  records.push_back(Cert("FID-only path", Bytes{0x09}, Fid(0x4334)));
  return records;
}

std::vector<Bytes> HostileAodf() {
  std::vector<Bytes> records;
  auto pin = [](std::string_view label, const std::vector<std::string>& attributes) {
    der::Template t;
    return t.Encode(t.Sequence({
        t.Sequence({der::Utf8(label), der::BitList({1})}),
        t.Sequence({der::Octets(Bytes{0x01})}),
        der::Explicit(1, t.Sequence(attributes)),
    }));
  };
  std::string flags = der::BitList({1, 4, 5});
  records.push_back(pin("Three attributes", {flags, der::Enumerated(1), der::Integer(4)}));
  records.push_back(pin("Two-byte reference",
                        {flags, der::Enumerated(1), der::Integer(4), der::Integer(8),
                         der::Integer(8), der::Implicit(0, der::Integer(256))}));
  records.push_back(pin("Huge lengths", {flags, der::Enumerated(1),
                                         "INTEGER:0x010000000000000000", der::Integer(-1),
                                         der::Integer(0), der::Implicit(0, der::Integer(1))}));
  records.push_back(Hex("A1 00"));           // an authKey with nothing in it
  records.push_back(Hex("E1 03 04 01 00"));  // [PRIVATE 1]
  records.push_back(Hex("04 01 00"));        // not an authentication object
  // An soPin with a reference that is not the administrator's.
  records.push_back(pin("Odd administrator",
                        {der::BitList({1, 4, 5, 7}), der::Enumerated(1), der::Integer(4),
                         der::Integer(8), der::Integer(8), der::Implicit(0, der::Integer(7))}));
  // The user PIN, well formed, last.
  records.push_back(pin("User PIN", {flags, der::Enumerated(1), der::Integer(4),
                                     der::Integer(8), der::Integer(8),
                                     der::Implicit(0, der::Integer(1))}));
  return records;
}

std::vector<Bytes> HostileDodf() {
  std::vector<Bytes> records;
  auto object = [](std::string_view application, std::string_view label, Bytes path) {
    ProfileDataObject o;
    o.application = application;
    o.label = label;
    o.path = std::move(path);
    return DataObjectRecord(o);
  };
  records.push_back(object("mscp", "cardid", P15Path(0xDF7F)));        // no such file
  records.push_back(object("zorvodrv", "priv_data", P15Path(0xDF01)));  // truncated DER
  std::string longLabel;
  for (int i = 0; i < 60; ++i) longLabel += "dir:";
  longLabel += "file";
  records.push_back(object("mscp", longLabel, P15Path(0xDF02)));
  records.push_back(object("mscp", "odd", Bytes{0x3F, 0x00, 0x50}));
  {
    der::Template t;  // no application name
    records.push_back(t.Encode(t.Sequence({
        t.Sequence({der::Utf8("No application"), der::BitList({1})}),
        t.Sequence({}),
        der::Explicit(1, t.Sequence({t.Sequence({der::Octets(P15Path(0xDF02))})})),
    })));
  }
  return records;
}

Bytes NestedIndefinite(size_t depth) {
  Bytes out;
  for (size_t i = 0; i < depth; ++i) {
    out.push_back(0x30);
    out.push_back(0x80);
  }
  return out;
}

}  // namespace

CardProfile MakeHostileProfile() {
  CardProfile p = HostileBase(ProfileId::Hostile, "hostile",
                              "applet 4.5 card with hostile PKCS#15 directory files, "
                              "certificate and data object files, container map and cardcf",
                              0x01);
  std::vector<Bytes> odf{OdfRecord(0, P15Path(kPrkdfFid)), OdfRecord(3, P15Path(kSkdfFid)),
                         OdfRecord(4, P15Path(kCdfFid)), OdfRecord(5, P15Path(kTrustedCdfFid)),
                         OdfRecord(7, P15Path(kDodfFid)), OdfRecord(8, P15Path(kAodfFid))};
  AddDirectoryFile(p, "ODF", P15Path(kOdfFid), odf, kAdminWrite);
  Bytes tokenInfo = Hex("30 84 FF FF FF FF 02 01 00");  // length far past the end
  AddFile(p, "TokenInfo", P15Path(kTokenInfoFid), tokenInfo, kAdminWrite, 0, {tokenInfo});
  AddDirectoryFile(p, "PrKDF", P15Path(kPrkdfFid), HostilePrkdf(), kUserWrite, 2048);
  AddDirectoryFile(p, "CDF", P15Path(kCdfFid), HostileCdf(), kUserWrite, 0, 0x0004);
  // Two hundred nested indefinite lengths, never closed.
  Bytes bomb = NestedIndefinite(200);
  AddFile(p, "TrustedCDF", P15Path(kTrustedCdfFid), bomb, kUserWrite, 0x0004, {bomb});
  AddDirectoryFile(p, "AODF", P15Path(kAodfFid), HostileAodf(), kAdminWrite);
  AddDirectoryFile(p, "DODF", P15Path(kDodfFid), HostileDodf(), kUserWrite, 1024);
  Bytes skdf = Hex("04 85 01 00 00 00 00");  // a five-byte length
  AddFile(p, "SKDF", P15Path(kSkdfFid), skdf, kAdminWrite, 0, {skdf});

  AddFile(p, "EF 4331", P15Path(0x4331), Hex("30 82 7F FF 01 02 03"), kUserWrite, 0x0004);
  AddFile(p, "EF 4332", P15Path(0x4332), Bytes{}, kUserWrite, 0x0004);
  AddFile(p, "EF 4333", P15Path(0x4333), Hex("30 03 02 01 00"), kUserWrite, 0x0004);
  ByteView cert = DataFile("cert-auth-rsa2048.der");
  AddFile(p, "EF 4334", P15Path(0x4334), Bytes(cert.begin(), cert.end()), kUserWrite, 0x0004);
  AddFile(p, "EF 4335", P15Path(0x4335), Hex("30 84 7F FF FF FF 30 00"), kUserWrite, 0x0004);
  AddFile(p, "EF DF01", P15Path(0xDF01), Hex("30 05 A0 03 02 01"), kUserWrite, 0x00E4);
  AddFile(p, "EF DF02", P15Path(0xDF02), Text("x"), kUserWrite, 0x00E4);

  // Every stored container valid and default, names without a terminator,
  // sizes 0xFFFF.
  AddFile(p, "ContainerMap", P15Path(kContainerMapFid), Bytes(10 * 86, 0xFF), kUserWrite, 0x0004);
  AddFile(p, "CardCF", P15Path(kCardCfFid), Hex("01 00 01 00 01"), kFree, 0x0004);  // too short
  return p;
}

CardProfile MakeHostileOdfProfile() {
  CardProfile p = HostileBase(ProfileId::HostileOdf, "hostile-odf",
                              "applet 4.5 card whose ODF has a record with a length past "
                              "the end after a valid PrKDF record",
                              0x02);
  Bytes first = OdfRecord(0, P15Path(kPrkdfFid));
  Bytes broken = Hex("A4 84 FF FF FF FF 30");
  Bytes odf = first;
  odf.insert(odf.end(), broken.begin(), broken.end());
  AddFile(p, "ODF", P15Path(kOdfFid), odf, kAdminWrite, 0, {first, broken});
  Bytes tokenInfo = TokenInfo(p.config.serial, p.tokenLabel);
  if (tokenInfo.empty()) p.valid = false;
  AddFile(p, "TokenInfo", P15Path(kTokenInfoFid), tokenInfo, kAdminWrite, 0, {tokenInfo});
  AddDirectoryFile(p, "PrKDF", P15Path(kPrkdfFid),
                   {Key("Authentication key", Bytes{0x45}, P15Path(0x4B01), false, 2048)},
                   kUserWrite, 512);
  return p;
}

}  // namespace zorvo::sim::detail
