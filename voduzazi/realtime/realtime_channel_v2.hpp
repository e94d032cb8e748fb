// RealtimeChannelV2: one topic on a RealtimeClientV2's socket. It joins with retry and back-off,
// delivers broadcasts, presence changes and row changes to callbacks or streams, and sends
// broadcasts (over the socket once joined, else over HTTP) and presence.
//
//   auto room = client->channel("room");
//   auto inserts = room->postgresChange<InsertAction>("public", "messages");   // before joining
//   auto typing = room->onBroadcast("typing", [](const JSONObject& payload) { show(payload); });
//   room->subscribeWithError();             // RealtimeError: refused, or every attempt timed out
//   room->track({{"name", "ada"}});         // tracked again after every rejoin
//   while (auto change = inserts.next()) show(change->record);
//   room->unsubscribe();
//
// Shared objects: safe. Callbacks and stream values come from the client's receive thread, one
// message at a time and outside every lock. Every answer of the server arrives on that thread, so
// a call made in a callback never waits there: each call below says what it does instead, and
// those whose result is the answer throw std::logic_error at once, sending nothing. Status
// listeners run on the client's listener thread; calls made there wait as from any thread.
// Letting go of a callback or listener: cancelling its token (or dropping its last reference, or
// a stream's reader going) stops its calls; no call of it starts afterwards. It also waits for a
// call of it under way on another thread, in a cancelled task too, so what the callback uses may
// go as soon as it returns (like joining a thread: not while holding what the callback waits
// for). On the threads of any realtime client (inside a callback or listener of this client, of
// another, or of the older client) it does not wait, since it might wait for itself or for a
// callback that waits for it: there it guarantees nothing, so free nothing that a callback or
// listener may still be using; releasing the client first waits for them all.
// Lifetime: made and owned by the client (held by shared_ptr); holds the client weakly, so
// operations on a channel that outlived its client's release fail (subscribe throws
// RealtimeError, sends report error) and its listeners are no longer called. Releasing it empties
// its callbacks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "voduzazi/concurrency/async_stream.hpp"
#include "voduzazi/helpers/any_json.hpp"
#include "voduzazi/helpers/async_value_subject.hpp"
#include "voduzazi/helpers/logger.hpp"
#include "voduzazi/helpers/observation_token.hpp"
#include "voduzazi/realtime/callback_manager.hpp"
#include "voduzazi/realtime/detail/listened_subject.hpp"
#include "voduzazi/realtime/detail/listener_queue.hpp"
#include "voduzazi/realtime/join_config.hpp"
#include "voduzazi/realtime/postgres_actions.hpp"
#include "voduzazi/realtime/postgres_filter.hpp"
#include "voduzazi/realtime/presence_v2.hpp"
#include "voduzazi/realtime/push_status.hpp"
#include "voduzazi/realtime/push_v2.hpp"
#include "voduzazi/realtime/realtime_client_options.hpp"
#include "voduzazi/realtime/realtime_client_v2.hpp"
#include "voduzazi/realtime/realtime_error.hpp"
#include "voduzazi/realtime/realtime_message_v2.hpp"

namespace voduzazi::realtime {

class RealtimeChannelV2 : public std::enable_shared_from_this<RealtimeChannelV2> {
 public:
  struct MutableState {
    std::vector<PostgresJoinConfig> clientChanges;          // sent with every join, in order
    std::optional<std::string> joinRef;                     // of the last "phx_join"
    std::map<std::string, std::shared_ptr<PushV2>> pushes;  // awaiting their reply, by ref
  };

  // Channels are made by RealtimeClientV2::channel; their status listeners run on `listeners`.
  static std::shared_ptr<RealtimeChannelV2> make(std::string topic, RealtimeChannelConfig config,
                                                 std::weak_ptr<RealtimeClientV2> socket,
                                                 std::shared_ptr<VoduzaziLogger> logger,
                                                 std::shared_ptr<detail::ListenerQueue> listeners);
  ~RealtimeChannelV2();
  RealtimeChannelV2(const RealtimeChannelV2&) = delete;
  RealtimeChannelV2& operator=(const RealtimeChannelV2&) = delete;

