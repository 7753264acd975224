// Makes a text safe to stand as one query value in a URL. Unreserved
// characters (A-Z a-z 0-9 - . _ ~) pass unchanged, so ordinary instrument
// identifiers such as BTC-USDT-SWAP and bar codes appear as they are; every
// other byte is percent-encoded (%XX, upper-case hex). An escaped value can
// therefore neither add or alter query parameters nor change the path, and
// the server decodes it back to the original bytes.
#pragma once

#include <string>
#include <string_view>

namespace tolvarent {

std::string escapeQueryValue(std::string_view value);

}  // namespace tolvarent
