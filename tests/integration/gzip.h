// gzip of a text in one call, for servers that answer compressed (the fake
// Jira of the tests and the static server of the benchmarks).
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>

namespace zorv::testing {

// windowBits as zlib takes them: 16 + 15 for gzip, 15 for a zlib stream,
// -15 for raw deflate; level 0 writes stored blocks.
inline std::string Gzip(std::string_view text, int level = Z_DEFAULT_COMPRESSION, int windowBits = 16 + MAX_WBITS) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace zorv::testing
