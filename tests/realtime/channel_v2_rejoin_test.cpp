// A second-generation channel through the end of its connection and through a refused join: the
// status says what the server holds, what is sent meanwhile waits for the rejoin, a refusal ends
// the subscribe at once with the server's reason, and the tracked presence comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/json/serialize.hpp>
#include <string>
#include <vector>

#include "tests/realtime/client_v2_harness.hpp"
#include "voduzazi/concurrency/task.hpp"

namespace voduzazi::realtime {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeWebSocket;
using testing::Recorder;
using testing::replyTo;
using testing::subscribeOutcome;

// subscribeOutcome, or "still waiting" when the subscribe has not ended within 10 s while the
// test clock stands still: only an answer can end it then, never a time-out.
std::string outcomeWithoutTimeOuts(const std::shared_ptr<RealtimeChannelV2>& channel) {
  Task<std::string> subscribing([channel] { return subscribeOutcome(*channel); });
  if (!eventually([&] { return subscribing.isFinished(); })) return "still waiting";
  return subscribing.value();
}

// Answers every join with an error reply carrying `response`; heartbeats and leaves as usual.
FakeWebSocket::Responder refusingServer(json::object response) {
  return [friendly = testing::friendlyServer(),
          response = std::move(response)](const json::object& frame) -> std::vector<std::string> {
    if (frame.at("event") == "phx_join") return {replyTo(frame, "error", response)};
    return friendly(frame);
  };
}

// The presence payloads ("track" and "untrack") sent on a socket, in order.
std::vector<std::string> presenceSent(const FakeWebSocket& socket) {
  std::vector<std::string> sent;
  for (const auto& frame : socket.sentFrames()) {
    if (frame.at("event") == "presence") sent.push_back(json::serialize(frame.at("payload")));
  }
  return sent;
}

// The event names a socket was sent, in order.
std::vector<std::string> eventsSent(const FakeWebSocket& socket) {
  std::vector<std::string> events;
  for (const auto& frame : socket.sentFrames()) {
    events.emplace_back(frame.at("event").as_string());
  }
  return events;
}

constexpr std::string_view kTracked = R"({"event":"track","payload":{"n":1},"type":"presence"})";

class RealtimeChannelV2Rejoin : public testing::RealtimeV2Test {
 protected:
  RealtimeChannelV2Rejoin() {
    auto options = this->options();
    options.heartbeatInterval = Seconds(1000);  // no beat while the test clock moves
    makeClient(options);
  }

