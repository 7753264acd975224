// Fuzz target: the option parser. Input bytes split at NUL into the program
// name and its arguments. Parsed options must come back unchanged when given
// again in the -name=value form; a refusal is status 2 with a message, help
// is status 0.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "tolvarent/app/flags.h"

namespace tolvarent {
namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool operator==(const Options& a, const Options& b) {
  return a.shard == b.shard && a.shards == b.shards && a.out == b.out &&
         a.tradesOut == b.tradesOut && a.maxSymbols == b.maxSymbols;
}

}  // namespace
}  // namespace tolvarent

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvarent;
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      parts.emplace_back();
    } else {
      parts.back() += static_cast<char>(data[i]);
    }
  }
  const std::string program = parts.front();
  const std::vector<std::string> args(parts.begin() + 1, parts.end());
  const std::variant<Options, FlagExit> got = parseFlags(program, args);
  if (const auto* exit = std::get_if<FlagExit>(&got)) {
    check(exit->status == 0 || exit->status == 2);
    check(!exit->stderrText.empty() && exit->stderrText.back() == '\n');
    return 0;
  }
  const Options& o = std::get<Options>(got);
  const std::variant<Options, FlagExit> again = parseFlags(
      program,
      {"-shard=" + std::to_string(o.shard), "-shards=" + std::to_string(o.shards), "-out=" + o.out,
       "-trades-out=" + o.tradesOut, "-max-symbols=" + std::to_string(o.maxSymbols)});
  check(std::holds_alternative<Options>(again) && std::get<Options>(again) == o);
  return 0;
}
