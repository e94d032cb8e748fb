// The older client released while other threads call the channels and pushes it leaves over. No
// lock of the library's is held while the caller's code runs, so hooks on left-over channels of
// two clients may call each other's, and a release from inside a client's own work lets the
// others in at once; a call that was already waiting for the strand when it closed is answered
// before what the release lets go of goes, so that its end may wait for such a thread. Each scene
// that once deadlocked runs in a child process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tests/realtime/fake_socket.hpp"
#include "tests/realtime/forwarding_transport.hpp"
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
using testing::reply;
using testing::SocketHarness;
using testing::WatchedStrand;
using voduzazi::testing::eventually;
using voduzazi::testing::expectEndsWithin;
using voduzazi::testing::Gate;

// A client on a serial strand of its own, over the harness's fake transports.
std::shared_ptr<RealtimeClient> clientOnItsOwnStrand(SocketHarness& harness) {
  harness.strand = Strand::serial();
  return harness.client();
}

TEST(LeftOverCallsOfTwoClients, HooksOfOneClientsLeftOversMayCallTheOthers) {
  expectEndsWithin("each left-over push's hook calls the other client's left-over channel", [] {
    SocketHarness harness;
    auto clientA = clientOnItsOwnStrand(harness);
    auto clientB = clientOnItsOwnStrand(harness);
    const auto roomA = clientA->channel("a");
    const auto roomB = clientB->channel("b");
    roomA->subscribe();
    roomB->subscribe();
    clientA.reset();
    clientB.reset();
    // Pushes of left-over channels fail at once: a hook added later runs at once.
    const auto pushA = roomA->push("ping", {});
    const auto pushB = roomB->push("ping", {});
    Gate inA;
    Gate inB;
    std::thread first([&] {
      pushA->receive(PushStatus::error, [&](const RealtimeMessage&) {
        inA.open();
        inB.wait();
        roomB->state();
      });
    });
    std::thread second([&] {
      pushB->receive(PushStatus::error, [&](const RealtimeMessage&) {
        inB.open();
        inA.wait();
        roomA->state();
      });
    });
    first.join();
    second.join();
  });
}

TEST(LeftOverCallsOfTwoClients, AClientReleasedInItsOwnWorkAndALeftOversHookCallEachOther) {
  expectEndsWithin("a release from onOpen beside a left-over push's hook", [] {
    SocketHarness harness;
    auto clientB = clientOnItsOwnStrand(harness);
    const auto roomB = clientB->channel("b");
    roomB->subscribe();
    clientB.reset();
    const auto pushB = roomB->push("ping", {});  // failed at once: no client
    auto holder = std::make_shared<Holder>(clientOnItsOwnStrand(harness));
    const auto roomA = holder->peek()->channel("a");
    Gate inHook;
    // A's own work releases A, then calls B's left-over channel.
    holder->peek()->onOpen([holder, &inHook, roomB] {
      inHook.wait();
      holder->release();
      roomB->state();
    });
    holder->peek()->connect();
    std::thread caller([&] {
      pushB->receive(PushStatus::error, [&](const RealtimeMessage&) {
        inHook.open();
        holder->released.wait();
        roomA->state();  // A's channel, left over meanwhile
      });
    });
    harness.transport().open();
    caller.join();
    ASSERT_TRUE(holder->released.wait());
  });
}

// A thread that, once started, calls a channel in a loop until its owner ends, which stops and
// joins it, then opens `joined`.
class CallingThread {
 public:
  CallingThread(std::shared_ptr<RealtimeChannel> channel, std::shared_ptr<Gate> joined)
      : joined_(std::move(joined)), thread_([this, channel = std::move(channel)] {
          if (!started_.wait()) return;
          while (!stop_) channel->state();
        }) {}
  ~CallingThread() {
    stop_ = true;
    started_.open();
    thread_.join();
    joined_->open();
  }
  void start() { started_.open(); }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  const std::shared_ptr<Gate> joined_;
  Gate started_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A transport of the caller's over a FakeTransport; it may own a CallingThread, and its end sets
// `ended`.
class CallersTransport final : public testing::ForwardingTransport {
 public:
  CallersTransport(std::shared_ptr<FakeTransport> inner, std::shared_ptr<Gate> ended)
      : ForwardingTransport(std::move(inner)), ended_(std::move(ended)) {}
  ~CallersTransport() override {
    calls.reset();
    ended_->open();
  }