  const std::string& topic() const noexcept { return topic_; }
  RealtimeChannelConfig config() const;
  const std::shared_ptr<VoduzaziLogger>& logger() const noexcept { return logger_; }
  // The client, until it is released; holding the result keeps it from being released.
  std::shared_ptr<RealtimeClientV2> socket() const;
  CallbackManager& callbackManager() const noexcept { return *callbackManager_; }
  MutableState mutableState() const;

  // --- Status.
  // Subscribed only while the server holds this channel's join on the client's open connection.
  // When that connection ends (the server dropped it, a heartbeat went unanswered, or the
  // caller's disconnect()), a subscribed channel says subscribing at once, once, and subscribed
  // again when the next connection's join of it is answered; a program that must know when it
  // is joined again (to fetch what it missed, say) waits for that subscribed. After disconnect()
  // nothing reconnects: the channel stays subscribing until connect() or a subscribe opens the
  // next connection, or until it is unsubscribed or removed. Channels never subscribed, or
  // unsubscribed or removed, are not touched.
  RealtimeChannelStatus status() const { return statusSubject_.value(); }
  AsyncStream<RealtimeChannelStatus> statusChange() { return statusSubject_.values(); }
  // Calls `listener` with the current status and each change (on the client's listener thread)
  // until the token is cancelled or released, or the client is released. The token's cancel or
  // end waits for a call under way on another thread, so never hold what that call waits for
  // then; inside any realtime client's callback or listener it does not wait, nor promise that.
  std::shared_ptr<ObservationToken> onStatusChange(
      std::function<void(RealtimeChannelStatus)> listener);

  // --- Subscription.
  // Joins the topic, connecting the client first when needed (connectOnSubscribe). An attempt
  // that gets no answer within timeoutInterval is retried after about 1, 2, 4, 8 ... seconds,
  // up to maxRetryAttempts attempts; after the last, RealtimeError "Maximum retry attempts
  // reached.". A join the server refuses (an error reply to it: a bad token, too many channels)
  // ends the subscribe at once, without retry or back-off: RealtimeError "Subscription to channel
  // '<topic>' refused: <the reply's reason, or its response as text>", also logged at error.
  // Also throws RealtimeError for why no attempt could be made, such as another object of the
  // client holding the topic, or that the channel was removed or unsubscribed meanwhile, which
  // ends it at once; and CancellationError. The status then falls back to unsubscribed (or stays
  // unsubscribing while a leave is under way). A join whose connection ends before its answer
  // is sent again on the next connection within the same attempt. Once the join is answered,
  // the state last tracked is tracked again (see track()). From a callback of its client: throws
  // std::logic_error at once ("a realtime callback cannot wait for a join on its own client");
  // use subscribe() there.
  void subscribeWithError();
  // subscribeWithError without its error (a refusal's reason is in the log). From a callback of
  // its client it begins the subscribe
  // (a later unsubscribe or removal ends it), makes the attempts on a task of the client and
  // returns at once; the status tells how it went.
  void subscribe();
  // Whether the caller wants the channel joined: from its subscribe's first step that reaches
  // the client (connecting it, or a join) until unsubscribe or removal. Every new connection of
  // the client joins such a channel again, also one whose subscribe gave up or was refused. A
  // rejoin the server refuses ends the channel unsubscribed at once (its status listeners hear
  // it); it is not retried on that connection.
  bool wantsJoin() const noexcept { return wanted_; }
  enum class Rejoin { done, deferred, unwanted };
  // On the client's new connection `connection`: joins again (as subscribeWithError, errors
  // dropped) when the caller wants it joined and no join of it went out on that connection yet;
  // it never connects the client, and ends when the client is not connected.
  // With a subscribe under way, nothing now (deferred):
  // that subscribe joins on this connection, or, if it ends without having joined there (even
  // with success on an earlier connection), hands over to a rejoin.
  Rejoin rejoin(std::uint64_t connection);
  // Ends the subscribes under way, then leaves: sends "phx_leave" (waiting for its
  // acknowledgement when the channel asks for them, except in a callback) and the status is
  // unsubscribing until the server's close makes it unsubscribed, or the connection ends. When the
  // server holds no join of this object (none went out, the connection that carried it ended, it
  // left already, or the object is no longer its topic's, whose newer object stays untouched), it
  // sends nothing, drops what waited to be sent for it, and the status is unsubscribed at once. A
  // second call while the leave is under way does nothing. The tracked state is forgotten.
  void unsubscribe();
  // Sends the token (null without one) for this channel; as unsubscribe() for acknowledgements.
  void updateAuth(std::optional<std::string> jwt);
  // Sends one message on this topic (with the last join's reference, and `ref` or a new one)
  // and returns its PushV2 status. A channel that has left its client (closed by the server, or
  // removed) sends nothing and answers error. With acknowledgements, from a callback of its
  // client: throws std::logic_error at once ("... cannot wait for a reply ...").
  PushStatus push(std::string_view event, std::optional<std::string> ref = std::nullopt,
                  JSONObject payload = {});

