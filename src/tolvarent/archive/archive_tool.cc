#include "tolvarent/archive/archive_tool.h"

#include <sstream>

#include "tolvarent/archive/archive.h"

namespace tolvarent {
namespace {

constexpr char kUsage[] =
    "Usage: tolvarent-archive whole DIR < NAMES\n"
    "       tolvarent-archive manifest DIR < ROWS (FILE\\tREQUEST\\tTIME\\tSOURCE)\n"
    "       tolvarent-archive place DIR < ROWS (FROM\\tTO)\n"
    "       tolvarent-archive remove DIR < NAMES\n";

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
    out.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  out.push_back(line.substr(start));
  return out;
}

int whole(const std::string& dir, std::istream& in, std::ostream& out, std::ostream& err) {
  std::string name;
  while (std::getline(in, name)) {
    Result<std::string> bytes = readArchiveFile(dir, name, kMaxReplyBytes);
    if (!bytes) {
      err << "tolvarent-archive: " << bytes.error().text << "\n";
      return 1;
    }
    out << name << (wholeJson(*bytes) ? "\twhole\n" : "\tbroken\n");
  }
  return 0;
}

int manifest(const std::string& dir, std::istream& in, std::ostream& out, std::ostream& err) {
  std::ostringstream lines;
  std::string row;
  for (int number = 1; std::getline(in, row); ++number) {
    const std::vector<std::string> f = fields(row);
    if (f.size() != 4 || f[0].empty() || f[1].empty() || f[3].empty()) {
      err << "tolvarent-archive: row " << number
          << ": expected FILE, REQUEST, TIME and SOURCE separated by tabs\n";
      return 1;
    }
    Result<std::string> bytes = readArchiveFile(dir, f[3], kMaxReplyBytes);
    if (!bytes) {
      err << "tolvarent-archive: row " << number << ": " << bytes.error().text << "\n";
      return 1;
    }
    lines << manifestLine(ArchiveEntry{f[1], f[0], bytes->size(), sha256Hex(*bytes)}, f[2]);
  }
  out << lines.str();
  return 0;
}

int place(const std::string& dir, std::istream& in, std::ostream& err) {
  std::vector<std::vector<std::string>> rows;
  std::string row;
  for (int number = 1; std::getline(in, row); ++number) {
    rows.push_back(fields(row));
    const std::vector<std::string>& f = rows.back();
    if (f.size() != 2 || f[0].empty() || f[1].empty()) {
      err << "tolvarent-archive: row " << number << ": expected FROM and TO separated by a tab\n";
      return 1;
    }
    if (Result<void> ok = checkMove(dir, f[0], f[1]); !ok) {
      err << "tolvarent-archive: row " << number << ": " << ok.error().text << "; nothing moved\n";
      return 1;
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (Result<void> moved = moveInArchive(dir, rows[i][0], rows[i][1]); !moved) {
      err << "tolvarent-archive: row " << i + 1 << ": " << moved.error().text << "\n";
      return 1;
    }
  }
  return 0;
}

int remove(const std::string& dir, std::istream& in, std::ostream& err) {
  std::string name;
  while (std::getline(in, name)) {
    if (Result<void> gone = removeInArchive(dir, name); !gone) {
      err << "tolvarent-archive: " << gone.error().text << "\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace

int runArchiveTool(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                   std::ostream& err) {
  if (args.size() == 2 && args[0] == "whole") return whole(args[1], in, out, err);
  if (args.size() == 2 && args[0] == "manifest") return manifest(args[1], in, out, err);
  if (args.size() == 2 && args[0] == "place") return place(args[1], in, err);
  if (args.size() == 2 && args[0] == "remove") return remove(args[1], in, err);
  err << kUsage;
  return 2;
}

}  // namespace tolvarent
