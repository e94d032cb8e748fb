// The older client against the in-process stand-in backend, over loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/url/url.hpp>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "local_backend/realtime_service.hpp"
#include "tests/local_backend/test_client.hpp"
#include "tests/realtime/forwarding_transport.hpp"
#include "tests/support/checked_list.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/recorded.hpp"
#include "voduzazi/realtime/presence.hpp"
#include "voduzazi/realtime/realtime_channel.hpp"
#include "voduzazi/realtime/realtime_client.hpp"

namespace voduzazi::realtime {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using voduzazi::testing::eventually;
using voduzazi::testing::firstOf;
using voduzazi::testing::Recorded;

struct SubscribeReport {
  RealtimeSubscribeStates state;
  std::string error;  // the error's description; "" without one
};

// What a channel's subscribe callback heard.
class SubscribeLog : public Recorded<SubscribeReport> {
 public:
  // The callback to subscribe with; it keeps the log.
  static RealtimeChannel::SubscribeCallback into(const std::shared_ptr<SubscribeLog>& log) {
    return [log](RealtimeSubscribeStates state, const std::optional<RealtimeError>& error) {
      log->add({state, error ? error->what() : ""});
    };
  }
  int count(RealtimeSubscribeStates state) const {
    const auto reports = values();
    return static_cast<int>(std::count_if(
        reports.begin(), reports.end(), [&](const auto& report) { return report.state == state; }));
  }
};

class RealtimeEndToEndTest : public local_backend::testing::BackendTest {
 protected:
  RealtimeEndToEndTest() : client_(makeClient()) {}
  ~RealtimeEndToEndTest() override { client_->disconnect(); }

  std::shared_ptr<RealtimeClient> makeClient() const {
    return RealtimeClient::make(server_.url() + "/realtime/v1", {},
                                JSONObject{{"apikey", server_.anonKey()}});
  }

  // A channel that hears its own broadcasts, subscribed; empty when the join failed.
  std::shared_ptr<RealtimeChannel> joined(const std::string& name) {
    auto channel = client_->channel(name, {.broadcastSelf = true, .broadcastAcknowledge = true});
    return subscribed(channel, std::make_shared<SubscribeLog>()) ? channel : nullptr;
  }

  // Subscribes the channel, its reports going to `log`; whether the join was answered in time.
  static bool subscribed(const std::shared_ptr<RealtimeChannel>& channel,
                         const std::shared_ptr<SubscribeLog>& log) {
    channel->subscribe(std::nullopt, SubscribeLog::into(log));
    return eventually([&] { return log->count(RealtimeSubscribeStates::subscribed) == 1; });
  }

  // The socket the hub holds for `client_`, the only client connected.
  std::uint64_t onlySocket() {
    const auto sockets = server_.realtime().hub().sockets();
    EXPECT_EQ(sockets.size(), 1u);
    return firstOf(sockets, "the hub's sockets");
  }

  std::shared_ptr<RealtimeClient> client_;
};

TEST_F(RealtimeEndToEndTest, AnUnsubscribedChannelClosesLeavesTheListAndHearsNoMore) {
  std::atomic<int> oldHeard = 0;
  std::atomic<int> newHeard = 0;
  auto first = client_->channel("room");
  first->on("broadcast", {.event = "chat"}, [&](const RealtimeMessage&) { ++oldHeard; });
  auto subscribed = std::make_shared<std::atomic<bool>>(false);
  first->subscribe(std::nullopt, [subscribed](RealtimeSubscribeStates state, const auto&) {
    if (state == RealtimeSubscribeStates::subscribed) *subscribed = true;
  });
  ASSERT_TRUE(eventually([&] { return subscribed->load(); }));

  first->unsubscribe();
  ASSERT_TRUE(eventually([&] { return first->isClosed(); }));
  EXPECT_TRUE(client_->channels().empty());

  auto second = joined("room");
  ASSERT_TRUE(second);
  second->on("broadcast", {.event = "chat"}, [&](const RealtimeMessage&) { ++newHeard; });
  EXPECT_EQ(second->send(RealtimeListenTypes::broadcast, "chat", {{"n", 1}}), ChannelResponse::ok);
  EXPECT_EQ(second->send(RealtimeListenTypes::broadcast, "chat", {{"n", 2}}), ChannelResponse::ok);
  ASSERT_TRUE(eventually([&] { return newHeard.load() == 2; }));
  EXPECT_EQ(oldHeard.load(), 0);
  EXPECT_EQ(client_->channels().size(), 1u);
}

// Forwards to a websocket transport, but holds the report of the first opening until released
// (10 s at most), and reads connecting until then, so that what the client does before it
// learns of the connection comes first however soon the handshake completes.
class HeldFirstOpening {
 public:
  std::shared_ptr<PhoenixTransport> connection(const boost::urls::url& url) {
    return std::make_shared<Transport>(url, gate_);
  }
  void release() {
    {
      std::lock_guard lock(gate_->mutex);
      gate_->released = true;
    }
    gate_->changed.notify_all();
  }