  // --- Incoming.
  // One frame of this topic, from the client's receive loop. Never throws; a malformed frame is
  // logged and changes nothing.
  void onMessage(const RealtimeMessageV2& message);

  // Each registration below returns a token whose cancel or end waits for a call of its callback
  // under way on another thread, so never hold what that call waits for then; inside any realtime
  // client's callback or listener it does not wait, nor promise that (see the class comment).

  // Row changes of the schema (and table, and row filter) of `Action`'s kind: InsertAction,
  // UpdateAction, DeleteAction, or AnyAction for all. Register before joining: on a subscribed
  // channel this reports an issue and registers nothing.
  template <class Action = AnyAction, class Callback>
  std::shared_ptr<ObservationToken> onPostgresChange(std::string schema,
                                                     std::optional<std::string> table,
                                                     std::optional<std::string> filter,
                                                     Callback callback);
  std::shared_ptr<ObservationToken> onPostgresChange(
      PostgresChangeEvent event, std::string schema, std::optional<std::string> table,
      std::optional<std::string> filter, std::function<void(const AnyAction&)> callback);
  // Broadcasts of `event` (letter case ignored; "*" for all), with the frame's whole payload.
  std::shared_ptr<ObservationToken> onBroadcast(std::string event,
                                                std::function<void(const JSONObject&)> callback);
  std::shared_ptr<ObservationToken> onSystem(
      std::function<void(const RealtimeMessageV2&)> callback);
  std::shared_ptr<ObservationToken> onSystem(std::function<void()> callback);
  // Presence joins and leaves. On a subscribed channel the channel leaves and joins again in the
  // background (once the callback is registered), so that the server sends presence.
  std::shared_ptr<ObservationToken> onPresenceChange(
      std::function<void(const PresenceAction&)> callback);

  // --- Sending.
  // Over the socket when subscribed, and also while the channel waits for its rejoin (its
  // connection ended): the frame then waits for the next connection's join of it, and nothing
  // goes over HTTP to a server that may be down. Otherwise over HTTP to
  // "<client url>/api/broadcast". Returns ok
  // once sent without acknowledgements (an HTTP failure is then only logged); with them, the
  // server's answer: ok, error (a refusal, an HTTP error status, a transport error) or timeout.
  // With acknowledgements, from a callback of its client, whichever way it would go: throws
  // std::logic_error at once ("... cannot wait for a broadcast's acknowledgement ...").
  PushStatus broadcast(std::string event, JSONObject message);
  // Any encodable value that encodes as a JSON object; throws DecodingError for other values.
  template <class T>
  PushStatus broadcast(std::string event, const T& message) {
    return broadcast(std::move(event), jsonObject(message));
  }
  // Announces this client's state; before the channel is subscribed this reports an issue and
  // still sends (the client keeps it until connected), unless the channel has left its client.
  // Waits for the acknowledgement as unsubscribe() does. The channel keeps the state until
  // untrack(), unsubscribe() or its removal, and tracks it again once each later join is
  // answered: every rejoin after a lost connection, and the leave and join that a presence
  // callback added to a joined channel causes (the server forgets presence with the join). While
  // the channel waits for its rejoin, track() only keeps the state, for that join. A program that
  // also tracks again when it hears subscribed does no harm: under one presence key a newcomer
  // sees one entry, the server replacing a connection's earlier one.
  void track(JSONObject state);
  template <class T>
  void track(const T& state) {
    track(jsonObject(state));
  }
  // Withdraws the state and forgets it.
  void untrack();

