// Left-over channels, pushes and trackers of a released older client, called from several
// threads: their calls run on the calling threads, one call's own work at a time, even while one
// of them is in the caller's code; nothing the caller gave the client is called from the release
// on; and what a left-over call lets go of the caller's never waits, while that call holds its
// turn, for a thread that waits for the turn. The scenes that may deadlock run in child processes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/realtime/fake_socket.hpp"
#include "tests/realtime/release_scene.hpp"
#include "tests/support/ends_within.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/gate.hpp"
#include "voduzazi/realtime/presence.hpp"
#include "voduzazi/realtime/realtime_channel.hpp"

namespace voduzazi::realtime {
namespace {

using namespace std::chrono_literals;
using testing::FakeTransport;
using testing::frame;
using testing::Holder;
using ::testing::IsEmpty;
using testing::reply;
using testing::SocketHarness;
using testing::WatchedStrand;
using voduzazi::testing::eventually;
using voduzazi::testing::expectEndsWithin;
using voduzazi::testing::Gate;

constexpr int kThreads = 8;

// A broadcast message of the topic whose payload names `event`.
RealtimeMessage broadcast(const std::string& topic, const std::string& event) {
  return RealtimeMessage{"", std::nullopt, topic, "broadcast",
                         JSONObject{{"event", event}, {"payload", JSONObject{}}}};
}

// --- Two threads' work at a call-out.

// Caller's code that takes a while (up to 2 ms): it widens the window in which another thread's
// work could run beside the work that called it.
void dawdle() {
  thread_local std::minstd_rand random(
      static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id())));
  std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
}

struct Round {
  int okHooks = 0;
  int keysLost = 0;
  int keysOutOfOrder = 0;
};

constexpr int kChangesPerKey = 5;  // join, leave, join, leave, join: the key stays

// A joined channel whose tracker has the state of the join, and a push awaiting its reply; the
// channel's transformer and the tracker's callbacks dawdle. With `release`, the client goes
// first. Then each thread triggers the push's "ok" and diffs that join and leave a key of its own
// in turn.
Round triggerFromEightThreads(SocketHarness& harness, bool release) {
  auto client = harness.client();
  const auto room = client->channel("room");
  const auto presence = room->presence();
  room->subscribe();
  harness.transport().open();
  const auto joinRef = room->joinRef();
  harness.transport().receive(reply(joinRef, joinRef.value_or(""), room->topic(), "ok"));
  harness.transport().receive(frame(joinRef, std::nullopt, room->topic(), "presence_state", {}));
  EXPECT_TRUE(room->isJoined());
  EXPECT_FALSE(presence->isPendingSyncState());
  const auto push = room->push("ping", {});
  auto okHooks = std::make_shared<std::atomic<int>>(0);
  push->receive(PushStatus::ok, [okHooks](const RealtimeMessage&) { ++*okHooks; });
  room->onMessage([](const RealtimeMessage& message) {
    dawdle();
    return message;
  });
  const auto log = std::make_shared<testing::PresenceLog>();
  presence->onJoin([log](const std::string& key, const auto&, const auto&) {
    log->joined(key);
    dawdle();
  });
  presence->onLeave([log](const std::string& key, const auto&, const auto&) {
    log->left(key);
    dawdle();
  });
  if (release) client.reset();

  Gate go;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      if (!go.wait()) return;
      push->trigger(PushStatus::ok, {});
      const std::string key = "key" + std::to_string(i);
      for (int change = 0; change < kChangesPerKey; ++change) {
        room->trigger(RealtimeMessage{"", joinRef, room->topic(), "presence_diff",
                                      testing::PresenceLog::diff(key, change)});
      }
    });
  }
  go.open();
  for (auto& thread : threads) thread.join();

  Round round{okHooks->load(), 0, 0};
  const auto state = presence->state();
  for (int i = 0; i < kThreads; ++i) {
    const std::string key = "key" + std::to_string(i);
    if (!state.contains(key)) ++round.keysLost;
    if (log->of(key) != testing::PresenceLog::alternating(kChangesPerKey)) ++round.keysOutOfOrder;
  }
  return round;
}

