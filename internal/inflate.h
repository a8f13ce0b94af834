// Inflating compressed answers as they arrive, with ISA-L.
//
// libcurl inflates with zlib; ISA-L's inflate does the same work in about a
// third of the time (bench/README.md), and inflating here, chunk by chunk
// (on the decode thread for an answer decoded as it arrives, see
// search_consumer.h), overlaps the network. It also tells a stream that
// ended early from a whole one, which libcurl 7.88 does not report.
//
// What servers send: gzip of one member or of several in a row (each with
// its CRC-32 and length checked), and "deflate" either as the standard's
// zlib stream (its Adler-32 checked) or as raw deflate data, which some
// servers send under that name; the first two bytes tell which.
#pragma once

#include <isa-l/igzip_lib.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "error.h"

namespace zorv {

class Inflater {
 public:
  enum class Wrapper { kGzip, kDeflate };
  explicit Inflater(Wrapper wrapper);

  // Inflates the next compressed bytes, appending to out; grow is asked
  // first for room for more output and may refuse (answering false), which
  // ends the inflating there, or take bytes from out's front. It makes at
  // most one byte more than the largest body in all, which tells that the
  // stream is too large, so out grows no further than its owner allowed.
  // Fails on broken data, with the reason.
  Result<void> Feed(std::string_view in, std::string& out, const std::function<bool(size_t)>& grow);

  // Whether the stream has ended whole, its checksums checked: after the
  // last gzip member that has come, or the end of a deflate stream.
  bool Finished() const { return finished_; }
  // The bytes made so far.
  size_t Produced() const { return produced_; }

 private:
  // Inflates in until it runs out or a member ends; false when grow refused.
  Result<bool> Run(std::string_view& in, std::string& out, const std::function<bool(size_t)>& grow);

  Wrapper wrapper_;
  std::unique_ptr<inflate_state> state_;
  std::string head_;      // the first bytes of a deflate stream, until they tell its kind
  bool started_ = false;  // the stream's kind is known and its state set up
  bool finished_ = false;
  bool ignoring_ = false;  // bytes after the last member, which are not read
  size_t produced_ = 0;
};

}  // namespace zorv
