// How the program reaches files: the output files it creates, standard
// output, and whether two paths name one file. The driver sees only these
// interfaces, so its failure paths can be tried with a fake; the entry point
// builds the real ones.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tolvarent/common/error.h"

namespace tolvarent {

// Somewhere whole texts are written: an output file or standard output.
class Sink {
 public:
  virtual ~Sink() = default;
  // Writes all of `text`, or returns the system's reason for stopping
  // ("No space left on device"). A sink that is a file made by RealDisk is
  // then cut back to its length before the call, so a file of whole lines
  // never ends inside one.
  virtual Result<void> write(std::string_view text) = 0;
  // Closes a file; does nothing for standard output. Returns the system's
  // reason when it reports that what was written may not all have reached
  // the file (NFS, for one, reports a full disk only here). Nothing is
  // written after.
  virtual Result<void> close() = 0;
};

class Disk {
 public:
  virtual ~Disk() = default;
  // Creates the file at `path`, or truncates it when it exists, for
  // writing. The error names the operation, the path and the system's
  // reason ("open out/x.jsonl: No such file or directory").
  virtual Result<std::unique_ptr<Sink>> create(const std::string& path) = 0;
  // Whether `a` and `b` name one file: equal texts, or paths that lead,
  // through symbolic links too, to one device and inode, or to one name in
  // one directory for a file yet to be created (`x` and `./x`). Touches
  // nothing.
  virtual bool sameFile(const std::string& a, const std::string& b) = 0;
};

// Files through the operating system. Files are made with mode 0666 less
// the umask and closed by close(), or when their Sink goes. A write(2) cut short goes on
// where it stopped; a failed one truncates the file back with ftruncate(2).
class RealDisk final : public Disk {
 public:
  Result<std::unique_ptr<Sink>> create(const std::string& path) override;
  bool sameFile(const std::string& a, const std::string& b) override;
};

// A Sink owning `fd`, a file or device opened for writing: it writes and
// closes as a file of RealDisk does.
std::unique_ptr<Sink> fileSink(int fd);

// Makes a failed write an error to handle instead of the end of the
// process: SIGPIPE (a closed pipe, then EPIPE) and SIGXFSZ (a file size
// limit, then EFBIG) are ignored from here on.
void ignoreWriteSignals();

// Standard output (descriptor 1) as a Sink; a failed write cuts nothing
// back. Call it before anything opens a descriptor: a closed standard
// descriptor (0, 1 or 2) is then held open on /dev/null so that no file or
// socket of the run takes its place, and when it is descriptor 1, every
// write fails with "Bad file descriptor".
std::unique_ptr<Sink> standardOutput();

}  // namespace tolvarent
