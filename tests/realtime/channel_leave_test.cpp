// Leaving an older-client channel over a fake transport and the test clock: an unsubscribe ends
// the join for good, and a close is reported once however it comes (the server's close, the
// leave's answer or time-out, a removal, or with the client gone).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "tests/realtime/fake_socket.hpp"
#include "tests/support/ends_within.hpp"
#include "tests/support/eventually.hpp"
#include "voduzazi/realtime/realtime_channel.hpp"

namespace voduzazi::realtime {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::frame;
using testing::nameOf;
using testing::reply;
using testing::SocketHarness;
using ::testing::StartsWith;
using testing::textAt;
using voduzazi::testing::eventually;
using Closes = std::vector<std::pair<int, std::optional<std::string>>>;

class ChannelLeaveTest : public ::testing::Test {
 protected:
  // Subscribes, recording each report under the channel's name.
  void subscribe(const std::shared_ptr<RealtimeChannel>& channel, const std::string& name) {
    channel->subscribe(std::nullopt, [this, name](RealtimeSubscribeStates state, const auto&) {
      reports[name].push_back(nameOf(state));
    });
  }
  // The frames of `transport` whose event is `event`, as (join reference, reference).
  static std::vector<std::pair<std::string, std::string>> sent(const testing::FakeTransport& t,
                                                               const std::string& event) {
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& sentFrame : t.frames()) {
      if (textAt(sentFrame, 3) == event)
        found.emplace_back(textAt(sentFrame, 0), textAt(sentFrame, 1));
    }
    return found;
  }
  // Answers the channel's current join with "ok".
  void answerJoin(const std::shared_ptr<RealtimeChannel>& channel) {
    const auto ref = channel->joinRef().value_or("");
    harness.transport().receive(reply(ref, ref, channel->topic(), "ok"));
  }
  // A channel of `client` on `topic`, joined, its reports kept under `name` and its close bindings
  // runs counted in `closes`.
  std::shared_ptr<RealtimeChannel> joinedCountingCloses(
      const std::shared_ptr<RealtimeClient>& client, const std::string& topic,
      const std::string& name, int& closes) {
    auto channel = client->channel(topic);
    channel->onClose([&closes](const RealtimeMessage&) { ++closes; });
    subscribe(channel, name);
    answerJoin(channel);
    return channel;
  }
  // Records the client's close reports.
  void recordCloses(const std::shared_ptr<RealtimeClient>& client) {
    client->onClose([this](const RealtimeClient::CloseReport& report) {
      closes.emplace_back(report.code, report.reason);
    });
  }

  SocketHarness harness;
  std::map<std::string, std::vector<std::string>> reports;
  Closes closes;
};

TEST_F(ChannelLeaveTest, AJoinLeftUnansweredNeverComesBackNorClosesTheNewerChannelOfItsTopic) {
  auto client = harness.openClient();
  client->setTimeout(2.0);
  auto keeper = client->channel("keeper");  // keeps the socket open when the first one goes
  auto first = client->channel("room");
  subscribe(first, "first");
  const auto firstJoin = first->joinRef();
  first->unsubscribe();
  EXPECT_EQ(first->state(), ChannelState::closed);

  auto second = client->channel("room");
  subscribe(second, "second");
  answerJoin(second);
  // Six of the first join's time-outs, with every rejoin the back-off would have made.
  for (int tick = 0; tick < 12; ++tick) harness.advance(1s);

  auto& transport = harness.transport();
  const auto joins = sent(transport, "phx_join");
  const auto leaves = sent(transport, "phx_leave");
  ASSERT_EQ(joins.size(), 2u);
  EXPECT_EQ(joins[0].first, *firstJoin);
  EXPECT_EQ(joins[1].first, *second->joinRef());
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].first, *firstJoin);
  EXPECT_EQ(second->state(), ChannelState::joined);
  EXPECT_THAT(reports["first"], ElementsAre("closed"));
  EXPECT_THAT(reports["second"], ElementsAre("subscribed"));
  std::vector<std::string> heard;
  second->on("broadcast", ChannelFilter{.event = "chat"},
             [&heard](const RealtimeMessage& m) { heard.push_back(m.event); });
  transport.receive(
      frame(second->joinRef(), std::nullopt, "realtime:room", "broadcast", {{"event", "chat"}}));
  EXPECT_THAT(heard, ElementsAre("broadcast"));
}

