// The older client released from inside one of its own callbacks while eight threads call every
// kind of operation on the channels, pushes and presence trackers it leaves over. The order in
// which they meet varies from run to run, so each round checks what must hold whatever it is:
//   1. a push is answered once: its hooks run at most once for its one send, and exactly once
//      when a thread fed it a reply;
//   2. a presence tracker applies the diffs one at a time, each once and each thread's in its
//      order: the joins and leaves of a thread's own keys alternate as it made them, and it ends
//      holding the keys each thread left joined;
//   3. from the release on, nothing the caller gave the client is called, unless by an operation
//      that had begun before the release;
//   4. no operation takes more than 10 s, and the rest of the releasing callback runs beside
//      the threads' calls rather than holding them up;
//   5. built with ThreadSanitizer, no call races another.
// A round may deadlock, so each runs in a child process (expectEndsWithin) that fails it by name.
// Inside, the test thread names the operations still under way when the workers overrun their
// bound; a round that ran into its bound ends the rounds of its kind, which would only wait too.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/realtime/fake_socket.hpp"
#include "tests/realtime/forwarding_transport.hpp"
#include "tests/realtime/release_scene.hpp"
#include "tests/support/ends_within.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/gate.hpp"
#include "voduzazi/realtime/presence.hpp"
#include "voduzazi/realtime/realtime_channel.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace voduzazi::realtime {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FakeTransport;
using testing::frame;
using testing::reply;
using voduzazi::testing::eventually;
using voduzazi::testing::expectEndsWithin;
using voduzazi::testing::Gate;

constexpr int kRounds = 6;  // per release kind
constexpr int kWorkers = 8;
constexpr int kChannels = 3;
constexpr int kSetUpPushesPerChannel = 4;
// Each worker's operations begun after the release; unsubscribes come in the last quarter.
constexpr int kOperationsAfterRelease = 40;
constexpr int kLateOperations = kOperationsAfterRelease * 3 / 4;
// A worker that started early stops there if the release is late to come.
constexpr int kMostOperationsBeforeRelease = 2000;
// What the releasing callback waits for: each worker's operations begun after the release.
constexpr int kOperationsBesideTheCallback = 2;
constexpr auto kOperationBound = 10s;
constexpr auto kCallbackStay = 8s;  // less than kOperationBound: a held-up call still returns
constexpr auto kRoundWatch = 20s;
constexpr auto kRoundBound = std::chrono::seconds(40);
// The event, presence key and log text that make the callback of the round's kind release.
const std::string kRelease = "release-now";

enum class ReleaseKind {
  binding,
  pushHook,
  presenceOnJoin,
  transformer,
  subscribeCallback,
  clientOnMessage,
  logger
};

std::string nameOf(ReleaseKind kind) {
  switch (kind) {
    case ReleaseKind::binding:
      return "Binding";
    case ReleaseKind::pushHook:
      return "PushHook";
    case ReleaseKind::presenceOnJoin:
      return "PresenceOnJoin";
    case ReleaseKind::transformer:
      return "Transformer";
    case ReleaseKind::subscribeCallback:
      return "SubscribeCallback";
    case ReleaseKind::clientOnMessage:
      return "ClientOnMessage";
    case ReleaseKind::logger:
      return "Logger";
  }
  return "?";
}

void PrintTo(ReleaseKind kind, std::ostream* out) { *out << nameOf(kind); }

// Whether the operation this thread runs began before the release did: what it calls of the
// caller's is then exempt, since the release may have found it under way.
thread_local bool operationBeganBeforeRelease = false;
// Who this thread is, for the failure messages.
thread_local std::string threadName = "a thread of the library's";