void expectOneCallsWorkAtATime(bool release) {
  SocketHarness harness;
  int pushesHookedAgain = 0;
  int keysLost = 0;
  int keysOutOfOrder = 0;
  for (int round = 0; round < 30; ++round) {
    const auto played = triggerFromEightThreads(harness, release);
    EXPECT_GE(played.okHooks, 1);
    if (played.okHooks > 1) ++pushesHookedAgain;
    keysLost += played.keysLost;
    keysOutOfOrder += played.keysOutOfOrder;
  }
  EXPECT_EQ(pushesHookedAgain, 0) << "pushes (of 30) whose ok hook ran more than once";
  EXPECT_EQ(keysLost, 0) << "joined keys (of " << 30 * kThreads << ") missing from the state";
  EXPECT_EQ(keysOutOfOrder, 0) << "keys (of " << 30 * kThreads
                               << ") whose joins and leaves were not applied once each, in turn";
}

// The push's ok hook runs once however many threads trigger the reply, and every thread's diffs
// are applied once each, in its order, to the state the others' left.
TEST(LeftOverCallsFromEightThreads, RunOneCallsWorkAtATimeAcrossCallsOut) {
  expectOneCallsWorkAtATime(true);
}

// The same scene with the client still held.
TEST(LeftOverCallsFromEightThreads, BeforeTheReleaseRunOneCallsWorkAtATime) {
  expectOneCallsWorkAtATime(false);
}

// --- A left-over call beside the work that released the client.

std::string textOf(const std::optional<ChannelResponse>& response) {
  if (!response) return "nothing";
  switch (*response) {
    case ChannelResponse::ok:
      return "ok";
    case ChannelResponse::timedOut:
      return "timedOut";
    case ChannelResponse::error:
      return "error";
  }
  return "?";
}

// A broadcast send on a left-over channel that never joined would go over HTTP: it answers
// `error` at once, without asking the params closure or posting, while the binding that released
// the client still runs.
TEST(LeftOverChannelSend, CallsNothingOfTheCallersWhileTheReleasingBindingRuns) {
  SocketHarness harness;
  harness.strand = Strand::serial();
  std::atomic<bool> releaseBegun{false};
  std::atomic<int> paramsAfterRelease{0};
  harness.onCallerCode = [&](const std::string& what) {
    if (what == "params" && releaseBegun) ++paramsAfterRelease;
  };
  auto holder = std::make_shared<Holder>(harness.client());
  const auto room = holder->peek()->channel("room");
  const auto idle = holder->peek()->channel("idle");
  room->subscribe();
  harness.transport().open();
  const auto joinRef = room->joinRef();
  harness.transport().receive(reply(joinRef, joinRef.value_or(""), room->topic(), "ok"));
  ASSERT_TRUE(eventually([&] { return room->isJoined(); }));

  // Shared with the binding, which runs on the strand's thread and may still be leaving them
  // when this test's thread has gone on.
  const auto sendReturned = std::make_shared<Gate>();
  const auto bindingReturned = std::make_shared<Gate>();
  room->on("broadcast", ChannelFilter{.event = "release"},
           [&releaseBegun, &holder, sendReturned, bindingReturned](const RealtimeMessage&) {
             releaseBegun = true;
             holder->release();
             EXPECT_TRUE(sendReturned->wait()) << "the send waited for the releasing binding";
             bindingReturned->open();
           });
  std::optional<ChannelResponse> response;
  std::thread sender([&] {
    if (!holder->released.wait()) return;
    response = idle->send(RealtimeListenTypes::broadcast, "x", {{"n", 1}});
    sendReturned->open();
  });
  harness.transport().receive(frame(std::nullopt, std::nullopt, room->topic(), "broadcast",
                                    {{"event", "release"}, {"payload", JSONObject{}}}));
  sender.join();
  EXPECT_TRUE(bindingReturned->wait()) << "the releasing binding did not return";
  EXPECT_TRUE(response == ChannelResponse::error) << "the send answered " << textOf(response);
  EXPECT_EQ(paramsAfterRelease.load(), 0) << "calls of the params closure after the release";
  const auto requests = harness.http->requests();
  EXPECT_THAT(requests, IsEmpty()) << "a request went to " << requests.front().url.buffer();
}

