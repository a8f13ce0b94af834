// The one thread that decodes search answers.
//
// Decoding makes a listing's records, and those stay for the life of the
// mount until a later listing replaces them. Made on whichever serving
// thread the kernel picked, they would land in that thread's malloc arena,
// and every arena would come to hold a listing's worth of freed memory.
// Made on one thread, they come from one arena, where each listing reuses
// what the listing before it freed.
#pragma once

#include <functional>

namespace zorv {

// Runs job on the decoding thread and waits for it; jobs run one at a time.
void RunOnDecodeThread(const std::function<void()>& job);

}  // namespace zorv
