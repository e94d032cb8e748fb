// Pushes and presence tracking of the older realtime channel, over a fake transport.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "tests/realtime/fake_socket.hpp"
#include "tests/support/checked_list.hpp"
#include "tests/support/eventually.hpp"
#include "voduzazi/realtime/presence.hpp"
#include "voduzazi/realtime/realtime_channel.hpp"

namespace voduzazi::realtime {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::frame;
using testing::reply;
using testing::SocketHarness;
using testing::textAt;
using voduzazi::testing::eventually;
using voduzazi::testing::lastOf;

// A joined channel "realtime:room" on an open socket.
class JoinedChannel : public ::testing::Test {
 protected:
  // Subscribing and answering its join with "ok" starts every test on a joined channel.
  JoinedChannel() {
    channel->subscribe();
    answerLast("ok");
  }
  // Answers the last frame sent (the last of `event`, when given) with a reply of `status`.
  void answerLast(const std::string& status, const JSONObject& response = {},
                  const std::string& event = "") {
    // A copy of the frames is taken so the filter does not touch the transport's record.
    auto frames = harness.transport().frames();
    // An empty event keeps every frame; otherwise only frames whose element 3, the event, matches
    // survive.
    std::erase_if(
        frames, [&](const JSONArray& sent) { return !event.empty() && textAt(sent, 3) != event; });
    const auto sent = lastOf(frames, "the sent frames");
    // The reply echoes the chosen frame's join_ref and ref from elements 0 and 1, which is how the
    // client matches it to its push.
    harness.transport().receive(
        reply(textAt(sent, 0), textAt(sent, 1), "realtime:room", status, response));
  }
  void answerJoin() { answerLast("ok", {}, "phx_join"); }
  // Server messages carry the channel's current join reference and no ref, as unsolicited events
  // do.
  void server(const std::string& event, const JSONObject& payload) {
    harness.transport().receive(
        frame(channel->joinRef(), std::nullopt, "realtime:room", event, payload));
  }