// Where everything the caller gave the client reports each call. A call made once the release
// has begun is late, unless the operation that made it began before the release.
// Shared objects: safe.
class Recorder {
 public:
  void called(const std::string& what) {
    std::lock_guard lock(mutex_);
    if (releaseBegun_ && !operationBeganBeforeRelease) {
      ++late_[what + " (" + threadName + ")"];
    } else {
      ++callsBefore_[what];
    }
  }
  void beginRelease() { releaseBegun_ = true; }
  bool releaseBegun() const { return releaseBegun_; }
  // Those of the things a round calls before its release that it did not call.
  std::string missedBeforeRelease() const {
    std::lock_guard lock(mutex_);
    std::string missed;
    for (const char* what : {"params", "transport factory", "transport connect", "transport send",
                             "encoder", "decoder", "logger", "open callback", "message callback"}) {
      if (!callsBefore_.contains(what)) missed += std::string(missed.empty() ? "" : ", ") + what;
    }
    return missed;
  }
  // "logger (worker 3) x2, ..." for the late calls.
  std::string late() const {
    std::lock_guard lock(mutex_);
    std::string listed;
    for (const auto& [what, count] : late_) {
      listed += (listed.empty() ? "" : ", ") + what + " x" + std::to_string(count);
    }
    return listed;
  }

 private:
  mutable std::mutex mutex_;
  std::atomic<bool> releaseBegun_{false};
  std::map<std::string, int> callsBefore_;
  std::map<std::string, int> late_;
};

// A transport of the caller's over the fake one, reporting each call the client makes of it. The
// release lets go of it once the work that released the client has ended: its end opens `gone`.
class RecordedTransport final : public testing::ForwardingTransport {
 public:
  RecordedTransport(std::shared_ptr<FakeTransport> inner, std::shared_ptr<Recorder> recorder,
                    std::shared_ptr<Gate> gone)
      : ForwardingTransport(std::move(inner)),
        recorder_(std::move(recorder)),
        gone_(std::move(gone)) {}
  ~RecordedTransport() override { gone_->open(); }

  PhoenixTransportReadyState readyState() const override {
    recorder_->called("transport readyState");
    return ForwardingTransport::readyState();
  }
  std::shared_ptr<PhoenixTransportDelegate> delegate() const override {
    recorder_->called("transport delegate");
    return ForwardingTransport::delegate();
  }
  void setDelegate(std::shared_ptr<PhoenixTransportDelegate> delegate) override {
    // Taking its delegate back is how the release lets go of the connection.
    if (delegate) recorder_->called("transport setDelegate");
    ForwardingTransport::setDelegate(std::move(delegate));
  }
  void connect(const std::map<std::string, std::string>& headers) override {
    recorder_->called("transport connect");
    ForwardingTransport::connect(headers);
  }
  void disconnect(int code, const std::optional<std::string>& reason) override {
    recorder_->called("transport disconnect");
    ForwardingTransport::disconnect(code, reason);
  }
  void send(const Data& data) override {
    recorder_->called("transport send");
    ForwardingTransport::send(data);
  }

 private:
  const std::shared_ptr<Recorder> recorder_;
  const std::shared_ptr<Gate> gone_;
};

class RecordedHTTPClient final : public HTTPClientType {
 public:
  explicit RecordedHTTPClient(std::shared_ptr<Recorder> recorder)
      : recorder_(std::move(recorder)) {}
  helpers::HTTPResponse send(const helpers::HTTPRequest& request) override {
    recorder_->called("HTTP client");
    return inner_.send(request);
  }

 private:
  const std::shared_ptr<Recorder> recorder_;
  testing::RecordingHTTPClient inner_;
};

// The runs of one push's hooks, and whether a thread fed it a reply.
struct PushRecord {
  explicit PushRecord(std::string name) : name(std::move(name)) {}
  int runs() const { return ok + error + timeout; }
  std::string runsText() const {
    return "ok x" + std::to_string(ok) + ", error x" + std::to_string(error) + ", timeout x" +
           std::to_string(timeout);
  }

  const std::string name;
  std::atomic<int> ok{0};
  std::atomic<int> error{0};
  std::atomic<int> timeout{0};
  std::atomic<bool> replied{false};
};