TEST_F(ChannelLeaveTest, ARejoinAlreadyPostedWhenTheChannelIsLeftDoesNothing) {
  harness.strand = Strand::serial();  // posted work waits behind the work under way
  auto client = harness.client();
  client->setRejoinAfter([](int) { return 0.5; });
  client->connect();
  harness.transport().open();
  ASSERT_TRUE(eventually([&] { return client->isConnected(); }));
  auto& transport = harness.transport();

  // Another channel's handler holds the strand while the refused channel's rejoin comes due,
  // and leaves that channel before the rejoin it posted gets its turn.
  auto refused = client->channel("room");
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  bool rejoinPosted = false;
  auto busy = client->channel("busy");
  busy->on("broadcast", ChannelFilter{.event = "hold"}, [&](const RealtimeMessage&) {
    std::unique_lock lock(mutex);
    holding = true;
    changed.notify_all();
    changed.wait_for(lock, 10s, [&] { return rejoinPosted; });
    refused->unsubscribe();
  });
  subscribe(busy, "busy");
  answerJoin(busy);
  subscribe(refused, "refused");
  const auto refusedJoin = refused->joinRef().value_or("");
  transport.receive(reply(refusedJoin, refusedJoin, "realtime:room", "error"));
  ASSERT_TRUE(eventually([&] { return refused->isErrored(); }));

  transport.receive(frame(std::nullopt, std::nullopt, "realtime:busy", "broadcast",
                          {{"event", "hold"}, {"type", "broadcast"}}));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return holding; }));
  }
  ASSERT_EQ(harness.advance(500ms), 1u);  // the rejoin timer posts the rejoin to the strand
  {
    std::lock_guard lock(mutex);
    rejoinPosted = true;
  }
  changed.notify_all();
  ASSERT_TRUE(eventually([&] { return !sent(transport, "phx_leave").empty(); }));
  client->strand()->sync([] {});  // and the rejoin it posted has had its turn
  EXPECT_EQ(refused->state(), ChannelState::closed);

  auto second = client->channel("room");
  std::vector<std::string> heard;
  second->on("broadcast", ChannelFilter{.event = "chat"},
             [&heard](const RealtimeMessage& m) { heard.push_back(m.event); });
  subscribe(second, "second");
  answerJoin(second);
  ASSERT_TRUE(eventually([&] { return second->isJoined(); }));
  for (int tick = 0; tick < 12; ++tick) harness.advance(1s);  // the refused one's back-off
  transport.receive(
      frame(second->joinRef(), std::nullopt, "realtime:room", "broadcast", {{"event", "chat"}}));
  ASSERT_TRUE(eventually([&] { return client->strand()->call([&] { return !heard.empty(); }); }));

  // After the refused channel's leave, the topic's only join is the second channel's.
  const auto frames = transport.frames();
  std::vector<std::string> afterLeave;
  bool left = false;
  for (const auto& sentFrame : frames) {
    const auto event = textAt(sentFrame, 3);
    if (textAt(sentFrame, 2) != "realtime:room" || (event != "phx_join" && event != "phx_leave"))
      continue;
    if (event == "phx_leave") left = true;
    if (left) afterLeave.push_back(event + " " + textAt(sentFrame, 0));
  }
  EXPECT_TRUE(left);
  EXPECT_THAT(afterLeave, ElementsAre(StartsWith("phx_leave"), "phx_join " + *second->joinRef()));
  EXPECT_EQ(second->state(), ChannelState::joined);
  EXPECT_THAT(heard, ElementsAre("broadcast"));
  EXPECT_THAT(reports["refused"], ElementsAre("channelError", "closed"));
  EXPECT_THAT(reports["second"], ElementsAre("subscribed"));
}

