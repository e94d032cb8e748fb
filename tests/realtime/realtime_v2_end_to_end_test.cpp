// The second-generation client against the in-process stand-in backend, over loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/uuid/string_generator.hpp>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "local_backend/realtime_service.hpp"
#include "tests/local_backend/test_client.hpp"
#include "tests/realtime/silent_listener.hpp"
#include "tests/realtime/thread_count.hpp"
#include "tests/support/checked_list.hpp"
#include "tests/support/ends_within.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/recorded.hpp"
#include "voduzazi/concurrency/task.hpp"
#include "voduzazi/realtime/realtime_channel.hpp"
#include "voduzazi/realtime/realtime_channel_v2.hpp"
#include "voduzazi/realtime/realtime_client.hpp"
#include "voduzazi/realtime/realtime_client_v2.hpp"

namespace voduzazi::realtime {
namespace {

using namespace std::chrono_literals;
using voduzazi::testing::eventually;
using voduzazi::testing::firstOf;
using voduzazi::testing::Gate;
using voduzazi::testing::Recorded;
using voduzazi::testing::threadCount;

class RealtimeV2EndToEndTest : public local_backend::testing::BackendTest {
 protected:
  std::shared_ptr<RealtimeClientV2> makeClient(
      std::optional<std::string> token = std::nullopt,
      Seconds timeout = RealtimeClientOptions::defaultTimeoutInterval,
      std::shared_ptr<VoduzaziLogger> logger = nullptr) {
    HeaderDictionary headers{{"apikey", server_.anonKey()}};
    headers["Authorization"] = "Bearer " + token.value_or(server_.anonKey());
    RealtimeClientOptions options(headers);
    options.reconnectDelay = Seconds(0.05);
    options.timeoutInterval = timeout;
    options.logger = std::move(logger);
    return RealtimeClientV2::make(boost::urls::url(server_.url() + "/realtime/v1"), options);
  }

  // "subscribed", or what the subscribe threw.
  static std::string subscribeOutcome(RealtimeChannelV2& channel) {
    try {
      channel.subscribeWithError();
      return "subscribed";
    } catch (const std::exception& error) {
      return error.what();
    }
  }

  // Inserts a message row as the sender, whose token it takes.
  ::testing::AssertionResult sendMessage(const std::string& senderId, const std::string& receiverId,
                                         const std::string& content, const std::string& token) {
    const auto sent = post("/rest/v1/messages",
                           R"({"sender_id":")" + senderId + R"(","receiver_id":")" + receiverId +
                               R"(","content":")" + content + R"("})",
                           token);
    if (sent.status == 201) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << sent.status << " " << sent.body;
  }

  // Broadcasts `event` on `topic` over HTTP from a client of its own, once acknowledged.
  PushStatus sentOverHTTP(const std::string& topic, const std::string& event) {
    return makeClient()
        ->channel(topic,
                  [](RealtimeChannelConfig& c) { c.broadcast.acknowledgeBroadcasts = true; })
        ->broadcast(event, JSONObject{});
  }

  static std::string text(const JSONObject& broadcast) {
    const auto* payload = broadcast.at("payload").objectValue();
    return payload ? *payload->at("text").stringValue() : "";
  }
};

TEST_F(RealtimeV2EndToEndTest, BroadcastsReachTheOtherClientOverTheSocketAndOverHTTP) {
  auto ada = makeClient();
  auto bob = makeClient();
  Recorded<std::string> received;
  auto adaRoom = ada->channel(
      "room", [](RealtimeChannelConfig& config) { config.broadcast.acknowledgeBroadcasts = true; });
  auto bobRoom = bob->channel("room");
  auto token = bobRoom->onBroadcast("chat", [&](const JSONObject& b) { received.add(text(b)); });
  // Not joined yet: over HTTP, acknowledged by the HTTP answer.
  bobRoom->subscribeWithError();
  EXPECT_EQ(adaRoom->broadcast("chat", JSONObject{{"text", "by http"}}), PushStatus::ok);
  ASSERT_TRUE(received.waitForCount(1));
  adaRoom->subscribeWithError();
  EXPECT_EQ(adaRoom->broadcast("chat", JSONObject{{"text", "by socket"}}), PushStatus::ok);
  ASSERT_TRUE(received.waitForCount(2));
  EXPECT_EQ(received.values(), (std::vector<std::string>{"by http", "by socket"}));
  EXPECT_EQ(ada->status(), RealtimeClientStatus::connected);
}

TEST_F(RealtimeV2EndToEndTest, TellsOthersWhoIsPresent) {
  auto ada = makeClient();
  auto bob = makeClient();
  auto adaRoom = ada->channel("lobby");
  auto changes = adaRoom->presenceChange();
  adaRoom->subscribeWithError();
  auto bobRoom = bob->channel("lobby", [](RealtimeChannelConfig& c) { c.presence.key = "bob"; });
  bobRoom->subscribeWithError();
  bobRoom->track(JSONObject{{"status", "online"}});
  for (;;) {
    const auto change = changes.next();
    ASSERT_TRUE(change);
    if (change->joins().empty()) continue;  // the state sent on joining was empty
    EXPECT_EQ(change->joins().at("bob").state, (JSONObject{{"status", "online"}}));
    break;
  }
  bobRoom->untrack();
  const auto left = changes.next();
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->leaves().contains("bob"));
}