  // --- Streams: each registers a callback now and removes it when the stream's reader goes
  // (waiting for a value being handed to the stream on another thread, which waits for nobody).
  // Values wait unbounded until read. Nothing in the channel ends these streams.
  AsyncStream<PresenceActionImpl> presenceChange();
  template <class Action = AnyAction>
  AsyncStream<Action> postgresChange(std::string schema, std::optional<std::string> table = {},
                                     std::optional<std::string> filter = {});
  template <class Action = AnyAction>
  AsyncStream<Action> postgresChange(std::string schema, std::optional<std::string> table,
                                     std::optional<RealtimePostgresFilter> filter) {
    return postgresChange<Action>(std::move(schema), std::move(table),
                                  filter ? std::optional(filter->filterString()) : std::nullopt);
  }
  AsyncStream<JSONObject> broadcastStream(std::string event);
  // The same stream as broadcastStream(event).
  AsyncStream<JSONObject> broadcast(std::string event) { return broadcastStream(std::move(event)); }
  AsyncStream<RealtimeMessageV2> system();

 private:
  friend class RealtimeClientV2;
  friend class PushV2;

  RealtimeChannelV2(std::string topic, RealtimeChannelConfig config,
                    std::weak_ptr<RealtimeClientV2> socket, std::shared_ptr<VoduzaziLogger> logger,
                    std::shared_ptr<detail::ListenerQueue> listeners);

  struct SubscribeRun;