// The pushes whose hooks count, for the workers to reply to. Shared objects: safe.
class PushPool {
 public:
  struct Entry {
    std::shared_ptr<Push> push;
    std::shared_ptr<PushRecord> record;
  };
  // Adds the hooks, then offers the push to the workers.
  void add(const std::shared_ptr<Push>& push, const std::string& name) {
    auto record = std::make_shared<PushRecord>(name);
    push->receive(PushStatus::ok, [record](const RealtimeMessage&) { ++record->ok; })
        ->receive(PushStatus::error, [record](const RealtimeMessage&) { ++record->error; })
        ->receive(PushStatus::timeout, [record](const RealtimeMessage&) { ++record->timeout; });
    std::lock_guard lock(mutex_);
    entries_.push_back({push, record});
    records_.push_back(std::move(record));
  }
  Entry pick(std::mt19937& random) {
    std::lock_guard lock(mutex_);
    return entries_[std::uniform_int_distribution<std::size_t>(0, entries_.size() - 1)(random)];
  }
  std::vector<std::shared_ptr<PushRecord>> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::vector<std::shared_ptr<PushRecord>> records_;
};

// One calling thread's account: how far it got, what it is doing, its slowest operation and how
// often it changed each of its presence keys on each channel.
struct Worker {
  Worker(int index, unsigned seed) : index(index), random(seed) {}

  void begin(const std::string& what, Clock::time_point now) {
    std::lock_guard lock(mutex);
    current = what;
    since = now;
  }
  void end(Clock::time_point now) {
    std::lock_guard lock(mutex);
    if (now - since > slowestTook) {
      slowestTook = now - since;
      slowest = current;
    }
    current.clear();
  }
  // What it is doing, for a round that overran its bound.
  std::string state() {
    std::lock_guard lock(mutex);
    if (done) return "done";
    if (current.empty()) return "between operations";
    const auto seconds = std::chrono::duration<double>(Clock::now() - since).count();
    return "in " + current + " for " + std::to_string(seconds) + " s";
  }

  const int index;
  std::mt19937 random;
  std::atomic<int> operationsBefore{0};
  std::atomic<int> operationsAfter{0};
  std::mutex mutex;
  bool done = false;
  std::string current;
  Clock::time_point since;
  std::string slowest;
  Clock::duration slowestTook{};
  std::vector<std::string> thrown;
  // Only its own thread writes them, until joined.
  std::array<std::map<std::string, int>, kChannels> changes;
  std::thread thread;
};

// What a round leaves for the invariants to check, once everything of the round has gone.
struct Outcome {
  std::string round;
  bool setUp = false;
  bool released = false;
  bool workEnded = false;
  bool ranBeside = false;
  std::vector<std::string> slowOperations;
  std::vector<std::string> thrown;
  // Per channel: the keys its tracker should hold, and those it holds.
  std::vector<std::pair<std::set<std::string>, std::set<std::string>>> presence;
  // Keys whose joins and leaves were not reported once each, in their thread's order.
  std::vector<std::string> outOfTurn;
  std::vector<std::shared_ptr<PushRecord>> pushes;
  std::shared_ptr<Recorder> recorder;
};

// One round: the client and its channels set up, the workers calling, the release from the
// callback of the round's kind.
class Round {
 public:
  Round(ReleaseKind kind, int number, std::shared_ptr<Recorder> recorder)
      : kind_(kind),
        name_("round " + std::to_string(number) + ", released by the " + nameOf(kind)),
        seed_(number * 100 + static_cast<int>(kind)),
        recorder_(std::move(recorder)) {}
  ~Round() {
    for (const auto& worker : workers_) {
      if (worker->thread.joinable()) worker->thread.join();
    }
  }