TEST_F(RealtimeV2EndToEndTest, DeliversARowChangeTheUserMayRead) {
  const auto adaUser = signUp("ada");
  const auto bobUser = signUp("bob");
  auto ada = makeClient(adaUser.accessToken);
  auto inbox = ada->channel("inbox");
  auto inserts = inbox->postgresChange<InsertAction>(
      "public", "messages", RealtimePostgresFilter::eq("receiver_id", adaUser.id));
  // A list item holding a comma stays one item.
  auto greetings = inbox->postgresChange<InsertAction>(
      "public", "messages", RealtimePostgresFilter::in("content", {"hello, ada", "hi"}));
  inbox->subscribeWithError();
  ASSERT_TRUE(sendMessage(bobUser.id, adaUser.id, "hello, ada", bobUser.accessToken));
  const auto change = inserts.next();
  ASSERT_TRUE(change);
  EXPECT_EQ(change->record.at("content"), AnyJSON("hello, ada"));
  EXPECT_EQ(change->rawMessage.topic, "realtime:inbox");
  EXPECT_FALSE(change->columns.empty());
  const auto greeting = greetings.next();
  ASSERT_TRUE(greeting);
  EXPECT_EQ(greeting->record, change->record);
}

TEST_F(RealtimeV2EndToEndTest, ReconnectsAfterTheServerDropsItAndJoinsAgain) {
  auto ada = makeClient();
  auto bob = makeClient();
  Recorded<std::string> received;
  auto adaRoom = ada->channel("room");
  auto token = adaRoom->onBroadcast("chat", [&](const JSONObject& b) { received.add(text(b)); });
  adaRoom->subscribeWithError();
  auto bobRoom = bob->channel("room");
  bobRoom->subscribeWithError();
  auto& hub = server_.realtime().hub();
  const auto sockets = hub.sockets();
  ASSERT_EQ(sockets.size(), 2u);
  Recorded<RealtimeChannelStatus> roomStatuses;
  auto watch = adaRoom->onStatusChange([&](RealtimeChannelStatus s) { roomStatuses.add(s); });
  ASSERT_TRUE(roomStatuses.waitForCount(1));  // the current status comes first
  ASSERT_TRUE(hub.drop(sockets.front()));     // ada's socket, connected first
  // The rejoin passes through subscribing and back to subscribed.
  ASSERT_TRUE(roomStatuses.waitForCount(3));
  EXPECT_EQ(roomStatuses.values()[1], RealtimeChannelStatus::subscribing);
  EXPECT_EQ(roomStatuses.values()[2], RealtimeChannelStatus::subscribed);
  // The dropped socket leaves the hub's list once its server thread has seen the drop.
  EXPECT_TRUE(eventually([&] { return hub.sockets().size() == 2u; })) << hub.sockets().size();
  bobRoom->broadcast("chat", JSONObject{{"text", "again"}});
  ASSERT_TRUE(received.waitForCount(1));
  EXPECT_EQ(adaRoom->status(), RealtimeChannelStatus::subscribed);
  ada->removeAllChannels();
  EXPECT_EQ(ada->status(), RealtimeClientStatus::disconnected);
  ASSERT_TRUE(eventually([&] { return hub.sockets().size() == 1; }));
}

TEST_F(RealtimeV2EndToEndTest, AUuidTypedFilterMatchesRowsStoredInLowerCase) {
  const auto adaUser = signUp("ada");
  const auto bobUser = signUp("bob");
  auto ada = makeClient(adaUser.accessToken);
  auto inbox = ada->channel("inbox");
  // Typed, the uuid is written in capitals; the server stores it in lower case.
  auto inserts = inbox->postgresChange<InsertAction>(
      "public", "messages",
      RealtimePostgresFilter::eq("receiver_id",
                                 FilterValue(boost::uuids::string_generator()(adaUser.id))));
  inbox->subscribeWithError();
  ASSERT_TRUE(sendMessage(bobUser.id, adaUser.id, "typed", bobUser.accessToken));
  const auto change = inserts.next();
  ASSERT_TRUE(change);
  EXPECT_EQ(change->record.at("content"), AnyJSON("typed"));
}

TEST_F(RealtimeV2EndToEndTest, ASecondObjectForATakenTopicIsRefusedAndTheLiveOneKeepsItsChanges) {
  const auto adaUser = signUp("ada");
  auto ada = makeClient(adaUser.accessToken);
  auto stale = ada->channel("inbox");
  stale->subscribeWithError();
  ada->removeChannel(stale);
  auto live = ada->channel("inbox");
  auto inserts = live->postgresChange<InsertAction>("public", "messages");
  live->subscribeWithError();

  try {
    stale->subscribeWithError();
    ADD_FAILURE() << "the stale object joined";
  } catch (const RealtimeError& error) {
    EXPECT_NE(std::string(error.what()).find("Another channel object holds topic"),
              std::string::npos)
        << error.what();
  }
  EXPECT_EQ(live->status(), RealtimeChannelStatus::subscribed);
  EXPECT_EQ(ada->channels().at("realtime:inbox"), live);
  ASSERT_TRUE(sendMessage(adaUser.id, adaUser.id, "still here", adaUser.accessToken));
  const auto change = inserts.next();
  ASSERT_TRUE(change);
  EXPECT_EQ(change->record.at("content"), AnyJSON("still here"));
}

// A payload nested 40 levels deep: {"next": {"next": ... {"text": "deep"}}}.
JSONObject deepPayload(int levels) {
  JSONObject payload{{"text", "deep"}};
  for (int i = 1; i < levels; ++i) payload = JSONObject{{"next", std::move(payload)}};
  return payload;
}

TEST_F(RealtimeV2EndToEndTest, ADeeplyNestedBroadcastArrives) {
  auto ada = makeClient();
  auto bob = makeClient();
  Recorded<JSONObject> received;
  auto adaRoom = ada->channel(
      "deep", [](RealtimeChannelConfig& config) { config.broadcast.acknowledgeBroadcasts = true; });
  auto bobRoom = bob->channel("deep");
  auto token = bobRoom->onBroadcast("dive", [&](const JSONObject& b) { received.add(b); });
  bobRoom->subscribeWithError();
  adaRoom->subscribeWithError();
  EXPECT_EQ(adaRoom->broadcast("dive", deepPayload(40)), PushStatus::ok);
  ASSERT_TRUE(received.waitForCount(1));
  EXPECT_EQ(received.values().front().at("payload"), AnyJSON(deepPayload(40)));
  EXPECT_EQ(bob->status(), RealtimeClientStatus::connected);
}

