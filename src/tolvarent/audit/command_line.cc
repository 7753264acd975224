#include "tolvarent/audit/command_line.h"

#include <charconv>
#include <optional>
#include <set>
#include <string_view>

#include "tolvarent/common/safe_text.h"

namespace tolvarent {
namespace {

// The reason on one line; the usage only when asked for (-h).
AuditExit wrong(const std::string& what) {
  return AuditExit{"tolvarent-audit: " + what + " (tolvarent-audit -h lists the options)\n", 2};
}

// A whole number from lo to hi, all of `text`.
std::optional<int64_t> wholeNumber(const std::string& text, int64_t lo, int64_t hi) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) {
    return std::nullopt;
  }
  return v;
}

}  // namespace

std::string auditUsage() {
  return "Usage: tolvarent-audit ARCHIVE_DIR -out DIR\n"
         "Runs the sweep whose replies a relay archived in ARCHIVE_DIR again under\n"
         "several sets of rules and writes each one's result and trade lines, one\n"
         "data-quality line per candle series, and each setting against random\n"
         "entries, into DIR.\n"
         "  -out DIR\n"
         "    \tfolder of the audit's files; made when missing\n"
         "  -random-entries K\n"
         "    \tschedules of random entries per series and setting, 1 to 100000 (default 100)\n"
         "  -seed N\n"
         "    \tseed of the random entries, 0 to 9007199254740991 (default 1)\n";
}

std::variant<AuditArgs, AuditExit> parseAuditArgs(const std::vector<std::string>& args) {
  std::optional<std::string> archive;
  std::optional<std::string> out;
  AuditArgs parsed;
  std::set<std::string_view> given;
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options && a == "--") {
      options = false;
      continue;
    }
    if (options && a.size() > 1 && a[0] == '-') {
      std::string_view name = std::string_view(a).substr(a[1] == '-' ? 2 : 1);
      std::optional<std::string> value;
      if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
        value = std::string(name.substr(eq + 1));
        name = name.substr(0, eq);
      }
      if ((name == "h" || name == "help") && !value) return AuditExit{auditUsage(), 0};
      if (name != "out" && name != "random-entries" && name != "seed") {
        return wrong("unknown option " + quote(a));
      }
      const std::string what = name == "out" ? "a folder" : "a number";
      if (!value) {
        if (i + 1 == args.size()) return wrong("-" + std::string(name) + " needs " + what);
        value = args[++i];
      }
      if (!given.insert(name).second) return wrong("-" + std::string(name) + " given twice");
      if (name == "out") {
        if (value->empty()) return wrong("-out needs a folder");
        out = *value;
      } else if (name == "random-entries") {
        const std::optional<int64_t> k = wholeNumber(*value, 1, kMaxRandomSchedules);
        if (!k)
          return wrong("-random-entries takes a whole number from 1 to 100000, got " +
                       quote(*value));
        parsed.random.schedules = *k;
      } else {
        const std::optional<int64_t> seed = wholeNumber(*value, 0, kMaxRandomSeed);
        if (!seed)
          return wrong("-seed takes a whole number from 0 to 9007199254740991, got " +
                       quote(*value));
        parsed.random.seed = *seed;
      }
      continue;
    }
    if (archive) return wrong("one ARCHIVE_DIR only, got " + quote(*archive) + " and " + quote(a));
    if (a.empty()) return wrong("ARCHIVE_DIR is empty");
    archive = a;
  }
  if (!archive) return wrong("no ARCHIVE_DIR given");
  if (!out) return wrong("no -out DIR given");
  parsed.archiveDir = *archive;
  parsed.outDir = *out;
  return parsed;
}

}  // namespace tolvarent