 private:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool heldOne = false;
    bool isReleased() {
      std::lock_guard lock(mutex);
      return released;
    }
    // Blocks the first opening's report until release().
    void passOpening() {
      std::unique_lock lock(mutex);
      if (std::exchange(heldOne, true)) return;
      changed.wait_for(lock, std::chrono::seconds(10), [this] { return released; });
    }
  };
  class Reports final : public PhoenixTransportDelegate {
   public:
    Reports(std::shared_ptr<PhoenixTransportDelegate> client, std::shared_ptr<Gate> gate)
        : client_(std::move(client)), gate_(std::move(gate)) {}
    void onOpen(std::shared_ptr<const URLResponse> response) override {
      gate_->passOpening();
      client_->onOpen(std::move(response));
    }
    void onError(const WebSocketTaskError& error,
                 std::shared_ptr<const URLResponse> response) override {
      client_->onError(error, std::move(response));
    }
    void onMessage(const std::string& message) override { client_->onMessage(message); }
    void onClose(int code, const std::optional<std::string>& reason) override {
      client_->onClose(code, reason);
    }

   private:
    const std::shared_ptr<PhoenixTransportDelegate> client_;
    const std::shared_ptr<Gate> gate_;
  };
  // Hands the client's delegate a stand-in that holds the first opening.
  class Transport final : public testing::RelayingTransport {
   public:
    Transport(const boost::urls::url& url, std::shared_ptr<Gate> gate)
        : RelayingTransport(std::make_shared<URLSessionTransport>(url)), gate_(std::move(gate)) {}

    // A send buffered before the release must not go out because the socket already reads open.
    PhoenixTransportReadyState readyState() const override {
      const auto state = inner()->readyState();
      if (state == PhoenixTransportReadyState::open && !gate_->isReleased()) {
        return PhoenixTransportReadyState::connecting;
      }
      return state;
    }

   private:
    std::shared_ptr<PhoenixTransportDelegate> relayTo(
        const std::shared_ptr<PhoenixTransportDelegate>& client) override {
      return std::make_shared<Reports>(client, gate_);
    }

    const std::shared_ptr<Gate> gate_;
  };

