// What the scenes that release an older client under other threads share: the Holder of the
// caller's only reference to the client, a strand that counts what each thread hands over to it
// (their waits are on a Gate), and a log of what a presence tracker reported per key.
//
//   Holder holder(harness.client());
//   std::thread calling([&] { holder.released.wait(); room->state(); });
//   holder.release();                                    // the caller's last reference goes
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/gate.hpp"
#include "voduzazi/realtime/realtime_client.hpp"

namespace voduzazi::realtime::testing {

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
    released.open();
  }
  voduzazi::testing::Gate released;

 private:
  std::mutex mutex_;
  std::shared_ptr<RealtimeClient> client_;
};

// A serial strand that counts the work each thread hands over to it; its end (a client lets go of
// its strand last, after the rest of what its release lets go of) opens `ended`, if given.
// Shared objects: safe.
class WatchedStrand final : public Strand {
 public:
  explicit WatchedStrand(std::shared_ptr<voduzazi::testing::Gate> ended = nullptr)
      : ended_(std::move(ended)) {}
  ~WatchedStrand() override {
    if (ended_) ended_->open();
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
  const std::shared_ptr<voduzazi::testing::Gate> ended_;
  const std::shared_ptr<Strand> inner_ = Strand::serial();
  std::mutex mutex_;
  std::map<std::thread::id, int> handOvers_;
};

// The joins and leaves a presence tracker reported, per key, in the order it reported them. Its
// diffs change one key at a time, joining on the even changes and leaving on the odd ones, each
// leave undoing the join before it; so a thread's diffs of its own key, applied once each and in
// its order, leave exactly `alternating(n)` for that key.
// Shared objects: safe.
class PresenceLog {
 public:
  void joined(const std::string& key) { add(key, "join"); }
  void left(const std::string& key) { add(key, "leave"); }
  std::vector<std::string> of(const std::string& key) {
    std::lock_guard lock(mutex_);
    return reports_[key];
  }
  // The payload of the `n`th change (from 0) of `key`.
  static JSONObject diff(const std::string& key, int n) {
    const JSONObject presence{
        {"metas", JSONArray{JSONObject{{"phx_ref", key + "#" + std::to_string(n - n % 2)}}}}};
    const JSONObject changed{{key, presence}};
    return n % 2 == 0 ? JSONObject{{"joins", changed}, {"leaves", JSONObject{}}}
                      : JSONObject{{"joins", JSONObject{}}, {"leaves", changed}};
  }
  // join, leave, join ... `changes` long.
  static std::vector<std::string> alternating(int changes) {
    std::vector<std::string> reports;
    for (int n = 0; n < changes; ++n) reports.push_back(n % 2 == 0 ? "join" : "leave");
    return reports;
  }

 private:
  void add(const std::string& key, const char* report) {
    std::lock_guard lock(mutex_);
    reports_[key].push_back(report);
  }
  std::mutex mutex_;
  std::map<std::string, std::vector<std::string>> reports_;
};

}  // namespace voduzazi::realtime::testing