  std::shared_ptr<CallingThread> calls;

 private:
  const std::shared_ptr<Gate> ended_;
};

// A client on a watched strand of its own, held only by `holder`, whose one connection is a
// CallersTransport over `fake`: its end (`transportEnded`) comes once the work that released the
// client, if any, has ended.
struct Scene {
  Scene() {
    holder = std::make_shared<Holder>(RealtimeClient::make(
        "https://abcd.example.co/realtime/v1", {},
        [] {
          return std::optional<JSONObject>(JSONObject{{"apikey", "anon-key"}});
        },
        std::string(Defaults::vsn),
        [this](const boost::urls::url&) {
          auto made = std::make_shared<CallersTransport>(fake, transportEnded);
          transport = made;
          return made;
        },
        RealtimeClient::Environment{strand, harness.timers, harness.main, harness.http}));
  }
  std::shared_ptr<RealtimeClient> client() { return holder->peek(); }
  // A channel subscribed and joined on the open connection.
  std::shared_ptr<RealtimeChannel> joined(const std::string& name) {
    auto channel = client()->channel(name);
    channel->subscribe();
    if (fake->readyState() != PhoenixTransportReadyState::open) fake->open();
    const auto ref = channel->joinRef().value_or("");
    fake->receive(reply(ref, ref, channel->topic(), "ok"));
    if (!eventually([&] { return channel->isJoined(); })) ADD_FAILURE() << "not joined";
    return channel;
  }

