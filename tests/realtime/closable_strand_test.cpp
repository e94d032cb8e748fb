// ClosableStrand once closed: work runs on its callers' threads, one caller's work at a time but
// never over a call of the caller's code, and a work that closed the strand keeps no one out for
// the rest of it. A sync() that was waiting for the inner strand when it closed is answered then.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "tests/support/eventually.hpp"
#include "voduzazi/realtime/strand.hpp"

namespace voduzazi::realtime {
namespace {

using namespace std::chrono_literals;
using voduzazi::testing::eventually;

// A serial strand that counts the work handed over to it.
class WatchedStrand final : public Strand {
 public:
  void post(std::function<void()> work) override {
    ++handedOver;
    inner_->post(std::move(work));
  }
  void sync(const std::function<void()>& work) override {
    ++handedOver;
    inner_->sync(work);
  }
  bool isCurrent() const override { return inner_->isCurrent(); }

  std::atomic<int> handedOver{0};

 private:
  const std::shared_ptr<Strand> inner_ = Strand::serial();
};

TEST(ClosableStrand, WorkHandedOverAfterAWorkClosedItRunsBesideTheRestOfThatWork) {
  const auto strand = std::make_shared<ClosableStrand>(Strand::serial());
  std::atomic<bool> closed{false};
  std::atomic<bool> othersRan{false};
  std::atomic<bool> ownRanAtOnce{false};
  std::atomic<bool> ended{false};
  strand->post([&] {
    strand->close();
    strand->sync([&] { ownRanAtOnce = true; });  // the closing work's own: at once
    closed = true;
    // The rest of the work waits for another thread's.
    if (!eventually([&] { return othersRan.load(); })) ADD_FAILURE() << "kept out";
    ended = true;
  });
  ASSERT_TRUE(eventually([&] { return closed.load(); }));
  strand->sync([&] { othersRan = true; });
  EXPECT_TRUE(othersRan);
  EXPECT_TRUE(ownRanAtOnce);
  EXPECT_TRUE(eventually([&] { return ended.load(); }));
}

// An inner strand of its own whose first post() returns only once the test lets it: the poster
// still holds the strand when the work it handed over has closed the outer one.
class HeldPostStrand final : public Strand {
 public:
  void post(std::function<void()> work) override {
    inner_.post(std::move(work));
    std::unique_lock lock(mutex_);
    if (std::exchange(holdNext_, false)) changed_.wait_for(lock, 10s, [&] { return released_; });
  }
  void sync(const std::function<void()>& work) override { inner_.sync(work); }
  bool isCurrent() const override { return inner_.isCurrent(); }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  SerialExecutor inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holdNext_ = true;
  bool released_ = false;
};

// A thread still inside post() when the work it posted closes the strand lets go of the inner
// strand without waiting for the rest of that work (whose end may be waiting for that thread).
TEST(ClosableStrand, APosterStillHoldingTheInnerStrandAtTheCloseIsNotKeptOut) {
  auto inner = std::make_shared<HeldPostStrand>();
  HeldPostStrand* const held = inner.get();
  const auto strand = std::make_shared<ClosableStrand>(std::move(inner));
  std::atomic<bool> othersRan{false};
  std::atomic<bool> ended{false};
  strand->post([&] {
    strand->close();
    held->release();  // the poster returns from post() now
    if (!eventually([&] { return othersRan.load(); })) ADD_FAILURE() << "kept out";
    ended = true;
  });
  strand->sync([&] { othersRan = true; });
  EXPECT_TRUE(othersRan);
  EXPECT_TRUE(eventually([&] { return ended.load(); }));
}

TEST(ClosableStrand, ASyncWaitingWhenAWorkClosesItIsAnsweredBeforeThatWorkEnds) {
  const auto watched = std::make_shared<WatchedStrand>();
  const auto strand = std::make_shared<ClosableStrand>(watched);
  std::atomic<bool> waitingRan{false};
  std::atomic<bool> sawIt{false};
  std::atomic<bool> started{false};
  strand->post([&] {
    started = true;
    // Until the other thread's sync waits behind this work.
    if (!eventually([&] { return watched->handedOver.load() >= 2; })) ADD_FAILURE() << "no sync";
    strand->close();
    sawIt = eventually([&] { return waitingRan.load(); });
  });
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  std::thread waiting([&] { strand->sync([&] { waitingRan = true; }); });
  waiting.join();
  EXPECT_TRUE(eventually([&] { return sawIt.load(); }));
}

TEST(ClosableStrand, ASyncHandedOverBeforeTheCloseRunsOneAtATimeWithThoseAfter) {
  const auto watched = std::make_shared<WatchedStrand>();
  const auto strand = std::make_shared<ClosableStrand>(watched);
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  const auto exclusive = [&](std::chrono::milliseconds hold) {
    if (++inside > 1) overlapped = true;
    std::this_thread::sleep_for(hold);
    --inside;
  };
  // Closes once the first thread's sync is on its way: that work then runs after this one.
  strand->post([&] {
    if (!eventually([&] { return watched->handedOver.load() >= 2; })) {
      ADD_FAILURE() << "no sync came";
    }
    strand->close();
  });
  std::atomic<bool> firstRuns{false};
  std::thread first([&] {
    strand->sync([&] {
      firstRuns = true;
      exclusive(100ms);
    });
  });
  EXPECT_TRUE(eventually([&] { return firstRuns.load(); }));
  strand->sync([&] { exclusive(0ms); });
  first.join();
  EXPECT_FALSE(overlapped);
}

// Work on the closed strand that calls out lets another thread's work in until the call returns,
// and then goes on alone again.
TEST(ClosableStrand, ClosedWorkCallingOutLetsOthersInUntilTheCallReturns) {
  const auto strand = std::make_shared<ClosableStrand>(Strand::serial());
  strand->close();
  std::atomic<bool> othersRan{false};
  std::atomic<bool> backInside{false};
  std::atomic<bool> testAsks{false};
  std::atomic<bool> overlappedAfter{false};
  std::thread caller([&] {
    strand->sync([&] {
      strand->callOut([&] {
        EXPECT_TRUE(strand->isCurrent()) << "the caller's code runs in the strand's work";
        std::thread other([&] { strand->sync([&] { othersRan = true; }); });
        other.join();
      });
      // Back in the library's work, which stays until the test's own work has been asked for.
      backInside = true;
      EXPECT_TRUE(eventually([&] { return testAsks.load(); }));
      std::this_thread::sleep_for(50ms);  // room for an overlap to show
      backInside = false;
    });
  });
  EXPECT_TRUE(eventually([&] { return othersRan.load(); })) << "the call kept others out";
  EXPECT_TRUE(eventually([&] { return backInside.load(); }));
  testAsks = true;
  strand->sync([&] { overlappedAfter = backInside.load(); });
  caller.join();
  EXPECT_FALSE(overlappedAfter);
}

}  // namespace
}  // namespace voduzazi::realtime
