// RealtimeChannelV2's broadcast (over the socket, or over HTTP without a join) and presence.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <stdexcept>

#include "voduzazi/issue_reporting/report_issue.hpp"
#include "voduzazi/realtime/channel_state.hpp"
#include "voduzazi/realtime/detail/log.hpp"
#include "voduzazi/realtime/detail/one_shot.hpp"
#include "voduzazi/realtime/realtime_channel_v2.hpp"

namespace voduzazi::realtime {

namespace {

constexpr std::string_view kCannotWaitForAcknowledgement =
    "a realtime callback cannot wait for a broadcast's acknowledgement on its own client";

constexpr std::string_view kTrackBeforeSubscribe =
    "You can only track your presence after subscribing to the channel. Did you forget to call "
    "`channel.subscribe()`?";

// {"messages": [{"topic", "event", "payload", "private"}]} in a default encoder's text.
Data broadcastBody(const std::string& topic, const std::string& event, const JSONObject& message,
                   bool isPrivate) {
  boost::json::object entry{{"topic", topic},
                            {"event", event},
                            {"payload", AnyJSON(message).toJSON()},
                            {"private", isPrivate}};
  return JSONEncoder().write(boost::json::object{{"messages", boost::json::array{entry}}});
}

}  // namespace

PushStatus RealtimeChannelV2::broadcast(std::string event, JSONObject message) {
  const auto client = this->client();
  if (!client) return PushStatus::error;
  // Whichever way it would go, its answer is what the caller asked for: a callback cannot wait.
  if (client->isReceiving() && config().broadcast.acknowledgeBroadcasts) {
    throw std::logic_error(std::string(kCannotWaitForAcknowledgement));
  }
  // A channel waiting for its rejoin sends as a joined one: the frame waits for that join.
  if (sendsAsJoined()) {
    return send(
        ChannelEvent::broadcast, std::nullopt,
        {{"type", "broadcast"}, {"event", std::move(event)}, {"payload", std::move(message)}},
        true);
  }
  return broadcastOverHTTP(*client, std::move(event), std::move(message));
}

PushStatus RealtimeChannelV2::broadcastOverHTTP(const RealtimeClientV2& client, std::string event,
                                                JSONObject message) {
  HTTPFields headers{{HTTPField::Name::contentType, "application/json"}};
  if (const auto apikey = client.options().headers.get(apiKeyFieldName())) {
    headers.set(apiKeyFieldName(), *apikey);
  }
  if (const auto token = tokenForJoin(client)) {
    headers.set(HTTPField::Name::authorization, "Bearer " + *token);
  }
  const RealtimeChannelConfig settings = config();
  Data body;
  try {
    body = broadcastBody(topic_, event, message, settings.isPrivate);
  } catch (const std::exception& error) {
    detail::logError(logger_, [&] { return std::string("Broadcast not sent: ") + error.what(); });
    return PushStatus::error;
  }
  boost::urls::url url = client.url();
  auto segments = url.segments();
  if (!segments.empty() && segments.back().empty()) segments.pop_back();  // a trailing "/"
  segments.push_back("api");
  segments.push_back("broadcast");
  helpers::HTTPRequest request(std::move(url), HTTPMethod::post, {}, std::move(headers),
                               std::move(body));
  const detail::OneShot<PushStatus> done;
  // The request goes on even when nobody waits for it, on one of the client's few senders.
  client.broadcasts().send(std::move(request), done);
  if (!settings.broadcast.acknowledgeBroadcasts) return PushStatus::ok;
  return client.timers()
      .waitFor(done, client.options().timeoutInterval.count())
      .value_or(PushStatus::timeout);
}

void RealtimeChannelV2::track(JSONObject state) {
  if (!sendsAsJoined()) reportIssue(std::string(kTrackBeforeSubscribe));
  const bool mayWait = mayAwaitReply(client().get());
  std::shared_ptr<PushV2> pushed;
  {
    // Held while the track is handed over (not while its reply is awaited), so that tracks go
    // out in the order their states were kept.
    std::lock_guard presence(presenceMutex_);
    // Waiting for its rejoin, the channel tracks the state once that join is answered, as after
    // every join.
    if (waitsForRejoin()) {
      tracked_ = Tracked{std::move(state), std::nullopt};
      return;
    }
    tracked_ = Tracked{state, joinsSent_.load()};
    pushed = handOver(ChannelEvent::presence, std::nullopt, trackPayload(std::move(state)),
                      mayWait);
  }
  outcomeOf(pushed);
}

void RealtimeChannelV2::untrack() {
  const bool mayWait = mayAwaitReply(client().get());
  std::shared_ptr<PushV2> pushed;
  {
    std::lock_guard presence(presenceMutex_);
    tracked_.reset();
    pushed = handOver(ChannelEvent::presence, std::nullopt,
                      {{"type", "presence"}, {"event", "untrack"}}, mayWait);
  }
  outcomeOf(pushed);
}

void RealtimeChannelV2::trackAgain() {
  std::shared_ptr<PushV2> pushed;
  {
    std::lock_guard presence(presenceMutex_);
    const std::uint64_t join = joinsSent_;
    // Tracked under this join already: the caller tracked again once it heard subscribed.
    if (!tracked_ || tracked_->sentUnder == join) return;
    tracked_->sentUnder = join;
    pushed = handOver(ChannelEvent::presence, std::nullopt, trackPayload(tracked_->state), false);
  }
  detail::logDebug(logger_, [&] { return "Tracked presence again on channel " + topic_; });
  outcomeOf(pushed);
}

void RealtimeChannelV2::forgetPresence() {
  std::lock_guard presence(presenceMutex_);
  tracked_.reset();
}

JSONObject RealtimeChannelV2::trackPayload(JSONObject state) {
  return {{"type", "presence"}, {"event", "track"}, {"payload", std::move(state)}};
}

}  // namespace voduzazi::realtime
