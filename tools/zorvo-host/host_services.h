#pragma once
// What zorvo-host offers the library as its host: an allocator that counts blocks,
// a file cache by name, and the CARD_DATA record filled as a crypto provider does.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "zorvodrv/cardmod.h"

namespace zorvo::host {

// Live host blocks, so that the tool can say whether the library gave all back.
size_t LiveHostBlocks();
size_t HostAllocations();

// Name-keyed cache that outlives contexts (one per tool run).
class FileCache {
 public:
  static DWORD WINAPI Add(PVOID cache, LPWSTR tag, DWORD flags, PBYTE data, DWORD size);
  static DWORD WINAPI Lookup(PVOID cache, LPWSTR tag, DWORD flags, PBYTE* data, PDWORD size);
  static DWORD WINAPI Delete(PVOID cache, LPWSTR tag, DWORD flags);
  size_t size() const { return entries_.size(); }

 private:
  std::map<std::u16string, std::vector<uint8_t>> entries_;
};

// The library loaded with dlopen.
class Library {
 public:
  ~Library();
  bool Load(const std::string& path, std::string& error);
  PFN_CARD_ACQUIRE_CONTEXT acquire() const { return acquire_; }
  const std::string& path() const { return path_; }

 private:
  void* handle_ = nullptr;
  PFN_CARD_ACQUIRE_CONTEXT acquire_ = nullptr;
  std::string path_;
};

// CARD_DATA for one card connection.
class CardRecord {
 public:
  CardRecord(DWORD version, const std::vector<uint8_t>& atr, const std::u16string& cardName,
             SCARDCONTEXT context, SCARDHANDLE card, FileCache& cache);
  CARD_DATA* get() { return &data_; }
  CARD_DATA* operator->() { return &data_; }

 private:
  std::vector<uint8_t> atr_;
  std::u16string cardName_;
  CARD_DATA data_;
};

// The minidriver's answer in clear words ("SCARD_E_UNKNOWN_CARD: the library does not
// know this card").
std::string ExplainResult(DWORD result);

}  // namespace zorvo::host
