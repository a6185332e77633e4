/*
 * Drives the card module's file entry points the way a host would, against a simulated card
 * reached through an in-process reader connection. The constructor connects to the card, fills a
 * host record with that connection's context and handle plus an optional file cache, then stores
 * what CardAcquireContext returns. The destructor deletes the context only when the record holds
 * vendor-specific state, then disconnects. Read, Enum and Info each call one entry point through
 * the record's function table. Read and Enum copy the returned block out and free it with the
 * record's free routine.
 */
#include "minidriver/sim_session.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zorvo::testing {

SimSession::SimSession(std::shared_ptr<sim::SimCard> card, testhost::HostFileCache* cache)
    : card_(std::move(card)) {
  connection_ = ConnectSimulatedCard(card_);
  testhost::HostOptions options;
  options.context = static_cast<SCARDCONTEXT>(connection_.context);
  options.card = static_cast<SCARDHANDLE>(connection_.handle);
  options.cache = cache;
  record_ = std::make_unique<testhost::HostRecord>(options);
  acquired_ = CardAcquireContext(record_->get(), 0);
}

SimSession::SimSession(const char* profile, testhost::HostFileCache* cache)
    : SimSession(std::shared_ptr<sim::SimCard>(sim::MakeProfileCard(*sim::FindProfile(profile))),
                 cache) {}

SimSession::~SimSession() {
  // DeleteContext is only called, and expected to succeed, when pvVendorSpecific is set, so a
  // session whose acquire left it null still disconnects.
  if (record_->get()->pvVendorSpecific != nullptr) {
    EXPECT_EQ(testhost::DeleteContext(record_->get()), SCARD_S_SUCCESS);
  }
  DisconnectSimulatedCard(connection_);
}

DWORD SimSession::Read(const char* dir, const char* file, Bytes& out) {
  PBYTE block = nullptr;
  DWORD size = 0;
  const DWORD rc = data()->pfnCardReadFile(data(), const_cast<LPSTR>(dir), const_cast<LPSTR>(file),
                                           0, &block, &size);
  out.clear();
  if (rc == SCARD_S_SUCCESS) {
    EXPECT_TRUE(testhost::TrackingAllocator::Instance().Owns(block));
    out.assign(block, block + size);
    data()->pfnCspFree(block);
  }
  return rc;
}

DWORD SimSession::Enum(const char* dir, std::vector<std::string>& names) {
  LPSTR block = nullptr;
  DWORD size = 0;
  const DWORD rc = data()->pfnCardEnumFiles(data(), const_cast<LPSTR>(dir), &block, &size, 0);
  names.clear();
  if (rc != SCARD_S_SUCCESS) return rc;
  EXPECT_TRUE(testhost::TrackingAllocator::Instance().Owns(block));
  EXPECT_TRUE(size > 0 && block[size - 1] == 0);
  // The block is a run of NUL-terminated names ended by an empty name, and strnlen bounds each
  // name by the bytes left. For example, "a\0bc\0\0" of size 6 gives "a", then "bc" at offset 2,
  // and stops at offset 5.
  for (DWORD at = 0; at < size && block[at] != 0;) {
    const size_t length = strnlen(block + at, size - at);
    names.emplace_back(block + at, length);
    at += static_cast<DWORD>(length) + 1;
  }
  data()->pfnCspFree(block);
  return rc;
}

DWORD SimSession::Info(const char* dir, const char* file, CARD_FILE_INFO& info) {
  info = CARD_FILE_INFO{};
  info.dwVersion = CARD_FILE_INFO_CURRENT_VERSION;
  return data()->pfnCardGetFileInfo(data(), const_cast<LPSTR>(dir), const_cast<LPSTR>(file), &info);
}

}  // namespace zorvo::testing
