/*
 * Drives one host session against a simulated card. The constructor connects the card, fills a
 * HostRecord with the context, card handle and optional cache, then calls CardAcquireContext. With
 * tracing on, the card's trace is cleared before the acquire and captured right after, so the
 * acquire's commands and later ones are kept apart. Read, Enum and Info call the record's entry
 * points as a host would. Each returned block is checked against the tracking allocator and then
 * freed through pfnCspFree.
 */
#include "support/sim_session.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zorvo::testing {
namespace {

// Keeps only the command bytes of each exchange, in trace order.
std::vector<Bytes> Commands(const std::vector<sim::Exchange>& trace) {
  std::vector<Bytes> out;
  for (const sim::Exchange& exchange : trace) out.push_back(exchange.command);
  return out;
}

}  // namespace

SimSession::SimSession(std::shared_ptr<sim::SimCard> card, testhost::HostFileCache* cache, bool traced)
    : card_(std::move(card)), traced_(traced) {
  connection_ = ConnectSimulatedCard(card_);
  testhost::HostOptions options;
  options.context = static_cast<SCARDCONTEXT>(connection_.context);
  options.card = static_cast<SCARDHANDLE>(connection_.handle);
  options.cache = cache;
  record_ = std::make_unique<testhost::HostRecord>(options);
  // Tracing starts and the old trace is cleared before the acquire, so acquireTrace_ holds exactly
  // its commands.
  if (traced_) {
    card_->SetTracing(true);
    card_->ClearTrace();
  }
  acquired_ = CardAcquireContext(record_->get(), 0);
  if (traced_) {
    // The trace is cleared again, so the first Sent() call returns only the commands that follow
    // the acquire.
    acquireTrace_ = card_->Trace();
    card_->ClearTrace();
  }
}

SimSession::SimSession(const sim::CardProfile& profile, testhost::HostFileCache* cache)
    : SimSession(std::shared_ptr<sim::SimCard>(sim::MakeProfileCard(profile)), cache) {}

SimSession::SimSession(const char* profile, testhost::HostFileCache* cache)
    : SimSession(*sim::FindProfile(profile), cache) {}

SimSession::~SimSession() {
  if (traced_) card_->SetTracing(false);
  // The context is deleted only if the acquire left vendor state in the record; the reader
  // connection is closed after that.
  if (record_->get()->pvVendorSpecific != nullptr) {
    EXPECT_EQ(testhost::DeleteContext(record_->get()), SCARD_S_SUCCESS);
  }
  DisconnectSimulatedCard(connection_);
}

std::vector<Bytes> SimSession::acquireSent() const { return Commands(acquireTrace_); }

std::vector<Bytes> SimSession::Sent() {
  std::vector<Bytes> out = Commands(card_->Trace());
  card_->ClearTrace();
  return out;
}

DWORD SimSession::Read(const char* dir, const char* file, Bytes& out) {
  PBYTE block = nullptr;
  DWORD size = 0;
  const DWORD rc = data()->pfnCardReadFile(data(), const_cast<LPSTR>(dir), const_cast<LPSTR>(file),
                                           0, &block, &size);
  out.clear();
  if (rc == SCARD_S_SUCCESS) {
    // The block must come from the host's tracking allocator. It is copied out before pfnCspFree
    // releases it.
    EXPECT_TRUE(testhost::TrackingAllocator::Instance().Owns(block));
    out.assign(block, block + size);
    data()->pfnCspFree(block);
  }
  return rc;
}

DWORD SimSession::Enum(const char* dir, std::vector<std::string>& names, Bytes* raw) {
  LPSTR block = nullptr;
  DWORD size = 0;
  const DWORD rc = data()->pfnCardEnumFiles(data(), const_cast<LPSTR>(dir), &block, &size, 0);
  names.clear();
  if (rc != SCARD_S_SUCCESS) return rc;
  EXPECT_TRUE(testhost::TrackingAllocator::Instance().Owns(block));
  // The listing is a run of NUL-terminated names ending in an empty one. For "a\0bc\0\0" (size 6)
  // the loop yields "a" and "bc", then stops at offset 5.
  EXPECT_TRUE(size > 0 && block[size - 1] == 0);
  if (raw != nullptr) raw->assign(block, block + size);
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
  // The entry point reads the version the caller sets, so the structure is zeroed and its version
  // filled before the call.
  info.dwVersion = CARD_FILE_INFO_CURRENT_VERSION;
  return data()->pfnCardGetFileInfo(data(), const_cast<LPSTR>(dir), const_cast<LPSTR>(file), &info);
}

}  // namespace zorvo::testing