TEST_F(ChannelLeaveTest, AJoinStillBufferedWhenLeftNeverReachesTheServer) {
  auto client = harness.client();
  client->setTimeout(2.0);
  auto first = client->channel("room");
  subscribe(first, "first");  // connects; the join waits for the connection
  const auto firstJoin = first->joinRef();
  first->unsubscribe();
  auto second = client->channel("room");
  subscribe(second, "second");
  harness.transport().open();
  answerJoin(second);
  for (int tick = 0; tick < 12; ++tick) harness.advance(1s);

  // Nothing of the first channel follows the second one's join.
  const auto frames = harness.transport().frames();
  ASSERT_FALSE(frames.empty());
  std::size_t secondJoinAt = frames.size();
  for (std::size_t at = 0; at < frames.size(); ++at) {
    if (textAt(frames[at], 3) == "phx_join" && textAt(frames[at], 0) == *second->joinRef()) {
      secondJoinAt = at;
    }
  }
  ASSERT_LT(secondJoinAt, frames.size());
  for (std::size_t at = secondJoinAt; at < frames.size(); ++at) {
    EXPECT_NE(textAt(frames[at], 0), *firstJoin) << at;
  }
  EXPECT_EQ(sent(harness.transport(), "phx_join").size(), 1u);  // the second channel's alone
  EXPECT_LE(sent(harness.transport(), "phx_leave").size(), 1u);
  EXPECT_EQ(second->state(), ChannelState::joined);
  EXPECT_THAT(reports["first"], ElementsAre("closed"));
}

TEST_F(ChannelLeaveTest, AnUnsubscribedJoinedChannelIgnoresALateErrorAndStaysLeft) {
  auto client = harness.openClient();
  auto channel = client->channel("room");
  subscribe(channel, "room");
  answerJoin(channel);
  const auto joinRef = channel->joinRef();
  channel->unsubscribe();
  ASSERT_EQ(channel->state(), ChannelState::leaving);
  harness.transport().receive(frame(joinRef, joinRef, "realtime:room", "phx_error", {}));
  EXPECT_EQ(channel->state(), ChannelState::leaving);
  harness.advance(30s);
  EXPECT_EQ(sent(harness.transport(), "phx_join").size(), 1u);
  EXPECT_EQ(channel->state(), ChannelState::closed);  // the leave timed out
  EXPECT_THAT(reports["room"], ElementsAre("subscribed", "closed"));
}

TEST_F(ChannelLeaveTest, RemovingTheLastChannelWhileDisconnectedReportsOneClose) {
  auto client = harness.client();
  recordCloses(client);
  auto channel = client->channel("room");
  subscribe(channel, "room");  // connecting, never opened
  client->remove(channel);
  EXPECT_EQ(closes, (Closes{{1000, std::nullopt}}));
  EXPECT_THAT(reports["room"], ElementsAre("closed"));
  EXPECT_TRUE(client->channels().empty());

  // All of several at once: one close as well.
  auto again = harness.client();
  closes.clear();
  recordCloses(again);
  for (const char* name : {"a", "b", "c"}) subscribe(again->channel(name), name);
  again->removeAllChannels();
  EXPECT_EQ(closes, (Closes{{1000, std::nullopt}}));
  for (const char* name : {"a", "b", "c"}) EXPECT_THAT(reports[name], ElementsAre("closed"));
}

TEST_F(ChannelLeaveTest, AServerCloseBeforeTheLeavesAnswerIsReportedOnce) {
  auto client = harness.openClient();
  auto keeper = client->channel("keeper");  // keeps the socket open when the channel goes
  int onCloseRuns = 0;
  auto channel = joinedCountingCloses(client, "room", "room", onCloseRuns);
  const auto joinRef = channel->joinRef();
  const auto leave = channel->unsubscribe();
  harness.transport().receive(frame(joinRef, joinRef, "realtime:room", "phx_close", {}));
  EXPECT_EQ(channel->state(), ChannelState::closed);
  harness.transport().receive(reply(joinRef, *leave->ref(), "realtime:room", "ok"));
  harness.advance(30s);  // the leave's time-out
  EXPECT_EQ(onCloseRuns, 1);
  EXPECT_THAT(reports["room"], ElementsAre("subscribed", "closed"));
}