TEST_F(RealtimeV2EndToEndTest, EightThreadsSubscribingBroadcastingAndRemovingOnSharedTopics) {
  HeaderDictionary headers{{"apikey", server_.anonKey()}};
  RealtimeClientOptions options(headers);
  // Time-outs are no part of the race: a loaded machine answering a join late must not end it.
  options.timeoutInterval = Seconds(10);
  options.maxRetryAttempts = 2;
  auto client = RealtimeClientV2::make(boost::urls::url(server_.url() + "/realtime/v1"), options);
  // Another thread may remove the object a thread subscribes, or hand it a newer object of the
  // topic; those two endings are the race itself, anything else is a failure.
  std::mutex mutex;
  std::map<std::string, int> endings;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto room = client->channel("stress-" + std::to_string(i % 3));
        std::string ending = "subscribed";
        try {
          room->subscribeWithError();
          room->broadcast("tick", JSONObject{{"i", i}});
        } catch (const std::exception& error) {
          ending = error.what();
        }
        client->removeChannel(room);
        std::lock_guard lock(mutex);
        if (ending.find("was removed") != std::string::npos) ending = "removed";
        if (ending.find("Another channel object holds") != std::string::npos) ending = "taken";
        ++endings[ending];
        if (ending != "subscribed" && ending != "removed" && ending != "taken") {
          failures.push_back(ending);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::printf("200 subscribes on 3 shared topics: %d subscribed, %d removed, %d taken\n",
              endings["subscribed"], endings["removed"], endings["taken"]);
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures, the first: " << failures.front();
  EXPECT_GT(endings["subscribed"], 0);
  client->removeAllChannels();
  EXPECT_EQ(client->status(), RealtimeClientStatus::disconnected);
  EXPECT_TRUE(eventually([&] { return server_.realtime().hub().sockets().empty(); }));
}

// The server ends a topic's join whichever join a leave names: a leave from an object that left
// already would end the newer object's join.
TEST_F(RealtimeV2EndToEndTest, AStaleUnsubscribeLeavesTheTopicsNewerObjectJoined) {
  auto ada = makeClient();
  auto keep = ada->channel("keep");  // keeps the client connected
  keep->subscribeWithError();
  auto stale = ada->channel("room");
  stale->subscribeWithError();
  stale->unsubscribe();
  ASSERT_TRUE(eventually([&] { return ada->channels().count("realtime:room") == 0; }));
  auto live = ada->channel("room");
  Recorded<std::string> received;
  auto token = live->onBroadcast("chat", [&](const JSONObject& b) { received.add(text(b)); });
  live->subscribeWithError();

  stale->unsubscribe();
  stale->unsubscribe();
  EXPECT_EQ(stale->status(), RealtimeChannelStatus::unsubscribed);
  auto bob = makeClient();
  EXPECT_EQ(bob->channel("room")->broadcast("chat", JSONObject{{"text", "still here"}}),
            PushStatus::ok);
  ASSERT_TRUE(received.waitForCount(1)) << "the newer object's join was ended";
  EXPECT_EQ(live->status(), RealtimeChannelStatus::subscribed);
}

// Calls made inside a broadcast callback, with acknowledgements on and a long time-out: none
// waits for its answer, which comes on the thread the callback holds; each answer arrives after.
TEST_F(RealtimeV2EndToEndTest, CallsFromABroadcastCallbackReturnAndTheirAnswersArrive) {
  auto ada = makeClient(std::nullopt, Seconds(60));
  const auto acknowledged = [](RealtimeChannelConfig& config) {
    config.broadcast.acknowledgeBroadcasts = true;
  };
  auto room = ada->channel("room", acknowledged);
  auto leaving = ada->channel("leaving", acknowledged);
  auto removed = ada->channel("removed", acknowledged);
  auto again = ada->channel("again", acknowledged);
  for (const auto& channel : {room, leaving, removed, again}) channel->subscribeWithError();
  auto lobby = ada->channel("lobby");
  std::vector<std::string> refused;
  std::atomic<bool> done = false;
  auto token = room->onBroadcast("go", [&](const JSONObject&) {
    room->track(JSONObject{{"name", "ada"}});
    leaving->unsubscribe();
    ada->removeChannel(removed);
    again->unsubscribe();
    again->subscribe();
    lobby->subscribe();
    for (const auto& call :
         std::vector<std::function<void()>>{[&] { lobby->subscribeWithError(); },
                                            [&] { room->broadcast("echo", JSONObject{}); }}) {
      try {
        call();
      } catch (const std::logic_error& error) {
        refused.push_back(error.what());
      }
    }
    done = true;
  });
  Recorded<std::string> heard;
  auto heardAgain = again->onBroadcast("chat", [&](const JSONObject& b) { heard.add(text(b)); });
  auto bob = makeClient();
  EXPECT_EQ(bob->channel("room")->broadcast("go", JSONObject{}), PushStatus::ok);
  // A call that waited would hold the callback for the whole minute.
  ASSERT_TRUE(eventually([&] { return done.load(); })) << "a call from the callback waits";
  EXPECT_EQ(refused.size(), 2u);
  EXPECT_EQ(removed->status(), RealtimeChannelStatus::unsubscribed);
  EXPECT_TRUE(eventually([&] { return leaving->status() == RealtimeChannelStatus::unsubscribed; }));
  EXPECT_TRUE(eventually([&] { return lobby->status() == RealtimeChannelStatus::subscribed; }));
  ASSERT_TRUE(eventually([&] { return again->status() == RealtimeChannelStatus::subscribed; }));
  // Its new join stands: the close of the one it left did not end it.
  EXPECT_EQ(bob->channel("again")->broadcast("chat", JSONObject{{"text", "joined"}}),
            PushStatus::ok);
  ASSERT_TRUE(heard.waitForCount(1));
  EXPECT_EQ(again->status(), RealtimeChannelStatus::subscribed);
}

TEST_F(RealtimeV2EndToEndTest, RemovingAChannelDuringItsJoinLeavesTheTopicToTheNewObject) {
  const auto adaUser = signUp("ada");
  auto ada = makeClient(adaUser.accessToken, Seconds(3));
  auto keep = ada->channel("keep");  // keeps the client connected
  keep->subscribeWithError();
  auto& hub = server_.realtime().hub();
  const auto socket = firstOf(hub.sockets(), "the hub's sockets");
  auto old = ada->channel("inbox");
  hub.pause(socket);  // a slow server: the join waits
  Task<std::string> oldSubscribe([old] { return subscribeOutcome(*old); });
  ASSERT_TRUE(eventually([&] { return hub.heldFrames(socket) == 1; }));

  ada->removeChannel(old);
  ASSERT_TRUE(eventually([&] { return oldSubscribe.isFinished(); }))
      << "the removed channel's subscribe goes on";
  EXPECT_NE(oldSubscribe.value().find("realtime:inbox was removed"), std::string::npos)
      << oldSubscribe.value();
  auto live = ada->channel("inbox");
  auto inserts = live->postgresChange<InsertAction>("public", "messages");
  Task<std::string> liveSubscribe([live] { return subscribeOutcome(*live); });
  ASSERT_TRUE(eventually([&] { return hub.heldFrames(socket) >= 2; }));
  hub.resume(socket);
  EXPECT_EQ(liveSubscribe.value(), "subscribed");

  EXPECT_EQ(hub.changeSubscriptions("realtime:inbox"), 1u);
  ASSERT_TRUE(sendMessage(adaUser.id, adaUser.id, "first", adaUser.accessToken));
  ASSERT_TRUE(sendMessage(adaUser.id, adaUser.id, "second", adaUser.accessToken));
  for (const char* content : {"first", "second"}) {
    const auto change = inserts.next();
    ASSERT_TRUE(change);
    EXPECT_EQ(change->record.at("content"), AnyJSON(content));
  }
  EXPECT_EQ(live->status(), RealtimeChannelStatus::subscribed);
  EXPECT_EQ(old->status(), RealtimeChannelStatus::unsubscribed);
}

TEST_F(RealtimeV2EndToEndTest, RemovingAllChannelsDuringAJoinLeavesTheClientDisconnected) {
  auto ada = makeClient(std::nullopt, Seconds(3));
  auto& hub = server_.realtime().hub();
  hub.pauseNewSockets(true);  // a hung server: the join is never answered
  auto room = ada->channel("room");
  Task<std::string> subscribing([room] { return subscribeOutcome(*room); });
  ASSERT_TRUE(eventually([&] {
    const auto sockets = hub.sockets();
    return sockets.size() == 1 && hub.heldFrames(sockets.front()) == 1;
  }));

  ada->removeAllChannels();
  EXPECT_EQ(ada->status(), RealtimeClientStatus::disconnected);
  ASSERT_TRUE(eventually([&] { return subscribing.isFinished(); }))
      << "the removed channel's subscribe goes on";
  EXPECT_NE(subscribing.value().find("was removed"), std::string::npos) << subscribing.value();
  // Nothing is left to connect again: the subscribe has ended, and the socket closes.
  EXPECT_TRUE(eventually([&] { return hub.sockets().empty(); }));
  EXPECT_EQ(ada->status(), RealtimeClientStatus::disconnected);
  EXPECT_EQ(hub.socketsAttached(), 1u);
}

// --- Callbacks of two clients letting go of each other's tokens.

// Two clients' callbacks each cancel a token of the other client's while the other's callback
// runs: a cancel made inside a callback of any realtime client does not wait, so neither waits
// for the other, and both clients can be released afterwards.
TEST_F(RealtimeV2EndToEndTest, TwoClientsCallbacksCancellingEachOthersTokensDoNotWaitForEachOther) {
  voduzazi::testing::expectEndsWithin("callbacks of two clients cancelling each other's", [this] {
    auto ada = makeClient();
    auto bob = makeClient();
    auto adaRoom = ada->channel("room");
    auto bobRoom = bob->channel("room");
    adaRoom->subscribeWithError();
    bobRoom->subscribeWithError();
    Gate adaIn, bobIn;
    std::atomic<int> returned = 0;
    std::shared_ptr<ObservationToken> adaToken, bobToken;
    adaToken = adaRoom->onBroadcast("go", [&](const JSONObject&) {
      adaIn.open();
      EXPECT_TRUE(bobIn.wait());
      bobToken->cancel();  // while Bob's callback runs
      ++returned;
    });
    bobToken = bobRoom->onBroadcast("go", [&](const JSONObject&) {
      bobIn.open();
      EXPECT_TRUE(adaIn.wait());
      adaToken->cancel();
      ++returned;
    });
    EXPECT_EQ(sentOverHTTP("room", "go"), PushStatus::ok);
    EXPECT_TRUE(eventually([&] { return returned == 2; }));
    ada.reset();
    bob.reset();
  });
}

// The older client's callbacks count as a realtime client's too: one that cancels a token of the
// second-generation client's while that client's callback waits for the older client's strand.
TEST_F(RealtimeV2EndToEndTest, AnOlderClientsCallbackCancellingATokenDoesNotWaitForItsCallback) {
  voduzazi::testing::expectEndsWithin("an older client's callback cancelling a token", [this] {
    auto older = RealtimeClient::make(server_.url() + "/realtime/v1", {},
                                      JSONObject{{"apikey", server_.anonKey()}});
    auto olderRoom = older->channel("room");
    std::atomic<bool> subscribed = false;
    olderRoom->subscribe(std::nullopt, [&](RealtimeSubscribeStates state, const auto&) {
      if (state == RealtimeSubscribeStates::subscribed) subscribed = true;
    });
    ASSERT_TRUE(eventually([&] { return subscribed.load(); }));
    auto bob = makeClient();
    auto bobRoom = bob->channel("room");
    bobRoom->subscribeWithError();
    Gate olderIn, bobIn;
    std::atomic<int> returned = 0;
    std::shared_ptr<ObservationToken> bobToken;
    olderRoom->on("broadcast", {.event = "go"}, [&](const RealtimeMessage&) {
      olderIn.open();
      EXPECT_TRUE(bobIn.wait());
      bobToken->cancel();  // while Bob's callback waits for the older client's strand
      ++returned;
    });
    bobToken = bobRoom->onBroadcast("go", [&](const JSONObject&) {
      bobIn.open();
      EXPECT_TRUE(olderIn.wait());
      EXPECT_EQ(older->channels().size(), 1u);
      ++returned;
    });
    EXPECT_EQ(sentOverHTTP("room", "go"), PushStatus::ok);
    EXPECT_TRUE(eventually([&] { return returned == 2; }));
    older.reset();
    bob.reset();
  });
}

// Keeps the lines logged to it; shared objects: safe.
class LineLogger final : public VoduzaziLogger {
 public:
  using VoduzaziLogger::log;
  void log(const VoduzaziLogMessage& message) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(message.message);
  }
  bool contains(std::string_view text) const { return count(text) > 0; }
  std::size_t count(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class RealtimeV2OutageTest : public RealtimeV2EndToEndTest {
 protected:
  // Short intervals: a join attempt gets a second, a subscribe two attempts.
  std::shared_ptr<RealtimeClientV2> makeImpatientClient() {
    RealtimeClientOptions options(HeaderDictionary{{"apikey", server_.anonKey()}});
    options.heartbeatInterval = Seconds(0.5);
    options.timeoutInterval = Seconds(1);
    options.maxRetryAttempts = 2;
    options.reconnectDelay = Seconds(0.05);
    options.logger = logger_;
    return RealtimeClientV2::make(boost::urls::url(server_.url() + "/realtime/v1"), options);
  }

  // A broadcast over HTTP from another client reaches `room`'s listener.
  void expectABroadcastArrives(Recorded<std::string>& received) {
    auto bob = makeClient();
    auto bobRoom = bob->channel(
        "room", [](RealtimeChannelConfig& c) { c.broadcast.acknowledgeBroadcasts = true; });
    const auto before = received.values().size();
    EXPECT_EQ(bobRoom->broadcast("chat", JSONObject{{"text", "after"}}), PushStatus::ok);
    ASSERT_TRUE(received.waitForCount(before + 1));
    EXPECT_EQ(received.values().back(), "after");
  }

  // Patient as a program's client, with the logger; reconnecting at once.
  std::shared_ptr<RealtimeClientV2> makeLoggedClient(
      std::optional<std::string> token = std::nullopt,
      Seconds timeout = RealtimeClientOptions::defaultTimeoutInterval) {
    return makeClient(std::move(token), timeout, logger_);
  }

  local_backend::RealtimeHub& hub() { return server_.realtime().hub(); }
  // The server goes down for these sockets' clients: the sockets drop, and every new connection
  // is refused until comeBack().
  void goDown(const std::vector<std::uint64_t>& sockets) {
    server_.realtime().refuseConnections(true);
    for (const auto socket : sockets) hub().drop(socket);
  }
  void comeBack() { server_.realtime().refuseConnections(false); }
  // The joins the server has received for the topic.
  std::size_t joinsReceived(std::string_view topic) {
    const auto frames = hub().membershipFrames(topic);
    return std::count_if(frames.begin(), frames.end(),
                         [](const auto& frame) { return frame.event == "phx_join"; });
  }

  std::shared_ptr<LineLogger> logger_ = std::make_shared<LineLogger>();
};

// A channel's statuses from now on; and whether it said subscribed again, after its first
// status, before the server had received a join of it that it had not received before.
class StatusWatch {
 public:
  StatusWatch(RealtimeChannelV2& channel, std::function<std::size_t()> joinsReceived)
      : joinsReceived_(std::move(joinsReceived)), joinsBefore_(joinsReceived_()) {
    token_ = channel.onStatusChange([this](RealtimeChannelStatus status) {
      if (status == RealtimeChannelStatus::subscribed && !statuses_.values().empty() &&
          joinsReceived_() <= joinsBefore_) {
        ++tooEarly_;
      }
      statuses_.add(status);
    });
  }
  std::vector<RealtimeChannelStatus> values() const { return statuses_.values(); }
  bool waitFor(RealtimeChannelStatus status, std::size_t times = 1,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return eventually(
        [&] {
          const auto all = values();
          return static_cast<std::size_t>(std::count(all.begin(), all.end(), status)) >= times;
        },
        limit);
  }
  int tooEarly() const { return tooEarly_; }

 private:
  const std::function<std::size_t()> joinsReceived_;
  const std::size_t joinsBefore_;
  Recorded<RealtimeChannelStatus> statuses_;
  std::atomic<int> tooEarly_ = 0;
  std::shared_ptr<ObservationToken> token_;
};

// Who is present on a topic as one client's channel hears it (the state on joining, then each
// diff): the number of metas under each key.
class PresenceView {
 public:
  explicit PresenceView(RealtimeChannelV2& channel) {
    token_ = channel.onPresenceChange([this](const PresenceAction& change) {
      const auto& payload = change.rawMessage().payload;
      std::lock_guard lock(mutex_);
      if (change.rawMessage().event == "presence_state") {
        refs_.clear();
        apply(payload, true);
      } else {
        if (const auto* leaves = payload.at("leaves").objectValue()) apply(*leaves, false);
        if (const auto* joins = payload.at("joins").objectValue()) apply(*joins, true);
      }
    });
  }
  std::map<std::string, std::size_t> metas() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::size_t> counts;
    for (const auto& [key, refs] : refs_) {
      if (!refs.empty()) counts[key] = refs.size();
    }
    return counts;
  }
  // The metas of `key` that have left so far.
  std::size_t leaves(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto found = leaves_.find(key);
    return found == leaves_.end() ? 0 : found->second;
  }

 private:
  // Adds or takes away the metas of {key: {"metas": [{"phx_ref", ...}]}}.
  void apply(const JSONObject& entries, bool add) {
    for (const auto& [key, entry] : entries) {
      const auto* metas = entry.objectValue() ? entry.objectValue()->at("metas").arrayValue()
                                              : nullptr;
      if (metas == nullptr) continue;
      for (const auto& meta : *metas) {
        const std::string ref = *meta.objectValue()->at("phx_ref").stringValue();
        if (add) {
          refs_[key].push_back(ref);
        } else {
          std::erase(refs_[key], ref);
          ++leaves_[key];
        }
      }
    }
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::string>> refs_;
  std::map<std::string, std::size_t> leaves_;
  std::shared_ptr<ObservationToken> token_;
};

TEST_F(RealtimeV2OutageTest, AChannelWhoseRejoinGaveUpDuringALongOutageJoinsAgainAfterIt) {
  auto ada = makeImpatientClient();
  auto room = ada->channel("room");
  Recorded<std::string> received;
  auto token = room->onBroadcast("chat", [&](const JSONObject& b) { received.add(text(b)); });
  room->subscribeWithError();
  // The server hangs: it answers nothing, on this connection and on the next ones, for longer
  // than a subscribe's attempts last.
  auto& hub = server_.realtime().hub();
  hub.pauseNewSockets(true);
  hub.pause(firstOf(hub.sockets(), "the hub's sockets"));
  // A rejoin gives up when its attempts time out, or when the connection that carried its join
  // ends first.
  ASSERT_TRUE(eventually(
      [&] {
        return hub.socketsAttached() >= 6 &&
               (logger_->contains("Subscription to channel 'realtime:room' failed after 2") ||
                logger_->contains("The connection of channel realtime:room's join ended"));
      },
      60s));
  hub.pauseNewSockets(false);

  ASSERT_TRUE(eventually([&] { return room->status() == RealtimeChannelStatus::subscribed; }, 60s))
      << "never joined again after " << hub.socketsAttached() << " connections";
  expectABroadcastArrives(received);
  // The rejoins hold the client only while they run.
  std::weak_ptr<RealtimeClientV2> weak = ada;
  ada.reset();
  EXPECT_TRUE(eventually([&] { return weak.expired(); }, 30s));
}

TEST_F(RealtimeV2OutageTest, AFirstSubscribeThatGaveUpWhileTheServerWasDownJoinsOnceItIsUp) {
  server_.realtime().refuseConnections(true);
  auto ada = makeImpatientClient();
  auto room = ada->channel("room");
  Recorded<std::string> received;
  auto token = room->onBroadcast("chat", [&](const JSONObject& b) { received.add(text(b)); });
  EXPECT_EQ(subscribeOutcome(*room), "Maximum retry attempts reached.");
  server_.realtime().refuseConnections(false);

  ASSERT_TRUE(eventually([&] { return room->status() == RealtimeChannelStatus::subscribed; }, 60s));
  expectABroadcastArrives(received);
  // A channel the caller removed stays out, whatever the connections after.
  ada->removeChannel(room);
  EXPECT_EQ(ada->status(), RealtimeClientStatus::disconnected);
  std::weak_ptr<RealtimeClientV2> weak = ada;
  ada.reset();
  EXPECT_TRUE(eventually([&] { return weak.expired(); }, 30s));
}

// While the server is down no channel says subscribed; once it is back each joined channel
// says so again only when the server has its join; what was sent meanwhile, and what is sent
// after, arrives once.
TEST_F(RealtimeV2OutageTest, ChannelsSaySubscribedOnlyWhileTheServerHoldsTheirJoin) {
  const auto adaUser = signUp("ada");
  const auto bobUser = signUp("bob");
  auto ada = makeLoggedClient(adaUser.accessToken);
  Recorded<std::string> broadcasts, rows;
  auto room = ada->channel("room");
  auto heard = room->onBroadcast("chat", [&](const JSONObject& b) { broadcasts.add(text(b)); });
  auto inbox = ada->channel("inbox");
  auto inserted = inbox->onPostgresChange<InsertAction>(
      "public", "messages", "receiver_id=eq." + adaUser.id,
      [&](const InsertAction& row) { rows.add(*row.record.at("content").stringValue()); });
  room->subscribeWithError();
  inbox->subscribeWithError();
  auto idle = ada->channel("idle");  // never subscribed
  auto left = ada->channel("left");
  left->subscribeWithError();
  left->unsubscribe();
  ASSERT_TRUE(eventually([&] { return left->status() == RealtimeChannelStatus::unsubscribed; }));
  const auto adaSockets = hub().sockets();

  auto bob = makeClient();
  auto bobRoom = bob->channel("room");
  Recorded<std::string> bobHeard;
  auto bobHears = bobRoom->onBroadcast("chat", [&](const JSONObject& b) {
    // Sent while ada was down, it reaches bob only behind ada's rejoin: never over HTTP.
    bobHeard.add(text(b) + (joinsReceived("realtime:room") > 2 ? "" : " before ada's rejoin"));
  });
  bobRoom->subscribeWithError();
  const auto counter = [this](std::string topic) {
    return [this, topic] { return joinsReceived(topic); };
  };
  StatusWatch roomWatch(*room, counter("realtime:room"));
  StatusWatch inboxWatch(*inbox, counter("realtime:inbox"));
  StatusWatch idleWatch(*idle, counter("realtime:idle"));
  StatusWatch leftWatch(*left, counter("realtime:left"));
  ASSERT_TRUE(roomWatch.waitFor(RealtimeChannelStatus::subscribed));
  ASSERT_TRUE(inboxWatch.waitFor(RealtimeChannelStatus::subscribed));

  goDown(adaSockets);
  ASSERT_TRUE(roomWatch.waitFor(RealtimeChannelStatus::subscribing));
  ASSERT_TRUE(inboxWatch.waitFor(RealtimeChannelStatus::subscribing));
  // Down for a while: attempts to connect are refused, one after another.
  const auto refusedBefore = logger_->count("WebSocket error");
  ASSERT_TRUE(eventually([&] { return logger_->count("WebSocket error") >= refusedBefore + 3; }));
  EXPECT_NE(ada->status(), RealtimeClientStatus::connected);
  for (const auto* channel : {room.get(), inbox.get()}) {
    EXPECT_EQ(channel->status(), RealtimeChannelStatus::subscribing) << channel->topic();
  }
  EXPECT_EQ(room->broadcast("chat", JSONObject{{"text", "while down"}}), PushStatus::ok);

  comeBack();
  ASSERT_TRUE(roomWatch.waitFor(RealtimeChannelStatus::subscribed, 2));
  ASSERT_TRUE(inboxWatch.waitFor(RealtimeChannelStatus::subscribed, 2));
  EXPECT_EQ(roomWatch.tooEarly(), 0);
  EXPECT_EQ(inboxWatch.tooEarly(), 0);
  // Subscribing once, then subscribed (a channel with row changes hears the server's "system"
  // ok after its join's answer, and says subscribed once more).
  for (const auto* watch : {&roomWatch, &inboxWatch}) {
    auto statuses = watch->values();
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(statuses[1], RealtimeChannelStatus::subscribing);
    statuses.erase(statuses.begin() + 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), RealtimeChannelStatus::subscribed),
              static_cast<std::ptrdiff_t>(statuses.size()));
  }

  // Each broadcast and row sent after the rejoin arrives once; the markers close the count.
  std::vector<std::string> sent;
  for (int n = 0; n < 5; ++n) {
    sent.push_back("after " + std::to_string(n));
    bobRoom->broadcast("chat", JSONObject{{"text", sent.back()}});
  }
  for (int n = 0; n < 3; ++n) {
    ASSERT_TRUE(sendMessage(bobUser.id, adaUser.id, "row " + std::to_string(n),
                            bobUser.accessToken));
  }
  ASSERT_TRUE(broadcasts.waitForCount(5));
  ASSERT_TRUE(rows.waitForCount(3));
  bobRoom->broadcast("chat", JSONObject{{"text", "marker"}});
  ASSERT_TRUE(sendMessage(bobUser.id, adaUser.id, "marker", bobUser.accessToken));
  ASSERT_TRUE(eventually([&] {
    return !broadcasts.values().empty() && broadcasts.values().back() == "marker" &&
           !rows.values().empty() && rows.values().back() == "marker";
  }));
  sent.push_back("marker");
  EXPECT_EQ(broadcasts.values(), sent);
  EXPECT_EQ(rows.values(), (std::vector<std::string>{"row 0", "row 1", "row 2", "marker"}));
  EXPECT_EQ(bobHeard.values(), std::vector<std::string>{"while down"});

  // The channels that were not joined stay as they were.
  EXPECT_EQ(idleWatch.values(), std::vector{RealtimeChannelStatus::unsubscribed});
  EXPECT_EQ(leftWatch.values(), std::vector{RealtimeChannelStatus::unsubscribed});
  EXPECT_EQ(joinsReceived("realtime:idle"), 0u);
  EXPECT_EQ(joinsReceived("realtime:left"), 1u);
}

