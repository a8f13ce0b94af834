// Inflating compressed answers as they arrive, with ISA-L.
//
// libcurl inflates with zlib; ISA-L's inflate does the same work in about a
// third of the time (bench/README.md), and inflating here, chunk by chunk
// on the transfer thread, overlaps the network. It also tells a stream that
// ended early from a whole one, which libcurl 7.88 does not report.
#pragma once

#include <isa-l/igzip_lib.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "jiraclient.h"

namespace zorv {

class Inflater {
 public:
  enum class Wrapper { kGzip, kZlib };
  explicit Inflater(Wrapper wrapper);

  // Inflates the next compressed bytes, appending to out; grow is asked
  // first for room for more output and may refuse (answering false), which
  // ends the inflating there, or take bytes from out's front. Fails on
  // broken data, with the reason.
  Result<void> Feed(std::string_view in, std::string& out, const std::function<bool(size_t)>& grow);

  // Whether the stream has ended whole, its checksum checked.
  bool Finished() const { return finished_; }
  // The bytes made so far.
  size_t Produced() const { return produced_; }

 private:
  std::unique_ptr<inflate_state> state_;
  bool finished_ = false;
  size_t produced_ = 0;
};

}  // namespace zorv
