/*
 * Declares the command handlers that main dispatches to; each one returns an Exit code, and the
 * option-taking ones read Options.
 */
#pragma once
#include "session.h"

namespace zorvo::host {

int CommandDemo(const Options& options);
int CommandLs(const Options& options);
int CommandCat(const Options& options);
int CommandContainers(const Options& options);
int CommandPkcs15(const Options& options);
int CommandProfiles();
int CommandReaders();

}  // namespace zorvo::host
