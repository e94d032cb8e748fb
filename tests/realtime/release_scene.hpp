// What the scenes that release an older client under other threads share: a one-shot Signal
// with bounded waits, the Holder of the caller's only reference to the client, and a strand that
// counts what each thread hands over to it.
//
//   Holder holder(harness.client());
//   std::thread calling([&] { holder.released.wait(); room->state(); });
//   holder.release();                                    // the caller's last reference goes
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "voduzazi/realtime/realtime_client.hpp"

namespace voduzazi::realtime::testing {

// Set once; waits are bounded (10 s by default), so that a scene that goes wrong fails rather
// than hangs. Notified under its lock, so a waiter may let go of it as soon as it wakes.
// Shared objects: safe.
class Signal {
 public:
  void set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  bool wait(std::chrono::seconds bound = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return set_; });
  }
  bool isSet() {
    std::lock_guard lock(mutex_);
    return set_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

// The caller's only reference to a client, which whoever calls release() first lets go of.
// Shared objects: safe.
class Holder {
 public:
  explicit Holder(std::shared_ptr<RealtimeClient> client) : client_(std::move(client)) {}
  std::shared_ptr<RealtimeClient> peek() {
    std::lock_guard lock(mutex_);
    return client_;
  }
  void release() {
    std::shared_ptr<RealtimeClient> last;
    {
      std::lock_guard lock(mutex_);
      last = std::move(client_);
    }
    last.reset();
    released.set();
  }
  Signal released;

 private:
  std::mutex mutex_;
  std::shared_ptr<RealtimeClient> client_;
};

// A serial strand that counts the work each thread hands over to it; its end (a client lets go of
// its strand last, after the rest of what its release lets go of) sets `ended`, if given.
// Shared objects: safe.
class WatchedStrand final : public Strand {
 public:
  explicit WatchedStrand(std::shared_ptr<Signal> ended = nullptr) : ended_(std::move(ended)) {}
  ~WatchedStrand() override {
    if (ended_) ended_->set();
  }
  void post(std::function<void()> work) override {
    note();
    inner_->post(std::move(work));
  }
  void sync(const std::function<void()>& work) override {
    note();
    inner_->sync(work);
  }
  bool isCurrent() const override { return inner_->isCurrent(); }
  int handOversFrom(std::thread::id thread) {
    std::lock_guard lock(mutex_);
    return handOvers_[thread];
  }

 private:
  void note() {
    std::lock_guard lock(mutex_);
    ++handOvers_[std::this_thread::get_id()];
  }
  const std::shared_ptr<Signal> ended_;
  const std::shared_ptr<Strand> inner_ = Strand::serial();
  std::mutex mutex_;
  std::map<std::thread::id, int> handOvers_;
};

}  // namespace voduzazi::realtime::testing