// bob tracks once; carl's program tracks again each time it hears its channel subscribed. After
// the outage a newcomer sees each of them once.
TEST_F(RealtimeV2OutageTest, PresenceTrackedBeforeAnOutageIsSeenByANewcomerAfterIt) {
  auto bob = makeLoggedClient();
  auto bobLobby =
      bob->channel("lobby", [](RealtimeChannelConfig& c) { c.presence.key = "bob"; });
  bobLobby->subscribeWithError();
  bobLobby->track(JSONObject{{"status", "online"}});
  auto carl = makeLoggedClient();
  auto carlLobby = carl->channel("lobby", [](RealtimeChannelConfig& c) {
    c.presence.key = "carl";
    c.broadcast.acknowledgeBroadcasts = true;  // its track waits for the server's answer
  });
  std::atomic<int> carlTracked = 0;
  auto retrack = carlLobby->onStatusChange([&, lobby = carlLobby.get()](RealtimeChannelStatus s) {
    if (s != RealtimeChannelStatus::subscribed) return;
    lobby->track(JSONObject{{"status", "online"}});
    ++carlTracked;
  });
  carlLobby->subscribeWithError();
  ASSERT_TRUE(eventually([&] { return carlTracked >= 1; }));
  const std::map<std::string, std::size_t> both{{"bob", 1}, {"carl", 1}};
  {
    auto before = makeClient();
    auto lobby = before->channel("lobby");
    PresenceView view(*lobby);
    lobby->subscribeWithError();
    ASSERT_TRUE(eventually([&] { return view.metas() == both; }));
  }

  StatusWatch bobWatch(*bobLobby, [] { return std::size_t(0); });
  StatusWatch carlWatch(*carlLobby, [] { return std::size_t(0); });
  goDown(hub().sockets());
  ASSERT_TRUE(bobWatch.waitFor(RealtimeChannelStatus::subscribing));
  ASSERT_TRUE(carlWatch.waitFor(RealtimeChannelStatus::subscribing));
  comeBack();
  ASSERT_TRUE(bobWatch.waitFor(RealtimeChannelStatus::subscribed, 2));
  ASSERT_TRUE(carlWatch.waitFor(RealtimeChannelStatus::subscribed, 2));
  ASSERT_TRUE(eventually([&] { return carlTracked >= 2; }));

  auto newcomer = makeClient();
  auto lobby = newcomer->channel("lobby");
  PresenceView view(*lobby);
  lobby->subscribeWithError();
  EXPECT_TRUE(eventually([&] { return view.metas() == both; }))
      << "bob " << view.metas()["bob"] << ", carl " << view.metas()["carl"];
  // The library's own leave and join, for a presence callback added to the joined channel.
  const auto bobLeft = view.leaves("bob");
  auto bobHears = bobLobby->onPresenceChange([](const PresenceAction&) {});
  ASSERT_TRUE(eventually([&] { return view.leaves("bob") > bobLeft; }));
  ASSERT_TRUE(bobWatch.waitFor(RealtimeChannelStatus::subscribed, 3));
  EXPECT_TRUE(eventually([&] { return view.metas() == both; }))
      << "bob " << view.metas()["bob"] << ", carl " << view.metas()["carl"];
}

