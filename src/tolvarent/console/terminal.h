// The terminal a run may be watched on: standard error, when it is one.
#pragma once

#include <string_view>

namespace tolvarent {

class Terminal {
 public:
  virtual ~Terminal() = default;
  // Writes `text` as it is; a failure is ignored, since nothing depends on
  // what the terminal shows.
  virtual void write(std::string_view text) = 0;
  // The width in character cells; at least 1.
  virtual int columns() = 0;
};

// Standard error as a terminal. columns() asks the terminal each time, so a
// resized window is followed; 80 when it cannot say.
class StderrTerminal final : public Terminal {
 public:
  void write(std::string_view text) override;
  int columns() override;
};

// Whether standard error is a terminal.
bool stderrIsTerminal();

}  // namespace tolvarent
