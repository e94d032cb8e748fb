// The test thread as the app's main thread: what runs inside an advance is the timers and what
// they post from the main thread, never what another thread happened to post by then.
#include "tests/tapwick/test_main_executor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tapwick::testing {
namespace {

using namespace std::chrono_literals;

TEST(TestMainExecutor, AnAdvanceRunsTheTimersAndTheirOwnPostsButNoOtherThreads) {
  TestMainExecutor main;
  std::vector<std::string> ran;
  main.postAfter(1s, [&] {
    ran.push_back("first timer");
    main.post([&] { ran.push_back("its own post"); });
    // A background step that answers at once: its post is certainly made during the advance.
    std::thread([&] { main.post([&] { ran.push_back("the background's answer"); }); }).join();
  });
  main.postAfter(2s, [&] { ran.push_back("second timer"); });
  main.advance(2s);
  EXPECT_EQ(ran, (std::vector<std::string>{"first timer", "its own post", "second timer"}));
  main.drain();
  EXPECT_EQ(ran.back(), "the background's answer");
}

}  // namespace
}  // namespace tapwick::testing