  SocketHarness harness;
  // Members are initialised in declaration order: the harness before the client, and the client
  // before the channel.
  std::shared_ptr<RealtimeClient> client = harness.openClient();
  std::shared_ptr<RealtimeChannel> channel = client->channel("room");
};

using PushTest = JoinedChannel;

TEST_F(PushTest, HooksRunPerStatusInOrderAndLateHooksSeeAnEarlierReply) {
  std::vector<std::string> ran;
  auto push = channel->push("custom", {});
  push->receive(PushStatus::ok, [&](const auto&) { ran.push_back("ok 1"); })
      ->receive(PushStatus::error, [&](const auto&) { ran.push_back("error"); })
      ->receive(PushStatus::ok, [&](const auto& m) { ran.push_back("ok 2 " + m.event); });
  answerLast("ok", {{"n", 1}});
  // Both ok hooks run in the order they were added, the error hook does not run, and the reply's
  // event is "chan_reply_" followed by the push's ref.
  EXPECT_THAT(ran, ElementsAre("ok 1", "ok 2 chan_reply_" + *push->ref()));
  EXPECT_EQ(push->receivedMessage()->payload(), (JSONObject{{"n", 1}}));
  // Hooks added after the reply run at once only when their status matches it, so "late ok" runs
  // and "late error" does not.
  push->receive(PushStatus::ok, [&](const auto&) { ran.push_back("late ok"); });
  push->receive(PushStatus::error, [&](const auto&) { ran.push_back("late error"); });
  EXPECT_EQ(lastOf(ran, "the callbacks run"), "late ok");
  EXPECT_EQ(ran.size(), 3u);

  // A reply without a known status ends the wait but runs nothing.
  auto odd = channel->push("custom", {});
  odd->receive(PushStatus::ok, [&](const auto&) { ran.push_back("odd"); });
  // "weird" matches no hook's status, yet the push still records the message as received.
  answerLast("weird");
  EXPECT_TRUE(odd->receivedMessage());
  EXPECT_EQ(ran.size(), 3u);
}

TEST_F(PushTest, ATimedOutPushIsNotSentAgainUntilResent) {
  std::vector<std::string> ran;
  auto push = channel->push("custom", {}, 5.0);
  push->receive(PushStatus::timeout,
                [&](const auto& m) { ran.push_back(AnyJSON(m.rawPayload).description()); });
  const auto firstRef = push->ref();
  // The 5 s time-out fires exactly once, with the time-out hook as the only one that runs.
  harness.advance(5s);
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_TRUE(push->hasReceived(PushStatus::timeout));
  const auto sent = harness.transport().sent().size();
  // send() on a timed-out push sends nothing. resend() sends a new frame under a new ref, and
  // answering it cancels that send's timer.
  push->send();
  EXPECT_EQ(harness.transport().sent().size(), sent);

  push->resend(5.0);
  EXPECT_EQ(harness.transport().sent().size(), sent + 1);
  EXPECT_NE(push->ref(), firstRef);
  answerLast("ok");
  harness.advance(10s);  // the answered send's time-out never fires
  EXPECT_EQ(ran.size(), 1u);
}

TEST_F(PushTest, TriggerFeedsAReplyOnlyAfterASend) {
  auto reset = channel->push("custom", {});
  std::vector<JSONObject> oks;
  reset->receive(PushStatus::ok, [&](const auto& m) { oks.push_back(m.rawPayload); });
  reset->reset();
  // A reset push has no pending ref, so trigger finds nothing to deliver until send() gives it
  // one.
  reset->trigger(PushStatus::ok, {});
  EXPECT_TRUE(oks.empty());
  reset->send();
  reset->trigger(PushStatus::ok, {});
  // The hook receives the payload of the triggered reply, {"status":"ok"}.
  EXPECT_THAT(oks, ElementsAre(JSONObject{{"status", "ok"}}));
}

TEST_F(PushTest, ABufferedPushTimesOutWithoutAConnection) {
  // With the socket closed, the push is buffered, yet its 2 s time-out still fires.
  harness.transport().closeFromServer(1000);
  bool timedOut = false;
  channel->push("custom", {}, 2.0)->receive(PushStatus::timeout, [&](const auto&) {
    timedOut = true;
  });
  harness.advance(2s);
  EXPECT_TRUE(timedOut);
}

using PresenceTest = JoinedChannel;

// Builds {"metas":[{"phx_ref":ref},...]}; for example metas({"A","B"}) holds two metas.
Presence::Map metas(std::initializer_list<const char*> refs) {
  std::vector<Presence::Meta> list;
  for (const char* ref : refs) list.push_back(Presence::Meta{{"phx_ref", ref}});
  return Presence::Map{{"metas", list}};
}

JSONObject json(const Presence::State& state) { return Presence::toJSON(state); }

// Joins the metas' refs into one string, so metas({"A","B"}) gives "AB".
std::string refs(const Presence::Map& presence) {
  std::string text;
  for (const auto& meta : presence.at("metas")) text += *meta.at("phx_ref").stringValue();
  return text;
}

TEST(PresenceSync, MergesStatesAndDiffsByMetaReference) {
  std::vector<std::string> calls;
  const Presence::OnJoin onJoin = [&](const std::string& key, const auto& current,
                                      const Presence::Map& joined) {
    calls.push_back("join " + key + " " + (current ? refs(*current) : "-") + " " + refs(joined));
  };
  const Presence::OnLeave onLeave = [&](const std::string& key, const Presence::Map& current,
                                        const Presence::Map& left) {
    calls.push_back("leave " + key + " " + refs(current) + " " + refs(left));
  };
  Presence::State state{{"ada", metas({"A", "B"})}, {"bob", metas({"X"})}};
  // Starting from ada{A,B} and bob{X}, and syncing to ada{B,C}: ada's new C is a join against AB,
  // and ada's lost A is a leave with BC remaining. bob, gone entirely, leaves with no current refs
  // and X left.
  state = Presence::syncState(state, {{"ada", metas({"B", "C"})}}, onJoin, onLeave);
  EXPECT_THAT(calls, ElementsAre("join ada AB C", "leave ada BC A", "leave bob  X"));
  EXPECT_EQ(json(state), json({{"ada", metas({"B", "C"})}}));

  calls.clear();
  // Syncing to the same state reports nothing.
  state = Presence::syncState(state, {{"ada", metas({"B", "C"})}}, onJoin, onLeave);
  EXPECT_TRUE(calls.empty());

  // A join with a ref already present keeps one meta of it; leaves of unknown keys do nothing;
  // a leave matching no meta still reports.
  state = Presence::syncDiff(state,
                             {{"joins", {{"ada", metas({"C"})}}},
                              {"leaves", {{"zed", metas({"Z"})}, {"ada", metas({"Q"})}}}},
                             onJoin, onLeave);
  // C is reported as joined though ada already had it, and the state keeps a single C. The unknown
  // zed produces no call, while Q, matching none of ada's metas, is still reported.
  EXPECT_THAT(calls, ElementsAre("join ada BC C", "leave ada BC Q"));
  EXPECT_EQ(json(state), json({{"ada", metas({"B", "C"})}}));
}

TEST(PresenceSync, ReadsOnlyPayloadsOfTheRightShape) {
  // A state needs every key to map to an object whose "metas" is an array of objects. A diff
  // rejects a non-object "joins", but an empty diff is valid.
  EXPECT_TRUE(Presence::stateFrom(JSONObject{{"ada", JSONObject{{"metas", JSONArray{}}}}}));
  EXPECT_FALSE(Presence::stateFrom(JSONObject{{"ada", JSONArray{}}}));
  EXPECT_FALSE(Presence::stateFrom(JSONObject{{"ada", JSONObject{{"metas", JSONArray{1}}}}}));
  EXPECT_FALSE(Presence::diffFrom(JSONObject{{"joins", "nobody"}}));
  EXPECT_TRUE(Presence::diffFrom(JSONObject{}));
}

TEST_F(PresenceTest, HoldsDiffsUntilTheStateOfTheCurrentJoin) {
  auto presence = channel->presence();
  std::vector<std::string> calls;
  presence->onJoin([&](const std::string& key, const auto&, const auto& joined) {
    calls.push_back("join " + key + " " + refs(joined));
  });
  presence->onLeave(
      [&](const std::string& key, const auto&, const auto&) { calls.push_back("leave " + key); });
  presence->onSync([&] { calls.push_back("sync"); });
  const auto diff = [](const char* key, const char* ref, bool join) {
    return JSONObject{{join ? "joins" : "leaves", Presence::toJSON({{key, metas({ref})}})}};
  };

  server("presence_diff", diff("bob", "B", true));
  // Before the current join's state arrives, diffs are held and no callbacks run.
  EXPECT_TRUE(presence->isPendingSyncState());
  EXPECT_TRUE(calls.empty());
  server("presence_state", Presence::toJSON({{"ada", metas({"A"})}}));
  // The state is applied first, then the held diff, and a single sync follows both.
  EXPECT_THAT(calls, ElementsAre("join ada A", "join bob B", "sync"));
  EXPECT_EQ(channel->presenceState(),
            Presence::toJSON({{"ada", metas({"A"})}, {"bob", metas({"B"})}}));

  calls.clear();
  server("presence_diff", diff("ada", "A", false));
  EXPECT_THAT(calls, ElementsAre("leave ada", "sync"));

  // A rejoin takes a new join reference: diffs wait again.
  calls.clear();
  // Rejoining takes a new join reference, so the next diff waits again for that join's state.
  channel->rejoin();
  server("presence_diff", diff("cy", "C", true));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(presence->pendingDiffs().size(), 1u);
}

// The diff a throwing callback brought in waits for nobody: the work that throws applies it
// before its exception leaves, and what threw is not applied.
TEST_F(PresenceTest, ADiffThatArrivesFromACallbackThatThrowsIsAppliedBeforeTheExceptionLeaves) {
  // An empty state first means later diffs are applied at once instead of being held.
  server("presence_state", JSONObject{});
  const auto joining = [](const char* key) {
    return JSONObject{{"joins", Presence::toJSON({{key, metas({key})}})}};
  };
  channel->presence()->onJoin([&](const std::string& key, const auto&, const auto&) {
    if (key != "boom") return;
    // The nested diff arrives while the outer one's callback is still running.
    channel->trigger(
        RealtimeMessage{"", channel->joinRef(), "realtime:room", "presence_diff", joining("b")});
    throw std::runtime_error("boom");
  });
  // The exception leaves server(), yet the state ends holding only "b": the nested diff was
  // applied, and "boom" was not.
  EXPECT_THROW(server("presence_diff", joining("boom")), std::runtime_error);
  EXPECT_EQ(channel->presenceState(), Presence::toJSON({{"b", metas({"b"})}}));
  // A later diff still applies normally after the throw.
  server("presence_diff", joining("c"));
  EXPECT_EQ(channel->presenceState(), Presence::toJSON({{"b", metas({"b"})}, {"c", metas({"c"})}}));
}

TEST_F(PresenceTest, AStateSentAtTheJoinIsKeptEvenWhenPresenceIsFirstReadLater) {
  server("presence_state", Presence::toJSON({{"ada", metas({"A"})}}));
  server("presence_diff", JSONObject{{"joins", Presence::toJSON({{"bob", metas({"B"})}})}});
  EXPECT_EQ(channel->presenceState(),
            Presence::toJSON({{"ada", metas({"A"})}, {"bob", metas({"B"})}}));
}

TEST_F(PresenceTest, TrackAndUntrackSendPresenceEventsAndAwaitTheirReplies) {
  // track() waits for its reply, so it runs on another thread while this one reads and answers its
  // frame.
  std::future<ChannelResponse> tracked = std::async(std::launch::async, [&] {
    return channel->track({{"online_at", "now"}});
  });
  const auto count = harness.transport().sent().size();
  auto sent = lastOf(harness.transport().frames(count + 1), "the sent frames");
  EXPECT_EQ(testing::payloadOf(sent), (JSONObject{{"type", "presence"},
                                                  {"event", "track"},
                                                  {"payload", JSONObject{{"online_at", "now"}}}}));
  answerLast("ok");
  EXPECT_EQ(tracked.get(), ChannelResponse::ok);

  std::future<ChannelResponse> untracked =
      std::async(std::launch::async, [&] { return channel->untrack(); });
  sent = lastOf(harness.transport().frames(count + 2), "the sent frames");
  EXPECT_EQ(testing::payloadOf(sent), (JSONObject{{"type", "presence"}, {"event", "untrack"}}));
  // An "error" reply makes untrack() return ChannelResponse::error.
  answerLast("error");
  EXPECT_EQ(untracked.get(), ChannelResponse::error);
}

TEST_F(PresenceTest, EachJoinTracksTheStateTrackedLastUnlessATrackWaitsToGoWithIt) {
  // What the transport open now was sent to track, in order ("" for an untrack).
  const auto tracksSent = [&] {
    std::vector<std::string> tracks;
    for (const auto& sent : harness.transport().frames()) {
      if (textAt(sent, 3) != "presence") continue;
      const auto& payload = testing::payloadOf(sent);
      const auto state = payload.find("payload");
      tracks.push_back(
          state == payload.end() ? "" : *state->second.objectValue()->at("name").stringValue());
    }
    return tracks;
  };
  // The connection fails; the next one opens and its join is answered.
  const auto reconnect = [&] {
    // Advancing 10 ms after the failure lets the client make its next connection, which open()
    // then opens.
    harness.transport().fail();
    harness.advance(10ms);
    harness.transport().open();
  };
  const auto track = [&](const std::string& name) {
    return std::async(std::launch::async, [&, name] { return channel->track({{"name", name}}); });
  };
  auto tracked = track("ada");
  ASSERT_TRUE(eventually([&] { return tracksSent().size() == 1; }));
  answerLast("ok");
  ASSERT_EQ(tracked.get(), ChannelResponse::ok);

  reconnect();
  // The previous track is not resent until the new join is answered.
  EXPECT_THAT(tracksSent(), ElementsAre());
  answerJoin();
  EXPECT_THAT(tracksSent(), ElementsAre("ada"));

  // Tracked while the join waits: that track goes alone, and is kept for the next join.
  reconnect();
  const auto refs = client->ref();
  tracked = track("ada again");
  // The client's ref moving shows the track has taken its ref while it waits for the join.
  ASSERT_TRUE(eventually([&] { return client->ref() > refs; }));  // it waits for the join
  answerJoin();
  // The waiting track goes out alone after the join, with no second copy of the same state.
  EXPECT_THAT(tracksSent(), ElementsAre("ada again"));
  answerLast("ok", {}, "presence");
  EXPECT_EQ(tracked.get(), ChannelResponse::ok);
  reconnect();
  answerJoin();
  // After another reconnect the kept state is tracked again with the next join.
  EXPECT_THAT(tracksSent(), ElementsAre("ada again"));

  // A join of the caller's own counts too; an untrack ends it all.
  channel->rejoin();
  answerJoin();
  // A rejoin of the caller's own re-tracks as well, adding a second "ada again" on this transport.
  EXPECT_THAT(tracksSent(), ElementsAre("ada again", "ada again"));
  auto untracked = std::async(std::launch::async, [&] { return channel->untrack(); });
  ASSERT_TRUE(eventually([&] { return tracksSent().size() == 3; }));
  answerLast("ok", {}, "presence");
  ASSERT_EQ(untracked.get(), ChannelResponse::ok);
  reconnect();
  answerJoin();
  // After the untrack, a new connection's join tracks nothing.
  EXPECT_THAT(tracksSent(), ElementsAre());
}

TEST_F(PresenceTest, ABlockingSendFromACallbackIsRefused) {
  std::optional<std::string> refused;
  channel->on("broadcast", ChannelFilter{.event = "*"}, [&](const auto&) {
    try {
      // track() waits for a reply, so calling it from a message callback throws std::logic_error
      // instead of waiting.
      channel->track({});
    } catch (const std::logic_error& error) {
      refused = error.what();
    }
  });
  server("broadcast", {{"event", "x"}});
  EXPECT_TRUE(refused);
}

TEST(PresenceLists, ListByAndFilterWorkOnAnyState) {
  const Presence::State state{{"ada", metas({"A", "B"})}, {"bob", metas({"X"})}};
  const auto counts =
      Presence::listBy(state, [](const std::string& key, const Presence::Map& presence) {
        return key + ":" + std::to_string(presence.at("metas").size());
      });
  // listBy visits keys in order, ada before bob.
  EXPECT_THAT(counts, ElementsAre("ada:2", "bob:1"));
  const auto bobOnly = Presence::filter(
      state, [](const std::string& key, const Presence::Map&) { return key == "bob"; });
  EXPECT_EQ(bobOnly.size(), 1u);
  // A null filter returns the state unchanged.
  EXPECT_EQ(Presence::filter(state, nullptr), state);
}

using OlderClientAPITest = JoinedChannel;

TEST_F(OlderClientAPITest, IncomingMessagesPassTheChannelsTransformer) {
  std::vector<std::string> heard;
  channel->on("broadcast", ChannelFilter{.event = "*"}, [&](const RealtimeMessage& m) {
    heard.push_back(*m.payload().at("tag").stringValue());
  });
  channel->onMessage([](const RealtimeMessage& message) {
    RealtimeMessage changed = message;
    changed.rawPayload["tag"] = "seen";
    return changed;
  });
  server("broadcast", {{"event", "x"}, {"tag", "raw"}});
  // The transformer runs before the "broadcast" handler, which therefore hears the tag it set.
  EXPECT_THAT(heard, ElementsAre("seen"));
  // onMessage() with no argument returns the installed transformer, which still adds the tag.
  EXPECT_EQ(channel->onMessage()(RealtimeMessage{}).rawPayload.at("tag"), AnyJSON("seen"));
}

TEST_F(OlderClientAPITest, DelegatedCloseAndErrorHandlersSkipAGoneOwner) {
  struct Owner {
    int errors = 0;
  };
  auto owner = std::make_shared<Owner>();
  auto gone = std::make_shared<Owner>();
  channel->delegateOnError(owner, [](Owner& o, const RealtimeMessage&) { ++o.errors; });
  channel->delegateOnError(gone, [](Owner& o, const RealtimeMessage&) { o.errors += 100; });
  // Once its owner is gone, the second handler is skipped, so the error count is 1 and not 101.
  gone.reset();
  const auto joinRef = channel->joinRef();
  harness.transport().receive(frame(joinRef, joinRef, "realtime:room", "phx_error", {}));
  EXPECT_EQ(owner->errors, 1);
}

TEST_F(OlderClientAPITest, FramesUseTheReplaceableCodersAndStateCallbacksMayTakeNothing) {
  int opened = 0;
  int closed = 0;
  client->onOpen([&] { ++opened; });
  client->onClose([&] { ++closed; });
  client->setEncode([](const AnyJSON& value) { return Defaults::encode(value) + " "; });
  std::vector<std::string> decoded;
  client->setDecode([&](std::string_view text) {
    decoded.emplace_back(text);
    return Defaults::decode(text);
  });
  channel->push("custom", {{"n", 1}});
  const std::string last = lastOf(harness.transport().sent(), "the sent texts");
  // Sent text goes through the replaced encoder, which adds a trailing space.
  EXPECT_TRUE(last.ends_with(' ')) << last;
  answerLast("ok");
  // The one reply received goes through the replaced decoder.
  EXPECT_EQ(decoded.size(), 1u);
  harness.transport().closeFromServer(1000);
  EXPECT_EQ(closed, 1);
  // The close from the server reaches onClose. onOpen stays at 0 because it was registered after
  // the socket had opened.
  EXPECT_EQ(opened, 0);

  // Each setter's value reads back through its getter unchanged.
  client->setHeartbeatLeeway(std::chrono::milliseconds(50));
  EXPECT_EQ(client->heartbeatLeeway(), std::chrono::milliseconds(50));
  client->setDisableSSLCertValidation(true);
  client->setEnabledSSLCipherSuites(std::vector<std::uint32_t>{0x1301});
  EXPECT_TRUE(client->disableSSLCertValidation());
  EXPECT_EQ(client->enabledSSLCipherSuites(), std::vector<std::uint32_t>{0x1301});
  client->setHeaders({{"X-Client-Info", "app/2"}});
  EXPECT_EQ(client->headers().at("X-Client-Info"), "app/2");
  EXPECT_STREQ(SocketError().what(), "abnormalClosureError");
}

}  // namespace
}  // namespace voduzazi::realtime
