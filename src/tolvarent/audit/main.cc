// Entry point of tolvarent-audit: parse the command line, read the relay's
// archive, make the output folder, and run the audit with the real clock,
// host name and files.
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "exchange-sim/replay.h"
#include "tolvarent/audit/audit.h"
#include "tolvarent/audit/command_line.h"
#include "tolvarent/common/clock.h"
#include "tolvarent/common/safe_text.h"
#include "tolvarent/output/disk.h"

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
  Result<exchange_sim::ReplayArchive> archive = exchange_sim::loadReplayArchive(a.archiveDir);
  if (!archive) {
    std::cerr << "tolvarent-audit: " << escapeHidden(archive.error().text) << "\n";
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directory(a.outDir, ec);
  if (ec || !std::filesystem::is_directory(a.outDir, ec)) {
    std::cerr << "tolvarent-audit: cannot make the folder " << quote(a.outDir) << ": "
              << (ec ? ec.message() : "a file of that name is in the way") << "\n";
    return 1;
  }
  SystemClock clock;
  SystemHostName host;
  RealDisk disk;
  RealFileMover mover;
  AuditEnv env{clock, host, disk, mover, std::cerr};
  return runAudit(*archive, a.outDir, env, a.random);
}
