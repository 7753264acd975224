#include "tolvarent/audit/staging.h"

#include <string_view>
#include <utility>

namespace tolvarent {
namespace {

constexpr std::size_t kBufferBytes = 1 << 20;

// Gathers text and hands it on in large writes; remembers the first failure
// in its Staged record.
class BufferedSink final : public Sink {
 public:
  BufferedSink(std::unique_ptr<Sink> inner, StagingDisk::Staged& staged)
      : inner_(std::move(inner)), staged_(staged) {}

  Result<void> write(std::string_view text) override {
    if (staged_.failure) return fail(*staged_.failure);
    buffer_.append(text);
    if (buffer_.size() < kBufferBytes) return {};
    return flush();
  }

  Result<void> close() override {
    if (staged_.closed) return {};
    Result<void> flushed = flush();
    Result<void> closed = inner_->close();
    staged_.closed = true;
    if (!flushed) return flushed;
    if (!closed) noteFailure(closed.error().text);
    return closed;
  }

 private:
  Result<void> flush() {
    if (staged_.failure) return fail(*staged_.failure);
    if (buffer_.empty()) return {};
    Result<void> written = inner_->write(buffer_);
    buffer_.clear();
    if (!written) noteFailure(written.error().text);
    return written;
  }

  void noteFailure(const std::string& reason) {
    if (!staged_.failure) staged_.failure = reason;
  }

  std::unique_ptr<Sink> inner_;
  StagingDisk::Staged& staged_;
  std::string buffer_;
};

}  // namespace

std::string stagedName(const std::string& path) { return path + ".part"; }

StagingDisk::~StagingDisk() = default;

Result<void> StagingDisk::prepare(const std::vector<std::string>& paths) {
  std::vector<std::string> stale;
  for (const std::string& path : paths) {
    Result<Target> target = mover_.inspect(path);
    if (!target) return std::unexpected(target.error());
    Result<Target> staged = mover_.inspect(stagedName(path));
    if (!staged) return std::unexpected(staged.error());
    if (*staged == Target::kSpecial) {
      return fail(stagedName(path) + " is a device, pipe or socket, where the audit stages " +
                  path + "; remove it first");
    }
    if (*staged == Target::kRegular) stale.push_back(stagedName(path));
    if (*target == Target::kSpecial) direct_.insert(path);
  }
  for (const std::string& name : stale) mover_.remove(name);
  return {};
}

Result<std::unique_ptr<Sink>> StagingDisk::create(const std::string& path) {
  const bool direct = direct_.contains(path);
  Result<std::unique_ptr<Sink>> made = disk_.create(direct ? path : stagedName(path));
  if (!made) return made;
  staged_.push_back(std::make_unique<Staged>());
  staged_.back()->path = path;
  staged_.back()->published = direct;
  return std::make_unique<BufferedSink>(std::move(*made), *staged_.back());
}

bool StagingDisk::sameFile(const std::string& a, const std::string& b) {
  return disk_.sameFile(a, b);
}

std::optional<std::string> StagingDisk::failure() const {
  for (const auto& s : staged_) {
    if (s->failure) return s->path + ": " + *s->failure;
  }
  return std::nullopt;
}

Result<void> StagingDisk::publish() {
  if (std::optional<std::string> failed = failure()) return fail(*failed);
  for (const auto& s : staged_) {
    if (!s->closed) return fail(s->path + ": not closed");
  }
  for (const auto& s : staged_) {
    if (s->published) continue;
    if (Result<void> moved = mover_.rename(stagedName(s->path), s->path); !moved) return moved;
    s->published = true;
  }
  return {};
}

void StagingDisk::discard() {
  for (const auto& s : staged_) {
    if (!s->published) mover_.remove(stagedName(s->path));
  }
}

}  // namespace tolvarent