  // Ends the connection as a server would (the client reconnects after 7 s of the test clock).
  void dropConnection(std::size_t socket) {
    transport_->waitForSocket(socket)->serverClose(1006, "gone");
    ASSERT_TRUE(
        eventually([&] { return client_->status() == RealtimeClientStatus::disconnected; }));
  }
  // The back-off the last "Retrying subscription ... in <seconds> seconds..." line gives.
  double retryDelayLogged() const {
    double delay = 0;
    for (const auto& line : logger_->lines()) {
      if (const auto at = line.find("' in "); line.starts_with("Retrying") && at != line.npos) {
        delay = std::stod(line.substr(at + 5));
      }
    }
    return delay;
  }
  // The reconnect, and its socket.
  std::shared_ptr<FakeWebSocket> reconnect(std::size_t socket) {
    advanceWhenSleeping(7s);
    return transport_->waitForSocket(socket);
  }
};

// --- While the connection is down.

TEST_F(RealtimeChannelV2Rejoin, AJoinedChannelSaysSubscribingFromItsConnectionsEndToTheRejoin) {
  auto room = joined("room");
  auto idle = client_->channel("idle");  // made, never subscribed
  auto left = joined("left");
  left->unsubscribe();
  ASSERT_TRUE(eventually([&] { return left->status() == RealtimeChannelStatus::unsubscribed; }));
  Recorder<RealtimeChannelStatus> statuses, idleStatuses, leftStatuses;
  auto tokens = {room->onStatusChange(statuses.listener()),
                 idle->onStatusChange(idleStatuses.listener()),
                 left->onStatusChange(leftStatuses.listener())};
  ASSERT_TRUE(statuses.waitFor(RealtimeChannelStatus::subscribed));

  dropConnection(1);
  ASSERT_TRUE(statuses.waitFor(RealtimeChannelStatus::subscribing));
  EXPECT_EQ(room->status(), RealtimeChannelStatus::subscribing);
  auto second = reconnect(2);
  ASSERT_TRUE(eventually([&] { return statuses.values().size() == 3; }));
  EXPECT_EQ(statuses.values(),
            (std::vector{RealtimeChannelStatus::subscribed, RealtimeChannelStatus::subscribing,
                         RealtimeChannelStatus::subscribed}));
  EXPECT_EQ(second->countEvents("phx_join"), 1u);
  // The others are untouched and not joined again.
  EXPECT_EQ(idleStatuses.values(), (std::vector{RealtimeChannelStatus::unsubscribed}));
  EXPECT_EQ(leftStatuses.values(), (std::vector{RealtimeChannelStatus::unsubscribed}));
  for (const auto& frame : second->sentFrames()) EXPECT_EQ(frame.at("topic"), "realtime:room");
}

TEST_F(RealtimeChannelV2Rejoin, WaitingForItsRejoinAChannelSendsAsAJoinedOne) {
  auto room = joined("room");
  dropConnection(1);
  ASSERT_TRUE(eventually([&] { return room->status() == RealtimeChannelStatus::subscribing; }));
  // Over the socket, once joined again: no HTTP request, and no issue for the track.
  EXPECT_EQ(room->broadcast("queued", JSONObject{{"n", 1}}), PushStatus::ok);
  room->track(JSONObject{{"n", 1}});
  EXPECT_TRUE(http_->requests().empty());
  auto second = reconnect(2);
  ASSERT_TRUE(eventually([&] { return room->status() == RealtimeChannelStatus::subscribed; }));
  ASSERT_TRUE(eventually([&] { return presenceSent(*second).size() == 1; }));
  const auto events = eventsSent(*second);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "phx_join");
  EXPECT_EQ(presenceSent(*second), std::vector<std::string>{std::string(kTracked)});
  EXPECT_TRUE(http_->requests().empty());
}

// The caller's disconnect(): nothing reconnects, and the channel waits for the next connection
// the caller opens.
TEST_F(RealtimeChannelV2Rejoin, AfterDisconnectAJoinedChannelSaysSubscribingUntilJoinedAgain) {
  auto room = joined("room");
  auto idle = client_->channel("idle");
  client_->disconnect();
  EXPECT_EQ(room->status(), RealtimeChannelStatus::subscribing);
  EXPECT_EQ(idle->status(), RealtimeChannelStatus::unsubscribed);
  EXPECT_EQ(transport_->attempts(), 1);
  client_->connect();
  ASSERT_TRUE(eventually([&] { return room->status() == RealtimeChannelStatus::subscribed; }));
  EXPECT_EQ(transport_->waitForSocket(2)->countEvents("phx_join"), 1u);
  // Unsubscribed while waiting, it waits no more.
  client_->disconnect();
  room->unsubscribe();
  EXPECT_EQ(room->status(), RealtimeChannelStatus::unsubscribed);
  client_->connect();
  auto third = transport_->waitForSocket(3);
  EXPECT_EQ(room->status(), RealtimeChannelStatus::unsubscribed);
  EXPECT_EQ(third->countEvents("phx_join"), 0u);
}

// --- A refused join.

