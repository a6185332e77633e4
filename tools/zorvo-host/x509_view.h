#pragma once
// Certificates as a person reads them, decoded with OpenSSL (independently of the
// library's own X.509 code, so that zorvo-host can check what the library hands out).
#include <string>
#include <vector>
#include "runtime/bytes.h"

namespace zorvo::host {

struct CertView {
  std::string subject;
  std::string issuer;
  std::string keyType;  // "RSA", "EC P-256", ...
  int keyBits = 0;
  std::vector<std::string> keyUsage;     // "digitalSignature", ...
  std::vector<std::string> extendedUsage;  // "smart card logon (1.3.6.1.4.1.311.20.2.2)", ...
  std::string notAfter;
  size_t derLength = 0;  // length of the certificate's DER element within the input
};

// False, with `error`, when `der` does not start with a certificate.
bool DecodeCertificate(ByteView der, CertView& out, std::string& error);

// The certificates of a PKCS #7 SignedData (as msroots holds them), each as DER.
bool CertificatesOfPkcs7(ByteView der, std::vector<Bytes>& out, std::string& error);

}  // namespace zorvo::host
