#include "support/memory_disk.h"

namespace tolvarent::testing {

std::string MemoryFile::text() const {
  std::string all;
  for (const std::string& w : writes) all += w;
  return all;
}

Result<void> MemoryFileSink::write(std::string_view text) {
  file_.attempts++;
  if (file_.writesLeft == 0) return fail(file_.reason);
  file_.writesLeft--;
  file_.writes.emplace_back(text);
  return {};
}

Result<void> MemoryFileSink::close() {
  file_.closed = true;
  if (!file_.closeError.empty()) return fail(file_.closeError);
  return {};
}

Result<std::unique_ptr<Sink>> MemoryDisk::create(const std::string& path) {
  if (auto it = refuse.find(path); it != refuse.end())
    return fail("open " + path + ": " + it->second);
  MemoryFile& file = files[path];
  file.writes.clear();
  return std::make_unique<MemoryFileSink>(file);
}

bool MemoryDisk::sameFile(const std::string& a, const std::string& b) {
  return a == b || aliases.contains({a, b}) || aliases.contains({b, a});
}

Result<void> StringSink::write(std::string_view text) {
  if (failWith) return fail(*failWith);
  text_ += text;
  return {};
}

}  // namespace tolvarent::testing