  SocketHarness harness;  // the clock, timers and main executor
  std::shared_ptr<WatchedStrand> strand = std::make_shared<WatchedStrand>();
  std::shared_ptr<FakeTransport> fake =
      std::make_shared<FakeTransport>(boost::urls::url("wss://abcd.example.co/socket"));
  std::shared_ptr<Gate> transportEnded = std::make_shared<Gate>();
  std::weak_ptr<CallersTransport> transport;
  std::shared_ptr<Holder> holder;
};

// The client's open callback starts `calls`, waits until that thread's first call waits behind
// the callback, and then releases the client.
void releaseOnOpenOnceCalling(Scene& scene, std::weak_ptr<CallingThread> calls) {
  scene.client()->onOpen([&scene, calls] {
    std::thread::id calling;
    if (const auto thread = calls.lock()) {
      calling = thread->id();
      thread->start();
    }
    if (!eventually([&] { return scene.strand->handOversFrom(calling) > 0; })) {
      ADD_FAILURE() << "the calling thread handed nothing over";
    }
    scene.holder->release();
  });
}

TEST(ReleaseFromTheClientsOwnWork, ACallWaitingForTheStrandIsAnsweredBeforeTheTransportEnds) {
  expectEndsWithin("a transport whose end joins a thread waiting for the strand", [] {
    Scene scene;
    const auto room = scene.client()->channel("room");
    const auto joined = std::make_shared<Gate>();
    scene.client()->connect();
    {
      const auto transport = scene.transport.lock();
      ASSERT_TRUE(transport);
      transport->calls = std::make_shared<CallingThread>(room, joined);
      releaseOnOpenOnceCalling(scene, transport->calls);
    }
    scene.fake->open();
    ASSERT_TRUE(scene.holder->released.wait());
    EXPECT_TRUE(joined->wait()) << "the transport's end still waits for its thread";
  });
}

TEST(ReleaseFromTheClientsOwnWork, ACallWaitingForTheStrandIsAnsweredBeforeTheChannelsGo) {
  expectEndsWithin("a binding's object whose end joins a thread waiting for the strand", [] {
    Scene scene;
    const auto kept = scene.client()->channel("kept");
    const auto joined = std::make_shared<Gate>();
    {
      // Only a binding of a channel that only the client holds keeps the thread's owner.
      const auto owner = std::make_shared<CallingThread>(kept, joined);
      releaseOnOpenOnceCalling(scene, owner);
      scene.client()->channel("dropped")->on("broadcast", ChannelFilter{.event = "x"},
                                             [owner](const RealtimeMessage&) {});
    }
    scene.client()->connect();
    scene.fake->open();
    ASSERT_TRUE(scene.holder->released.wait());
    EXPECT_TRUE(joined->wait()) << "the binding's object still waits for its thread";
  });
}

// After the release, a binding of a left-over channel lets go of the last reference to that
// channel, and of a client it made: neither ends under the binding, while the channel's trigger
// still runs, but both do once the call that ran the binding has returned. (Each end shows as the
// end of a binding the object owns.)
TEST(LeftOverCallLettingGo, WhatACallbackLetsGoOfEndsOnceItsCallHasReturned) {
  struct Sentinel {
    std::atomic<bool>& ended;
    ~Sentinel() { ended = true; }
  };
  std::atomic<bool> roomEnded{false};
  std::atomic<bool> otherEnded{false};
  const auto owning = [](const std::shared_ptr<RealtimeChannel>& channel, std::atomic<bool>& flag) {
    channel->on("broadcast", ChannelFilter{.event = "never"},
                [sentinel = std::make_shared<Sentinel>(flag)](const RealtimeMessage&) {});
  };
  SocketHarness harness;
  auto client = clientOnItsOwnStrand(harness);
  auto held = std::make_shared<std::shared_ptr<RealtimeChannel>>(client->channel("room"));
  owning(*held, roomEnded);
  bool endedUnderTheBinding = true;
  (*held)->on("broadcast", ChannelFilter{.event = "x"}, [&, held](const RealtimeMessage&) {
    auto other = clientOnItsOwnStrand(harness);
    owning(other->channel("other"), otherEnded);
    other.reset();
    held->reset();
    endedUnderTheBinding = roomEnded || otherEnded;
  });
  client.reset();  // the channel is left over, held by `held` alone
  (*held)->trigger(RealtimeMessage{"", std::nullopt, "realtime:room", "broadcast",
                                   JSONObject{{"event", "x"}, {"payload", JSONObject{}}}});
  EXPECT_FALSE(endedUnderTheBinding);
  EXPECT_TRUE(roomEnded);
  EXPECT_TRUE(otherEnded);
}

// Released from another thread while a message callback runs: the frames and the time-out queued
// behind that callback are dropped, and nothing of the caller's begins from the release on.
TEST(ReleaseFromAnotherThread, DropsTheWorkQueuedBehindTheWorkUnderWay) {
  Scene scene;
  const auto room = scene.joined("room");
  const auto releasing = std::this_thread::get_id();
  std::atomic<int> handOversBefore{1 << 30};
  std::atomic<bool> released{false};
  std::atomic<int> late{0};
  Gate inFirst;
  {
    const auto client = scene.client();
    client->setLogger([&](const std::string&) { late += released; });
    client->onMessage([&](const RealtimeMessage&) {
      late += released;
      if (inFirst.isOpen()) return;
      inFirst.open();
      // Runs on until the release has handed the strand its close.
      EXPECT_TRUE(
          eventually([&] { return scene.strand->handOversFrom(releasing) > handOversBefore; }));
    });
  }
  room->push("ping", {}, 0.05)->receive(PushStatus::timeout, [&](const RealtimeMessage&) {
    late += released;
  });
  for (int n = 0; n < 300; ++n) {
    scene.fake->receive(frame(std::nullopt, std::nullopt, room->topic(), "broadcast", {}));
  }
  ASSERT_TRUE(inFirst.wait());
  scene.harness.advance(100ms);  // the push's time-out waits behind the frames
  handOversBefore = scene.strand->handOversFrom(releasing);
  released = true;
  scene.holder->release();
  EXPECT_EQ(late.load(), 0);
  EXPECT_TRUE(scene.transportEnded->wait());
}

// A push, a leave and a join in flight at the release (sent, their answers not yet heard) are
// never answered, neither by the server's replies that come after it nor by their time-outs:
// none of their hooks runs, the leave's close bindings neither, and each channel keeps the state
// it had. So a program must not wait for such a hook once it has released the client.
TEST(ReleaseWithAnswersOutstanding, APushALeaveAndAJoinAreNeverAnsweredAndTheirChannelsStayPut) {
  Scene scene;
  const auto pushing = scene.joined("pushing");
  const auto leaving = scene.joined("leaving");
  const auto joining = scene.client()->channel("joining");
  std::atomic<int> calls{0};
  const auto count = [&calls](const RealtimeMessage&) { ++calls; };
  const auto push = pushing->push("ping", {}, 1.5);
  const auto leave = leaving->unsubscribe();
  leaving->onClose(count);
  joining->subscribe(std::nullopt, [&calls](RealtimeSubscribeStates, const auto&) { ++calls; });
  for (const auto& sent : {push, leave, joining->joinPush()}) {
    for (const auto status : {PushStatus::ok, PushStatus::error, PushStatus::timeout}) {
      sent->receive(status, count);
    }
  }
  ASSERT_TRUE(eventually([&] {  // the join went out last
    const auto frames = scene.fake->frames();
    return !frames.empty() && testing::textAt(frames.back(), 2) == joining->topic() &&
           testing::textAt(frames.back(), 3) == "phx_join";
  }));
  ASSERT_TRUE(push->sent());
  ASSERT_TRUE(leaving->isLeaving());
  ASSERT_TRUE(joining->isJoining());

  scene.holder->release();
  for (const auto& [channel, sent] : {std::pair{pushing, push}, std::pair{leaving, leave},
                                      std::pair{joining, joining->joinPush()}}) {
    const auto ref = sent->ref().value_or("");
    scene.fake->receive(reply(channel->joinRef(), ref, channel->topic(), "ok"));
  }
  scene.harness.advance(11s);  // past every time-out (the joins' and the leave's are 10 s)
  EXPECT_EQ(calls.load(), 0);
  EXPECT_TRUE(pushing->isJoined());
  EXPECT_TRUE(leaving->isLeaving());
  EXPECT_TRUE(joining->isJoining());
}

// A push made once the release has begun, while the work that released the client still runs,
// fails at once, as a push without a client does.
TEST(ReleaseFromACallbackThatStays, APushFromAnotherThreadFailsAtOnce) {
  Scene scene;
  const auto room = scene.joined("room");
  Gate answered;
  room->on("broadcast", ChannelFilter{.event = "x"}, [&](const RealtimeMessage&) {
    scene.holder->release();
    EXPECT_TRUE(answered.wait()) << "the push made meanwhile was never answered";
  });
  std::thread pushing([&] {
    if (!scene.holder->released.wait()) return;
    room->push("late", {}, 0.05)->receive(PushStatus::error, [&](const RealtimeMessage&) {
      answered.open();
    });
  });
  scene.fake->receive(frame(std::nullopt, std::nullopt, room->topic(), "broadcast",
                            {{"event", "x"}, {"payload", JSONObject{}}}));
  pushing.join();
  EXPECT_TRUE(answered.isOpen());
  EXPECT_TRUE(scene.transportEnded->wait());  // the releasing work has ended
}

// Released from a callback that then waits until another thread has read what is left over: that
// read does not wait for the callback, and the work the callback ends touches nothing that
// thread reads (ThreadSanitizer checks the reads that go on until the work has ended); nothing
// of the caller's is called after the release.
class ReleaseFromACallback : public ::testing::Test {
 protected:
  ~ReleaseFromACallback() override {
    if (reader_.joinable()) reader_.join();
  }
  // Reads `read` from another thread from the release until the released work has ended.
  void readWhileReleased(const std::function<void()>& read) {
    reader_ = std::thread([this, read] {
      if (!scene.holder->released.wait()) return;
      read();
      readAfterRelease_.open();
      while (!scene.transportEnded->isOpen()) read();
    });
  }
  // For the releasing callback: releases, then waits for the reader's first read.
  void releaseAndWaitForARead() {
    scene.holder->release();
    readWhileTheCallbackRan_ = readAfterRelease_.wait();
  }
  // For the callbacks after it: counts a call.
  void called() { ++lateCalls_; }
  void expectTheReadDidNotWait() {
    ASSERT_TRUE(scene.holder->released.wait());
    EXPECT_TRUE(scene.transportEnded->wait());
    reader_.join();
    EXPECT_TRUE(readWhileTheCallbackRan_) << "the read waited for the callback";
    EXPECT_EQ(lateCalls_, 0);
  }

