// A shared object that uses PC/SC the way libzorvodrv.so does: linked against
// pcsc-lite, loaded later with dlopen. Its SCard* calls must reach the router.
#include <PCSC/winscard.h>

extern "C" __attribute__((visibility("default"))) long ZorvoProbeAppletInfo(
    SCARDCONTEXT context, const char* reader, unsigned char* out, unsigned long* outLength) {
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  LONG rc = SCardConnect(context, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &card, &protocol);
  if (rc != SCARD_S_SUCCESS) return rc;
  const BYTE apdu[] = {0x00, 0xCA, 0x01, 0xA0, 0x00};
  DWORD length = *outLength;
  rc = SCardTransmit(card, SCARD_PCI_T1, apdu, sizeof apdu, nullptr, out, &length);
  *outLength = length;
  SCardDisconnect(card, SCARD_LEAVE_CARD);
  return rc;
}
