#include "library_command.h"

#include "card/zorvo_card.h"

namespace zorvo::bench {

struct LibraryCard::Impl {
  Impl(uintptr_t context, uintptr_t card) : zorvoCard(context, card, nullptr, nullptr, nullptr) {}
  ZorvoCard zorvoCard;
};

LibraryCard::LibraryCard(uintptr_t context, uintptr_t card) : impl_(std::make_unique<Impl>(context, card)) {}

LibraryCard::~LibraryCard() {
  // The benchmark owns the handles; the card object must not disconnect them.
  impl_->zorvoCard.Detach();
}

bool LibraryCard::ReadAppletInfo() {
  AppletInfo info{};
  return impl_->zorvoCard.GetAppletInfo(info) == ResponseStatus::Success;
}

}  // namespace zorvo::bench
