#include "tolvarent/app/flags.h"

#include <array>
#include <expected>
#include <optional>

#include "tolvarent/common/error.h"
#include "tolvarent/common/safe_text.h"

namespace tolvarent {

namespace {

enum class Kind { kInt, kString };

struct FlagDef {
  std::string_view name;
  Kind kind;
  std::string_view usage;
  std::string_view defaultText;  // empty when the default is zero or empty
  int64_t Options::*intField;
  std::string Options::*stringField;
};

// In byte order of name: the help listing shows them in this order.
constexpr std::array<FlagDef, 5> kFlags{{
    {"max-symbols", Kind::kInt, "max symbols per worker, 0 all shard", "", &Options::maxSymbols,
     nullptr},
    {"out", Kind::kString, "output jsonl", "sweep.jsonl", nullptr, &Options::out},
    {"shard", Kind::kInt, "shard index", "", &Options::shard, nullptr},
    {"shards", Kind::kInt, "total shards", "1", &Options::shards, nullptr},
    {"trades-out", Kind::kString, "optional trade-level jsonl output", "", nullptr,
     &Options::tradesOut},
}};

const FlagDef* findFlag(std::string_view name) {
  for (const FlagDef& f : kFlags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::string helpListing(std::string_view program) {
  std::string out = "Usage of " + std::string(program) + ":\n";
  for (const FlagDef& f : kFlags) {
    out += "  -" + std::string(f.name) + (f.kind == Kind::kInt ? " int" : " string");
    out += "\n    \t" + std::string(f.usage);
    if (!f.defaultText.empty()) {
      out += " (default ";
      out += f.kind == Kind::kInt ? std::string(f.defaultText) : quote(f.defaultText);
      out += ")";
    }
    out += "\n";
  }
  return out;
}

enum class IntError { kSyntax, kRange };

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Digits of `base` with single underscores between them. An underscore right
// after a base prefix counts as between digits ("0x_1f" is 0x1f).
bool validDigits(std::string_view digits, int base, bool afterPrefix) {
  if (digits.empty()) return false;
  bool prevDigit = afterPrefix;
  for (char c : digits) {
    if (c == '_') {
      if (!prevDigit) return false;
      prevDigit = false;
    } else if (digitValue(c) < base) {
      prevDigit = true;
    } else {
      return false;
    }
  }
  return prevDigit;
}

// The base that a prefix letter after "0" selects, or 0 when it is no prefix.
int prefixBase(char c) {
  switch (c | 0x20) {  // either letter case
    case 'x':
      return 16;
    case 'o':
      return 8;
    case 'b':
      return 2;
    default:
      return 0;
  }
}

// A signed 64-bit integer with optional sign, 0x/0o/0b prefix (either case)
// or a leading 0 for octal. Syntax is judged first: a value that is not a
// number is a parse error however long it is.
std::expected<int64_t, IntError> parseInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = s.size() >= 3 && s[0] == '0' ? prefixBase(s[1]) : 0;
  bool prefixed = base != 0;
  if (prefixed) {
    s.remove_prefix(2);
  } else {
    base = !s.empty() && s[0] == '0' ? 8 : 10;
  }
  if (!validDigits(s, base, prefixed)) return std::unexpected(IntError::kSyntax);

  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  for (char c : s) {
    if (c == '_') continue;
    auto d = static_cast<uint64_t>(digitValue(c));
    if (magnitude > (limit - d) / static_cast<uint64_t>(base)) {
      return std::unexpected(IntError::kRange);
    }
    magnitude = magnitude * static_cast<uint64_t>(base) + d;
  }
  if (negative) return static_cast<int64_t>(0 - magnitude);
  return static_cast<int64_t>(magnitude);
}

// Stores the value as entered into its option, or says why it is no value.
Result<void> setValue(Options& opts, const FlagDef& flag, std::string_view value) {
  if (flag.kind == Kind::kString) {
    opts.*(flag.stringField) = std::string(value);
    return {};
  }
  std::expected<int64_t, IntError> n = parseInt(value);
  if (!n) {
    const char* reason = n.error() == IntError::kRange ? "value out of range" : "parse error";
    return fail("invalid value " + quote(value) + " for flag -" + std::string(flag.name) + ": " +
                reason);
  }
  opts.*(flag.intField) = *n;
  return {};
}

FlagExit failure(std::string_view program, const std::string& message) {
  return FlagExit{message + "\n" + helpListing(program), 2};
}

}  // namespace

std::variant<Options, FlagExit> parseFlags(std::string_view program,
                                           const std::vector<std::string>& args) {
  Options opts;
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (arg.size() == 2 && dashes == 2) break;  // "--" ends the options and is dropped
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return failure(program, "bad flag syntax: " + arg);
    }
    ++i;

    std::optional<std::string_view> value;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const FlagDef* flag = findFlag(name);
    if (flag == nullptr) {
      if (name == "h" || name == "help") return FlagExit{helpListing(program), 0};
      return failure(program, "flag provided but not defined: -" + std::string(name));
    }
    if (!value) {
      if (i == args.size()) {
        return failure(program, "flag needs an argument: -" + std::string(name));
      }
      value = args[i++];
    }
    if (Result<void> set = setValue(opts, *flag, *value); !set) {
      return failure(program, set.error().text);
    }
  }
  return opts;
}

}  // namespace tolvarent