  // Sets up, starts the workers, releases, and waits for the workers; what it finds goes to
  // `outcome`.
  void play(Outcome& outcome) {
    threadName = "the test thread";
    outcome.round = name_;
    outcome.recorder = recorder_;
    outcome.setUp = setUp();
    if (!outcome.setUp) return;
    for (int index = 0; index < kWorkers; ++index) {
      workers_.push_back(std::make_unique<Worker>(index, seed_ * kWorkers + index));
      workers_.back()->thread =
          std::thread([this, worker = workers_.back().get()] { work(*worker); });
    }
    // The even workers are under way when the release comes, the odd ones start with it.
    go_.open();
    const bool earlyStarted = eventually([&] {
      return std::all_of(workers_.begin(), workers_.end(), [](const auto& worker) {
        return worker->index % 2 == 1 || worker->operationsBefore > 0;
      });
    });
    EXPECT_TRUE(earlyStarted) << name_ << ": the early workers did not start";
    fake_->receive(releasingFrame());
    outcome.released = released_.wait();
    waitForTheWorkers();
    for (const auto& worker : workers_) worker->thread.join();
    // The released work has ended: nothing calls back into this round any more.
    outcome.workEnded = transportGone_->wait();
    outcome.ranBeside = ranBeside_;
    for (int index = 0; index < kChannels; ++index) {
      std::set<std::string> expected{"host"};  // from the state sent after the join
      for (const auto& worker : workers_) {
        for (const auto& [key, changes] : worker->changes[index]) {
          if (changes % 2 == 1) expected.insert(key);
          const auto reported = logs_[index].of(key);
          if (reported == testing::PresenceLog::alternating(changes)) continue;
          std::string text;
          for (const auto& report : reported) text += " " + report;
          outcome.outOfTurn.push_back("room" + std::to_string(index) + " " + key + " after " +
                                      std::to_string(changes) + " changes:" + text);
        }
      }
      std::set<std::string> held;
      for (const auto& [key, presence] : channels_[index]->presence()->state()) held.insert(key);
      outcome.presence.emplace_back(std::move(expected), std::move(held));
    }
    for (const auto& worker : workers_) {
      if (worker->slowestTook > kOperationBound) {
        outcome.slowOperations.push_back(
            "worker " + std::to_string(worker->index) + "'s " + worker->slowest + " took " +
            std::to_string(std::chrono::duration<double>(worker->slowestTook).count()) + " s");
      }
      outcome.thrown.insert(outcome.thrown.end(), worker->thrown.begin(), worker->thrown.end());
    }
    outcome.pushes = pool_.records();
  }

 private:
  std::shared_ptr<RealtimeClient> client() {
    std::lock_guard lock(clientMutex_);
    return client_;
  }

  // --- Set-up, on the test thread.

  bool setUp() {
    auto recorder = recorder_;
    client_ = RealtimeClient::make(
        "https://abcd.example.co/realtime/v1", {},
        [recorder] {
          recorder->called("params");
          return std::optional<JSONObject>(JSONObject{{"apikey", "anon-key"}});
        },
        std::string(Defaults::vsn),
        [recorder, fake = fake_, gone = transportGone_](const boost::urls::url&) {
          recorder->called("transport factory");
          return std::make_shared<RecordedTransport>(fake, recorder, gone);
        },
        RealtimeClient::Environment{Strand::serial(), harness_.timers, harness_.main,
                                    std::make_shared<RecordedHTTPClient>(recorder)});
    setUpClientThings();
    for (int index = 0; index < kChannels; ++index) {
      auto channel = client()->channel("room" + std::to_string(index));
      setUpCallbacks(channel, index);
      if (!join(channel)) return false;
      channels_.push_back(channel);
      for (int made = 0; made < kSetUpPushesPerChannel; ++made) {
        pool_.add(channel->push("work", {{"n", made}}),
                  "set-up push " + std::to_string(made) + " on room" + std::to_string(index));
      }
    }
    if (kind_ == ReleaseKind::pushHook) {
      releaser_ = channels_[0]->push("releaser", {});
      releaser_->receive(PushStatus::ok, [this](const RealtimeMessage&) { releaseFromHere(); });
    }
    if (kind_ == ReleaseKind::subscribeCallback) {
      // Its join is answered only when the release is due.
      gate_ = client()->channel("gate");
      gate_->subscribe(std::nullopt, [this](RealtimeSubscribeStates state, const auto&) {
        if (state == RealtimeSubscribeStates::subscribed) releaseFromHere();
      });
    }
    return true;
  }

