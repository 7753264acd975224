// Makes a text safe to stand as one query value in a URL, so that no value
// can add or alter query parameters or change the path.
#pragma once

#include <string>
#include <string_view>

namespace tolvarent {

// Unreserved characters (A-Z a-z 0-9 - . _ ~) pass unchanged, so ordinary
// instrument identifiers such as BTC-USDT-SWAP and bar codes appear as they
// are; every other byte becomes %XX (upper-case hex), which the server
// decodes back to the original byte. Never fails.
std::string escapeQueryValue(std::string_view value);

}  // namespace tolvarent
