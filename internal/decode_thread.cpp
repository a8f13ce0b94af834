#include "internal/decode_thread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "allocator.h"
#include "internal/body_pool.h"
#include "internal/json_decode.h"
#include "thread_name.h"
#include "util.h"

namespace zorv {
namespace {

// After this long without a job, the buffers kept for the next listing go.
constexpr auto kIdleRelease = std::chrono::seconds(5);

void ReleaseIdleBuffers() {
  ReleaseDecodeBuffers();
  ReleaseBodyBuffer();
  // Freed blocks below glibc's mapping threshold stay in its heap otherwise.
  GiveBackFreePages();
}

struct Job {
  std::function<void()> work;
  bool done = false;  // guarded by the thread's mutex
};

class DecodeThread {
 public:
  DecodeThread() {
    std::thread([this] { Loop(); }).detach();
  }

  void Post(std::function<void()> work) {
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    wake_.notify_one();
  }

  bool Run(std::function<void()> work, const std::function<bool()>& giveUp) {
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    std::unique_lock lock(mutex_);
    queue_.push_back(job);
    wake_.notify_one();
    while (!done_.wait_for(lock, std::chrono::milliseconds(20), [&] { return job->done; })) {
      if (!giveUp) continue;
      lock.unlock();
      bool stop = giveUp();
      lock.lock();
      if (stop && !job->done) return false;
    }
    return true;
  }

 private:
  void Loop() {
    NameThisThread(kDecodeThreadName);
    std::unique_lock lock(mutex_);
    bool holding = false;  // buffers kept since the last job
    for (;;) {
      if (!wake_.wait_for(lock, kIdleRelease, [&] { return !queue_.empty(); })) {
        if (holding) {
          lock.unlock();
          ReleaseIdleBuffers();
          lock.lock();
          holding = false;
        }
        continue;
      }
      holding = true;
      std::shared_ptr<Job> job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      // Only std::bad_alloc is thrown here; a job that ran out of memory has
      // no result, which its owner sees.
      try {
        job->work();
      } catch (const std::bad_alloc&) {
      }
      // What the job holds (a body, a parser's buffers) is freed here, on
      // this thread, before the next job.
      job->work = nullptr;
      lock.lock();
      job->done = true;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<std::shared_ptr<Job>> queue_;  // guarded by mutex_
};

DecodeThread& TheDecodeThread() {
  static DecodeThread& thread = Immortal<DecodeThread>();
  return thread;
}

}  // namespace

bool RunOnDecodeThread(std::function<void()> job, const std::function<bool()>& giveUp) {
  return TheDecodeThread().Run(std::move(job), giveUp);
}

void PostToDecodeThread(std::function<void()> job) { TheDecodeThread().Post(std::move(job)); }

}  // namespace zorv
