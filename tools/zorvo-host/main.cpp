// zorvo-host: plays the operating system's smart card provider for the minidriver
// library, from the command line. It loads the built library, connects to a card
// (the built-in simulated one unless --reader names a real reader), fills CARD_DATA
// as a host does and reports what the library answers.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "builtin_card.h"
#include "commands.h"

namespace zorvo::host {
namespace {

// Prints the help text to the given stream: stdout for help, stderr after a command-line error.
// kDefaultProfile fills in the profile default.
void PrintUsage(FILE* out) {
  std::fprintf(out,
      "usage: zorvo-host [options] <command> [argument]\n"
      "\n"
      "commands:\n"
      "  demo             the tour: card, PKCS#15 objects, every virtual file, containers and\n"
      "                   certificates, each checked; exits 1 when a check fails\n"
      "  ls [DIR]         the files of a directory (the root without DIR), with size and access\n"
      "  cat DIR/FILE     one file (FILE alone: the root); certificates decoded, else hex\n"
      "  containers       the key containers of mscp/cmapfile\n"
      "  pkcs15           the card's PKCS#15 objects: PINs, keys, certificates, data objects\n"
      "  profiles         the contents the built-in simulated card can carry\n"
      "  readers          the PC/SC readers\n"
      "  help             this text\n"
      "\n"
      "options:\n"
      "  --library PATH   the minidriver library (default: libzorvodrv.so next to this program)\n"
      "  --reader NAME    a real PC/SC reader (default: the built-in simulated card)\n"
      "  --profile NAME   content of the built-in simulated card (default %s)\n"
      "  --version N      CARD_DATA version the host asks for (4-7, default 7)\n"
      "  --stats          APDUs the library sent and bytes it read with READ BINARY\n"
      "  --trace          every command and answer in hex (PIN and key data masked)\n"
      "\n"
      "exit codes: 0 success, 1 a check failed or the library refused, 2 bad command line,\n"
      "3 library not loadable, 4 no reader or card, 5 the library does not know the card\n",
      kDefaultProfile);
}

// Walks argv once. Options that take a value consume the next word, the first bare word becomes
// the command and later bare words become its arguments. For example, --stats ls certs gives stats
// true, command ls and arguments {certs}. It prints the reason and returns false on a missing
// value, a bad number or an unknown option.
bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next word as the value even when it starts with a dash, and fails when the option
    // is the last word.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zorvo-host: %s needs a value\n", arg.c_str());
        return false;
      }
      out = argv[++i];
      return true;
    };
    if (arg == "--library") {
      if (!value(options.library)) return false;
    } else if (arg == "--reader") {
      if (!value(options.reader)) return false;
    } else if (arg == "--profile") {
      if (!value(options.profile)) return false;
    } else if (arg == "--version") {
      std::string text;
      if (!value(text)) return false;
      char* end = nullptr;
      unsigned long number = std::strtoul(text.c_str(), &end, 10);
      // Rejects an empty value, trailing characters such as "7x", and anything that does not fit
      // in 32 bits.
      if (text.empty() || *end != '\0' || number > 0xFFFFFFFFul) {
        std::fprintf(stderr, "zorvo-host: --version needs a number\n");
        return false;
      }
      options.version = static_cast<DWORD>(number);
    } else if (arg == "--stats") {
      options.stats = true;
    } else if (arg == "--trace") {
      options.trace = true;
    } else if (arg == "-h" || arg == "--help") {
      // This only sets the command, and parsing continues, so later options still apply.
      options.command = "help";
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "zorvo-host: unknown option %s\n", arg.c_str());
      return false;
    } else if (options.command.empty()) {
      options.command = arg;
    } else {
      options.arguments.push_back(arg);
    }
  }
  // A command line with no command shows the help.
  if (options.command.empty()) options.command = "help";
  return true;
}

}  // namespace
}  // namespace zorvo::host

int main(int argc, char** argv) {
  using namespace zorvo::host;
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  const std::string& command = options.command;
  // Only ls and cat take positional arguments. Any other command with one is a usage error, and
  // this runs before the help check, so help with an argument fails too.
  const bool takesArguments = command == "ls" || command == "cat";
  if (!takesArguments && !options.arguments.empty()) {
    std::fprintf(stderr, "zorvo-host: unexpected argument %s\n", options.arguments[0].c_str());
    return kExitUsage;
  }
  if (command == "help") {
    PrintUsage(stdout);
    return kExitOk;
  }
  // Each handler's Exit code goes straight back to the shell.
  if (command == "demo") return CommandDemo(options);
  if (command == "ls") return CommandLs(options);
  if (command == "cat") return CommandCat(options);
  if (command == "containers") return CommandContainers(options);
  if (command == "pkcs15") return CommandPkcs15(options);
  if (command == "profiles") return CommandProfiles();
  if (command == "readers") return CommandReaders();
  // An unrecognized command word ends as a usage error.
  std::fprintf(stderr, "zorvo-host: unknown command %s\n", command.c_str());
  PrintUsage(stderr);
  return kExitUsage;
}