  const std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

TEST_F(RealtimeEndToEndTest, AChannelLeftBeforeItsJoinWasAnsweredLeavesTheNewerOneJoined) {
  // The first join waits for the connection, whose opening is held until the channel has left:
  // the left channel's join is never sent.
  auto opening = std::make_shared<HeldFirstOpening>();
  client_ = RealtimeClient::make(
      server_.url() + "/realtime/v1", {},
      [key = server_.anonKey()] {
        return std::optional<JSONObject>(JSONObject{{"apikey", key}});
      },
      std::string(Defaults::vsn),
      [opening](const boost::urls::url& url) { return opening->connection(url); });
  client_->setTimeout(2.0);
  auto first = client_->channel("room");
  struct Reports {
    std::mutex mutex;
    std::vector<RealtimeSubscribeStates> states;
    std::vector<RealtimeSubscribeStates> get() {
      std::lock_guard lock(mutex);
      return states;
    }
  };
  auto firstReports = std::make_shared<Reports>();
  first->subscribe(std::nullopt, [firstReports](RealtimeSubscribeStates state, const auto&) {
    std::lock_guard lock(firstReports->mutex);
    firstReports->states.push_back(state);
  });
  first->unsubscribe();
  opening->release();
  auto second = joined("room");
  ASSERT_TRUE(second);
  const auto secondJoin = second->joinRef();
  auto heard = std::make_shared<std::atomic<int>>(0);
  second->on("broadcast", {.event = "chat"}, [heard](const RealtimeMessage&) { ++*heard; });

  // The server's count of the first channel's joins and leaves (those not of the second join).
  const auto firstFrames = [&](std::string_view event) {
    int count = 0;
    for (const auto& frame : server_.realtime().hub().membershipFrames("realtime:room")) {
      count += frame.event == event && frame.joinRef != secondJoin;
    }
    return count;
  };
  // Over 12 s (six of the first join's time-outs) nothing may bring the first channel back.
  // Every frame the client receives wakes the check, so that a fault shows at once.
  struct Wake {
    std::mutex mutex;
    std::condition_variable received;
  };
  auto wake = std::make_shared<Wake>();
  const auto listening =
      client_->onMessage([wake](const RealtimeMessage&) { wake->received.notify_all(); });
  std::unique_lock lock(wake->mutex);
  const bool cameBack = wake->received.wait_for(lock, std::chrono::seconds(12), [&] {
    return firstFrames("phx_join") > 1 || firstFrames("phx_leave") > 1 || !second->isJoined();
  });
  lock.unlock();
  client_->off({listening});
  std::printf("from the first channel: %d joins, %d leaves\n", firstFrames("phx_join"),
              firstFrames("phx_leave"));
  EXPECT_FALSE(cameBack);
  EXPECT_EQ(firstFrames("phx_join"), 0);
  EXPECT_LE(firstFrames("phx_leave"), 1);
  EXPECT_THAT(firstReports->get(), ElementsAre(RealtimeSubscribeStates::closed));
  EXPECT_TRUE(second->isJoined());
  EXPECT_EQ(second->send(RealtimeListenTypes::broadcast, "chat", {{"n", 1}}), ChannelResponse::ok);
  EXPECT_TRUE(eventually([&] { return heard->load() == 1; }));
}

TEST_F(RealtimeEndToEndTest, UnsubscribingALeftChannelAgainLeavesTheNewerOneOfItsTopicJoined) {
  auto keeper = joined("keeper");  // keeps the connection when the first channel goes
  ASSERT_TRUE(keeper);
  auto first = joined("room");
  ASSERT_TRUE(first);
  auto closes = std::make_shared<std::atomic<int>>(0);
  first->onClose([closes](const RealtimeMessage&) { ++*closes; });
  first->unsubscribe();
  ASSERT_TRUE(eventually([&] { return first->isClosed(); }));
  auto second = joined("room");
  ASSERT_TRUE(second);
  auto heard = std::make_shared<std::atomic<int>>(0);
  second->on("broadcast", {.event = "chat"}, [heard](const RealtimeMessage&) { ++*heard; });

  first->unsubscribe();
  // The server answers in order: a leave sent just now would have ended the topic's join, the
  // second channel's, before this broadcast reaches it.
  EXPECT_EQ(second->send(RealtimeListenTypes::broadcast, "chat", {{"n", 1}}), ChannelResponse::ok);
  EXPECT_TRUE(eventually([&] { return heard->load() == 1; }));
  EXPECT_TRUE(second->isJoined());
  EXPECT_EQ(closes->load(), 1);
}

TEST_F(RealtimeEndToEndTest, ASecondRemovalOfAChannelStillLeavingLeavesItToCloseAtItsAnswer) {
  // From the caller's thread, then from a broadcast binding of the channel that stays.
  for (const bool fromCallback : {false, true}) {
    SCOPED_TRACE(fromCallback ? "removed from a callback" : "removed by hand");
    auto keeper = joined("keeper");  // keeps the connection when the room goes
    ASSERT_TRUE(keeper);
    auto room = joined("room");
    ASSERT_TRUE(room);
    auto closes = std::make_shared<std::atomic<int>>(0);
    room->onClose([closes](const RealtimeMessage&) { ++*closes; });
    // The server holds the leave unanswered until both removals are done.
    auto& hub = server_.realtime().hub();
    const auto socket = onlySocket();
    ASSERT_TRUE(hub.pause(socket));
    auto removedTwice = std::make_shared<std::atomic<bool>>(false);
    const auto removeTwice = [client = std::weak_ptr(client_), room = std::weak_ptr(room),
                              removedTwice] {
      const auto strongClient = client.lock();
      const auto strongRoom = room.lock();
      if (!strongClient || !strongRoom) return;
      strongClient->remove(strongRoom);
      strongClient->remove(strongRoom);
      *removedTwice = true;
    };
    if (fromCallback) {
      keeper->on("broadcast", {.event = "remove"}, [removeTwice](const auto&) { removeTwice(); });
      // Reaches the paused socket: the hub holds only what it receives.
      hub.broadcast(boost::json::array{boost::json::object{
          {"topic", keeper->subTopic()}, {"event", "remove"}, {"payload", boost::json::object{}}}});
    } else {
      removeTwice();
    }
    ASSERT_TRUE(eventually([&] { return removedTwice->load(); }));
    EXPECT_EQ(room->state(), ChannelState::leaving);
    ASSERT_TRUE(hub.resume(socket));

    // Answered, the leave closes the room; its time-out (10 s) would answer "timeout".
    ASSERT_TRUE(eventually([&] { return room->isClosed(); }, 30s));
    const auto leave = room->unsubscribe();  // a closed channel hands back its leave
    ASSERT_TRUE(leave->receivedMessage());
    EXPECT_EQ(leave->receivedMessage()->status(), PushStatus::ok);
    // The server's close of the room went out before this broadcast's answer.
    EXPECT_EQ(keeper->send(RealtimeListenTypes::broadcast, "chat", {{"n", 1}}),
              ChannelResponse::ok);
    EXPECT_EQ(closes->load(), 1);
    EXPECT_TRUE(keeper->isJoined());
    EXPECT_EQ(client_->channels(), std::vector{keeper});
    client_->remove(keeper);
  }
}

TEST_F(RealtimeEndToEndTest, AReconnectByHandJoinsTheChannelsAgain) {
  // From the caller's thread, then from a close callback of the client.
  for (const bool fromCloseCallback : {false, true}) {
    SCOPED_TRACE(fromCloseCallback ? "connect() from a close callback" : "connect() by hand");
    auto room = joined(fromCloseCallback ? "again" : "room");
    ASSERT_TRUE(room);
    auto heard = std::make_shared<std::atomic<int>>(0);
    room->on("broadcast", {.event = "chat"}, [heard](const RealtimeMessage&) { ++*heard; });
    std::string listening;
    if (fromCloseCallback) {
      listening = client_->onClose([client = std::weak_ptr(client_)] {
        if (const auto strong = client.lock()) strong->connect();
      });
    }
    client_->disconnect();
    EXPECT_FALSE(room->isJoined());
    if (!fromCloseCallback) client_->connect();
    ASSERT_TRUE(eventually([&] { return room->isJoined(); }));
    client_->off({listening});

    // Another client's broadcast on the topic reaches it on the new connection.
    auto other = makeClient();
    auto sender = other->channel(room->subTopic(), {.broadcastAcknowledge = true});
    auto subscribed = std::make_shared<std::atomic<bool>>(false);
    sender->subscribe(std::nullopt, [subscribed](RealtimeSubscribeStates state, const auto&) {
      if (state == RealtimeSubscribeStates::subscribed) *subscribed = true;
    });
    ASSERT_TRUE(eventually([&] { return subscribed->load(); }));
    EXPECT_EQ(sender->send(RealtimeListenTypes::broadcast, "chat", {{"n", 1}}),
              ChannelResponse::ok);
    EXPECT_TRUE(eventually([&] { return heard->load() == 1; }));
    other->disconnect();
    client_->remove(room);
  }
}

TEST_F(RealtimeEndToEndTest, ADeeplyNestedBroadcastArrives) {
  JSONObject deep{{"text", "deep"}};
  for (int level = 1; level < 40; ++level) deep = JSONObject{{"next", std::move(deep)}};
  auto channel = joined("deep");
  ASSERT_TRUE(channel);
  std::mutex mutex;
  std::optional<AnyJSON> heard;
  channel->on("broadcast", {.event = "dive"}, [&](const RealtimeMessage& message) {
    std::lock_guard lock(mutex);
    heard = message.payload().at("payload");
  });
  EXPECT_EQ(channel->send(RealtimeListenTypes::broadcast, "dive", {{"payload", deep}}),
            ChannelResponse::ok);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return heard.has_value();
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(*heard, AnyJSON(deep));
}

TEST_F(RealtimeEndToEndTest, AJoinTheServerRefusesIsReportedAtOnceWithItsReason) {
  // The channel one past the server's limit for one connection. The API key goes as a header
  // only, so that the client has no token to hand every joined channel at each join (some
  // 5,000 pushes, whose answers the refusal would wait behind).
  auto crowded = RealtimeClient::make(server_.url() + "/realtime/v1",
                                      HeaderDictionary{{"apikey", server_.anonKey()}},
                                      std::optional<JSONObject>());
  const auto limit = server_.realtime().hub().limits().maxChannelsPerSocket;
  std::vector<std::shared_ptr<SubscribeLog>> admitted;
  for (std::size_t n = 0; n < limit; ++n) {
    admitted.push_back(std::make_shared<SubscribeLog>());
    crowded->channel("room" + std::to_string(n))
        ->subscribe(std::nullopt, SubscribeLog::into(admitted.back()));
  }
  for (const auto& log : admitted) {
    ASSERT_TRUE(eventually([&] { return log->count(RealtimeSubscribeStates::subscribed) == 1; }));
  }
  // A join of a client whose token the server refuses.
  auto refusedToken = makeClient();
  refusedToken->setAuth("not-a-token");

  for (const auto& [client, reason] : {std::pair{crowded, "Too many channels on this connection"},
                                       std::pair{refusedToken, "Invalid token"}}) {
    SCOPED_TRACE(reason);
    auto log = std::make_shared<SubscribeLog>();
    client->channel("refused")->subscribe(std::nullopt, SubscribeLog::into(log));
    // The join's time-out (10 s) would report timedOut.
    ASSERT_TRUE(eventually([&] { return !log->values().empty(); }, 5s));
    const auto first = log->values().front();
    EXPECT_EQ(first.state, RealtimeSubscribeStates::channelError);
    EXPECT_THAT(first.error, HasSubstr(reason));
  }
  crowded->disconnect();
  refusedToken->disconnect();
}

// The server goes down and comes back through the hub's hooks: while it is down, every socket
// is dropped and new connections are refused.
class RealtimeOutageTest : public RealtimeEndToEndTest {
 protected:
  RealtimeOutageTest() {
    client_->onError([errors = errors_](const RealtimeClient::ErrorReport&) { ++*errors; });
  }