// A join the server refuses ends the subscribe at once with the server's reason: a bad token,
// and the 101st channel of one connection.
TEST_F(RealtimeV2OutageTest, AJoinTheServerRefusesEndsAtOnceWithItsReason) {
  const auto refusal = [](const std::shared_ptr<RealtimeChannelV2>& channel) {
    // An attempt that waited for its time-out would take 30 s.
    Task<std::string> subscribing([channel] { return subscribeOutcome(*channel); });
    if (!eventually([&] { return subscribing.isFinished(); })) return std::string("still waiting");
    return subscribing.value();
  };
  auto ada = makeClient("not-a-token", Seconds(30));
  auto room = ada->channel("room");
  EXPECT_NE(refusal(room).find("refused: Invalid token"), std::string::npos);
  EXPECT_EQ(room->status(), RealtimeChannelStatus::unsubscribed);
  EXPECT_EQ(joinsReceived("realtime:room"), 1u);

  auto busy = makeClient(std::nullopt, Seconds(30));
  for (int n = 0; n < 100; ++n) busy->channel("c" + std::to_string(n))->subscribeWithError();
  EXPECT_NE(refusal(busy->channel("c100")).find("refused: Too many channels on this connection"),
            std::string::npos);
}

// Back after an outage, a rejoin the server refuses (the token set meanwhile is bad) ends the
// channel unsubscribed at once, and its listeners hear it.
TEST_F(RealtimeV2OutageTest, ARejoinTheServerRefusesEndsUnsubscribedWithItsReason) {
  auto ada = makeLoggedClient(std::nullopt, Seconds(30));
  auto room = ada->channel("room");
  room->subscribeWithError();
  StatusWatch watch(*room, [this] { return joinsReceived("realtime:room"); });
  goDown(hub().sockets());
  ASSERT_TRUE(watch.waitFor(RealtimeChannelStatus::subscribing));
  ada->setAuth("not-a-token");  // kept for the rejoin: nothing is joined now
  comeBack();
  ASSERT_TRUE(watch.waitFor(RealtimeChannelStatus::unsubscribed));
  EXPECT_EQ(watch.values(),
            (std::vector{RealtimeChannelStatus::subscribed, RealtimeChannelStatus::subscribing,
                         RealtimeChannelStatus::unsubscribed}));
  EXPECT_TRUE(logger_->contains("Subscription to channel 'realtime:room' refused: Invalid token"));
  EXPECT_EQ(joinsReceived("realtime:room"), 2u);
}

