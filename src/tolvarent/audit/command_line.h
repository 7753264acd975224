// The audit's command line: ARCHIVE_DIR -out DIR, and how its random
// entries are drawn.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "tolvarent/audit/random_entries.h"

namespace tolvarent {

struct AuditArgs {
  std::string archiveDir;
  std::string outDir;
  RandomEntryOptions random;
};

struct AuditExit {
  std::string text;  // for standard output after a help request, else standard error
  int status = 0;    // 0 after a help request, 2 for a wrong command line
};

// The help listing, ending in "\n".
std::string auditUsage();

inline constexpr int64_t kMaxRandomSchedules = 100'000;

// `args` are the arguments after the program's name. The options are -out
// DIR, -random-entries K (1 to kMaxRandomSchedules) and -seed N (0 to
// kMaxRandomSeed), each also written with two dashes and with "=VALUE", each
// once; -h, -help and --help ask for the listing; "--" ends the options. Exactly one ARCHIVE_DIR,
// anywhere among them. A wrong command line gives "tolvarent-audit: WHAT\n" and the listing.
std::variant<AuditArgs, AuditExit> parseAuditArgs(const std::vector<std::string>& args);

}  // namespace tolvarent