// Reads from eight threads, some of them waiting for the client's strand when its release closes
// it, are answered (on their own threads from then on). ThreadSanitizer checks the hand-over.
TEST(LeftOverChannelReads, ThreadsWaitingForTheStrandAsItClosesAreAnswered) {
  for (int round = 0; round < 50; ++round) {
    SocketHarness harness;
    harness.strand = Strand::serial();
    auto client = harness.client();
    const auto room = client->channel("room");
    std::vector<std::atomic<int>> reads(kThreads);
    std::atomic<int> wrongStates{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        while (!stop) {
          if (room->state() != ChannelState::closed) ++wrongStates;
          ++reads[i];
        }
      });
    }
    const auto everyThreadReadSince = [&](const std::vector<int>& before) {
      return eventually([&] {
        for (int i = 0; i < kThreads; ++i) {
          if (reads[i] <= before[i]) return false;
        }
        return true;
      });
    };
    EXPECT_TRUE(everyThreadReadSince(std::vector<int>(kThreads, 0)));
    std::vector<int> beforeRelease(kThreads);
    for (int i = 0; i < kThreads; ++i) beforeRelease[i] = reads[i];
    client.reset();
    // Reads that were waiting when it closed have been answered, and later ones too.
    std::vector<int> afterRelease(kThreads);
    for (int i = 0; i < kThreads; ++i) afterRelease[i] = reads[i];
    EXPECT_TRUE(everyThreadReadSince(afterRelease));
    stop = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrongStates.load(), 0);
  }
}

// --- What a left-over call lets go of while it holds the turn.

// Owns a thread that calls a channel in a loop from the start; its end opens `ending`, stops and
// joins that thread, then opens `joined`. The thread makes one more call after it has seen the
// stop, so that the join always waits for a call of the channel.
class CallingThread {
 public:
  CallingThread(std::shared_ptr<RealtimeChannel> channel, std::shared_ptr<Gate> ending,
                std::shared_ptr<Gate> joined)
      : ending_(std::move(ending)),
        joined_(std::move(joined)),
        thread_([this, channel = std::move(channel)] {
          for (bool last = false; !last;) {
            last = stop_;
            channel->state();
          }
        }) {}
  ~CallingThread() {
    ending_->open();
    stop_ = true;
    thread_.join();
    joined_->open();
  }

