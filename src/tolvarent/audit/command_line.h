// The audit's command line: ARCHIVE_DIR -out DIR.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace tolvarent {

struct AuditArgs {
  std::string archiveDir;
  std::string outDir;
};

struct AuditExit {
  std::string text;  // for standard output after a help request, else standard error
  int status = 0;    // 0 after a help request, 2 for a wrong command line
};

// The help listing, ending in "\n".
std::string auditUsage();

// `args` are the arguments after the program's name. The option is -out
// DIR, also written --out, -out=DIR or --out=DIR; -h, -help and --help ask
// for the listing; "--" ends the options. Exactly one ARCHIVE_DIR, anywhere
// among them. A wrong command line gives "tolvarent-audit: WHAT\n" and the
// listing.
std::variant<AuditArgs, AuditExit> parseAuditArgs(const std::vector<std::string>& args);

}  // namespace tolvarent