TEST_F(ChannelLeaveTest, ALeaveAnsweredOkOrErrorClosesOnceWhateverFollows) {
  auto client = harness.openClient();
  // The connection outlives each round's 30 s: a heartbeat left unanswered would end it, and a
  // channel joined on no open connection has no leave to send.
  harness.transport().answerHeartbeats();
  auto keeper = client->channel("keeper");  // keeps the socket open when a channel goes
  for (const std::string status : {"ok", "error", "surprise"}) {
    int onCloseRuns = 0;
    auto channel = joinedCountingCloses(client, status, status, onCloseRuns);
    const auto joinRef = channel->joinRef();
    const auto leave = channel->unsubscribe();
    ASSERT_TRUE(leave->ref().has_value()) << status << ": the leave went out";
    harness.transport().receive(reply(joinRef, *leave->ref(), channel->topic(), status));
    EXPECT_EQ(channel->state(), ChannelState::closed) << status;
    harness.transport().receive(frame(joinRef, joinRef, channel->topic(), "phx_close", {}));
    harness.advance(30s);
    EXPECT_EQ(onCloseRuns, 1) << status;
    EXPECT_THAT(reports[status], ElementsAre("subscribed", "closed"));
  }
}

// Unsubscribing from a report of the channel's end, or unsubscribing a channel that has left
// again: nothing is sent, closed or reported again. Run apart: unguarded, this recursed until
// the stack overflowed.
TEST_F(ChannelLeaveTest, AnUnsubscribeFromItsOwnCloseOrErrorReportEndsWithOneClose) {
  voduzazi::testing::expectEndsWithin("unsubscribes from a channel's own reports", [] {
    SocketHarness scene;
    auto client = scene.openClient();
    auto keeper = client->channel("keeper");  // keeps the socket open when the channel goes
    auto channel = client->channel("room");
    int onCloseRuns = 0;
    channel->onClose([&](const RealtimeMessage&) {
      ++onCloseRuns;
      channel->unsubscribe();
    });
    std::vector<std::string> heard;
    channel->subscribe(std::nullopt, [&](RealtimeSubscribeStates state, const auto&) {
      heard.push_back(nameOf(state));
      // Bounded, so that a fault shows as a count rather than as a crash.
      if (state != RealtimeSubscribeStates::subscribed && heard.size() < 20) {
        channel->unsubscribe();
      }
    });
    const auto joinRef = channel->joinRef();
    scene.transport().receive(reply(joinRef, *joinRef, "realtime:room", "ok"));
    scene.transport().receive(frame(joinRef, joinRef, "realtime:room", "phx_error", {}));
    EXPECT_THAT(heard, ElementsAre("subscribed", "channelError", "closed"));
    EXPECT_EQ(onCloseRuns, 1);
    EXPECT_EQ(channel->state(), ChannelState::closed);
    // The caller's own, later: the leave push it gets is the one made, answered already.
    const auto leave = channel->unsubscribe();
    EXPECT_TRUE(leave->hasReceived(PushStatus::ok));
    EXPECT_EQ(channel->unsubscribe(), leave);
    scene.advance(30s);
    EXPECT_THAT(heard, ElementsAre("subscribed", "channelError", "closed"));
    EXPECT_EQ(onCloseRuns, 1);
    int leaves = 0;
    for (const auto& sent : scene.transport().frames()) leaves += textAt(sent, 3) == "phx_leave";
    EXPECT_EQ(leaves, 1);
  });
}

TEST_F(ChannelLeaveTest, ASecondUnsubscribeSendsNothingAndLeavesTheNewerChannelOfItsTopicAlone) {
  auto client = harness.openClient();
  auto keeper = client->channel("keeper");  // keeps the socket open when a channel goes
  int firstCloses = 0;
  auto first = joinedCountingCloses(client, "room", "first", firstCloses);
  const auto firstJoin = *first->joinRef();
  // Twice in a row: one leave, one push.
  const auto leave = first->unsubscribe();
  EXPECT_EQ(first->unsubscribe(), leave);
  ASSERT_EQ(sent(harness.transport(), "phx_leave").size(), 1u);
  harness.transport().receive(reply(firstJoin, *leave->ref(), "realtime:room", "ok"));
  ASSERT_EQ(first->state(), ChannelState::closed);

  auto second = client->channel("room");
  subscribe(second, "second");
  answerJoin(second);
  const auto framesBefore = harness.transport().sent().size();
  std::vector<std::string> hooks;
  EXPECT_EQ(first->unsubscribe(), leave);
  leave->receive(PushStatus::ok, [&hooks](const RealtimeMessage&) { hooks.push_back("ok"); });
  EXPECT_THAT(hooks, ElementsAre("ok"));  // a hook added later runs at once
  EXPECT_EQ(harness.transport().sent().size(), framesBefore);
  EXPECT_EQ(firstCloses, 1);
  EXPECT_THAT(reports["first"], ElementsAre("subscribed", "closed"));
  EXPECT_EQ(second->state(), ChannelState::joined);
  EXPECT_THAT(reports["second"], ElementsAre("subscribed"));

  // Ended by the server's close instead: no leave of its own, one answered already stands in.
  const auto secondJoin = *second->joinRef();
  harness.transport().receive(frame(secondJoin, secondJoin, "realtime:room", "phx_close", {}));
  const auto standIn = second->unsubscribe();
  EXPECT_TRUE(standIn->hasReceived(PushStatus::ok));
  EXPECT_EQ(second->unsubscribe(), standIn);
  EXPECT_EQ(harness.transport().sent().size(), framesBefore);
  EXPECT_THAT(reports["second"], ElementsAre("subscribed", "closed"));
}

