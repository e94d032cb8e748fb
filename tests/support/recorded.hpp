// Recorded: what callbacks on other threads heard, in order, for the test thread to read and
// wait on.
//
//   auto heard = std::make_shared<Recorded<std::string>>();
//   channel->on("broadcast", {}, [heard](const auto& message) { heard->add(message.event); });
//   ASSERT_TRUE(heard->waitForCount(2));
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "tests/support/eventually.hpp"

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
  // Whether `count` values arrived within eventually()'s limit.
  bool waitForCount(std::size_t count) const {
    return eventually([&] { return values().size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<T> values_;
};

}  // namespace voduzazi::testing