  local_backend::RealtimeHub& hub() { return server_.realtime().hub(); }

  // Takes the server down and returns once the client has been refused twice on reconnecting;
  // from when the client hears of the drop on, no channel may read joined.
  void goDown(const std::vector<std::shared_ptr<RealtimeChannel>>& channels) {
    server_.realtime().refuseConnections(true);
    const int before = errors_->load();
    for (const auto socket : hub().sockets()) hub().drop(socket);
    std::vector<std::string> readJoined;
    ASSERT_TRUE(eventually([&] {
      const int errors = errors_->load() - before;  // the drop's, then a refusal's each
      for (const auto& channel : channels) {
        if (errors > 0 && channel->isJoined()) readJoined.push_back(channel->topic());
      }
      return errors >= 3;
    }));
    EXPECT_THAT(readJoined, ::testing::IsEmpty());
  }

  // Lets connections in again and returns the next socket once it holds `joins` frames unanswered.
  std::uint64_t comeBackHolding(std::size_t joins) {
    const auto socket = hub().socketsAttached() + 1;
    hub().pauseNewSockets(true);
    server_.realtime().refuseConnections(false);
    EXPECT_TRUE(eventually([&] { return hub().heldFrames(socket) >= joins; }));
    hub().pauseNewSockets(false);
    return socket;
  }