  // Everything the caller gives the client reports its calls; the logger and the message
  // callback may release it.
  void setUpClientThings() {
    auto recorder = recorder_;
    const auto client = this->client();
    client->setEncode([recorder](const AnyJSON& value) {
      recorder->called("encoder");
      return Defaults::encode(value);
    });
    client->setDecode([recorder](std::string_view text) {
      recorder->called("decoder");
      return Defaults::decode(text);
    });
    client->setLogger([this](const std::string& line) {
      recorder_->called("logger");
      if (kind_ == ReleaseKind::logger && line.find(kRelease) != std::string::npos) {
        releaseFromHere();
      }
    });
    client->setReconnectAfter([recorder](int) {
      recorder->called("reconnect back-off");
      return 1.0;
    });
    client->setRejoinAfter([recorder](int) {
      recorder->called("rejoin back-off");
      return 1.0;
    });
    client->onOpen([recorder] { recorder->called("open callback"); });
    client->onClose([recorder] { recorder->called("close callback"); });
    client->onError(
        [recorder](const RealtimeClient::ErrorReport&) { recorder->called("error callback"); });
    client->onMessage([this](const RealtimeMessage& message) {
      recorder_->called("message callback");
      if (kind_ == ReleaseKind::clientOnMessage && message.event == kRelease) releaseFromHere();
    });
  }

  // The channel's own callbacks; those of the first channel may release the client.
  void setUpCallbacks(const std::shared_ptr<RealtimeChannel>& channel, int index) {
    const bool releasing = index == 0;
    auto& log = logs_[index];
    channel->on("broadcast", ChannelFilter{.event = "*"}, [](const RealtimeMessage&) {});
    channel->onMessage([this, releasing](const RealtimeMessage& message) {
      if (releasing && kind_ == ReleaseKind::transformer && message.event == kRelease) {
        releaseFromHere();
      }
      return message;
    });
    const auto presence = channel->presence();
    presence->onJoin([this, releasing, &log](const std::string& key, const auto&, const auto&) {
      log.joined(key);
      if (releasing && kind_ == ReleaseKind::presenceOnJoin && key == kRelease) releaseFromHere();
    });
    presence->onLeave([&log](const std::string& key, const auto&, const auto&) { log.left(key); });
    if (!releasing) return;
    channel->on("broadcast", ChannelFilter{.event = kRelease}, [this](const RealtimeMessage&) {
      if (kind_ == ReleaseKind::binding) releaseFromHere();
    });
  }

  // Subscribes, answers the join and sends the tracker its state ("host").
  bool join(const std::shared_ptr<RealtimeChannel>& channel) {
    channel->subscribe(std::nullopt, [](RealtimeSubscribeStates, const auto&) {});
    if (fake_->readyState() != PhoenixTransportReadyState::open) fake_->open();
    const auto ref = channel->joinRef();
    fake_->receive(reply(ref, ref.value_or(""), channel->topic(), "ok"));
    const JSONObject host{{"metas", JSONArray{JSONObject{{"phx_ref", "host"}}}}};
    if (!eventually([&] { return channel->isJoined(); })) {
      ADD_FAILURE() << name_ << ": " << channel->topic() << " did not join";
      return false;
    }
    fake_->receive(frame(ref, std::nullopt, channel->topic(), "presence_state", {{"host", host}}));
    if (!eventually([&] { return channel->presence()->state().contains("host"); })) {
      ADD_FAILURE() << name_ << ": " << channel->topic() << "'s presence got no state";
      return false;
    }
    return true;
  }

  // What the server sends to set off the callback of the round's kind.
  std::string releasingFrame() {
    const auto& room = channels_[0];
    switch (kind_) {
      case ReleaseKind::binding:
        return frame(std::nullopt, std::nullopt, room->topic(), "broadcast",
                     {{"type", "broadcast"}, {"event", kRelease}, {"payload", JSONObject{}}});
      case ReleaseKind::pushHook:
        return reply(room->joinRef(), releaser_->ref().value_or(""), room->topic(), "ok");
      case ReleaseKind::presenceOnJoin:
        return frame(room->joinRef(), std::nullopt, room->topic(), "presence_diff",
                     diffJoining(kRelease));
      case ReleaseKind::subscribeCallback:
        return reply(gate_->joinRef(), gate_->joinRef().value_or(""), gate_->topic(), "ok");
      default:
        return frame(std::nullopt, std::nullopt, room->topic(), kRelease, {});
    }
  }

  static JSONObject diffJoining(const std::string& key) {
    const JSONObject joined{{"metas", JSONArray{JSONObject{{"phx_ref", key}}}}};
    return {{"joins", JSONObject{{key, joined}}}, {"leaves", JSONObject{}}};
  }

  // --- The release, on the client's strand.

