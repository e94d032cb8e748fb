// The second-generation client driven through its public calls the way a program drives it: each
// call made from the caller's thread and from inside each kind of callback and listener, once,
// twice in a row, on a channel that has ended, and on a channel whose topic has a newer object.
// Each cell checks what must hold whatever the call's outcome:
//   - the call returns while the test clock stands still (one that waited for a time-out, or for
//     an answer that comes on the very thread it blocks, never would), and callbacks run a bounded
//     number of times;
//   - no channel reports its close twice in a row, and no join is left twice;
//   - nothing goes out carrying the join of a channel that has ended;
//   - a call aimed at one channel leaves the other channels alone, above all the newer object of
//     its topic;
//   - after disconnect() and connect(), every channel that was joined is joined again;
//   - a call that the headers refuse from a callback fails there at once with std::logic_error and
//     sends nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json/serialize.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/realtime/client_v2_harness.hpp"
#include "tests/support/gate.hpp"
#include "voduzazi/concurrency/task.hpp"
#include "voduzazi/issue_reporting/expected_issue.hpp"

namespace voduzazi::realtime {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeWebSocket;
using testing::Recorder;
using testing::serverFrame;

enum class Call {
  subscribe,
  subscribeWithError,
  unsubscribe,
  removeChannel,
  removeAllChannels,
  reconnectByHand,  // disconnect(), then connect()
  setAuth,
  broadcast,  // acknowledged: the target channel asks for acknowledgements
  track,
  newerObject,  // channel() of the target's topic, subscribed
};
enum class Place {
  caller,
  stream,
  broadcastCallback,
  presenceCallback,
  postgresCallback,
  systemCallback,
  channelStatusListener,
  clientStatusListener,
  heartbeatListener,
};
enum class Target { once, twice, ended, newer };

constexpr const char* kCalls[] = {"Subscribe",     "SubscribeWithError", "Unsubscribe",
                                  "RemoveChannel", "RemoveAllChannels",  "ReconnectByHand",
                                  "SetAuth",       "Broadcast",          "Track",
                                  "NewerObject"};
constexpr const char* kPlaces[] = {
    "Caller",           "Stream",         "BroadcastCallback",     "PresenceCallback",
    "PostgresCallback", "SystemCallback", "ChannelStatusListener", "ClientStatusListener",
    "HeartbeatListener"};
constexpr const char* kTargets[] = {"Once", "Twice", "OnAnEndedChannel",
                                    "OnAChannelWithANewerObject"};

// Channel callbacks run on the client's receive thread.
bool onReceiveThread(Place place) {
  return place == Place::broadcastCallback || place == Place::presenceCallback ||
         place == Place::postgresCallback || place == Place::systemCallback;
}
// What the headers refuse from a channel callback: the caller's result is the answer.
bool refusedFromCallbacks(Call call) {
  return call == Call::subscribeWithError || call == Call::broadcast;
}
bool aimsAtOneChannel(Call call) {
  return call != Call::removeAllChannels && call != Call::reconnectByHand && call != Call::setAuth;
}

std::string topicOf(const json::object& frame) {
  return std::string(frame.at("topic").as_string());
}

std::string joinRefOf(const json::object& frame) {
  const auto* ref = frame.if_contains("join_ref");
  return ref != nullptr && ref->is_string() ? std::string(ref->as_string()) : std::string();
}

class ClientV2Lifecycle : public testing::RealtimeV2Test,
                          public ::testing::WithParamInterface<std::tuple<Call, Place, Target>> {
 protected:
  ClientV2Lifecycle()
      : call_(std::get<0>(GetParam())),
        place_(std::get<1>(GetParam())),
        target_(std::get<2>(GetParam())) {}

  // A call that never returned is set free first (its time-outs pass), then the release waits
  // for the callbacks and listeners under way, which use this fixture.
  ~ClientV2Lifecycle() override {
    unstick();
    client_.reset();
    for (auto* task : {&caller_, &stream_}) {
      if (!*task) continue;
      (*task)->cancel();
      EXPECT_TRUE(eventually([&] { return (*task)->isFinished(); }));
    }
    listener_.reset();
    callbackTokens_.clear();
    statusTokens_.clear();
  }

  // Moves the test clock past the time-outs a call that has not returned may wait for.
  void unstick() {
    if (!client_ || !armed_ || done_) return;
    for (int round = 0; round < 10 && !done_; ++round) {
      clock_->advance(std::chrono::duration_cast<Duration>(2000s));
      try {
        testing::settle("a stuck call's time-outs");
      } catch (const testing::TasksDidNotSettle&) {
      }
    }
  }

  // The channel of `name` with its statuses recorded from now on; "room" asks for
  // acknowledgements, so that its pushes have answers to wait for.
  std::shared_ptr<RealtimeChannelV2> made(const std::string& name) {
    auto channel = client_->channel(name, [&](RealtimeChannelConfig& config) {
      config.broadcast.acknowledgeBroadcasts = name == "room";
    });
    auto log = std::make_shared<Recorder<RealtimeChannelStatus>>();
    std::lock_guard lock(mutex_);
    statusTokens_.push_back(channel->onStatusChange(log->listener()));
    statusLogs_.push_back(log);
    return channel;
  }

  // The channel whose callbacks make the call: the target while it lives, else "other".
  void registerCallbacks(RealtimeChannelV2& channel) {
    callbackTokens_.push_back(
        channel.onBroadcast("go", [this](const JSONObject&) { heard(Place::broadcastCallback); }));
    callbackTokens_.push_back(channel.onPresenceChange(
        [this](const PresenceAction&) { heard(Place::presenceCallback); }));
    callbackTokens_.push_back(channel.onPostgresChange<AnyAction>(
        "public", "messages", std::nullopt,
        [this](const AnyAction&) { heard(Place::postgresCallback); }));
    callbackTokens_.push_back(
        channel.onSystem([this](const RealtimeMessageV2&) { heard(Place::systemCallback); }));
  }

  void setUpScene() {
    auto options = this->options();
    options.heartbeatInterval = Seconds(1);
    options.timeoutInterval = Seconds(1000);  // never reached: the test clock moves 1 s at most
    options.maxRetryAttempts = 2;
    makeClient(options);
    transport_->respondWith(testing::oneJoinPerTopicServer());
    other_ = made("other");
    room_ = made("room");
    const bool live = target_ == Target::once || target_ == Target::twice;
    trigger_ = live ? room_ : other_;
    registerCallbacks(*trigger_);
    if (place_ == Place::stream) {
      stream_.emplace([this, stream = trigger_->broadcastStream("go")] {
        if (stream.next()) act();
      });
    }
    other_->subscribeWithError();
    room_->subscribeWithError();
    socket_ = transport_->waitForSocket(1);
    if (target_ == Target::ended) {
      room_->unsubscribe();
      ASSERT_TRUE(eventually([&] { return client_->channels().count("realtime:room") == 0; }));
      ASSERT_TRUE(
          eventually([&] { return room_->status() == RealtimeChannelStatus::unsubscribed; }));
    } else if (target_ == Target::newer) {
      client_->removeChannel(room_);
      newer_ = made("room");
      ASSERT_NE(newer_, room_);
      newer_->subscribeWithError();
    }
    endedJoin_ = live ? "" : room_->mutableState().joinRef.value_or("");
    sentBefore_ = socket_->sent().size();
  }

  void heard(Place place) {
    if (place != place_) return;
    if (++invocations_ == 1) act();  // the first call acts; later ones only count
  }

  // Makes the call, once or twice, and records how each ended.
  void act() {
    const int times = target_ == Target::twice ? 2 : 1;
    for (int n = 1; n <= times; ++n) {
      std::string outcome = "returned";
      try {
        callOnce(n);
      } catch (const std::logic_error& error) {
        outcome = std::string("refused: ") + error.what();
      } catch (const std::exception& error) {
        outcome = std::string("threw: ") + error.what();
      }
      std::lock_guard lock(mutex_);
      outcomes_.push_back(outcome);
    }
    done_ = true;
  }

  void callOnce(int n) {
    switch (call_) {
      case Call::subscribe:
        return room_->subscribe();
      case Call::subscribeWithError:
        return room_->subscribeWithError();
      case Call::unsubscribe:
        return room_->unsubscribe();
      case Call::removeChannel:
        return client_->removeChannel(room_);
      case Call::removeAllChannels:
        return client_->removeAllChannels();
      case Call::reconnectByHand:
        client_->disconnect();
        return client_->connect();
      case Call::setAuth:
        return client_->setAuth("token-" + std::to_string(n));
      case Call::broadcast:
        room_->broadcast("b", JSONObject{{"n", n}});
        return;
      case Call::track:
        // On a channel that is not joined this reports an issue, and the cell expects it.
        return withExpectedIssue({.isIntermittent = true}, [&] {
          room_->track(JSONObject{{"n", n}});
        });
      case Call::newerObject: {
        auto fresh = client_->channel("room");
        {
          std::lock_guard lock(mutex_);
          fresh_.push_back(fresh);
        }
        return fresh->subscribe();
      }
    }
  }

  void trigger() {
    armed_ = true;
    const auto frame = [&](std::string_view event, json::object payload) {
      socket_->receive(serverFrame(trigger_->topic(), event, std::move(payload)));
    };
    switch (place_) {
      case Place::caller:
        caller_.emplace([this] { act(); });  // the test's own thread stays free to check it
        return;
      case Place::stream:
      case Place::broadcastCallback:
        return frame("broadcast", {{"event", "go"}});
      case Place::presenceCallback:
        return frame("presence_diff", {{"joins", json::object{}}, {"leaves", json::object{}}});
      case Place::postgresCallback:
        return frame("postgres_changes",
                     {{"ids", json::array{1}},
                      {"data", json::object{{"type", "INSERT"},
                                            {"columns", json::array{}},
                                            {"commit_timestamp", "2024-01-02T03:04:05Z"},
                                            {"record", json::object{{"id", 1}}}}}});
      case Place::systemCallback:
        return frame("system", {{"status", "ok"}});
      case Place::channelStatusListener:
        listener_ = trigger_->onStatusChange(
            [this](RealtimeChannelStatus) { heard(Place::channelStatusListener); });
        return;
      case Place::clientStatusListener:
        listener_ = client_->onStatusChange(
            [this](RealtimeClientStatus) { heard(Place::clientStatusListener); });
        return;
      case Place::heartbeatListener:
        listener_ =
            client_->onHeartbeat([this](HeartbeatStatus) { heard(Place::heartbeatListener); });
        advanceWhenSleeping(1s);  // the next beat
        return;
    }
  }

  // Every listener call queued so far has been made: the client's listeners share one queue.
  void flushListeners() {
    testing::Gate flushed;
    auto token = client_->onStatusChange([&](RealtimeClientStatus) { flushed.open(); });
    ASSERT_TRUE(flushed.wait());
    token->cancel();
  }

  std::string logTail() const {
    const auto lines = logger_->lines();
    std::string tail;
    for (std::size_t i = lines.size() > 60 ? lines.size() - 60 : 0; i < lines.size(); ++i) {
      tail += lines[i] + "\n";
    }
    return tail;
  }

  // The frames the client sent on the first socket since the scene was set.
  std::vector<json::object> sentSince() const {
    const auto all = socket_->sentFrames();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(sentBefore_, all.size())),
            all.end()};
  }

  const Call call_;
  const Place place_;
  const Target target_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Recorder<RealtimeChannelStatus>>> statusLogs_;
  std::vector<std::shared_ptr<ObservationToken>> statusTokens_;
  std::vector<std::shared_ptr<ObservationToken>> callbackTokens_;
  std::vector<std::string> outcomes_;                      // guarded by mutex_
  std::vector<std::shared_ptr<RealtimeChannelV2>> fresh_;  // guarded by mutex_
  std::shared_ptr<RealtimeChannelV2> other_, room_, newer_, trigger_;
  std::shared_ptr<FakeWebSocket> socket_;
  std::string endedJoin_;  // the join of the ended target, or "" for a live one
  std::size_t sentBefore_ = 0;
  std::atomic<int> invocations_ = 0;
  std::atomic<bool> armed_ = false;
  std::atomic<bool> done_ = false;
  std::optional<Task<void>> caller_;
  std::optional<Task<void>> stream_;
  std::shared_ptr<ObservationToken> listener_;
};