TEST_F(RealtimeChannelV2Rejoin, AJoinTheServerRefusesEndsTheSubscribeAtOnceWithItsReason) {
  transport_->respondWith(refusingServer({{"reason", "Too many channels on this connection"}}));
  auto room = client_->channel("room");
  Recorder<RealtimeChannelStatus> statuses;
  auto token = room->onStatusChange(statuses.listener());
  // No attempt waits for its time-out, and no back-off follows.
  EXPECT_EQ(outcomeWithoutTimeOuts(room),
            "Subscription to channel 'realtime:room' refused: Too many channels on this "
            "connection");
  EXPECT_EQ(room->status(), RealtimeChannelStatus::unsubscribed);
  EXPECT_EQ(transport_->waitForSocket(1)->countEvents("phx_join"), 1u);
  EXPECT_EQ(logger_->count("Retrying subscription"), 0u);
  EXPECT_TRUE(statuses.waitFor(RealtimeChannelStatus::subscribing));
  EXPECT_TRUE(eventually([&] { return statuses.values().size() == 3; }));
  EXPECT_EQ(statuses.values().back(), RealtimeChannelStatus::unsubscribed);

  // Without a reason, the response as text; subscribe() logs it.
  transport_->respondWith(refusingServer({{"code", 403}}));
  auto other = client_->channel("other");
  client_->disconnect();
  Task<void> subscribing([other] { other->subscribe(); });
  ASSERT_TRUE(eventually([&] { return subscribing.isFinished(); }));
  EXPECT_EQ(other->status(), RealtimeChannelStatus::unsubscribed);
  EXPECT_TRUE(logger_->contains(R"(Subscription to channel 'realtime:other' refused: {"code":403})"));
}

// A refusal counts only for the join it answers: a late one for an earlier attempt's join leaves
// the attempt under way.
TEST_F(RealtimeChannelV2Rejoin, ALateRefusalOfAnEarlierAttemptsJoinChangesNothing) {
  auto room = client_->channel("room");
  Task<std::string> subscribing([room] { return subscribeOutcome(*room); });
  auto socket = transport_->waitForSocket(1);
  const auto first = socket->waitForEvent("phx_join");
  advanceWhenSleeping(10s);  // the first attempt times out
  ASSERT_TRUE(eventually([&] { return logger_->contains("Retrying subscription"); }));
  advanceWhenSleeping(std::chrono::duration<double>(retryDelayLogged()));
  const auto second = socket->waitForEvent("phx_join", 1);
  ASSERT_FALSE(second.empty());
  socket->receive(replyTo(first, "error", {{"reason", "late"}}));
  socket->receive(replyTo(second, "ok", {{"postgres_changes", json::array{}}}));
  EXPECT_EQ(subscribing.value(), "subscribed");
  EXPECT_FALSE(logger_->contains("refused"));
}

// A rejoin the server refuses ends the channel unsubscribed at once; the next connection joins it
// again, as it does every channel whose subscribe gave up.
TEST_F(RealtimeChannelV2Rejoin, ARejoinTheServerRefusesEndsUnsubscribedAndTheNextConnectionTries) {
  auto room = joined("room");
  Recorder<RealtimeChannelStatus> statuses;
  auto token = room->onStatusChange(statuses.listener());
  transport_->respondWith(refusingServer({{"reason", "Invalid token"}}));
  dropConnection(1);
  auto second = reconnect(2);
  ASSERT_TRUE(eventually([&] { return statuses.values().size() == 3; }));
  EXPECT_EQ(statuses.values(),
            (std::vector{RealtimeChannelStatus::subscribed, RealtimeChannelStatus::subscribing,
                         RealtimeChannelStatus::unsubscribed}));
  EXPECT_TRUE(logger_->contains("Subscription to channel 'realtime:room' refused: Invalid token"));
  EXPECT_EQ(second->countEvents("phx_join"), 1u);
  transport_->respondWith(testing::friendlyServer());
  dropConnection(2);
  reconnect(3);
  EXPECT_TRUE(eventually([&] { return room->status() == RealtimeChannelStatus::subscribed; }));
}

// --- Tracked presence.

