// Entry point of tolvarent-audit: parse the command line, read the relay's
// archive, make the output folder, and run the audit with the real clock,
// host name and files.
#include <iostream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "tolvarent/archive/archive.h"
#include "tolvarent/audit/audit.h"
#include "tolvarent/audit/command_line.h"
#include "tolvarent/audit/out_folder.h"
#include "tolvarent/common/clock.h"
#include "tolvarent/common/safe_text.h"

int main(int argc, char** argv) {
  using namespace tolvarent;
  ignoreWriteSignals();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = parseAuditArgs(args);
  if (auto* exit = std::get_if<AuditExit>(&parsed)) {
    (exit->status == 0 ? std::cout : std::cerr) << exit->text << std::flush;
    return exit->status;
  }
  const AuditArgs& a = std::get<AuditArgs>(parsed);
  Result<Archive> archive = loadArchive(a.archiveDir);
  if (!archive) {
    std::cerr << "tolvarent-audit: " << escapeHidden(archive.error().text) << "\n";
    return 1;
  }
  Result<std::unique_ptr<OutFolder>> folder = OutFolder::open(a.outDir);
  if (!folder) {
    std::cerr << "tolvarent-audit: " << escapeHidden(folder.error().text) << "\n";
    return 1;
  }
  SystemClock clock;
  SystemHostName host;
  AuditEnv env{clock, host, **folder, **folder, std::cerr};
  return runAudit(*archive, a.outDir, env, a.random);
}
