// Errors as values. A fallible operation returns Result<T>: either its value
// or an Error whose text is what the user eventually reads (in the result
// file or on standard error). Errors are never wrapped on the way up.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tolvarent {

struct Error {
  std::string text;
};

template <class T>
using Result = std::expected<T, Error>;

// The failed outcome with `text`, for `return fail(...)` in any Result<T>.
inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected<Error>(Error{std::move(text)});
}

}  // namespace tolvarent