  Scene scene;

 private:
  Gate readAfterRelease_;
  std::atomic<bool> readWhileTheCallbackRan_{false};
  std::atomic<int> lateCalls_{0};
  std::thread reader_;
};

TEST_F(ReleaseFromACallback, APushHook) {
  const auto room = scene.joined("room");
  const auto push = room->push("ping", {});
  push->receive(PushStatus::error, [this](const RealtimeMessage&) { releaseAndWaitForARead(); })
      ->receive(PushStatus::error, [this](const RealtimeMessage&) { called(); });
  readWhileReleased([room, push] {
    room->state();
    room->joinRef();
    room->bindings();
    push->receivedMessage();
    push->ref();
  });
  scene.fake->receive(reply(room->joinRef(), push->ref().value_or(""), room->topic(), "error"));
  expectTheReadDidNotWait();
}

TEST_F(ReleaseFromACallback, ABinding) {
  const auto room = scene.joined("room");
  room->on("broadcast", ChannelFilter{.event = "x"},
           [this](const RealtimeMessage&) { releaseAndWaitForARead(); });
  room->on("broadcast", ChannelFilter{.event = "x"}, [this](const RealtimeMessage&) { called(); });
  readWhileReleased([room] {
    room->state();
    room->bindings();
    room->joinPush()->receivedMessage();
  });
  scene.fake->receive(frame(std::nullopt, std::nullopt, room->topic(), "broadcast",
                            {{"event", "x"}, {"payload", JSONObject{}}}));
  expectTheReadDidNotWait();
}

// Presence callbacks see the old state during onJoin, and the new one is stored after them; a
// release from one of them leaves the tracker as it was, so a read beside it sees no change.
TEST_F(ReleaseFromACallback, APresenceCallback) {
  const auto room = scene.joined("room");
  const auto presence = room->presence();
  presence->onJoin(
      [this](const std::string&, const auto&, const auto&) { releaseAndWaitForARead(); });
  presence->onSync([this] { called(); });
  std::atomic<std::size_t> mostSeen{0};
  readWhileReleased(
      [presence, &mostSeen] { mostSeen = std::max(mostSeen.load(), presence->state().size()); });
  const JSONObject ada{{"metas", JSONArray{JSONObject{{"phx_ref", "1"}}}}};
  scene.fake->receive(
      frame(room->joinRef(), std::nullopt, room->topic(), "presence_state", {{"ada", ada}}));
  expectTheReadDidNotWait();
  EXPECT_EQ(mostSeen.load(), 0u);
  EXPECT_TRUE(presence->state().empty());
}

}  // namespace
}  // namespace voduzazi::realtime
