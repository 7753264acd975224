// Entry point: parse the command line, then run one sweep against the
// exchange with the real clock, host name, sleep, HTTP client, files and
// standard streams.
//
// The exchange's origin is fixed when the program is built (CMake cache
// variable TOLVARENT_OKX_ORIGIN): the program reads no setting at run time.
// Only the end-to-end tests' own build takes it from the environment
// variable named by TOLVARENT_ORIGIN_VARIABLE, so that each test can start
// the simulator on a free port and two checkouts' tests never collide.
#include <malloc.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tolvarent/app/flags.h"
#include "tolvarent/common/clock.h"
#include "tolvarent/console/status_line.h"
#include "tolvarent/console/terminal.h"
#include "tolvarent/output/disk.h"
#include "tolvarent/sim/sim.h"
#include "tolvarent/sweep/driver.h"
#include "tolvarent/sweep/okx_market.h"
#include "tolvarent/sweep/sweep_tables.h"

namespace {

std::string exchangeOrigin() {
#ifdef TOLVARENT_ORIGIN_VARIABLE
  const char* origin = std::getenv(TOLVARENT_ORIGIN_VARIABLE);
  return origin != nullptr ? origin : "";
#else
  return TOLVARENT_OKX_ORIGIN;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tolvarent;
  // Each download frees a few hundred KB at the top of the heap; by default
  // glibc hands that back to the kernel and faults it in again for the next
  // download, which costs more than the download's own decoding.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  ignoreWriteSignals();
  std::unique_ptr<Sink> out = standardOutput();  // before any descriptor is opened
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = parseFlags(argc > 0 ? argv[0] : "tolvarent", args);
  if (auto* exit = std::get_if<FlagExit>(&parsed)) {
    std::cerr << exit->stderrText << std::flush;
    return exit->status;
  }
  // The only real collaborators of the run, made here and nowhere else.
  SystemClock clock;
  SystemHostName host;
  RealDisk disk;
  // A terminal on standard error gets a status line; files, pipes and batch
  // logs get nothing.
  SteadyClock steady;
  StderrTerminal terminal;
  RunProgress unwatched;
  std::optional<StatusLine> line;
  if (stderrIsTerminal()) line.emplace(terminal, steady);
  RunProgress& progress = line ? static_cast<RunProgress&>(*line) : unwatched;
  ThreadSleeper realSleep;
  TickingSleeper sleep(realSleep, progress, kTickEvery);
  const std::unique_ptr<HttpClient> client = newHttpClient(kCandleTimeout, progress);
  OKXMarket market(exchangeOrigin(), *client, sleep, progress);
  DriverEnv env{market, simulatePrepared, clock, host, sleep, progress, disk, *out, std::cerr};
  return runSweep(std::get<Options>(parsed), env);
}
