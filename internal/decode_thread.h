// The one thread that decodes search answers.
//
// Decoding makes a listing's records, and those stay for the life of the
// mount until a later listing replaces them. Made on whichever serving
// thread the kernel picked, they would land in that thread's malloc arena,
// and every arena would come to hold a listing's worth of freed memory.
// Made on one thread, they come from one arena, where each listing reuses
// what the listing before it freed.
//
// The thread starts with the first job and lives as long as the process.
#pragma once

#include <functional>

namespace zorv {

// Runs job on the decoding thread, one job at a time, and waits for it while
// giveUp answers false (it is asked every 20 ms). Answers whether the job
// ran to its end; a caller that gave up returns at once and leaves the job
// to finish on its own, so job must own everything it touches.
bool RunOnDecodeThread(std::function<void()> job, const std::function<bool()>& giveUp = {});
// Queues job on the decoding thread and returns at once; jobs run in the
// order they were queued or run, whichever way.
void PostToDecodeThread(std::function<void()> job);

}  // namespace zorv
