// expectEndsWithin(): for a scene that may deadlock. A deadlock cannot be undone in the test's own
// process, so the scene runs in a child process (a death test), whose watchdog ends it after the
// bound; the test then fails by name, and the process running the other tests goes on.
//
//   expectEndsWithin("a release from inside a callback", [] {
//     releaseWhileAnotherThreadCallsALeftOverChannel();
//   });
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace voduzazi::testing {

// Runs `scene` in a child process; fails unless it returns within `bound`. The child ends
// without the process's exit steps, so what a deadlocked scene holds is neither freed nor
// reported as leaked.
inline void expectEndsWithin(const std::string& what, const std::function<void()>& scene,
                             std::chrono::seconds bound = std::chrono::seconds(10)) {
  // A fresh process that runs this test up to here: no thread of the parent's is copied.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::thread([bound] {
          std::this_thread::sleep_for(bound);  // the bound itself, not a wait for a condition
          std::fputs("deadlocked: the scene did not end in time\n", stderr);
          std::_Exit(3);
        }).detach();
        scene();
        // A failure inside the child is not the parent's: it ends the child another way.
        if (::testing::Test::HasFailure()) {
          std::fputs("the scene failed (its messages are above)\n", stderr);
          std::_Exit(1);
        }
        std::fputs("the scene ended\n", stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "the scene ended")
      << what;
}

}  // namespace voduzazi::testing
