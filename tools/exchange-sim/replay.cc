#include "exchange-sim/replay.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace tolvarent::exchange_sim {
namespace {

using nlohmann::json;

// Inside the archive and nowhere else: relative, every part a plain name.
// A NUL would end the name early for the system, so it is never plain.
bool staysInside(const std::string& name) {
  if (name.find('\0') != std::string::npos) return false;
  const std::filesystem::path file = name;
  if (file.empty() || file.is_absolute()) return false;
  for (const auto& part : file) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

// The relay stores each reply as a regular file in plain directories. A
// link could lead out of the archive whatever its name, a directory would
// read as an empty reply and a pipe would never end, so none is served.
Result<void> plainFileAt(const std::filesystem::path& dir, const std::filesystem::path& name) {
  std::filesystem::path at = dir;
  std::filesystem::file_status status;
  for (const auto& part : name) {
    at /= part;
    std::error_code error;
    status = std::filesystem::symlink_status(at, error);
    if (error) return fail("cannot read " + at.string() + ": " + error.message());
    if (std::filesystem::is_symlink(status)) return fail(at.string() + " is a symbolic link");
  }
  if (!std::filesystem::is_regular_file(status)) return fail(at.string() + " is not a regular file");
  return {};
}

Result<std::string> readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string());
  std::ostringstream body;
  body << in.rdbuf();
  if (in.bad()) return fail("cannot read " + path.string());
  return body.str();
}

// Adds the reply that one manifest line names; `where` prefixes errors.
Result<void> addLine(const std::filesystem::path& dir, const std::string& line,
                     const std::string& where, ReplayArchive& archive) {
  json entry = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!entry.is_object()) return fail(where + ": not a JSON object");
  const auto request = entry.find("request");
  const auto file = entry.find("file");
  const auto size = entry.find("size");
  if (request != entry.end() && request->is_null()) return {};
  if (request == entry.end() || !request->is_string() || file == entry.end() ||
      !file->is_string() || size == entry.end() || !size->is_number_unsigned()) {
    return fail(where + ": expected the strings \"request\" and \"file\" and the size");
  }
  const std::string target = request->get<std::string>();
  if (!target.starts_with("/")) return fail(where + ": request \"" + target + "\" is not a path");
  if (!staysInside(file->get<std::string>())) {
    return fail(where + ": file " + file->dump(-1, ' ', false, json::error_handler_t::replace) +
                " is outside");
  }
  const std::filesystem::path name = file->get<std::string>();
  if (Result<void> plain = plainFileAt(dir, name); !plain) {
    return fail(where + ": " + plain.error().text);
  }
  Result<std::string> body = readWhole(dir / name);
  if (!body) return fail(where + ": " + body.error().text);
  if (body->size() != size->get<std::uint64_t>()) {
    return fail(where + ": " + name.string() + " has " + std::to_string(body->size()) +
                " bytes, the manifest says " + std::to_string(size->get<std::uint64_t>()));
  }
  if (!archive.replies.emplace(target, std::move(*body)).second) {
    return fail(where + ": request \"" + target + "\" is listed twice");
  }
  return {};
}

}  // namespace

Result<ReplayArchive> loadReplayArchive(const std::filesystem::path& dir) {
  const std::filesystem::path manifest = dir / "manifest.jsonl";
  std::ifstream in(manifest);
  if (!in) return fail("cannot read " + manifest.string());
  ReplayArchive archive;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = manifest.string() + " line " + std::to_string(number);
    if (Result<void> r = addLine(dir, line, where, archive); !r) return std::unexpected(r.error());
  }
  if (in.bad()) return fail("cannot read " + manifest.string());
  return archive;
}

Reply replayReply(const ReplayArchive& archive, const std::string& target) {
  const auto found = archive.replies.find(target);
  if (found == archive.replies.end()) {
    return Reply{404, "text/plain", "not in the archive\n", archive.latency};
  }
  return Reply{200, "application/json", found->second, archive.latency};
}

}  // namespace tolvarent::exchange_sim
