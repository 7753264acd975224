#include "tolvarent/audit/command_line.h"

#include <optional>
#include <string_view>

#include "tolvarent/common/safe_text.h"

namespace tolvarent {
namespace {

// The reason on one line; the usage only when asked for (-h).
AuditExit wrong(const std::string& what) {
  return AuditExit{"tolvarent-audit: " + what + " (tolvarent-audit -h lists the options)\n", 2};
}

}  // namespace

std::string auditUsage() {
  return "Usage: tolvarent-audit ARCHIVE_DIR -out DIR\n"
         "Runs the sweep whose replies a relay archived in ARCHIVE_DIR again under four\n"
         "sets of rules and writes each one's result and trade lines, and one\n"
         "data-quality line per candle series, into DIR.\n"
         "  -out DIR\n"
         "    \tfolder of the audit's files; made when missing\n";
}

std::variant<AuditArgs, AuditExit> parseAuditArgs(const std::vector<std::string>& args) {
  std::optional<std::string> archive;
  std::optional<std::string> out;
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
      if (name != "out") return wrong("unknown option " + quote(a));
      if (!value) {
        if (i + 1 == args.size()) return wrong("-out needs a folder");
        value = args[++i];
      }
      if (value->empty()) return wrong("-out needs a folder");
      if (out) return wrong("-out given twice");
      out = *value;
      continue;
    }
    if (archive) return wrong("one ARCHIVE_DIR only, got " + quote(*archive) + " and " + quote(a));
    if (a.empty()) return wrong("ARCHIVE_DIR is empty");
    archive = a;
  }
  if (!archive) return wrong("no ARCHIVE_DIR given");
  if (!out) return wrong("no -out DIR given");
  return AuditArgs{*archive, *out};
}

}  // namespace tolvarent