TEST_F(ChannelLeaveTest, AChannelWhoseJoinNeverWentOutSendsNoLeave) {
  auto client = harness.client();
  auto waiting = client->channel("waiting");
  subscribe(waiting, "waiting");  // connects; the join waits for the opening
  waiting->unsubscribe();
  EXPECT_EQ(waiting->state(), ChannelState::closed);
  auto never = client->channel("never");  // never subscribed
  never->unsubscribe();
  EXPECT_EQ(never->state(), ChannelState::closed);
  auto keeper = client->channel("keeper");
  subscribe(keeper, "keeper");
  harness.transport().open();
  for (const auto& sentFrame : harness.transport().frames()) {
    EXPECT_EQ(textAt(sentFrame, 2), "realtime:keeper") << textAt(sentFrame, 3);
  }
  EXPECT_THAT(reports["waiting"], ElementsAre("closed"));
}

TEST_F(ChannelLeaveTest, ARemovedChannelClosesWhenItsLeaveIsAnsweredOrAtTheTeardown) {
  auto client = harness.openClient();
  auto keeper = client->channel("keeper");
  subscribe(keeper, "keeper");
  answerJoin(keeper);
  int onCloseRuns = 0;
  auto channel = joinedCountingCloses(client, "room", "room", onCloseRuns);
  const auto joinRef = *channel->joinRef();
  client->remove(channel);
  EXPECT_EQ(client->channels().size(), 1u);
  ASSERT_EQ(channel->state(), ChannelState::leaving);
  const auto leave = sent(harness.transport(), "phx_leave");
  ASSERT_EQ(leave.size(), 1u);
  harness.transport().receive(reply(joinRef, leave[0].second, "realtime:room", "ok"));
  EXPECT_EQ(channel->state(), ChannelState::closed);  // at the answer, not at the time-out
  EXPECT_THAT(reports["room"], ElementsAre("subscribed", "closed"));
  harness.transport().receive(frame(joinRef, joinRef, "realtime:room", "phx_close", {}));
  harness.advance(30s);
  EXPECT_EQ(onCloseRuns, 1);
  EXPECT_THAT(reports["room"], ElementsAre("subscribed", "closed"));

  // The last one: the removal tears the connection down, which closes it there, once.
  client->remove(keeper);
  EXPECT_EQ(keeper->state(), ChannelState::closed);
  EXPECT_THAT(reports["keeper"], ElementsAre("subscribed", "closed"));
  harness.advance(30s);
  EXPECT_THAT(reports["keeper"], ElementsAre("subscribed", "closed"));
}

TEST_F(ChannelLeaveTest, AnOrphansUnsubscribeReachesClosed) {
  auto client = harness.openClient();
  auto joined = client->channel("joined");
  subscribe(joined, "joined");
  answerJoin(joined);
  auto waiting = client->channel("waiting");  // never subscribed
  client.reset();                             // the channels are orphans now

  joined->unsubscribe();
  EXPECT_EQ(joined->state(), ChannelState::closed);
  EXPECT_THAT(reports["joined"], ElementsAre("subscribed", "closed"));
  waiting->unsubscribe();
  EXPECT_EQ(waiting->state(), ChannelState::closed);
  harness.advance(30s);
  EXPECT_THAT(reports["joined"], ElementsAre("subscribed", "closed"));
}

}  // namespace
}  // namespace voduzazi::realtime