  // The client for the channel's own work, until it is released; holding it does not keep the
  // client from being released.
  std::shared_ptr<RealtimeClientV2> client() const;
  std::shared_ptr<RealtimeClientV2> requireSocket() const;
  // The client's release: ends the subscribes under way.
  void endForRelease();
  void setStatus(RealtimeChannelStatus status) { statusSubject_.yield(status); }
  // Unsubscribed, reported once: nothing when the status says so already.
  void settleUnsubscribed();
  std::optional<std::string> currentJoinRef() const;
  // Whether a send may wait for its reply: not on the client's receive thread.
  bool mayAwaitReply(const RealtimeClientV2* client) const;
  // The attempts of one subscribe, on the calling thread.
  void attemptJoins(RealtimeClientV2& client, const SubscribeRun& run);
  // One join attempt: returns once subscribed; throws CancellationError when cancelled first.
  void subscribeOnce(RealtimeClientV2& client, const SubscribeRun& run);
  // subscribeWithError, or for `rejoin` the rejoin of a wanted channel (deferred while another
  // subscribe runs).
  Rejoin subscribeAs(std::optional<std::uint64_t> rejoinOn);
  // Enters a run in runs_, or gives the rejoin's `shortcut` and null.
  std::shared_ptr<SubscribeRun> beginRun(std::optional<std::uint64_t> rejoinOn, Rejoin& shortcut);
  // The attempts of a run begun, on the calling thread; finishes the run.
  void runAttempts(RealtimeClientV2& client, const std::shared_ptr<SubscribeRun>& run);
  // subscribe() from a callback: the run begins now, its attempts go on on a task of the client.
  void subscribeLater(RealtimeClientV2& client);
  void dropRun(const std::shared_ptr<SubscribeRun>& run);
  // With joinGate_ held: CancellationError once the run or its attempt was ended; RealtimeError
  // when another object holds the topic; else registers this channel.
  void admit(RealtimeClientV2& client, const SubscribeRun& run);
  static void throwIfEnded(const SubscribeRun& run);
  // Why a subscribe under way ended.
  enum class Ending { unsubscribed, removed, released };
  std::string endingText(Ending ending) const;
  // Ends every run under way, telling its caller why, under joinGate_ (with `alsoUnderGate` in
  // the same step), and stops them once the gate is released: a stop runs the runs' stop
  // callbacks at once (those of the caller's access-token function among them). While a removal
  // is under way, the runs end as removed.
  void endSubscribes(Ending ending, const std::function<void()>& alsoUnderGate = {});
  void finishRun(const std::shared_ptr<SubscribeRun>& run, RealtimeClientV2& client);
  // With joinGate_ held: true when a leave is to go out now (the status is then unsubscribing);
  // a channel whose join the server does not hold is unsubscribed at once instead.
  bool takeLeave(RealtimeClientV2& client);
  // removeChannel: ends the runs under way (and those that begin meanwhile) as removed, leaves a
  // join the server holds, waits for the close of a joined channel when `mayWait`, and drops the
  // channel and its waiting frames from the client.
  void removeFrom(RealtimeClientV2& client, bool mayWait);
  // The client's connection ended (`connection`, when one was open): a leave under way on it
  // counts as answered, a join sent on it as lost, and a subscribed channel waits for its rejoin.
  void connectionEnded(std::optional<std::uint64_t> connection);
  // unsubscribe(), and for the library's own leave and join the tracked state kept.
  void leaveTopic(bool keepPresence);
  // An attempt's status: subscribing, reported once, and whether it waits for a rejoin.
  void enterSubscribing(bool rejoin);
  // A join answered: subscribed (again, when `evenIfSubscribed`), unless its connection has
  // ended meanwhile. Whether the status changed.
  bool markSubscribed(bool evenIfSubscribed);
  // An error reply to `ref`: when it is the latest join, the attempt that sent it is refused.
  void refuseJoin(const std::string& ref, const JSONObject& reply);
  // The server's reason in an error reply: its "reason", else its response as text.
  static std::string refusalReason(const JSONObject& reply);
  // Its join went with its connection and the next connection's is not answered yet.
  bool waitsForRejoin() const;
  // Subscribed, or waiting for its rejoin: its frames go over the socket.
  bool sendsAsJoined() const;
  // Tracks the kept state under the current join, unless it went out under it already.
  void trackAgain();
  void forgetPresence();
  static JSONObject trackPayload(JSONObject state);
  // The outgoing-message operation: as push(), and waits for the reply only when `awaitReply`.
  PushStatus send(std::string_view event, std::optional<std::string> ref, JSONObject payload,
                  bool awaitReply);
  // send() in its two steps: the message handed to the client (null when the channel has left
  // it: nothing sent), then its outcome, which may wait for the reply.
  std::shared_ptr<PushV2> handOver(std::string_view event, std::optional<std::string> ref,
                                   JSONObject payload, bool awaitReply);
  PushStatus outcomeOf(const std::shared_ptr<PushV2>& pushed);
  std::optional<std::string> tokenForJoin(const RealtimeClientV2& client) const;
  // After a leave: waits up to timeoutInterval for the close, then counts as unsubscribed.
  void waitUntilClosed();
  std::shared_ptr<ObservationToken> removalToken(int id, std::string_view kind);
  PushStatus broadcastOverHTTP(const RealtimeClientV2& client, std::string event,
                               JSONObject message);

  // Dispatch (realtime_channel_v2_dispatch.cpp).
  void onPostgresChanges(const RealtimeMessageV2& message);
  void onBroadcastMessage(const RealtimeMessageV2& message);
  void onPresence(const RealtimeMessageV2& message, bool diff);
  void onReply(const RealtimeMessageV2& message);
  void onSystemMessage(const RealtimeMessageV2& message);
  void onClose(const RealtimeMessageV2& message);

