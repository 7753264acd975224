// The command line: five options, parsed with the program's own rules and
// messages (see README, "Options").
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tolvarent/sweep/options.h"

namespace tolvarent {

struct FlagExit {
  std::string stderrText;
  int status = 0;
};

// `program` is the invocation name as typed (argv[0]); `args` the rest.
// Returns either the options to run with, or the text for standard error
// (a message and the help listing, or the listing alone) and the exit
// status: 0 after a help request, 2 for a wrong command line. Never prints
// or exits.
std::variant<Options, FlagExit> parseFlags(std::string_view program,
                                           const std::vector<std::string>& args);

}  // namespace tolvarent
