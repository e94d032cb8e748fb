// ThrowingLogger: a caller's logger that fails, to check that a failing logger costs its line and
// nothing else.
//
//   auto logger = std::make_shared<ThrowingLogger>("Response:");   // only on response lines
//   client.send(request);                                          // still returns the response
//   EXPECT_GT(logger->thrown(), 0);
#pragma once

#include <atomic>
#include <stdexcept>
#include <string>

#include "voduzazi/helpers/logger.hpp"

namespace voduzazi::testing {

// Throws std::runtime_error("the logger failed") on every line that starts with its prefix
// (every line for an empty one) and counts them. Shared objects: safe.
class ThrowingLogger final : public VoduzaziLogger {
 public:
  explicit ThrowingLogger(std::string prefix = {}) : prefix_(std::move(prefix)) {}

  using VoduzaziLogger::log;
  void log(const VoduzaziLogMessage& message) override {
    if (!message.message.starts_with(prefix_)) return;
    ++thrown_;
    throw std::runtime_error("the logger failed");
  }
  int thrown() const { return thrown_; }

 private:
  const std::string prefix_;
  std::atomic<int> thrown_ = 0;
};

}  // namespace voduzazi::testing
