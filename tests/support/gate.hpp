// Gate: a one-way door for tests that coordinate threads. Waits are bounded, so that a scene
// that goes wrong fails rather than hangs; opened under its lock, so a waiter may let go of the
// gate as soon as it wakes.
//
//   Gate inHook;
//   std::thread other([&] { ASSERT_TRUE(inHook.wait()); act(); });
//   inHook.open();
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace voduzazi::testing {

// Shared objects: safe.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // False when the door stayed shut for `limit`.
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return open_; });
  }
  bool isOpen() {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

}  // namespace voduzazi::testing
