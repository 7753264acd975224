// The command line: five options, parsed with the program's own rules and
// messages (see README, "Options").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvarent {

struct Options {
  int64_t shard = 0;
  int64_t shards = 1;
  std::string out = "sweep.jsonl";
  std::string tradesOut;
  int64_t maxSymbols = 0;
};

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