TEST(RealtimeV2AgainstASilentServer, TwoThousandHTTPBroadcastsShareAFewThreads) {
  // Requests wait in its backlog, or for their connection, until their time-out.
  voduzazi::testing::SilentListener server(1);
  auto client = RealtimeClientV2::make(boost::urls::url(server.url() + "/realtime/v1"),
                                       RealtimeClientOptions(HeaderDictionary{{"apikey", "key"}}));
  auto room = client->channel("room");  // never joined: its broadcasts go over HTTP
  // A sanitizer starts a thread of its own with the process's first other thread: not ours.
  std::thread([] {}).join();
  const int idle = threadCount();
  constexpr int broadcasts = 2000;
  for (int n = 0; n < broadcasts; ++n) {
    ASSERT_EQ(room->broadcast("tick", JSONObject{{"n", n}}), PushStatus::ok);
  }
  // A thread per pending broadcast would show at once; give them time to show anyway.
  int peak = 0;
  EXPECT_FALSE(eventually(
      [&] {
        peak = std::max(peak, threadCount());
        return peak > idle + 8;
      },
      2s));
  std::printf("threads: idle client %d, with %d HTTP broadcasts pending %d (+%d)\n", idle,
              broadcasts, peak, peak - idle);
  client.reset();  // drops what waits, cancels what is under way
  EXPECT_TRUE(eventually([&] { return threadCount() <= idle; }));
}

}  // namespace
}  // namespace voduzazi::realtime
