#include "voduzazi/realtime/realtime_channel_v2.hpp"

#include <algorithm>
#include <boost/json/serialize.hpp>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "voduzazi/concurrency/cancellation_error.hpp"
#include "voduzazi/concurrency/task.hpp"
#include "voduzazi/concurrency/this_task.hpp"
#include "voduzazi/helpers/detail/log_redaction.hpp"
#include "voduzazi/helpers/sleep_clock.hpp"
#include "voduzazi/helpers/timeout.hpp"
#include "voduzazi/issue_reporting/report_issue.hpp"
#include "voduzazi/realtime/channel_state.hpp"
#include "voduzazi/realtime/detail/log.hpp"
#include "voduzazi/realtime/detail/own_thread.hpp"
#include "voduzazi/realtime/detail/retry_backoff.hpp"

namespace voduzazi::realtime {

namespace {

constexpr std::string_view kCannotWaitForJoin =
    "a realtime callback cannot wait for a join on its own client";
constexpr std::string_view kCannotWaitForReply =
    "a realtime callback cannot wait for a reply on its own client";

constexpr std::string_view kNotConnected =
    "You can't subscribe to a channel while the realtime client is not connected. Did you forget "
    "to call `realtime.connect()`?";

std::string twoDecimals(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

}  // namespace

RealtimeChannelV2::RealtimeChannelV2(std::string topic, RealtimeChannelConfig config,
                                     std::weak_ptr<RealtimeClientV2> socket,
                                     std::shared_ptr<VoduzaziLogger> logger,
                                     std::shared_ptr<detail::ListenerQueue> listeners)
    : topic_(std::move(topic)),
      socket_(std::move(socket)),
      logger_(std::move(logger)),
      statusSubject_(RealtimeChannelStatus::unsubscribed, std::move(listeners)),
      config_(std::move(config)) {}

std::shared_ptr<RealtimeChannelV2> RealtimeChannelV2::make(
    std::string topic, RealtimeChannelConfig config, std::weak_ptr<RealtimeClientV2> socket,
    std::shared_ptr<VoduzaziLogger> logger, std::shared_ptr<detail::ListenerQueue> listeners) {
  return std::shared_ptr<RealtimeChannelV2>(
      new RealtimeChannelV2(std::move(topic), std::move(config), std::move(socket),
                            std::move(logger), std::move(listeners)));
}

// The callbacks go with the manager: removal tokens hold it only weakly.
RealtimeChannelV2::~RealtimeChannelV2() = default;

RealtimeChannelConfig RealtimeChannelV2::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

RealtimeChannelV2::MutableState RealtimeChannelV2::mutableState() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::shared_ptr<ObservationToken> RealtimeChannelV2::onStatusChange(
    std::function<void(RealtimeChannelStatus)> listener) {
  return statusSubject_.listen(
      [listener = std::move(listener)](const RealtimeChannelStatus& status) { listener(status); });
}

std::shared_ptr<RealtimeClientV2> RealtimeChannelV2::socket() const {
  const auto held = client();
  return held ? held->handle() : nullptr;
}

std::shared_ptr<RealtimeClientV2> RealtimeChannelV2::client() const {
  auto held = socket_.lock();
  return held && !held->isClosed() ? held : nullptr;
}

std::shared_ptr<RealtimeClientV2> RealtimeChannelV2::requireSocket() const {
  auto held = client();
  if (!held) throw RealtimeError("The realtime client of channel " + topic_ + " is gone.");
  return held;
}

void RealtimeChannelV2::endForRelease() { endSubscribes(Ending::released); }

std::string RealtimeChannelV2::endingText(Ending ending) const {
  switch (ending) {
    case Ending::unsubscribed:
      return "Channel " + topic_ + " was unsubscribed while subscribing.";
    case Ending::removed:
      return "Channel " + topic_ + " was removed while subscribing.";
    case Ending::released:
      break;
  }
  return "The realtime client of channel " + topic_ + " was released.";
}

void RealtimeChannelV2::settleUnsubscribed() {
  rejoinPending_ = false;
  statusSubject_.update([](RealtimeChannelStatus status) -> std::optional<RealtimeChannelStatus> {
    if (status == RealtimeChannelStatus::unsubscribed) return std::nullopt;
    return RealtimeChannelStatus::unsubscribed;
  });
}

std::optional<std::string> RealtimeChannelV2::currentJoinRef() const {
  std::lock_guard lock(mutex_);
  return state_.joinRef;
}

bool RealtimeChannelV2::mayAwaitReply(const RealtimeClientV2* client) const {
  return client == nullptr || !client->isReceiving();
}

// One subscribeWithError() under way. Removal and unsubscribe end it through `stop`, which every
// wait of the run observes, and say why in `endedBecause` (guarded by joinGate_).
struct RealtimeChannelV2::SubscribeRun {
  std::stop_source stop;
  std::optional<std::string> endedBecause;
  bool rejoin = false;  // a rejoin of the client's, not the caller's subscribe
  // Guarded by joinGate_: the connection the attempt's join went out on, and what ends the wait
  // for its answer once that connection ends (no answer can come then).
  mutable std::uint64_t joinOn = 0;
  mutable std::shared_ptr<std::stop_source> joinLost;
  // Guarded by joinGate_: the reference of the attempt's join while its connection is open, and
  // the server's reason once it refused that join (which also ends the wait, through joinLost).
  mutable std::optional<std::string> joinRef;
  mutable std::optional<std::string> refusal;
};

namespace {

// The connection that carried an attempt's join ended before the answer came.
struct JoinLost {};
// A rejoin found the client disconnected; the next connection joins the channel again.
struct NoConnection {};
// The server answered the attempt's join with an error, for this reason.
struct JoinRefused {
  std::string reason;
};

}  // namespace

void RealtimeChannelV2::subscribeWithError() {
  // Its answer would come on the very thread that waited for it.
  if (const auto held = client(); held && held->isReceiving()) {
    throw std::logic_error(std::string(kCannotWaitForJoin));
  }
  subscribeAs(std::nullopt);
}

RealtimeChannelV2::Rejoin RealtimeChannelV2::rejoin(std::uint64_t connection) {
  try {
    return subscribeAs(connection);
  } catch (...) {
    return Rejoin::done;  // as for any rejoin, its error goes nowhere
  }
}

RealtimeChannelV2::Rejoin RealtimeChannelV2::subscribeAs(std::optional<std::uint64_t> rejoinOn) {
  const auto client = requireSocket();
  Rejoin shortcut = Rejoin::done;
  const auto run = beginRun(rejoinOn, shortcut);
  if (!run) return shortcut;
  runAttempts(*client, run);
  return Rejoin::done;
}

std::shared_ptr<RealtimeChannelV2::SubscribeRun> RealtimeChannelV2::beginRun(
    std::optional<std::uint64_t> rejoinOn, Rejoin& shortcut) {
  auto run = std::make_shared<SubscribeRun>();
  run->rejoin = rejoinOn.has_value();
  std::lock_guard gate(joinGate_);
  if (rejoinOn && !wanted_) {
    shortcut = Rejoin::unwanted;
    return nullptr;
  }
  // Its own subscribe has already sent a join on that connection.
  if (rejoinOn && lastJoinOn_ >= *rejoinOn) {
    shortcut = Rejoin::done;
    return nullptr;
  }
  if (rejoinOn && !runs_.empty()) {
    rejoinDeferredOn_ = std::max(rejoinDeferredOn_, *rejoinOn);
    shortcut = Rejoin::deferred;
    return nullptr;
  }
  // A subscribe that begins while the channel is being removed is one that removal ends.
  if (removing_ > 0) run->endedBecause = endingText(Ending::removed);
  runs_.push_back(run);
  return run;
}

void RealtimeChannelV2::runAttempts(RealtimeClientV2& client,
                                    const std::shared_ptr<SubscribeRun>& run) {
  struct Finish {
    RealtimeChannelV2& channel;
    const std::shared_ptr<SubscribeRun>& run;
    RealtimeClientV2& client;
    ~Finish() { channel.finishRun(run, client); }
  } finish{*this, run, client};
  // The caller's cancellation reaches the run's waits too.
  std::stop_callback follow(this_task::stopToken(), [run] { run->stop.request_stop(); });
  voduzazi::detail::ScopedStopToken scope(run->stop.get_token());
  try {
    attemptJoins(client, *run);
  } catch (const CancellationError&) {
    std::optional<std::string> why;
    {
      std::lock_guard gate(joinGate_);
      why = run->endedBecause;
    }
    if (why) throw RealtimeError(*why);
    throw;
  }
}

void RealtimeChannelV2::subscribeLater(RealtimeClientV2& client) {
  Rejoin unused = Rejoin::done;
  // Begun here, so that an unsubscribe or a removal made after this call ends it.
  const auto run = beginRun(std::nullopt, unused);
  const auto started = client.startTask([self = shared_from_this(), run] {
    const auto client = self->client();
    if (!client) return self->dropRun(run);
    try {
      self->runAttempts(*client, run);
    } catch (...) {
      // As from any other thread, subscribe() reports nothing; the status tells.
    }
  });
  if (!started) dropRun(run);
}

void RealtimeChannelV2::dropRun(const std::shared_ptr<SubscribeRun>& run) {
  std::lock_guard gate(joinGate_);
  std::erase(runs_, run);
}

void RealtimeChannelV2::finishRun(const std::shared_ptr<SubscribeRun>& run,
                                  RealtimeClientV2& client) {
  bool handOver = false;
  bool deferred = false;
  {
    std::lock_guard gate(joinGate_);
    std::erase(runs_, run);
    if (!runs_.empty()) return;
    const std::uint64_t skippedBy = std::exchange(rejoinDeferredOn_, 0);
    deferred = skippedBy != 0;
    // Whatever the status says: one answered on an earlier connection says nothing of this one.
    handOver = deferred && lastJoinOn_ < skippedBy && wanted_;
  }
  // A connection that opened meanwhile left this channel to the subscribes under way; the last
  // of them ended without a join on it (it failed, or joined on a connection that ended since),
  // so its rejoin happens now.
  try {
    if (handOver) {
      client.rejoinLater({{shared_from_this()}, client.connectionOfNextFrame()});
    } else if (deferred) {
      client.releaseTopic(topic_);
    }
  } catch (const std::exception& error) {
    detail::logError(logger_, [&] { return std::string("Rejoin not started: ") + error.what(); });
  }
}

void RealtimeChannelV2::endSubscribes(Ending ending, const std::function<void()>& alsoUnderGate) {
  std::vector<std::shared_ptr<SubscribeRun>> ended;
  {
    std::lock_guard gate(joinGate_);
    // Whatever else ends them meanwhile, the runs a removal meets end as removed.
    if (ending == Ending::unsubscribed && removing_ > 0) ending = Ending::removed;
    const std::string why = endingText(ending);
    wanted_ = false;
    rejoinPending_ = false;
    for (const auto& run : runs_) {
      if (!run->endedBecause) run->endedBecause = why;
    }
    ended = runs_;
    if (alsoUnderGate) alsoUnderGate();
  }
  for (const auto& run : ended) run->stop.request_stop();
}

void RealtimeChannelV2::throwIfEnded(const SubscribeRun& run) {
  // endedBecause before the stop: the stop is requested only once the gate is released.
  if (run.endedBecause || run.stop.stop_requested() || this_task::isCancelled()) {
    throw CancellationError();
  }
}

void RealtimeChannelV2::admit(RealtimeClientV2& client, const SubscribeRun& run) {
  throwIfEnded(run);
  // A channel that left (the server's close drops it from the client) may join again, unless
  // another object took its topic meanwhile: replies are routed by topic, so two objects of one
  // topic would take each other's joins and changes.
  if (!client.registerIfAbsent(shared_from_this())) {
    throw RealtimeError("Another channel object holds topic " + topic_ +
                        "; subscribe that one, or remove it first.");
  }
}

void RealtimeChannelV2::attemptJoins(RealtimeClientV2& client, const SubscribeRun& run) {
  {
    std::lock_guard gate(joinGate_);
    admit(client, run);
  }
  const int maxAttempts = client.options().maxRetryAttempts;
  const double timeout = client.options().timeoutInterval.count();
  const std::string quoted = "'" + topic_ + "'";
  detail::logDebug(logger_, [&] {
    return "Starting subscription to channel " + quoted + " (attempt 1/" +
           std::to_string(maxAttempts) + ")";
  });
  enterSubscribing(run.rejoin);
  struct FallBack {
    RealtimeChannelV2& channel;
    bool gaveUp = false;  // refused, or every attempt timed out
    ~FallBack() {
      std::lock_guard gate(channel.joinGate_);
      // Subscribed stays; so does a leave under way, which the server's close ends; and so does
      // a wait for the rejoin, which the next connection's rejoin takes over, unless this one
      // gave up.
      const bool waits = !gaveUp && channel.rejoinPending_;
      channel.statusSubject_.update(
          [waits](RealtimeChannelStatus status) -> std::optional<RealtimeChannelStatus> {
            if (status != RealtimeChannelStatus::subscribing || waits) return std::nullopt;
            return RealtimeChannelStatus::unsubscribed;
          });
      if (!waits) channel.rejoinPending_ = false;
    }
  } fallBack{*this};
  const auto cancelled = [&] {
    detail::logDebug(logger_, [&] { return "Subscription retry cancelled for channel " + quoted; });
  };
  int attempts = 0;
  while (attempts < maxAttempts) {
    ++attempts;
    const std::string count = std::to_string(attempts) + "/" + std::to_string(maxAttempts);
    detail::logDebug(logger_, [&] {
      return "Attempting to subscribe to channel " + quoted + " (attempt " + count + ")";
    });
    const std::string lost = "The connection of channel " + topic_ + "'s join ended";
    try {
      // The attempt runs on this thread; the client's timer thread ends it at the deadline.
      client.timers().withDeadline(timeout, [&] {
        for (;;) {
          try {
            return subscribeOnce(client, run);
          } catch (const JoinLost&) {
            // No answer can come now. A rejoin ends: the next connection joins the channel
            // again. The caller's subscribe joins again on the next connection, within the
            // same attempt.
            detail::logDebug(logger_, [&] { return lost; });
            if (run.rejoin) throw;
          }
        }
      });
      trackAgain();
      detail::logDebug(logger_, [&] { return "Successfully subscribed to channel " + quoted; });
      return;
    } catch (const TimeoutError&) {
      detail::logDebug(logger_, [&] {
        return "Subscribe timed out for channel " + quoted + " (attempt " + count + ")";
      });
    } catch (const JoinLost&) {
      throw RealtimeError(lost);
    } catch (const NoConnection&) {
      throw RealtimeError("Rejoin of channel " + topic_ + " ended: the client disconnected");
    } catch (const JoinRefused& refused) {
      // The server will not have it: no retry, no back-off.
      fallBack.gaveUp = true;
      const std::string why = "Subscription to channel " + quoted + " refused: " + refused.reason;
      detail::logError(logger_, [&] { return why; });
      throw RealtimeError(why);
    } catch (const CancellationError&) {
      cancelled();
      throw;
    }
    if (attempts >= maxAttempts) {
      detail::logError(logger_, [&] {
        return "Failed to subscribe to channel " + quoted + " after " +
               std::to_string(maxAttempts) + " attempts due to timeout";
      });
      break;
    }
    const double delay = detail::retryDelay(attempts, client.random());
    detail::logDebug(logger_, [&] {
      return "Retrying subscription to channel " + quoted + " in " + twoDecimals(delay) +
             " seconds...";
    });
    try {
      currentClock()->sleep(delay);
    } catch (const CancellationError&) {
      cancelled();
      throw;
    }
  }
  fallBack.gaveUp = true;
  detail::logError(logger_, [&] {
    return "Subscription to channel " + quoted + " failed after " + std::to_string(attempts) +
           " attempts";
  });
  throw RealtimeError("Maximum retry attempts reached.");
}

void RealtimeChannelV2::enterSubscribing(bool rejoin) {
  std::lock_guard gate(joinGate_);
  // Reported once: a channel that waits for its rejoin says subscribing already.
  std::optional<RealtimeChannelStatus> before;
  statusSubject_.update([&](RealtimeChannelStatus status) -> std::optional<RealtimeChannelStatus> {
    before = status;
    if (status == RealtimeChannelStatus::subscribing) return std::nullopt;
    return RealtimeChannelStatus::subscribing;
  });
  if (before == RealtimeChannelStatus::subscribing) return;
  // A rejoin finds the channel subscribed only when its connection's end has not reached it
  // yet: its join went with that connection all the same.
  rejoinPending_ = rejoin && before == RealtimeChannelStatus::subscribed;
}

void RealtimeChannelV2::subscribe() {
  if (const auto held = client(); held && held->isReceiving()) return subscribeLater(*held);
  try {
    subscribeWithError();
  } catch (...) {
  }
}

void RealtimeChannelV2::subscribeOnce(RealtimeClientV2& client, const SubscribeRun& run) {
  if (client.status() != RealtimeClientStatus::connected) {
    // Only the caller's subscribe connects the client. Without a connection a rejoin ends (a
    // disconnect, which must stand, may be why); the next connection joins the channel again.
    if (run.rejoin) {
      detail::logDebug(logger_, [&] {
        return "Rejoin of channel " + topic_ + " ended: the client disconnected";
      });
      throw NoConnection{};
    }
    if (!client.options().connectOnSubscribe) {
      reportIssue(std::string(kNotConnected));
      // No join was sent, so this is no subscription: say so rather than return as if it were.
      throw RealtimeError(std::string(kNotConnected));
    }
    {
      // A run that removal ended never connects the client again.
      std::lock_guard gate(joinGate_);
      throwIfEnded(run);
      wanted_ = true;
      client.startConnecting(false);
    }
    client.waitUntilConnected();
  }
  detail::logDebug(logger_, [&] { return "Subscribing to channel " + topic_; });
  std::shared_ptr<std::stop_source> joinLost;
  const bool presence = callbackManager_->hasPresenceCallbacks();
  const std::optional<std::string> token = tokenForJoin(client);
  RealtimeJoinConfig joinConfig;
  {
    // Checked and sent in one step against removal: a removed channel sends no more joins. The
    // join waits for no reply here; its answer shows in the status.
    std::lock_guard gate(joinGate_);
    admit(client, run);
    wanted_ = true;
    const std::string joinRef = client.makeRef();
    {
      std::lock_guard lock(mutex_);
      config_.presence.enabled = presence;
      joinConfig = {config_.broadcast, config_.presence, state_.clientChanges, config_.isPrivate};
      state_.joinRef = joinRef;
    }
    const RealtimeJoinPayload payload{joinConfig, token,
                                      client.options().headers.get(field_names::xClientInfo)};
    client.noteJoin(joinRef, shared_from_this());
    lastJoinOn_ = client.connectionOfNextFrame();
    run.joinOn = lastJoinOn_;
    run.joinRef = joinRef;
    ++joinsSent_;
    run.joinLost = joinLost = std::make_shared<std::stop_source>();
    client.push(
        {joinRef, joinRef, topic_, std::string(ChannelEvent::join), payload.toJSONObject()});
  }
  detail::logDebug(logger_,
                   [&] { return "Subscribing to channel with body: " + joinConfig.description(); });
  const std::stop_token attempt = this_task::stopToken();
  {
    std::stop_callback forward(attempt, [joinLost] { joinLost->request_stop(); });
    const voduzazi::detail::ScopedStopToken scope(joinLost->get_token());
    auto statuses = statusChange();
    while (auto status = statuses.next()) {
      if (*status == RealtimeChannelStatus::subscribed) return;
    }
  }
  {
    std::lock_guard gate(joinGate_);
    if (run.refusal) throw JoinRefused{*run.refusal};
  }
  if (attempt.stop_requested()) throw CancellationError();
  throw JoinLost{};
}

void RealtimeChannelV2::refuseJoin(const std::string& ref, const JSONObject& reply) {
  std::shared_ptr<std::stop_source> waiting;
  {
    std::lock_guard gate(joinGate_);
    // Only the answer to the channel's latest join counts, and only for the attempt that sent it
    // on the connection open now: a late refusal of an earlier join is old news.
    if (currentJoinRef() != ref) return;
    for (const auto& run : runs_) {
      if (run->joinRef != ref || run->refusal || !run->joinLost) continue;
      run->refusal = refusalReason(reply);
      waiting = run->joinLost;
    }
  }
  if (waiting) waiting->request_stop();
}

std::string RealtimeChannelV2::refusalReason(const JSONObject& reply) {
  const auto response = reply.find("response");
  if (response == reply.end()) return "no reason given";
  if (const JSONObject* object = response->second.objectValue()) {
    if (const auto reason = object->find("reason"); reason != object->end()) {
      if (const std::string* text = reason->second.stringValue()) return *text;
    }
    return boost::json::serialize(AnyJSON(voduzazi::detail::redactedObject(*object)).toJSON());
  }
  return response->second.description();
}

bool RealtimeChannelV2::markSubscribed(bool evenIfSubscribed) {
  const auto client = this->client();
  std::lock_guard gate(joinGate_);
  // The answer to a join whose connection has ended (its teardown overtook this frame) says
  // nothing of the next connection: the channel waits for its rejoin there.
  if (client && lastJoinOn_ != 0 && !client->holdsJoin(*this, currentJoinRef())) return false;
  rejoinPending_ = false;
  bool changed = false;
  statusSubject_.update([&](RealtimeChannelStatus status) -> std::optional<RealtimeChannelStatus> {
    if (status == RealtimeChannelStatus::subscribed && !evenIfSubscribed) return std::nullopt;
    changed = true;
    return RealtimeChannelStatus::subscribed;
  });
  return changed;
}

bool RealtimeChannelV2::waitsForRejoin() const {
  return rejoinPending_ && status() == RealtimeChannelStatus::subscribing;
}

bool RealtimeChannelV2::sendsAsJoined() const {
  return status() == RealtimeChannelStatus::subscribed || waitsForRejoin();
}

std::optional<std::string> RealtimeChannelV2::tokenForJoin(const RealtimeClientV2& client) const {
  std::optional<std::string> token;
  if (client.options().accessToken) {
    try {
      token = client.options().accessToken();
    } catch (const CancellationError&) {
      throw;
    } catch (...) {
    }
  }
  return token ? token : client.accessToken();
}

void RealtimeChannelV2::unsubscribe() { leaveTopic(false); }

void RealtimeChannelV2::leaveTopic(bool keepPresence) {
  if (!keepPresence) forgetPresence();
  const auto client = this->client();
  bool leave = false;
  endSubscribes(Ending::unsubscribed, [&] {
    if (client) {
      leave = takeLeave(*client);
    } else {
      settleUnsubscribed();  // nothing is left to leave
    }
  });
  if (!leave) return;
  detail::logDebug(logger_, [&] { return "Unsubscribing from channel " + topic_; });
  send(ChannelEvent::leave, std::nullopt, {}, mayAwaitReply(client.get()));
}

bool RealtimeChannelV2::takeLeave(RealtimeClientV2& client) {
  const auto joinRef = currentJoinRef();
  if (client.holdsJoin(*this, joinRef)) {
    if (leftJoinRef_ == joinRef) return false;  // its leave went out; the server's close follows
    leftJoinRef_ = joinRef;
    setStatus(RealtimeChannelStatus::unsubscribing);
    return true;
  }
  // The server holds no join of this object (it never went out, the connection that carried it
  // ended, the server closed it, or the object was removed): there is nothing to leave. A join
  // still waiting to go out goes no more, and a newer object of the topic is left alone.
  client.dropWaitingFrames(*this);
  settleUnsubscribed();
  return false;
}

void RealtimeChannelV2::connectionEnded(std::optional<std::uint64_t> connection) {
  const auto client = this->client();
  if (!client) return;
  std::vector<std::shared_ptr<std::stop_source>> lost;
  {
    std::lock_guard gate(joinGate_);
    // A join that went out on it will not be answered: its wait ends (after the gate).
    for (const auto& run : runs_) {
      if (connection && run->joinOn == *connection && run->joinLost) {
        lost.push_back(run->joinLost);
        run->joinRef.reset();  // references start again on the next connection
      }
    }
    // A join the server held went with it: the channel waits, subscribing, for the next
    // connection's rejoin (the caller's disconnect() included: connect() or a subscribe opens
    // that connection). A newer join, sent since on another connection, is left alone.
    if (connection && wanted_ && lastJoinOn_ != 0 && lastJoinOn_ <= *connection) {
      bool flipped = false;
      statusSubject_.update(
          [&](RealtimeChannelStatus status) -> std::optional<RealtimeChannelStatus> {
            if (status != RealtimeChannelStatus::subscribed) return std::nullopt;
            flipped = true;
            return RealtimeChannelStatus::subscribing;
          });
      if (flipped) rejoinPending_ = true;
    }
    // A leave under way went out on the connection that ended: nobody answers it now, and the
    // server holds the join no more. The channel is left, as the server's close would leave it.
    if (status() == RealtimeChannelStatus::unsubscribing && leftJoinRef_ &&
        leftJoinRef_ == currentJoinRef()) {
      client->remove(*this);
      settleUnsubscribed();
    }
  }
  for (const auto& source : lost) source->request_stop();
}

void RealtimeChannelV2::waitUntilClosed() {
  if (const auto client = this->client()) {
    try {
      client->timers().withDeadline(client->options().timeoutInterval.count(), [this] {
        auto statuses = statusChange();
        while (auto status = statuses.next()) {
          if (*status == RealtimeChannelStatus::unsubscribed) return;
        }
      });
    } catch (const TimeoutError&) {
    }
  }
  settleUnsubscribed();
}

void RealtimeChannelV2::removeFrom(RealtimeClientV2& client, bool mayWait) {
  forgetPresence();
  bool leave = false;
  bool wasSubscribed = false;
  bool waitForClose = false;
  endSubscribes(Ending::removed, [&] {
    ++removing_;
    const auto joinRef = currentJoinRef();
    const bool held = client.holdsJoin(*this, joinRef);
    const auto status = this->status();
    wasSubscribed = status == RealtimeChannelStatus::subscribed;
    // A joined channel's leave is answered at once; an unanswered join's leave is not waited for.
    waitForClose =
        mayWait && held && (wasSubscribed || status == RealtimeChannelStatus::unsubscribing);
    if (held && leftJoinRef_ != joinRef) {
      leftJoinRef_ = joinRef;
      leave = true;
      if (wasSubscribed) setStatus(RealtimeChannelStatus::unsubscribing);
    }
  });
  if (leave) {
    detail::logDebug(logger_, [&] {
      return (wasSubscribed ? "Unsubscribing from channel "
                            : "Leaving the unanswered join of channel ") +
             topic_;
    });
    send(ChannelEvent::leave, std::nullopt, {}, false);
  }
  if (waitForClose) waitUntilClosed();
  {
    std::lock_guard gate(joinGate_);
    client.detach(*this);
    --removing_;
  }
  settleUnsubscribed();
}

void RealtimeChannelV2::updateAuth(std::optional<std::string> jwt) {
  detail::logDebug(logger_, [&] { return "Updating auth token for channel " + topic_; });
  send(ChannelEvent::accessToken, std::nullopt, {{"access_token", jwt ? AnyJSON(*jwt) : AnyJSON()}},
       mayAwaitReply(client().get()));
}

PushStatus RealtimeChannelV2::push(std::string_view event, std::optional<std::string> ref,
                                   JSONObject payload) {
  const auto client = this->client();
  if (client && client->isReceiving() && config().broadcast.acknowledgeBroadcasts) {
    throw std::logic_error(std::string(kCannotWaitForReply));
  }
  return send(event, std::move(ref), std::move(payload), true);
}

PushStatus RealtimeChannelV2::send(std::string_view event, std::optional<std::string> ref,
                                   JSONObject payload, bool awaitReply) {
  return outcomeOf(handOver(event, std::move(ref), std::move(payload), awaitReply));
}

std::shared_ptr<PushV2> RealtimeChannelV2::handOver(std::string_view event,
                                                    std::optional<std::string> ref,
                                                    JSONObject payload, bool awaitReply) {
  const auto client = this->client();
  if (!client) return nullptr;
  // A channel that has left its client (the server closed it, or it was removed) sends nothing
  // more: its topic may be another object's by now.
  if (!client->isRegistered(*this)) {
    detail::logDebug(logger_, [&] {
      return std::string(event) + " not sent: channel " + topic_ + " has left its client";
    });
    return nullptr;
  }
  if (!ref) ref = client->makeRef();
  RealtimeMessageV2 message;
  {
    std::lock_guard lock(mutex_);
    message = {state_.joinRef, ref, topic_, std::string(event), std::move(payload)};
  }
  auto pushed = std::make_shared<PushV2>(weak_from_this(), std::move(message));
  {
    std::lock_guard lock(mutex_);
    state_.pushes.insert_or_assign(*ref, pushed);
  }
  pushed->handOver(awaitReply);
  return pushed;
}

PushStatus RealtimeChannelV2::outcomeOf(const std::shared_ptr<PushV2>& pushed) {
  if (!pushed) return PushStatus::error;
  const PushStatus status = pushed->outcome();
  // Nobody waits for a reply once the outcome is known, so the entry goes (the map stays small).
  std::lock_guard lock(mutex_);
  if (auto found = state_.pushes.find(*pushed->message().ref);
      found != state_.pushes.end() && found->second == pushed) {
    state_.pushes.erase(found);
  }
  return status;
}

std::shared_ptr<ObservationToken> RealtimeChannelV2::removalToken(int id, std::string_view kind) {
  const std::weak_ptr<CallbackManager> manager = callbackManager_;
  return std::make_shared<ObservationToken>(
      [id, kind = std::string(kind), logger = logger_, manager] {
        detail::logDebug(logger, [&] {
          return "Removing " + kind + " callback with id: " + std::to_string(id);
        });
        if (const auto callbacks = manager.lock()) callbacks->removeCallback(id);
      },
      // Every cancel waits for a call under way elsewhere, except on the threads of any realtime
      // client, where it could be waiting for itself (or for what waits for that thread: another
      // client's callback cancelling one of this client's tokens, say).
      [id, kind = std::string(kind), logger = logger_, manager] {
        if (detail::OwnThread::runsForAnyClient()) return;
        const auto callbacks = manager.lock();
        if (!callbacks || !callbacks->isCalledElsewhere(id)) return;
        detail::logDebug(logger, [&] {
          return "Waiting for the call under way of " + kind +
                 " callback with id: " + std::to_string(id);
        });
        callbacks->waitForCalls(id);
      });
}

std::shared_ptr<ObservationToken> RealtimeChannelV2::onPostgresChange(
    PostgresChangeEvent event, std::string schema, std::optional<std::string> table,
    std::optional<std::string> filter, std::function<void(const AnyAction&)> callback) {
  if (status() == RealtimeChannelStatus::subscribed) {
    reportIssue(
        "You cannot call postgresChange after joining the channel, this won't work as expected.");
    return std::make_shared<ObservationToken>();
  }
  PostgresJoinConfig change{event, std::move(schema), std::move(table), std::move(filter), 0};
  {
    std::lock_guard lock(mutex_);
    state_.clientChanges.push_back(change);
  }
  return removalToken(callbackManager_->addPostgresCallback(std::move(change), std::move(callback)),
                      "postgres");
}

std::shared_ptr<ObservationToken> RealtimeChannelV2::onBroadcast(
    std::string event, std::function<void(const JSONObject&)> callback) {
  return removalToken(callbackManager_->addBroadcastCallback(std::move(event), std::move(callback)),
                      "broadcast");
}

std::shared_ptr<ObservationToken> RealtimeChannelV2::onSystem(
    std::function<void(const RealtimeMessageV2&)> callback) {
  return removalToken(callbackManager_->addSystemCallback(std::move(callback)), "system");
}

std::shared_ptr<ObservationToken> RealtimeChannelV2::onSystem(std::function<void()> callback) {
  return onSystem([callback = std::move(callback)](const RealtimeMessageV2&) { callback(); });
}

std::shared_ptr<ObservationToken> RealtimeChannelV2::onPresenceChange(
    std::function<void(const PresenceAction&)> callback) {
  // Registered before the channel joins again, so that the new join asks for presence.
  auto token = removalToken(callbackManager_->addPresenceCallback(std::move(callback)), "presence");
  if (status() == RealtimeChannelStatus::subscribed) {
    detail::logDebug(logger_, [&] {
      return "Resubscribe to " + topic_ + " due to change in presence callback on joined channel.";
    });
    // On a task of the client, which its release waits for.
    if (const auto client = this->client()) {
      client->startTask([self = shared_from_this()] {
        self->leaveTopic(true);  // the next join tracks the state again
        // The server's close drops the channel from its client; only then may it join again.
        self->waitUntilClosed();
        self->subscribe();
      });
    }
  }
  return token;
}

AsyncStream<PresenceActionImpl> RealtimeChannelV2::presenceChange() {
  auto parts = unboundedStream<PresenceActionImpl>();
  auto token = onPresenceChange([continuation = parts.second](const PresenceAction& change) {
    continuation.yield(PresenceActionImpl(change.joins(), change.leaves(), change.rawMessage()));
  });
  return tiedTo(std::move(parts), std::move(token));
}

AsyncStream<JSONObject> RealtimeChannelV2::broadcastStream(std::string event) {
  auto parts = unboundedStream<JSONObject>();
  auto token = onBroadcast(std::move(event), [continuation = parts.second](const JSONObject& json) {
    continuation.yield(json);
  });
  return tiedTo(std::move(parts), std::move(token));
}

AsyncStream<RealtimeMessageV2> RealtimeChannelV2::system() {
  auto parts = unboundedStream<RealtimeMessageV2>();
  auto token = onSystem([continuation = parts.second](const RealtimeMessageV2& message) {
    continuation.yield(message);
  });
  return tiedTo(std::move(parts), std::move(token));
}

}  // namespace voduzazi::realtime