  template <class T>
  static std::pair<AsyncStream<T>, typename AsyncStream<T>::Continuation> unboundedStream() {
    return AsyncStream<T>::makeStream(BufferingPolicy::unbounded());
  }
  template <class T>
  static AsyncStream<T> tiedTo(
      std::pair<AsyncStream<T>, typename AsyncStream<T>::Continuation> parts,
      std::shared_ptr<ObservationToken> token);

  const std::string topic_;
  const std::weak_ptr<RealtimeClientV2> socket_;
  const std::shared_ptr<VoduzaziLogger> logger_;
  const std::shared_ptr<CallbackManager> callbackManager_ = std::make_shared<CallbackManager>();
  detail::ListenedSubject<RealtimeChannelStatus> statusSubject_;
  mutable std::mutex mutex_;  // guards config_ and state_; never held while calling out
  RealtimeChannelConfig config_;
  MutableState state_;
  // Orders a subscribe's steps that reach the client (connecting it, registering the channel,
  // sending a join) against removal and unsubscribe, which end the runs under way. Taken before
  // the client's locks, never while waiting.
  std::mutex joinGate_;
  std::vector<std::shared_ptr<SubscribeRun>> runs_;  // guarded by joinGate_
  std::atomic<bool> wanted_ = false;                 // written under joinGate_
  // Guarded by joinGate_: the last connection whose rejoin found runs_ under way, and the
  // connection this channel's last join went out on.
  std::uint64_t rejoinDeferredOn_ = 0;
  std::uint64_t lastJoinOn_ = 0;
  int removing_ = 0;                        // guarded by joinGate_: removals under way
  std::optional<std::string> leftJoinRef_;  // guarded by joinGate_: the join last left
  // Set under joinGate_: the join the server held went with its connection, and the channel
  // (subscribing) waits for the next connection's join to be answered.
  std::atomic<bool> rejoinPending_ = false;
  // The state last tracked and the join it last went out under; guarded by presenceMutex_, which
  // is held while a track or untrack is sent so that they leave in the order they were kept.
  struct Tracked {
    JSONObject state;
    std::optional<std::uint64_t> sentUnder;  // a value of joinsSent_
  };
  std::optional<Tracked> tracked_;
  std::mutex presenceMutex_;
  // The joins this channel has sent (references start again on each connection).
  std::atomic<std::uint64_t> joinsSent_ = 0;
};

}  // namespace voduzazi::realtime

// Implementation.

namespace voduzazi::realtime {

template <class Action, class Callback>
std::shared_ptr<ObservationToken> RealtimeChannelV2::onPostgresChange(
    std::string schema, std::optional<std::string> table, std::optional<std::string> filter,
    Callback callback) {
  static_assert(std::is_invocable_v<Callback&, const Action&>, "the callback takes the action");
  std::function<void(const AnyAction&)> wrapped;
  if constexpr (std::is_same_v<Action, AnyAction>) {
    wrapped = std::move(callback);
  } else {
    wrapped = [callback = std::move(callback)](const AnyAction& change) mutable {
      if (const auto* action = std::get_if<Action>(&change.action)) callback(*action);
    };
  }
  return onPostgresChange(Action::eventType, std::move(schema), std::move(table), std::move(filter),
                          std::move(wrapped));
}

template <class T>
AsyncStream<T> RealtimeChannelV2::tiedTo(
    std::pair<AsyncStream<T>, typename AsyncStream<T>::Continuation> parts,
    std::shared_ptr<ObservationToken> token) {
  parts.second.onTermination([token = std::move(token)](Termination) { token->cancel(); });
  return std::move(parts.first);
}

template <class Action>
AsyncStream<Action> RealtimeChannelV2::postgresChange(std::string schema,
                                                      std::optional<std::string> table,
                                                      std::optional<std::string> filter) {
  auto parts = unboundedStream<Action>();
  auto token = onPostgresChange<Action>(
      std::move(schema), std::move(table), std::move(filter),
      [continuation = parts.second](const Action& action) { continuation.yield(action); });
  return tiedTo(std::move(parts), std::move(token));
}

}  // namespace voduzazi::realtime