  // Called by the callback of the round's kind: begins the release, lets go of the client and
  // stays until each worker has done some operations since, so that the rest of this work runs
  // beside theirs.
  void releaseFromHere() {
    if (releasing_.exchange(true)) return;
    threadName = "the work that released the client";
    recorder_->beginRelease();
    releaseBegun_.open();
    std::shared_ptr<RealtimeClient> last;
    {
      std::lock_guard lock(clientMutex_);
      last = std::move(client_);
    }
    last.reset();
    ranBeside_ = eventually(
        [&] {
          return std::all_of(workers_.begin(), workers_.end(), [](const auto& worker) {
            return worker->operationsAfter >= kOperationsBesideTheCallback;
          });
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(kCallbackStay));
    released_.open();
  }

  // --- The workers.

  void work(Worker& me) {
    threadName = "worker " + std::to_string(me.index);
    const bool started = (me.index % 2 == 0 ? go_ : releaseBegun_).wait();
    for (int step = 0; started && me.operationsAfter < kOperationsAfterRelease; ++step) {
      if (me.operationsBefore == kMostOperationsBeforeRelease && !releaseBegun_.wait()) break;
      operationBeganBeforeRelease = !recorder_->releaseBegun();
      runOne(me, step);
      ++(operationBeganBeforeRelease ? me.operationsBefore : me.operationsAfter);
    }
    operationBeganBeforeRelease = false;
    {
      std::lock_guard lock(me.mutex);
      me.done = true;
    }
    std::lock_guard lock(finishedMutex_);
    ++finished_;
    workersFinished_.notify_all();
  }

  using Operation = void (Round::*)(Worker&, RealtimeChannel&, int channel, int step);
  struct Choice {
    const char* name;
    int weight;
    Operation run;
  };

  void runOne(Worker& me, int step) {
    static const std::array<Choice, 9> choices{{
        {"state", 2, &Round::readState},
        {"push", 3, &Round::pushWithHooks},
        {"push reply", 4, &Round::replyToAPush},
        {"presence diff", 4, &Round::changePresence},
        {"broadcast", 2, &Round::broadcast},
        {"unsubscribe", 1, &Round::unsubscribeLate},
        {"presence read", 2, &Round::readPresence},
        {"bindings", 1, &Round::readBindings},
        {"joinRef", 1, &Round::readJoinRef},
    }};
    int total = 0;
    for (const auto& choice : choices) total += choice.weight;
    int pick = std::uniform_int_distribution<int>(0, total - 1)(me.random);
    const Choice* chosen = &choices[0];
    for (const auto& choice : choices) {
      if (pick < choice.weight) {
        chosen = &choice;
        break;
      }
      pick -= choice.weight;
    }
    const int index = std::uniform_int_distribution<int>(0, kChannels - 1)(me.random);
    const std::string what = std::string(chosen->name) + " on room" + std::to_string(index) +
                             (operationBeganBeforeRelease ? " (begun before the release)" : "");
    me.begin(what, Clock::now());
    try {
      (this->*chosen->run)(me, *channels_[index], index, step);
    } catch (const std::exception& error) {
      me.thrown.push_back("worker " + std::to_string(me.index) + "'s " + what +
                          " threw: " + error.what());
    }
    me.end(Clock::now());
  }

  void readState(Worker&, RealtimeChannel& channel, int, int) {
    channel.state();
    channel.isJoined();
  }
  void pushWithHooks(Worker& me, RealtimeChannel& channel, int, int step) {
    pool_.add(channel.push("work", {{"n", step}}),
              "worker " + std::to_string(me.index) + "'s push " + std::to_string(step) + " on " +
                  channel.subTopic() +
                  (operationBeganBeforeRelease ? ", begun before the release" : ""));
  }
  void replyToAPush(Worker& me, RealtimeChannel&, int, int) {
    const auto entry = pool_.pick(me.random);
    entry.record->replied = true;
    entry.push->trigger(PushStatus::ok, {});
  }
  // Joins or leaves one of the worker's two keys on the channel, in turn.
  void changePresence(Worker& me, RealtimeChannel& channel, int index, int) {
    const std::string key = "w" + std::to_string(me.index) + "-" +
                            std::to_string(std::uniform_int_distribution<int>(0, 1)(me.random));
    const int change = me.changes[index][key]++;
    channel.trigger(RealtimeMessage{"", std::nullopt, channel.topic(), "presence_diff",
                                    testing::PresenceLog::diff(key, change)});
  }
  void broadcast(Worker&, RealtimeChannel& channel, int, int step) {
    channel.send(RealtimeListenTypes::broadcast, "work", {{"n", step}});
  }
  // On the later channels only, late in the round; otherwise a read.
  void unsubscribeLate(Worker& me, RealtimeChannel& channel, int index, int step) {
    if (index == 0 || me.operationsAfter < kLateOperations) {
      readState(me, channel, index, step);
    } else {
      channel.unsubscribe();
    }
  }
  void readPresence(Worker&, RealtimeChannel& channel, int, int) {
    const auto presence = channel.presence();
    presence->state();
    presence->list();
  }
  void readBindings(Worker&, RealtimeChannel& channel, int, int) { channel.bindings(); }
  void readJoinRef(Worker&, RealtimeChannel& channel, int, int) { channel.joinRef(); }

  // Waits for the workers to finish; a worker still busy after kRoundWatch ends the child
  // process, naming what each worker is doing.
  void waitForTheWorkers() {
    {
      std::unique_lock lock(finishedMutex_);
      if (workersFinished_.wait_for(lock, kRoundWatch, [&] { return finished_ == kWorkers; })) {
        return;
      }
    }
    std::string states;
    for (const auto& worker : workers_) {
      states += "\n  worker " + std::to_string(worker->index) + ": " + worker->state();
    }
    std::fprintf(stderr, "%s: the workers overran %lld s:%s\n", name_.c_str(),
                 static_cast<long long>(kRoundWatch.count()), states.c_str());
    std::fflush(stderr);
    std::_Exit(4);
  }

  const ReleaseKind kind_;
  const std::string name_;
  const int seed_;
  const std::shared_ptr<Recorder> recorder_;
  PushPool pool_;
  testing::SocketHarness harness_;  // the clock, timers and main executor
  const std::shared_ptr<FakeTransport> fake_ =
      std::make_shared<FakeTransport>(boost::urls::url("wss://abcd.example.co/socket"));
  const std::shared_ptr<Gate> transportGone_ = std::make_shared<Gate>();
  std::mutex clientMutex_;
  std::shared_ptr<RealtimeClient> client_;  // the caller's only reference
  std::vector<std::shared_ptr<RealtimeChannel>> channels_;
  std::array<testing::PresenceLog, kChannels> logs_;
  std::shared_ptr<Push> releaser_;
  std::shared_ptr<RealtimeChannel> gate_;
  Gate go_;
  Gate releaseBegun_;
  Gate released_;
  std::atomic<bool> releasing_{false};
  std::atomic<bool> ranBeside_{false};
  std::mutex finishedMutex_;
  std::condition_variable workersFinished_;
  int finished_ = 0;
  std::vector<std::unique_ptr<Worker>> workers_;
};

// The invariants, in one place.
void expectInvariants(const Outcome& outcome) {
  const std::string& round = outcome.round;
  if (!outcome.setUp) return;  // its failure is reported
  ASSERT_TRUE(outcome.released) << round << ": the client was not released";
  EXPECT_TRUE(outcome.workEnded) << round << ": the work that released the client did not end";
  EXPECT_EQ(outcome.recorder->missedBeforeRelease(), "")
      << round << ": the scene did not call these before the release";

  // 1. Each push is answered once.
  int overAnswered = 0;
  int unanswered = 0;
  std::string examples;
  for (const auto& push : outcome.pushes) {
    const bool wrong = push->runs() > 1 || (push->replied && push->runs() != 1);
    if (!wrong) continue;
    ++(push->runs() > 1 ? overAnswered : unanswered);
    if (overAnswered + unanswered <= 3) examples += "\n  " + push->name + ": " + push->runsText();
  }
  EXPECT_EQ(overAnswered + unanswered, 0)
      << round << ": of " << outcome.pushes.size() << " pushes, " << overAnswered
      << " had hooks run more than once and " << unanswered
      << " were replied to but had no hook run, e.g.:" << examples;

  // 2. The presence state is the diffs applied one at a time.
  for (std::size_t index = 0; index < outcome.presence.size(); ++index) {
    const auto& [expected, held] = outcome.presence[index];
    std::vector<std::string> missing;
    std::vector<std::string> extra;
    std::set_difference(expected.begin(), expected.end(), held.begin(), held.end(),
                        std::back_inserter(missing));
    std::set_difference(held.begin(), held.end(), expected.begin(), expected.end(),
                        std::back_inserter(extra));
    std::string listed;
    for (std::size_t shown = 0; shown < std::min<std::size_t>(missing.size(), 3); ++shown) {
      listed += " " + missing[shown];
    }
    for (const auto& key : extra) listed += " +" + key;
    EXPECT_TRUE(missing.empty() && extra.empty())
        << round << ": room" << index << "'s presence lacks " << missing.size() << " of the "
        << expected.size() << " keys joined and holds " << extra.size()
        << " it should not (missing, +extra):" << listed;
  }
  for (std::size_t shown = 0; shown < std::min<std::size_t>(outcome.outOfTurn.size(), 3); ++shown) {
    ADD_FAILURE() << round << ": " << outcome.outOfTurn[shown];
  }
  EXPECT_TRUE(outcome.outOfTurn.empty())
      << round << ": " << outcome.outOfTurn.size() << " keys' changes not applied in turn";

  // 3. Nothing of the caller's is called once the release has begun.
  const std::string late = outcome.recorder->late();
  EXPECT_TRUE(late.empty()) << round << ": calls after the release began: " << late;

  // 4. No operation waits beyond the bound, none is held up by the releasing callback.
  for (const auto& slow : outcome.slowOperations) ADD_FAILURE() << round << ": " << slow;
  EXPECT_TRUE(outcome.ranBeside)
      << round << ": the workers did no operation while the releasing callback waited "
      << std::chrono::duration<double>(kCallbackStay).count() << " s";
  for (const auto& thrown : outcome.thrown) ADD_FAILURE() << round << ": " << thrown;
}

// Plays one round and checks it once the client's left-overs, the harness and its timers have
// gone (what they call then counts too).
void playAndCheck(ReleaseKind kind, int number) {
  Outcome outcome;
  {
    Round round(kind, number, std::make_shared<Recorder>());
    round.play(outcome);
  }
  expectInvariants(outcome);
#if defined(__SANITIZE_ADDRESS__)
  // The child ends without the exit steps that would run LeakSanitizer.
  outcome = {};
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the round leaked (see above)";
#endif
}

// GoogleTest reports nothing of a child process's failures: they are written to its standard
// error, which the parent shows, and then reported as usual.
void playAndCheckInAChild(ReleaseKind kind, int number) {
  ::testing::TestPartResultArray failures;
  {
    const ::testing::ScopedFakeTestPartResultReporter capture(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
    playAndCheck(kind, number);
  }
  for (int index = 0; index < failures.size(); ++index) {
    const auto& failure = failures.GetTestPartResult(index);
    std::fprintf(stderr, "%s\n", failure.message());
    ADD_FAILURE_AT(failure.file_name(), failure.line_number()) << failure.message();
  }
}

class LeftOverStress : public ::testing::TestWithParam<ReleaseKind> {};

TEST_P(LeftOverStress, InvariantsHoldWhileEightThreadsCallTheLeftOvers) {
  for (int number = 0; number < kRounds; ++number) {
    const auto started = Clock::now();
    expectEndsWithin(
        "round " + std::to_string(number), [&] { playAndCheckInAChild(GetParam(), number); },
        kRoundBound);
    if (Clock::now() - started > kRoundWatch) {
      ADD_FAILURE() << "round " << number << " ran into its bound; the later rounds are skipped";
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ReleaseKinds, LeftOverStress,
                         ::testing::Values(ReleaseKind::binding, ReleaseKind::pushHook,
                                           ReleaseKind::presenceOnJoin, ReleaseKind::transformer,
                                           ReleaseKind::subscribeCallback,
                                           ReleaseKind::clientOnMessage, ReleaseKind::logger),
                         [](const auto& info) { return nameOf(info.param); });

}  // namespace
}  // namespace voduzazi::realtime
