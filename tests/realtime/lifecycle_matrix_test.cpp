// The older client as an ordinary program drives it: each call of the caller's (subscribe,
// unsubscribe, remove, removeAllChannels, disconnect, connect, setAuth, a push, a broadcast, a
// new channel of the topic) made from the caller's thread and from inside every kind of
// callback, once, twice in a row, on a channel that has ended, and on one whose topic has a
// newer channel. A fake server answers as the stand-in does. Each cell checks what must hold
// whatever the call did; for the channels the call does not concern, it compares them with the
// same cell without the call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/realtime/fake_socket.hpp"
#include "voduzazi/realtime/presence.hpp"
#include "voduzazi/realtime/realtime_channel.hpp"

namespace voduzazi::realtime {
namespace {

using namespace std::chrono_literals;
using testing::FakeTransport;
using testing::frame;
using testing::nameOf;
using testing::reply;
using testing::SocketHarness;
using testing::textAt;

// Where the call is made from.
enum class Site {
  caller,
  subscribed,
  timedOut,
  closedReport,
  channelErrorReport,
  closeBinding,
  errorBinding,
  broadcast,
  presence,
  rowChange,
  pushOk,
  pushError,
  pushTimeout,
  clientOpen,
  clientClose,
  clientError,
};
enum class Call {
  none,
  subscribe,
  unsubscribe,
  remove,
  removeAll,
  disconnect,
  connect,
  setAuth,
  push,
  broadcast,
  newChannel,
};
// Once or twice in a row on the live channel; once on one that has ended; once on one that
// ended and whose topic has a newer channel.
enum class Often { once, twice, ended, newer };

std::string nameOf(Site site) {
  static const char* const names[] = {
      "caller",       "subscribed",   "timedOut",    "closedReport", "channelErrorReport",
      "closeBinding", "errorBinding", "broadcast",   "presence",     "rowChange",
      "pushOk",       "pushError",    "pushTimeout", "clientOpen",   "clientClose",
      "clientError"};
  return names[static_cast<int>(site)];
}
std::string nameOf(Call call) {
  static const char* const names[] = {"none",      "subscribe",  "unsubscribe", "remove",
                                      "removeAll", "disconnect", "connect",     "setAuth",
                                      "push",      "broadcast",  "newChannel"};
  return names[static_cast<int>(call)];
}
void PrintTo(Site site, std::ostream* out) { *out << nameOf(site); }
std::string nameOf(Often often) {
  static const char* const names[] = {"once", "twice", "ended", "newer"};
  return names[static_cast<int>(often)];
}

std::optional<std::string> present(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// Plays the stand-in's part over the harness's connections. A join is answered ok and held for
// its topic; a leave is answered ok and closes the join its topic holds, whoever sent it; a push
// is answered ok on a topic joined, else error; a "custom" push as its payload's "answer" says
// ("none": never); heartbeats ok. Joins of a muted topic go unanswered.
class FakeServer {
 public:
  explicit FakeServer(SocketHarness& harness) : harness_(harness) {}

  // Answers what was sent, and what that brings, until the client sends nothing more.
  void serve() {
    for (int answered = 0; answered < 2000; ++answered) {
      if (!next()) return;
    }
    ADD_FAILURE() << "the client kept sending";
  }
  // The server ends the topic's join: "phx_close", or "phx_error".
  void end(const std::string& topic, const std::string& event) {
    const auto held = joins_.find(topic);
    if (held == joins_.end()) return;
    const auto joinRef = held->second;
    joins_.erase(held);
    transport().receive(frame(joinRef, joinRef, topic, event, {}));
  }
  std::optional<std::string> heldJoin(const std::string& topic) const {
    const auto held = joins_.find(topic);
    return held == joins_.end() ? std::nullopt : std::optional<std::string>(held->second);
  }
  FakeTransport& transport() const { return harness_.transport(); }

  std::set<std::string> mute;

 private:
  bool next() {
    if (harness_.transportCount() == 0) return false;
    auto& current = harness_.transport();
    if (&current != connection_) {
      connection_ = &current;
      served_ = 0;
      joins_.clear();
    }
    if (current.readyState() != PhoenixTransportReadyState::open) return false;
    const auto frames = current.frames();
    if (served_ >= frames.size()) return false;
    answer(frames[served_++]);
    return true;
  }
  void answer(const JSONArray& sent) {
    const auto joinRef = present(textAt(sent, 0));
    const auto ref = textAt(sent, 1);
    const auto topic = textAt(sent, 2);
    const auto event = textAt(sent, 3);
    if (event == "heartbeat") return transport().receive(reply(std::nullopt, ref, topic, "ok"));
    if (event == "phx_join") {
      if (mute.count(topic)) return;
      joins_[topic] = joinRef.value_or("");
      return transport().receive(reply(joinRef, ref, topic, "ok"));
    }
    if (event == "phx_leave") {
      transport().receive(reply(joinRef, ref, topic, "ok"));
      return end(topic, "phx_close");
    }
    if (ref.empty()) return;
    std::string status = joins_.count(topic) ? "ok" : "error";
    if (event == "custom") {
      const auto& payload = testing::payloadOf(sent);
      const auto found = payload.find("answer");
      status = found != payload.end() && found->second.stringValue() ? *found->second.stringValue()
                                                                     : "ok";
      if (status == "none") return;
    }
    transport().receive(reply(joinRef, ref, topic, status));
  }

  SocketHarness& harness_;
  const FakeTransport* connection_ = nullptr;
  std::size_t served_ = 0;
  std::map<std::string, std::string> joins_;
};

// What one channel went through, as its callbacks and the end of the scene saw it.
struct Outcome {
  std::vector<std::string> reports;  // its subscribe callback
  int closeRuns = 0;                 // its close binding
  ChannelState state = ChannelState::closed;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  out << "reports [";
  for (const auto& report : outcome.reports) out << report << " ";
  return out << "], closes " << outcome.closeRuns << ", state " << toString(outcome.state);
}

// Where a channel's close was reported: the connection (by number) and how much it had sent.
struct Mark {
  std::size_t connection = 0;
  std::size_t sent = 0;
  std::set<std::string> joinRefs;
};

class Scene {
 public:
  Scene(Site site, Call call, Often often) : site_(site), call_(call), often_(often) {}

  void run() {
    setUp();
    fire();
    settle();
    finish();
  }

  // The channels by name: "a" (the call's target, topic room), "other", "late" (each of its
  // own topic), "b" (the newer channel of room), and "new<n>" (made by the call).
  std::map<std::string, Outcome> outcomes() const {
    std::map<std::string, Outcome> found;
    for (const auto& [name, channel] : channels_) {
      Outcome outcome;
      const auto reports = reports_.find(name);
      if (reports != reports_.end()) outcome.reports = reports->second;
      const auto closes = closeRuns_.find(name);
      if (closes != closeRuns_.end()) outcome.closeRuns = closes->second;
      outcome.state = channel->state();
      found[name] = outcome;
    }
    return found;
  }

  void checkInvariants() const {
    if (call_ != Call::none) {
      EXPECT_GT(calls_, 0) << "the site never made the call";
    }
    EXPECT_LT(slowest_, 1s) << "a call took " << std::chrono::duration<double>(slowest_).count()
                            << " s";
    EXPECT_EQ(refusedWrongly_, 0) << "calls refused or not as documented";
    EXPECT_LT(callbackRuns_, 100) << "callbacks kept running";
    for (const auto& [name, outcome] : outcomes()) {
      EXPECT_LE(std::count(outcome.reports.begin(), outcome.reports.end(), "closed"), 1)
          << name << " reported closed more than once";
      EXPECT_LE(outcome.closeRuns, 1) << name << "'s close binding ran more than once";
    }
    checkNothingSentAfterTheEnd();
    // Joined before the caller's disconnect, and the caller connected again: joined again.
    for (const auto& name : joinedAtDisconnect_) {
      const auto& channel = channels_.at(name);
      EXPECT_EQ(toString(channel->state()), "joined") << name << " was joined before";
      EXPECT_EQ(server_.heldJoin(channel->topic()), channel->joinRef())
          << name << " is not joined on the new connection";
    }
  }

  // The channels the call has no business with.
  std::set<std::string> bystanders() const {
    switch (call_) {
      case Call::removeAll:
      case Call::disconnect:
      case Call::connect:
        return {};  // every channel's business
      case Call::newChannel:
        // A channel about to join leaves the others of its topic; its subscribe connects the
        // client, and every errored channel rejoins then.
        if (!connectedAtCall_) return {};
        return {"other", "late"};
      default:
        return {"other", "late", "b"};
    }
  }

 private:
  // Whose callbacks make the call: "a" itself while it lives; once it ended, "late" (joined
  // after), or "b", the newer channel of its topic.
  std::string liveName() const {
    return often_ == Often::newer ? "b" : (often_ == Often::ended ? "late" : "a");
  }
  const std::shared_ptr<RealtimeChannel>& live() const { return channels_.at(liveName()); }

  void setUp() {
    client_ = harness_.client();
    client_->setSkipHeartbeat(true);  // the server answers only when served
    client_->onOpen([this] { reached(Site::clientOpen); });
    client_->onClose([this] { reached(Site::clientClose); });
    client_->onError([this](const RealtimeClient::ErrorReport&) { reached(Site::clientError); });
    client_->connect();
    harness_.transport().open();
    // "other" keeps the connection open when "a" goes; a site at the join is armed for the
    // live channel's.
    const bool armsAtJoin = site_ == Site::subscribed;
    join("other", "other");
    armed_ = armsAtJoin && (often_ == Often::once || often_ == Often::twice);
    join("a", "room");
    if (often_ == Often::ended || often_ == Often::newer) {
      channels_.at("a")->unsubscribe();
      server_.serve();
    }
    armed_ = armsAtJoin;
    if (often_ == Often::ended) join("late", "late");
    if (often_ == Often::newer) join("b", "room");
    armed_ = true;
  }

  void join(const std::string& name, const std::string& topic) {
    subscribe(name, client_->channel(topic));
    server_.serve();
  }

  // Subscribes, with every callback of the channel's recording and reaching its site.
  void subscribe(const std::string& name, const std::shared_ptr<RealtimeChannel>& channel) {
    channels_[name] = channel;
    listen(name, channel);
    channel->subscribe(std::nullopt, [this, name](RealtimeSubscribeStates state, const auto&) {
      reports_[name].push_back(nameOf(state));
      ++callbackRuns_;
      if (state == RealtimeSubscribeStates::subscribed) joinRefs_[name].insert(refOf(name));
      if (state == RealtimeSubscribeStates::closed) marked(name);
      static const std::map<RealtimeSubscribeStates, Site> sites{
          {RealtimeSubscribeStates::subscribed, Site::subscribed},
          {RealtimeSubscribeStates::timedOut, Site::timedOut},
          {RealtimeSubscribeStates::closed, Site::closedReport},
          {RealtimeSubscribeStates::channelError, Site::channelErrorReport}};
      reachedBy(name, sites.at(state));
    });
  }

  void listen(const std::string& name, const std::shared_ptr<RealtimeChannel>& channel) {
    channel->onClose([this, name](const RealtimeMessage&) {
      ++closeRuns_[name];
      marked(name);
      reachedBy(name, Site::closeBinding);
    });
    channel->onError([this, name](const RealtimeMessage&) { reachedBy(name, Site::errorBinding); });
    channel->on("broadcast", ChannelFilter{.event = "chat"},
                [this, name](const RealtimeMessage&) { reachedBy(name, Site::broadcast); });
    channel->on("postgres_changes",
                ChannelFilter{.event = "*", .schema = "public", .table = "messages"},
                [this, name](const RealtimeMessage&) { reachedBy(name, Site::rowChange); });
    channel->presence()->onJoin([this, name](const std::string&, const auto&, const auto&) {
      reachedBy(name, Site::presence);
    });
  }

  std::string refOf(const std::string& name) const {
    return channels_.at(name)->joinRef().value_or("");
  }

  // Makes the site's callback run, which makes the call.
  void fire() {
    const std::string topic = live()->topic();
    switch (site_) {
      case Site::caller:
        return act();
      case Site::subscribed:
        return;  // at the join, in setUp()
      case Site::timedOut:
        server_.mute.insert(topic);
        server_.end(topic, "phx_error");
        harness_.advance(1s);  // the rejoin, unanswered
        server_.serve();
        harness_.advance(11s);  // its time-out
        server_.mute.clear();
        return;
      case Site::closedReport:
      case Site::closeBinding:
        return server_.end(topic, "phx_close");
      case Site::channelErrorReport:
      case Site::errorBinding:
        return server_.end(topic, "phx_error");
      case Site::broadcast:
        return server_.transport().receive(frame(std::nullopt, std::nullopt, topic, "broadcast",
                                                 {{"event", "chat"}, {"type", "x"}}));
      case Site::presence:
        return server_.transport().receive(
            frame(server_.heldJoin(topic), std::nullopt, topic, "presence_state",
                  {{"u1", JSONObject{{"metas", JSONArray{JSONObject{{"phx_ref", "p1"}}}}}}}));
      case Site::rowChange:
        return server_.transport().receive(
            frame(std::nullopt, std::nullopt, topic, "INSERT", {{"table", "messages"}}));
      case Site::pushOk:
      case Site::pushError:
      case Site::pushTimeout: {
        const std::string answer =
            site_ == Site::pushOk ? "ok" : (site_ == Site::pushError ? "error" : "none");
        const auto push = live()->push("custom", {{"answer", answer}}, 5.0);
        for (const auto status : {PushStatus::ok, PushStatus::error, PushStatus::timeout}) {
          push->receive(status, [this, status](const RealtimeMessage&) {
            const Site heard =
                status == PushStatus::ok
                    ? Site::pushOk
                    : (status == PushStatus::error ? Site::pushError : Site::pushTimeout);
            reachedBy(liveName(), heard);
          });
        }
        server_.serve();
        if (site_ == Site::pushTimeout) harness_.advance(6s);
        return;
      }
      case Site::clientOpen:
        server_.transport().fail();
        harness_.advance(10ms);  // the reconnect
        return server_.transport().open();
      case Site::clientClose:
        return server_.transport().closeFromServer(1000);
      case Site::clientError:
        return server_.transport().fail();
    }
  }

  // Lets every answer, time-out and rejoin come.
  void settle() {
    for (const auto step : {0s, 1s, 5s, 11s, 11s}) {
      if (step > 0s) harness_.advance(step);
      server_.serve();
    }
  }

  // The caller opens what the calls left opening, and reconnects after its disconnect.
  void finish() {
    armed_ = false;  // a site the reconnection brings back makes no further call
    const bool disconnected = !joinedAtDisconnect_.empty() || call_ == Call::disconnect;
    if (disconnected && !client_->isConnected()) client_->connect();
    if (harness_.transportCount() > 0 &&
        harness_.transport().readyState() == PhoenixTransportReadyState::connecting) {
      harness_.transport().open();
    }
    settle();
  }

  void reachedBy(const std::string& name, Site site) {
    ++callbackRuns_;
    if (name == liveName()) reached(site);
  }
  void reached(Site site) {
    if (!armed_ || site != site_ || callsLeft_ == 0) return;
    --callsLeft_;  // bounded: a call that brings its own site back cannot loop
    act();
  }

  void act() {
    const int times = often_ == Often::twice ? 2 : 1;
    for (int n = 0; n < times; ++n) {
      ++calls_;
      const auto began = std::chrono::steady_clock::now();
      bool refused = false;
      try {
        make();
      } catch (const std::logic_error&) {
        refused = true;
      }
      slowest_ = std::max(slowest_, std::chrono::steady_clock::now() - began);
      // A second subscribe is refused anywhere; a blocking send from a callback of the client.
      const bool expected =
          call_ == Call::subscribe || (call_ == Call::broadcast && site_ != Site::caller);
      refusedWrongly_ += refused != expected;
    }
  }

  void make() {
    const auto& target = channels_.at("a");
    switch (call_) {
      case Call::none:
        return;
      case Call::subscribe:
        target->subscribe();
        return;
      case Call::unsubscribe:
        target->unsubscribe();
        return;
      case Call::remove:
        return client_->remove(target);
      case Call::removeAll:
        return client_->removeAllChannels();
      case Call::disconnect:
        for (const auto& [name, channel] : channels_) {
          if (channel->isJoined()) joinedAtDisconnect_.insert(name);
        }
        return client_->disconnect();
      case Call::connect:
        return client_->connect();
      case Call::setAuth:
        return client_->setAuth("token-" + std::to_string(calls_));
      case Call::push:
        target->push("custom", {{"answer", "ok"}});
        return;
      case Call::broadcast:
        target->send(RealtimeListenTypes::broadcast, "chat", {{"n", calls_}});
        return;
      case Call::newChannel: {
        if (calls_ == 1) connectedAtCall_ = client_->isConnected();
        return subscribe("new" + std::to_string(calls_), client_->channel("room"));
      }
    }
  }

  // The close of `name` was reported: nothing of its joins may be sent from here on.
  void marked(const std::string& name) {
    if (marks_.count(name) || harness_.transportCount() == 0) return;
    Mark mark{harness_.transportCount() - 1, harness_.transport().sent().size(), joinRefs_[name]};
    mark.joinRefs.insert(refOf(name));
    mark.joinRefs.erase("");
    marks_[name] = mark;
  }

  void checkNothingSentAfterTheEnd() const {
    for (const auto& [name, mark] : marks_) {
      for (std::size_t connection = mark.connection; connection < harness_.transportCount();
           ++connection) {
        const auto frames = harness_.transport(connection).frames();
        const std::size_t from = connection == mark.connection ? mark.sent : 0;
        for (std::size_t at = from; at < frames.size(); ++at) {
          EXPECT_FALSE(mark.joinRefs.count(textAt(frames[at], 0)))
              << name << " sent " << textAt(frames[at], 3) << " after its close";
        }
      }
    }
  }

  const Site site_;
  const Call call_;
  const Often often_;
  SocketHarness harness_;
  FakeServer server_{harness_};
  std::shared_ptr<RealtimeClient> client_;
  std::map<std::string, std::shared_ptr<RealtimeChannel>> channels_;
  std::map<std::string, std::vector<std::string>> reports_;
  std::map<std::string, int> closeRuns_;
  std::map<std::string, std::set<std::string>> joinRefs_;
  std::map<std::string, Mark> marks_;
  std::set<std::string> joinedAtDisconnect_;
  bool armed_ = false;
  bool connectedAtCall_ = true;
  int callsLeft_ = 3;
  int calls_ = 0;
  int callbackRuns_ = 0;
  int refusedWrongly_ = 0;
  std::chrono::steady_clock::duration slowest_{};
};

class OlderClientLifecycleMatrix : public ::testing::TestWithParam<Site> {};

TEST_P(OlderClientLifecycleMatrix, EveryCallFromHereKeepsTheChannelsLifecycle) {
  const Site site = GetParam();
  for (const Often often : {Often::once, Often::twice, Often::ended, Often::newer}) {
    Scene baseline(site, Call::none, often);
    baseline.run();
    const auto untouched = baseline.outcomes();
    for (int call = static_cast<int>(Call::subscribe); call <= static_cast<int>(Call::newChannel);
         ++call) {
      SCOPED_TRACE(nameOf(site) + " x " + nameOf(static_cast<Call>(call)) + " x " + nameOf(often));
      Scene scene(site, static_cast<Call>(call), often);
      scene.run();
      scene.checkInvariants();
      const auto outcomes = scene.outcomes();
      for (const auto& name : scene.bystanders()) {
        if (!untouched.count(name)) continue;
        EXPECT_EQ(outcomes.at(name), untouched.at(name)) << name << " was touched";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FromEverySite, OlderClientLifecycleMatrix,
                         ::testing::Values(Site::caller, Site::subscribed, Site::timedOut,
                                           Site::closedReport, Site::channelErrorReport,
                                           Site::closeBinding, Site::errorBinding, Site::broadcast,
                                           Site::presence, Site::rowChange, Site::pushOk,
                                           Site::pushError, Site::pushTimeout, Site::clientOpen,
                                           Site::clientClose, Site::clientError),
                         [](const auto& info) { return nameOf(info.param); });

}  // namespace
}  // namespace voduzazi::realtime
