#pragma once
// The built-in simulated card zorvo-host uses when no --reader is given. With the
// simulator linked in (sim/, PC/SC router), the card sits behind a reader of its own
// and the library reaches it through the same SCard* calls as a real card.
#include <string>

namespace zorvo::host {

bool BuiltInCardAvailable();
// Puts a simulated card filled with `profile` behind a reader; an empty `profile` is
// set to the one chosen ("demo" when the simulator has it, else its first profile with
// content, else "blank"). Returns the reader's name, or "" with `error`.
std::string StartBuiltInCard(std::string& profile, std::string& error);

}  // namespace zorvo::host
