#pragma once
// The host tool's PC/SC side: a context and a connection to one reader's card.
// Kept apart from the minidriver header, because pcsc-lite's DWORD is not the
// interface's DWORD on 64-bit Linux.
#include <cstdint>
#include <string>
#include <vector>

namespace zorvo::host {

class PcscConnection {
 public:
  PcscConnection() = default;
  ~PcscConnection();
  PcscConnection(const PcscConnection&) = delete;
  PcscConnection& operator=(const PcscConnection&) = delete;

  // Establishes a context and connects (shared, T=1 or T=0) to `reader`; the first
  // reader with a card when `reader` is empty. False with `error` in clear words.
  bool Open(const std::string& reader, std::string& error);
  void Close();

  uintptr_t context() const { return context_; }
  uintptr_t card() const { return card_; }
  const std::string& readerName() const { return reader_; }
  const std::vector<uint8_t>& atr() const { return atr_; }

  // Readers PC/SC knows, for messages.
  static std::vector<std::string> ListReaders(std::string& error);

 private:
  uintptr_t context_ = 0;
  uintptr_t card_ = 0;
  std::string reader_;
  std::vector<uint8_t> atr_;
};

// Text of a PC/SC result.
std::string PcscErrorText(uint32_t code);

}  // namespace zorvo::host
