/*
 * One slot passes a spare buffer along under the mutex; while it is taken, another taker starts
 * with a new string.
 */
#include "internal/body_pool.h"

#include <mutex>

namespace zorv {
namespace {

std::mutex poolMutex;
std::string kept;  // guarded by poolMutex

}  // namespace

std::string TakeBodyBuffer() {
  std::lock_guard lock(poolMutex);
  std::string body = std::move(kept);
  kept = std::string();
  body.clear();
  return body;
}

void GiveBackBodyBuffer(std::string body) {
  if (body.capacity() > kLimits.keptBody) return;
  std::lock_guard lock(poolMutex);
  if (kept.capacity() < body.capacity()) kept = std::move(body);
}

void ReleaseBodyBuffer() {
  // Declared before the lock, so its memory is freed after the mutex is released.
  std::string freed;
  std::lock_guard lock(poolMutex);
  freed.swap(kept);
}

}  // namespace zorv
