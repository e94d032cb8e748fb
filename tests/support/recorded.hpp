// Recorded: what callbacks on other threads heard, in order, for the test thread to read and
// wait on (with eventually()).
//
//   auto heard = std::make_shared<Recorded<std::string>>();
//   channel->on("broadcast", {}, [heard](const auto& message) { heard->add(message.event); });
//   ASSERT_TRUE(eventually([&] { return heard->values().size() == 2; }));
#pragma once

#include <mutex>
#include <utility>
#include <vector>

namespace voduzazi::testing {

// Shared objects: safe.
template <class T>
class Recorded {
 public:
  void add(T value) {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(value));
  }
  std::vector<T> values() const {
    std::lock_guard lock(mutex_);
    return values_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<T> values_;
};

}  // namespace voduzazi::testing
