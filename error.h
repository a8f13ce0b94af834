// Errors as values, and the abort check every wait polls: what every layer
// of the library shares, and nothing else.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <utility>

namespace zorv {

// Errors as values: every call of ours that can fail answers Result<T>.
// Callers that must tell errors apart ask the kind, never the text.
enum class ErrorKind {
  kOther,
  kParse,              // a URL that does not parse
  kUnsupportedScheme,  // a URL whose scheme is not http or https
  kNoHost,             // an http or https URL without a host
};

struct Error {
  std::string Text;
  ErrorKind Kind = ErrorKind::kOther;
  bool IsParse() const { return Kind == ErrorKind::kParse; }
  bool IsNoHost() const { return Kind == ErrorKind::kNoHost; }
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string text, ErrorKind kind = ErrorKind::kOther) {
  return std::unexpected(Error{std::move(text), kind});
}

// Polled while a request waits; answering true abandons the request.
using AbortCheck = std::function<bool()>;

}  // namespace zorv