TEST_P(ClientV2Lifecycle, KeepsItsInvariants) {
  setUpScene();
  if (HasFatalFailure()) return;
  const auto joinedBefore = [&] {
    std::vector<std::shared_ptr<RealtimeChannelV2>> joined{other_};
    joined.push_back(newer_ ? newer_ : room_);
    if (target_ == Target::ended) joined.pop_back();
    return joined;
  }();

  trigger();
  if (!eventually([&] { return done_.load(); })) {
    unstick();
    FAIL() << "the call did not return while the test clock stood still";
  }
  if (call_ == Call::reconnectByHand) {
    // Every channel that was joined is joined again on the newest connection.
    for (const auto& channel : joinedBefore) {
      EXPECT_TRUE(eventually([&] {
        const auto sockets = transport_->sockets();
        const auto frames = sockets.back()->sentFrames();
        const bool joinSent = std::any_of(frames.begin(), frames.end(), [&](const auto& frame) {
          return frame.at("event") == "phx_join" && topicOf(frame) == channel->topic();
        });
        return sockets.size() > 1 && joinSent &&
               channel->status() == RealtimeChannelStatus::subscribed;
      })) << channel->topic()
          << " was not joined again; the log:\n"
          << logTail();
    }
  }
  testing::settle("the work the call set going");
  flushListeners();
  std::vector<std::string> outcomes;
  {
    std::lock_guard lock(mutex_);
    outcomes = outcomes_;
  }

  EXPECT_EQ(outcomes.size(), target_ == Target::twice ? 2u : 1u);
  // Callbacks run a bounded number of times: nothing answers a call with a call of its own.
  EXPECT_LE(invocations_.load(), 12);
  const auto frames = sentSince();
  const bool refused = onReceiveThread(place_) && refusedFromCallbacks(call_);
  for (const auto& outcome : outcomes) {
    if (refused) {
      EXPECT_EQ(outcome.rfind("refused: a realtime callback cannot wait for ", 0), 0u) << outcome;
    } else {
      EXPECT_EQ(outcome.rfind("refused", 0), std::string::npos) << outcome;
    }
  }
  if (refused) {
    for (const auto& frame : frames) {
      EXPECT_NE(topicOf(frame), "realtime:room")
          << "a refused call sent " << json::serialize(frame);
    }
  }

  // No close is reported twice in a row.
  for (const auto& log : statusLogs_) {
    const auto statuses = log->values();
    for (std::size_t i = 1; i < statuses.size(); ++i) {
      EXPECT_FALSE(statuses[i] == RealtimeChannelStatus::unsubscribed &&
                   statuses[i - 1] == RealtimeChannelStatus::unsubscribed)
          << "a close reported twice, at status " << i;
    }
  }
  // No join is left twice; nothing carries the join of the ended channel.
  std::map<std::string, int> leaves;
  for (const auto& frame : frames) {
    const std::string joinRef = joinRefOf(frame);
    if (frame.at("event") == "phx_leave") {
      EXPECT_LE(++leaves[topicOf(frame) + " " + joinRef], 1)
          << "a join left twice: " << json::serialize(frame);
    }
    if (!endedJoin_.empty() && topicOf(frame) == "realtime:room") {
      EXPECT_NE(joinRef, endedJoin_) << "sent for the ended channel: " << json::serialize(frame);
    }
  }

  // A call aimed at one channel leaves the others alone.
  if (aimsAtOneChannel(call_)) {
    std::vector<std::shared_ptr<RealtimeChannelV2>> others{other_};
    if (newer_ && call_ != Call::newerObject) others.push_back(newer_);
    for (const auto& channel : others) {
      const auto joinRef = channel->mutableState().joinRef.value_or("");
      EXPECT_EQ(channel->status(), RealtimeChannelStatus::subscribed) << channel->topic();
      EXPECT_EQ(client_->channels().count(channel->topic()), 1u) << channel->topic();
      for (const auto& frame : frames) {
        if (topicOf(frame) != channel->topic()) continue;
        EXPECT_FALSE(frame.at("event") == "phx_leave" || frame.at("event") == "phx_join")
            << "touched " << channel->topic() << ": " << json::serialize(frame);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    CallsPlacesAndTargets, ClientV2Lifecycle,
    ::testing::Combine(
        ::testing::Values(Call::subscribe, Call::subscribeWithError, Call::unsubscribe,
                          Call::removeChannel, Call::removeAllChannels, Call::reconnectByHand,
                          Call::setAuth, Call::broadcast, Call::track, Call::newerObject),
        ::testing::Values(Place::caller, Place::stream, Place::broadcastCallback,
                          Place::presenceCallback, Place::postgresCallback, Place::systemCallback,
                          Place::channelStatusListener, Place::clientStatusListener,
                          Place::heartbeatListener),
        ::testing::Values(Target::once, Target::twice, Target::ended, Target::newer)),
    [](const auto& info) {
      return std::string(kCalls[static_cast<int>(std::get<0>(info.param))]) + "From" +
             kPlaces[static_cast<int>(std::get<1>(info.param))] +
             kTargets[static_cast<int>(std::get<2>(info.param))];
    });

}  // namespace
}  // namespace voduzazi::realtime
