#include "support/help_text.h"

namespace tolvarent::testing {

std::string helpText(std::string_view program) {
  return "Usage of " + std::string(program) +
         ":\n"
         "  -max-symbols int\n"
         "    \tmax symbols per worker, 0 all shard\n"
         "  -out string\n"
         "    \toutput jsonl (default \"sweep.jsonl\")\n"
         "  -shard int\n"
         "    \tshard index\n"
         "  -shards int\n"
         "    \ttotal shards (default 1)\n"
         "  -trades-out string\n"
         "    \toptional trade-level jsonl output\n";
}

}  // namespace tolvarent::testing
