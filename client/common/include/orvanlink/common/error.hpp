#pragma once
// The one error type of the program: a single line of Indonesian text, optionally with a
// numeric code (an HTTP status, an errno) for callers that must tell errors apart.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace orvanlink {

struct Error {
  std::string message;
  int code = 0;

  Error() = default;
  explicit Error(std::string msg, int c = 0) : message(std::move(msg)), code(c) {}

  const std::string& text() const { return message; }
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string msg, int code = 0) {
  return std::unexpected<Error>(Error(std::move(msg), code));
}

inline std::unexpected<Error> fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}

// The cause's message behind a prefix ("tidak dapat menghubungi server: " + it), same code.
inline Error wrap(std::string_view prefix, const Error& cause) {
  std::string msg(prefix);
  msg += cause.message;
  return Error(std::move(msg), cause.code);
}

}  // namespace orvanlink