TEST_F(RealtimeChannelV2Rejoin, EachRejoinTracksTheLastStateAgainOnceAnswered) {
  auto room = joined("room");
  room->track(JSONObject{{"n", 0}});
  room->track(JSONObject{{"n", 1}});
  dropConnection(1);
  auto second = reconnect(2);
  ASSERT_TRUE(eventually([&] { return presenceSent(*second).size() == 1; }));
  EXPECT_EQ(presenceSent(*second), std::vector<std::string>{std::string(kTracked)});
  EXPECT_EQ(eventsSent(*second).front(), "phx_join");
  // By hand too.
  client_->disconnect();
  client_->connect();
  auto third = transport_->waitForSocket(3);
  ASSERT_TRUE(eventually([&] { return presenceSent(*third).size() == 1; }));
  EXPECT_EQ(presenceSent(*third), std::vector<std::string>{std::string(kTracked)});
}

TEST_F(RealtimeChannelV2Rejoin, UntrackOrUnsubscribeForgetsTheTrackedState) {
  auto room = joined("room");
  room->track(JSONObject{{"n", 1}});
  room->untrack();
  client_->disconnect();
  client_->connect();
  auto second = transport_->waitForSocket(2);
  ASSERT_TRUE(eventually([&] { return room->status() == RealtimeChannelStatus::subscribed; }));
  room->track(JSONObject{{"n", 1}});
  room->unsubscribe();
  ASSERT_TRUE(eventually([&] { return room->status() == RealtimeChannelStatus::unsubscribed; }));
  room->subscribeWithError();
  second->waitForEvent("phx_join", 1);
  // Only the caller's own track went out on that connection.
  EXPECT_EQ(presenceSent(*second), std::vector<std::string>{std::string(kTracked)});
}

// The library's own leave and join, for a presence callback added to a joined channel.
TEST_F(RealtimeChannelV2Rejoin, AddingAPresenceCallbackToAJoinedChannelKeepsItsPresence) {
  auto room = joined("room");
  auto socket = transport_->waitForSocket(1);
  room->track(JSONObject{{"n", 1}});
  auto token = room->onPresenceChange([](const PresenceAction&) {});
  socket->waitForEvent("phx_join", 1);
  ASSERT_TRUE(eventually([&] { return presenceSent(*socket).size() == 2; }));
  const auto events = eventsSent(*socket);
  EXPECT_EQ(std::count(events.begin(), events.end(), "phx_leave"), 1);
  EXPECT_EQ(events.back(), "presence");  // after the new join
  EXPECT_EQ(presenceSent(*socket).back(), kTracked);
}

// A track waiting for its acknowledgement keeps the order of presence messages without holding
// up a callback: the callback's untrack goes out at once, and the acknowledgement that the
// receive thread delivers afterwards still reaches the waiting track.
TEST_F(RealtimeChannelV2Rejoin, ATrackAwaitingItsAcknowledgementHoldsUpNoCallback) {
  transport_->respondWith([friendly = testing::friendlyServer()](const json::object& frame) {
    return frame.at("event") == "presence" ? std::vector<std::string>{} : friendly(frame);
  });
  auto room = client_->channel(
      "room", [](RealtimeChannelConfig& c) { c.broadcast.acknowledgeBroadcasts = true; });
  room->subscribeWithError();
  auto socket = transport_->waitForSocket(1);
  Task<void> tracking([room] { room->track(JSONObject{{"n", 1}}); });
  const auto track = socket->waitForEvent("presence");
  std::atomic<bool> untracked = false;
  auto token = room->onBroadcast("poke", [&](const JSONObject&) {
    room->untrack();
    untracked = true;
  });
  socket->receive(testing::serverFrame(
      "realtime:room", "broadcast",
      {{"type", "broadcast"}, {"event", "poke"}, {"payload", json::object{}}}));
  EXPECT_TRUE(eventually([&] { return untracked.load(); }));
  socket->receive(replyTo(track, "ok"));
  EXPECT_TRUE(eventually([&] { return tracking.isFinished(); }));
  EXPECT_EQ(presenceSent(*socket).size(), 2u);
}

}  // namespace
}  // namespace voduzazi::realtime