  void comeBack() { server_.realtime().refuseConnections(false); }

  // Who a client that joins `name` now hears is present there.
  Presence::State presenceSeenByANewcomer(const std::string& name) {
    auto newcomer = makeClient();
    auto channel = newcomer->channel(name);
    EXPECT_TRUE(subscribed(channel, std::make_shared<SubscribeLog>()));
    EXPECT_TRUE(eventually([&] { return !channel->presence()->isPendingSyncState(); }));
    auto state = channel->presence()->state();
    newcomer->disconnect();
    return state;
  }

  const std::shared_ptr<std::atomic<int>> errors_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(RealtimeOutageTest, NoChannelReadsJoinedWhileDownNorAfterUntilTheServerAnswersItsJoin) {
  std::vector<std::shared_ptr<RealtimeChannel>> channels;
  std::vector<std::shared_ptr<SubscribeLog>> logs;
  for (const char* name : {"room", "lobby", "hall"}) {
    channels.push_back(client_->channel(name));
    logs.push_back(std::make_shared<SubscribeLog>());
    ASSERT_TRUE(subscribed(channels.back(), logs.back()));
  }
  goDown(channels);
  // Back, with every join of the new connection held unanswered.
  const auto socket = comeBackHolding(channels.size());
  for (std::size_t n = 0; n < channels.size(); ++n) {
    EXPECT_EQ(channels[n]->state(), ChannelState::joining) << channels[n]->topic();
    EXPECT_EQ(logs[n]->count(RealtimeSubscribeStates::subscribed), 1) << channels[n]->topic();
  }
  ASSERT_TRUE(hub().resume(socket));
  for (std::size_t n = 0; n < channels.size(); ++n) {
    ASSERT_TRUE(eventually([&] {
      return logs[n]->count(RealtimeSubscribeStates::subscribed) == 2;
    })) << channels[n]->topic();
    EXPECT_TRUE(channels[n]->isJoined()) << channels[n]->topic();
  }
}

TEST_F(RealtimeOutageTest, APresenceTrackedBeforeAnOutageIsSeenByANewcomerAfterEachRejoin) {
  auto carlLog = std::make_shared<SubscribeLog>();
  auto carl = client_->channel("lobby", {.presenceKey = "carl", .broadcastAcknowledge = true});
  ASSERT_TRUE(subscribed(carl, carlLog));
  ASSERT_EQ(carl->track({{"name", "carl"}}), ChannelResponse::ok);
  // Tracked, then untracked: nothing to track again.
  auto daveLog = std::make_shared<SubscribeLog>();
  auto dave = client_->channel("hall", {.presenceKey = "dave", .broadcastAcknowledge = true});
  ASSERT_TRUE(subscribed(dave, daveLog));
  ASSERT_EQ(dave->track({{"name", "dave"}}), ChannelResponse::ok);
  ASSERT_EQ(dave->untrack(), ChannelResponse::ok);
  // Carl's metas as a newcomer sees them.
  const auto carlSeen = [&] {
    const auto state = presenceSeenByANewcomer("lobby");
    const auto found = state.find("carl");
    return found == state.end() ? std::vector<Presence::Meta>{} : found->second.at("metas");
  };
  const auto name = [](const Presence::Meta& meta) { return meta.at("name"); };

  for (const int outage : {1, 2}) {
    SCOPED_TRACE("outage " + std::to_string(outage));
    goDown({carl, dave});
    comeBack();
    ASSERT_TRUE(eventually([&] {
      return carlLog->count(RealtimeSubscribeStates::subscribed) == outage + 1 &&
             daveLog->count(RealtimeSubscribeStates::subscribed) == outage + 1;
    }));
    // What each channel sent on joining again reached the server before these answers.
    ASSERT_EQ(carl->send(RealtimeListenTypes::broadcast, "sync", {}), ChannelResponse::ok);
    ASSERT_EQ(dave->send(RealtimeListenTypes::broadcast, "sync", {}), ChannelResponse::ok);
    const auto metas = carlSeen();
    ASSERT_EQ(metas.size(), 1u);
    // The second outage brings back what carl tracked last, after the first.
    EXPECT_EQ(name(metas.front()), AnyJSON(outage == 1 ? "carl" : "carl again"));
    EXPECT_TRUE(presenceSeenByANewcomer("hall").empty());
    if (outage == 1) {
      // A program that tracks again itself on hearing the channel joined: still one meta.
      ASSERT_EQ(carl->track({{"name", "carl again"}}), ChannelResponse::ok);
      const auto again = carlSeen();
      ASSERT_EQ(again.size(), 1u);
      EXPECT_EQ(name(again.front()), AnyJSON("carl again"));
    }
  }
}

TEST_F(RealtimeOutageTest, BroadcastsAndRowsSentAfterTheRejoinArriveOnceEach) {
  const auto ada = signUp("ada");
  client_->setAuth(ada.accessToken);  // her rows reach her channels
  auto inbox = client_->channel("inbox");
  auto heard = std::make_shared<Recorded<AnyJSON>>();
  inbox->on("broadcast", {.event = "chat"}, [heard](const RealtimeMessage& message) {
    heard->add(message.payload().at("payload").objectValue()->at("text"));
  });
  inbox->on("postgres_changes", {.event = "INSERT", .schema = "public", .table = "messages"},
            [heard](const RealtimeMessage& message) {
              heard->add(message.payload().at("data").objectValue()->at("record").objectValue()->at(
                  "content"));
            });
  auto log = std::make_shared<SubscribeLog>();
  ASSERT_TRUE(subscribed(inbox, log));
  goDown({inbox});
  comeBack();
  ASSERT_TRUE(eventually([&] { return log->count(RealtimeSubscribeStates::subscribed) == 2; }));

  // Another program broadcasts over HTTP (its channel never joins); ada writes rows.
  auto other = makeClient();
  auto sender = other->channel("inbox");
  for (const std::string n : {"1", "2", "3"}) {
    ASSERT_EQ(sender->send(RealtimeListenTypes::broadcast, "chat", {{"text", "broadcast " + n}}),
              ChannelResponse::ok);
    const auto row = post("/rest/v1/messages",
                          R"({"sender_id":")" + ada.id + R"(","receiver_id":")" + ada.id +
                              R"(","content":"row )" + n + R"("})",
                          ada.accessToken);
    ASSERT_EQ(row.status, 201) << row.body;
  }
  // The server sends in order, so nothing of the above comes after this one.
  ASSERT_EQ(sender->send(RealtimeListenTypes::broadcast, "chat", {{"text", "last"}}),
            ChannelResponse::ok);
  ASSERT_TRUE(eventually(
      [&] { return !heard->values().empty() && heard->values().back() == AnyJSON("last"); }));
  EXPECT_THAT(
      heard->values(),
      ElementsAre(AnyJSON("broadcast 1"), AnyJSON("row 1"), AnyJSON("broadcast 2"),
                  AnyJSON("row 2"), AnyJSON("broadcast 3"), AnyJSON("row 3"), AnyJSON("last")));
}

}  // namespace
}  // namespace voduzazi::realtime