 private:
  const std::shared_ptr<Gate> ending_;
  const std::shared_ptr<Gate> joined_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What the left-over call of thread T lets go of, and so the calling thread's owner with it.
enum class LetGo {
  channel,           // the last reference to a channel X, whose binding owns it
  client,            // the last reference to the client, whose onClose callback owns it
  binding,           // X->off() of the binding that owns it
  transformer,       // X->onMessage() replacing the transformer that owns it
  presenceCallback,  // onJoin() of X's tracker replacing the callback that owns it
};
enum class CallTime { queuedBeforeTheRelease, madeAfterTheRelease };
struct Case {
  LetGo letGo;
  CallTime when;
};

// A client on a watched strand of its own, held only by `holder`, over one fake connection.
struct ReleaseScene {
  ReleaseScene() {
    auto watched = std::make_shared<WatchedStrand>(strandEnded);
    strand = watched;
    holder = std::make_shared<Holder>(RealtimeClient::make(
        "https://abcd.example.co/realtime/v1", {},
        [] {
          return std::optional<JSONObject>(JSONObject{{"apikey", "anon-key"}});
        },
        std::string(Defaults::vsn), [fake = fake](const boost::urls::url&) { return fake; },
        RealtimeClient::Environment{std::move(watched), harness.timers, harness.main,
                                    harness.http}));
  }
  // A channel subscribed and joined on the open connection.
  std::shared_ptr<RealtimeChannel> joined(const std::string& name) {
    auto channel = holder->peek()->channel(name);
    channel->subscribe();
    if (fake->readyState() != PhoenixTransportReadyState::open) fake->open();
    const auto ref = channel->joinRef().value_or("");
    fake->receive(reply(ref, ref, channel->topic(), "ok"));
    if (!eventually([&] { return channel->isJoined(); })) ADD_FAILURE() << "not joined";
    return channel;
  }
  int handOversFrom(std::thread::id thread) {
    const auto watched = strand.lock();
    return watched ? watched->handOversFrom(thread) : 0;
  }

