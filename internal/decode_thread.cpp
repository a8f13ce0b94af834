#include "internal/decode_thread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace zorv {
namespace {

struct Job {
  const std::function<void()>* work = nullptr;
  std::exception_ptr failure;
  bool done = false;
};

class DecodeThread {
 public:
  DecodeThread() { std::thread([this] { Loop(); }).detach(); }

  void Run(const std::function<void()>& work) {
    Job job;
    job.work = &work;
    std::unique_lock lock(mutex_);
    queue_.push_back(&job);
    wake_.notify_one();
    done_.wait(lock, [&] { return job.done; });
    if (job.failure) std::rethrow_exception(job.failure);
  }

 private:
  void Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      Job* job = queue_.front();
      queue_.pop_front();
      lock.unlock();
      try {
        (*job->work)();
      } catch (...) {
        job->failure = std::current_exception();
      }
      lock.lock();
      job->done = true;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Job*> queue_;  // guarded by mutex_
};

}  // namespace

void RunOnDecodeThread(const std::function<void()>& job) {
  // Lives as long as the process, like the transfer thread.
  static DecodeThread* thread = new DecodeThread;
  thread->Run(job);
}

}  // namespace zorv
