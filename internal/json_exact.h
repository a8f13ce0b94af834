// The exact decoding of search answers: slower than the fast path, and used
// where it gives up on a body that a byte-reading decoder accepts (nesting
// deeper than its limit, lone surrogate escapes, malformed UTF-8, data after
// the first value, a root that is not an object) or that fails with a value
// of the wrong kind. It decodes the same records as the fast path wherever
// both accept a body; the decoding fuzzer holds them to that.
#pragma once

#include <string_view>

#include "error.h"
#include "internal/json_decode.h"
#include "issue.h"

namespace zorv {

// Decodes value, one JSON value whose syntax ScanFirstValue has found whole
// (blanks may follow it), into a Search. Escapes are decoded with lone
// surrogates as U+FFFD, and malformed UTF-8 becomes U+FFFD byte by byte.
Result<Search> DecodeExact(std::string_view value, SearchShape shape);

}  // namespace zorv