  SocketHarness harness;  // the clock, timers and main executor
  std::shared_ptr<FakeTransport> fake =
      std::make_shared<FakeTransport>(boost::urls::url("wss://abcd.example.co/socket"));
  // Set once the release has let go of its connection, its channel list and then its strand.
  std::shared_ptr<Gate> strandEnded = std::make_shared<Gate>();
  std::weak_ptr<WatchedStrand> strand;
  std::shared_ptr<Holder> holder;
};

// Thread T's left-over call lets go of the only owner of a thread W that calls channel Y in a
// loop. A binding of Y releases the client, with T's call queued before that or made after it,
// and stays until T's call is under way. Where T's call runs the caller's code (a push hook of X,
// a binding of Y), that code returns only once the release has let go of what it defers, so that
// T holds the last reference to X, or to the client, when that code has returned.
void letGoWhileHoldingTheTurn(const Case& variant) {
  ReleaseScene scene;
  const auto y = scene.joined("y");
  auto x = scene.joined("x");
  const auto push = x->push("ping", {});  // sent, awaiting its reply
  const auto presence = x->presence();
  const auto underWay = std::make_shared<Gate>();
  const auto joined = std::make_shared<Gate>();
  {
    const auto owner = std::make_shared<CallingThread>(y, underWay, joined);
    switch (variant.letGo) {
      case LetGo::channel:
        x->on("broadcast", ChannelFilter{.event = "owner"}, [owner](const RealtimeMessage&) {});
        break;
      case LetGo::client:
        scene.holder->peek()->onClose([owner] {});
        break;
      case LetGo::binding:
        x->on("broadcast", ChannelFilter{}, [owner](const RealtimeMessage&) {});
        break;
      case LetGo::transformer:
        x->onMessage([owner](const RealtimeMessage& message) { return message; });
        break;
      case LetGo::presenceCallback:
        presence->onJoin([owner](const std::string&, const auto&, const auto&) {});
        break;
    }
  }
  const auto waitForTheDeferredRelease = [underWay, ended = scene.strandEnded] {
    underWay->open();
    if (!ended->wait()) ADD_FAILURE() << "the release never let go of its strand";
  };
  std::function<void()> call;
  switch (variant.letGo) {
    case LetGo::channel:
      push->receive(PushStatus::ok, [waitForTheDeferredRelease](const RealtimeMessage&) {
        waitForTheDeferredRelease();
      });
      call = [push] { push->trigger(PushStatus::ok, {}); };
      x.reset();  // only the client's channel list holds it now
      break;
    case LetGo::client:
      y->on("broadcast", ChannelFilter{.event = "wait"},
            [waitForTheDeferredRelease](const RealtimeMessage&) { waitForTheDeferredRelease(); });
      call = [y] { y->trigger(broadcast(y->topic(), "wait")); };
      break;
    case LetGo::binding:
      call = [x] { x->off("broadcast"); };
      break;
    case LetGo::transformer:
      call = [x] { x->onMessage([](const RealtimeMessage& message) { return message; }); };
      break;
    case LetGo::presenceCallback:
      call = [presence] { presence->onJoin([](const std::string&, const auto&, const auto&) {}); };
      break;
  }

  const bool queued = variant.when == CallTime::queuedBeforeTheRelease;
  Gate inRelease;
  std::atomic<std::thread::id> caller;
  // The binding runs on the strand's thread: what it waits on is its own, and the scene waits for
  // it to return before its frame goes.
  const auto bindingReturned = std::make_shared<Gate>();
  y->on("broadcast", ChannelFilter{.event = "release"},
        [&, underWay, bindingReturned](const RealtimeMessage&) {
          inRelease.open();
          if (queued && !eventually([&] { return scene.handOversFrom(caller) > 0; })) {
            ADD_FAILURE() << "T's call was never handed over to the strand";
          }
          scene.holder->release();
          if (!underWay->wait()) ADD_FAILURE() << "T's call never got under way";
          bindingReturned->open();
        });
  std::thread t([&] {
    if ((queued ? inRelease : scene.holder->released).wait()) call();
  });
  caller = t.get_id();
  scene.fake->receive(frame(std::nullopt, std::nullopt, y->topic(), "broadcast",
                            {{"event", "release"}, {"payload", JSONObject{}}}));
  t.join();
  EXPECT_TRUE(joined->wait()) << "the calling thread's owner never ended";
  EXPECT_TRUE(bindingReturned->wait()) << "the releasing binding never returned";
}

class LeftOverCallLettingGoOfTheCallersCode : public ::testing::TestWithParam<Case> {};

// The call ends, and W with its owner: what the call lets go of while it holds its turn does not
// wait for a thread that waits for that turn.
TEST_P(LeftOverCallLettingGoOfTheCallersCode, EndsWhileAnotherThreadWaitsForTheTurn) {
  const Case variant = GetParam();
  expectEndsWithin("a left-over call whose end joins a thread waiting for the turn",
                   [variant] { letGoWhileHoldingTheTurn(variant); });
}

std::string nameOf(const Case& variant) {
  static const std::map<LetGo, std::string> names{{LetGo::channel, "Channel"},
                                                  {LetGo::client, "Client"},
                                                  {LetGo::binding, "Binding"},
                                                  {LetGo::transformer, "Transformer"},
                                                  {LetGo::presenceCallback, "PresenceCallback"}};
  return names.at(variant.letGo) + (variant.when == CallTime::queuedBeforeTheRelease
                                        ? "QueuedBeforeTheRelease"
                                        : "MadeAfterTheRelease");
}
void PrintTo(const Case& variant, std::ostream* out) { *out << nameOf(variant); }

INSTANTIATE_TEST_SUITE_P(
    EachOwner, LeftOverCallLettingGoOfTheCallersCode,
    ::testing::Values(Case{LetGo::channel, CallTime::queuedBeforeTheRelease},
                      Case{LetGo::channel, CallTime::madeAfterTheRelease},
                      Case{LetGo::client, CallTime::queuedBeforeTheRelease},
                      Case{LetGo::client, CallTime::madeAfterTheRelease},
                      Case{LetGo::binding, CallTime::queuedBeforeTheRelease},
                      Case{LetGo::binding, CallTime::madeAfterTheRelease},
                      Case{LetGo::transformer, CallTime::queuedBeforeTheRelease},
                      Case{LetGo::transformer, CallTime::madeAfterTheRelease},
                      Case{LetGo::presenceCallback, CallTime::queuedBeforeTheRelease},
                      Case{LetGo::presenceCallback, CallTime::madeAfterTheRelease}),
    [](const ::testing::TestParamInfo<Case>& info) { return nameOf(info.param); });

}  // namespace
}  // namespace voduzazi::realtime
