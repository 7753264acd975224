// The program's help listing as users see it on standard error, written out
// here on its own so that tests compare the program against a fixed text
// rather than against its own output.
#pragma once

#include <string>
#include <string_view>

namespace tolvarent::testing {

// The whole listing for a program invoked as `program` (argv[0] as typed),
// from "Usage of ..." to the last option's line and its newline.
std::string helpText(std::string_view program);

}  // namespace tolvarent::testing
