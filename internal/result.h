// Errors as values: every fallible call of ours answers Result<T>.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace zorv {

struct Error {
  std::string text;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected(Error{std::move(text)});
}

}  // namespace zorv
