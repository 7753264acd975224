// Test double for Terminal: keeps every write and reports the width the test
// sets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tolvarent/console/terminal.h"

namespace tolvarent::testing {

class FakeTerminal final : public Terminal {
 public:
  void write(std::string_view text) override { writes.emplace_back(text); }
  int columns() override { return width; }

  std::vector<std::string> writes;
  int width = 200;
};

}  // namespace tolvarent::testing
