// A relay's archive: the replies it stored, each in a file of its own, and
// manifest.jsonl naming each reply's request, time, file, size and SHA-256.
// The one reader and writer of that layout: the audit, the simulator's
// replay, the relay's stop.sh (through tolvarent-archive) and the tests all
// read and write it here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tolvarent/common/error.h"

namespace tolvarent {

// One manifest line, as checked against its file.
struct ArchiveEntry {
  std::string request;  // path and query, as the client sent it
  std::string file;     // relative to the archive
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits, the file's
};

struct Archive {
  // Request target as the client sent it (path and query) -> stored body.
  std::map<std::string, std::string> replies;
  // The manifest's lines in its order.
  std::vector<ArchiveEntry> entries;
};

// A stored reply larger than this is refused rather than read into memory.
inline constexpr std::uint64_t kMaxReplyBytes = 64ull << 20;
inline constexpr std::uint64_t kMaxManifestBytes = 64ull << 20;

// Reads DIR/manifest.jsonl, one JSON object a line with the strings
// "request", "file" and "sha256" and the integer "size", and the files it
// names (relative to DIR), checking each file's size and SHA-256 against
// its line. Nothing is opened that could block or lead elsewhere: the
// manifest and every file must be a regular file with one link, reached
// through plain directories, never a symbolic link, pipe, device or hard
// link. Fails, naming the manifest line where there is one, when a line is
// not of that form (a null "request" included), a file name leaves DIR
// (absolute, "..", ".", a NUL), a file breaks one of the rules above, is
// missing, over kMaxReplyBytes, or differs from its line, a request or a
// file is listed twice, or the manifest lists nothing.
Result<Archive> loadArchive(const std::filesystem::path& dir);

// DIR/NAME's bytes, NAME relative to DIR and reached under the rules of
// loadArchive (plain directories, a regular file of one link, at most
// `cap` bytes). The error names DIR/NAME.
Result<std::string> readArchiveFile(const std::filesystem::path& dir, const std::string& name,
                                    std::uint64_t cap);

// Whether moveInArchive(dir, from, to) may go ahead, changing nothing:
// FROM a regular file of one link and TO nothing or such a file, both
// inside DIR and reached through plain directories (those of TO that are
// there). The error names the entry at fault.
Result<void> checkMove(const std::filesystem::path& dir, const std::string& from,
                       const std::string& to);

// Renames DIR/FROM to DIR/TO (rename(2) through the folders' descriptors,
// never following a link), making TO's folders where missing, after
// checkMove; replaces a regular file at TO at once.
Result<void> moveInArchive(const std::filesystem::path& dir, const std::string& from,
                           const std::string& to);

// Removes DIR/NAME when it is a regular file of one link reached through
// plain directories; nothing when it is missing. Fails naming a link, a
// special file or a hard link there, leaving it.
Result<void> removeInArchive(const std::filesystem::path& dir, const std::string& name);

// The answer to a GET of `target` from the archive: status 200 and the
// stored body, or 404 and "not in the archive\n" when it holds no reply to
// that request.
struct ArchiveReply {
  int status = 0;
  std::string body;
};
ArchiveReply archiveReply(const Archive& archive, const std::string& target);

// The SHA-256 of `bytes` in 64 lower-case hex digits.
std::string sha256Hex(std::string_view bytes);

// Whether `text` is exactly one JSON value (white space around it
// allowed): what a reply cut short by a closed connection is not.
bool wholeJson(std::string_view text);

// The manifest line of `entry`, answered at `time`, with "\n": members
// request, time, status (200), file, size, sha256, in that order.
std::string manifestLine(const ArchiveEntry& entry, const std::string& time);

}  // namespace tolvarent
