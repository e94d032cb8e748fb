// The older realtime channel over a fake transport and the test clock: joining and rejoining,
// buffered pushes, routing, the server's postgres binding ids, and send over the socket or HTTP.
#include "voduzazi/realtime/realtime_channel.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <map>

#include "tests/realtime/fake_socket.hpp"
#include "tests/support/checked_list.hpp"

namespace voduzazi::realtime {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::frame;
using testing::nameOf;
using testing::payloadOf;
using testing::reply;
using testing::SocketHarness;
using testing::textAt;
using voduzazi::testing::firstOf;
using voduzazi::testing::lastOf;
using States = std::vector<std::string>;

// The fixture's members are built in declaration order, so the harness exists before `client` is
// made from it. `reports` gathers the subscribe callback's texts in arrival order, across every
// channel a test subscribes.
class RealtimeChannelTest : public ::testing::Test {
 protected:
  // Subscribes, recording each report as "state" or "state: error text".
  void subscribe(const std::shared_ptr<RealtimeChannel>& channel) {
    // Each report is the state's name, plus ": " and the error text when an error comes with it.
    // For example, a join refused with reason "nope" is recorded as "channelError: nope ".
    channel->subscribe(
        std::nullopt, [this](RealtimeSubscribeStates state, const std::optional<RealtimeError>& e) {
          reports.push_back(nameOf(state) + (e ? ": " + std::string(e->what()) : ""));
        });
  }
  // The last frame the client sent, which must carry `event`.
  JSONArray lastSent(const std::string& event) {
    // Sent frames are arrays: join reference, reference, topic, event, payload. Index 3 is
    // therefore the event, which is checked here before the frame is handed back.
    const auto last = lastOf(harness.transport().frames(), "the sent frames");
    EXPECT_EQ(textAt(last, 3), event);
    return last;
  }
  // Answers the last join with `status` and the response.
  void answerJoin(const std::string& status, const JSONObject& response = {}) {
    // The reply copies the join reference, reference and topic of the last sent join so that it
    // answers that push. This needs the last frame sent to be a phx_join.
    const auto join = lastSent("phx_join");
    harness.transport().receive(
        reply(textAt(join, 0), textAt(join, 1), textAt(join, 2), status, response));
  }

  SocketHarness harness;
  std::shared_ptr<RealtimeClient> client = harness.client();
  States reports;
};

// Covers the first subscribe end to end: connecting, the join's config, buffering until the join
// is answered, and binding ids from the server.
TEST_F(RealtimeChannelTest, SubscribeConnectsJoinsWithTheConfigAndFlushesBufferedPushes) {
  // The token is set before the channel exists, so it travels inside the join payload as
  // access_token.
  client->setAuth("anon-key");
  // `broadcastSelf` becomes "self": true in the broadcast config. A missing presence key is sent
  // as an empty "key".
  auto channel = client->channel("room", {.presenceKey = std::nullopt, .broadcastSelf = true});
  channel->on("postgres_changes", ChannelFilter{.event = "INSERT", .schema = "public"},
              [](const auto&) {});
  EXPECT_EQ(channel->subTopic(), "room");
  subscribe(channel);
  // Subscribing starts the connection itself, so the channel is joining before the transport has
  // opened.
  EXPECT_EQ(channel->state(), ChannelState::joining);
  // Made while the join is unanswered, this push is held back. Only the join goes out once the
  // transport opens, as the check on a single sent message confirms.
  auto early = channel->push("custom", {{"n", 1}});
  harness.transport().open();

  const auto join = firstOf(harness.transport().frames(), "the sent frames");
  EXPECT_EQ(textAt(join, 0), textAt(join, 1));  // the join reference is its own reference
  EXPECT_EQ(textAt(join, 2), "realtime:room");
  const JSONObject config{
      {"postgres_changes", JSONArray{JSONObject{{"event", "INSERT"}, {"schema", "public"}}}},
      {"broadcast", JSONObject{{"ack", false}, {"self", true}}},
      {"presence", JSONObject{{"key", ""}}}};
  // The token came before the channel: it rides in the join, not in the params.
  EXPECT_EQ(payloadOf(join), (JSONObject{{"config", config}, {"access_token", "anon-key"}}));
  EXPECT_EQ(harness.transport().sent().size(), 1u);

  // The server answers with id 7, a number, for the one postgres binding. The binding keeps it as
  // the text "7".
  answerJoin("ok", {{"postgres_changes",
                     JSONArray{JSONObject{{"event", "INSERT"}, {"schema", "public"}, {"id", 7}}}}});
  EXPECT_EQ(channel->state(), ChannelState::joined);
  EXPECT_THAT(reports, ElementsAre("subscribed"));
  const auto frames = harness.transport().frames();
  // The buffered push, then the token the join-ok hands on.
  EXPECT_EQ(textAt(frames.at(1), 3), "custom");
  // The buffered push keeps the reference it was given when push() was called, not a new one made
  // at flush time.
  EXPECT_EQ(textAt(frames.at(1), 1), *early->ref());
  EXPECT_EQ(textAt(frames.at(2), 3), "access_token");
  EXPECT_EQ(firstOf(channel->bindings().at("postgres_changes"), "the bindings").id, "7");
  // A channel that has already subscribed refuses a second subscribe with a logic_error.
  EXPECT_THROW(channel->subscribe(), std::logic_error);
}

TEST_F(RealtimeChannelTest, PushBeforeSubscribeIsRefused) {
  auto channel = client->channel("room");
  try {
    // No subscribe was made, so push throws at once. The message names the event and the full
    // "realtime:" topic.
    channel->push("custom", {});
    FAIL();
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(),
                 "Tried to push custom to realtime:room before joining. Use channel.join() before "
                 "pushing events");
  }
}

// The transport is opened first, so the join goes out as soon as subscribe is called.
TEST_F(RealtimeChannelTest, AJoinErrorRejoinsOnTheBackOffWhileConnected) {
  client->connect();
  harness.transport().open();
  auto channel = client->channel("room");
  subscribe(channel);
  answerJoin("error", {{"reason", "nope"}});
  EXPECT_EQ(channel->state(), ChannelState::errored);
  // The reason given by the server is reported with a trailing space.
  EXPECT_THAT(reports, ElementsAre("channelError: nope "));
  const auto sent = harness.transport().sent().size();
  // At 999 ms nothing more has been sent. The rejoin fires at exactly 1 s.
  harness.advance(999ms);
  EXPECT_EQ(harness.transport().sent().size(), sent);
  harness.advance(1ms);  // the first rejoin after 1 s
  const auto rejoin = lastSent("phx_join");
  EXPECT_EQ(channel->state(), ChannelState::joining);
  // Each rejoin gets a fresh join reference, taken from the new phx_join frame.
  EXPECT_EQ(channel->joinRef(), textAt(rejoin, 1));
  // Without a reason the error text is just "error". The next wait doubles: 1 s, then 2 s.
  answerJoin("error");
  harness.advance(2s);  // then 2 s
  answerJoin("ok");
  EXPECT_EQ(channel->state(), ChannelState::joined);
  EXPECT_THAT(reports, ElementsAre("channelError: nope ", "channelError: error", "subscribed"));
}

// No answer to the join within 10 s of test-clock time times it out.
TEST_F(RealtimeChannelTest, AJoinTimeoutLeavesAndRetries) {
  client->connect();
  harness.transport().open();
  auto channel = client->channel("room");
  subscribe(channel);
  // The timeout reports timedOut, leaves the channel errored, sends phx_leave, clears the join
  // reference and logs the wait as "after 10.0s".
  harness.advance(10s);
  EXPECT_EQ(channel->state(), ChannelState::errored);
  EXPECT_THAT(reports, ElementsAre("timedOut"));
  lastSent("phx_leave");
  EXPECT_EQ(channel->joinRef(), std::nullopt);
  EXPECT_THAT(harness.logs(), ::testing::Contains(::testing::HasSubstr("after 10.0s")));
  // The retry comes 1 s after the timeout, the same first back-off that a join error gets.
  harness.advance(1s);
  lastSent("phx_join");
  answerJoin("ok");
  EXPECT_EQ(channel->state(), ChannelState::joined);
}

TEST_F(RealtimeChannelTest, ALostConnectionErrorsJoinedChannelsWhichRejoinOnReopen) {
  client->connect();
  harness.transport().open();
  auto channel = client->channel("room");
  subscribe(channel);
  answerJoin("ok");
  const auto firstJoinRef = channel->joinRef();
  // A transport failure errors the joined channel and reports "channelError: error" after the
  // earlier "subscribed".
  harness.transport().fail();
  EXPECT_EQ(channel->state(), ChannelState::errored);
  EXPECT_THAT(reports, ElementsAre("subscribed", "channelError: error"));
  // The client reconnects after 10 ms of test time. Opening the new transport starts a join under
  // a new reference.
  harness.advance(10ms);  // the socket reconnects
  harness.transport().open();
  EXPECT_EQ(channel->state(), ChannelState::joining);
  EXPECT_NE(channel->joinRef(), firstJoinRef);
  answerJoin("ok");
  EXPECT_EQ(channel->state(), ChannelState::joined);
  // The rejoin timer was cancelled by the open: no second join.
  const auto sent = harness.transport().sent().size();
  // Five seconds pass with nothing sent. This confirms the rejoin timer armed by the failure does
  // not also fire.
  harness.advance(5s);
  EXPECT_EQ(harness.transport().sent().size(), sent);
}

// A handler that releases the client ends that dispatch: the handlers, client callbacks and log
// lines still due for the message are not run.
TEST_F(RealtimeChannelTest, AHandlerThatReleasesItsClientEndsTheDispatchThere) {
  // Records, in order, the logger, the client's message callback and both handlers, to show where
  // dispatch stops.
  std::vector<std::string> calls;
  client->setLogger([&calls](const std::string&) { calls.push_back("logger"); });
  client->onMessage([&calls](const RealtimeMessage&) { calls.push_back("message callback"); });
  client->connect();
  harness.transport().open();
  auto channel = client->channel("room");
  subscribe(channel);
  answerJoin("ok");
  channel->on("broadcast", ChannelFilter{.event = "tick"}, [&](const RealtimeMessage&) {
    calls.push_back("releasing handler");
    // This drops the fixture's `client`. Once it is released, the channel's weak socket() no
    // longer locks, as the final check shows.
    client.reset();
    calls.push_back("released");
  });
  channel->on("broadcast", ChannelFilter{.event = "tick"},
              [&calls](const RealtimeMessage&) { calls.push_back("later handler"); });
  auto& transport = harness.transport();
  // The calls made while joining are cleared, so only the broadcast's dispatch is compared.
  calls.clear();
  transport.receive(frame(std::nullopt, std::nullopt, "realtime:room", "broadcast",
                          {{"event", "tick"}, {"type", "broadcast"}}));
  // The logger runs before the handlers. Neither the later handler nor the client's message
  // callback runs once the client is gone.
  EXPECT_THAT(calls, ElementsAre("logger", "releasing handler", "released"));
  EXPECT_EQ(channel->socket().lock(), nullptr);
}

// The server's postgres_changes list is matched to the client's bindings one by one, in order.
TEST_F(RealtimeChannelTest, ReconcilesServerBindingIdsAndRefusesMismatchesAndShortLists) {
  client->connect();
  harness.transport().open();
  const ChannelFilter inserts{.event = "INSERT", .schema = "public", .table = "messages"};
  const ChannelFilter all{.event = "*", .schema = "public", .table = "friends"};
  // Copies the filter and adds the server's numeric id, the shape the server replies with.
  const auto server = [](JSONObject filter, int id) {
    filter["id"] = id;
    return AnyJSON(std::move(filter));
  };
  const JSONObject insertsJSON{{"event", "INSERT"}, {"schema", "public"}, {"table", "messages"}};
  const JSONObject allJSON{{"event", "*"}, {"schema", "public"}, {"table", "friends"}};

  auto matching = client->channel("a");
  matching->on("postgres_changes", inserts, [](const auto&) {});
  matching->on("postgres_changes", all, [](const auto&) {});
  subscribe(matching);
  // The server ids 11 and 12 land on the bindings in the same order as the server's list.
  answerJoin("ok", {{"postgres_changes", JSONArray{server(insertsJSON, 11), server(allJSON, 12)}}});
  const auto kept = matching->bindings().at("postgres_changes");
  EXPECT_EQ(kept.at(0).id, "11");
  EXPECT_EQ(kept.at(1).id, "12");

  auto differing = client->channel("b");
  differing->on("postgres_changes", inserts, [](const auto&) {});
  subscribe(differing);
  // The server's only filter differs from the client's, so the channel starts leaving and reports
  // the mismatch.
  answerJoin("ok", {{"postgres_changes", JSONArray{server(allJSON, 13)}}});
  EXPECT_EQ(differing->state(), ChannelState::leaving);

  auto shorter = client->channel("c");
  shorter->on("postgres_changes", inserts, [](const auto&) {});
  shorter->on("postgres_changes", all, [](const auto&) {});
  subscribe(shorter);
  // The server lists fewer filters than the client has. The first one matches, but no id is kept
  // for it, and the channel leaves.
  answerJoin("ok", {{"postgres_changes", JSONArray{server(insertsJSON, 14)}}});
  EXPECT_EQ(shorter->state(), ChannelState::leaving);
  EXPECT_FALSE(shorter->bindings().at("postgres_changes").at(0).id);

  const std::string mismatch =
      "channelError: Mismatch between client and server bindings for postgres changes.";
  // Only the matching channel reports subscribed. Each of the other two reports the same mismatch
  // text once.
  EXPECT_THAT(reports, ElementsAre("subscribed", mismatch, mismatch));
}

// Postgres changes reach the bindings whose server id is listed and whose event matches the
// change's type, ignoring letter case, with "*" matching any type.
TEST_F(RealtimeChannelTest, RoutesPostgresChangesByServerIdAndEventInAnyLetterCase) {
  client->connect();
  harness.transport().open();
  auto channel = client->channel("db");
  States seen;
  channel->on("postgres_changes", ChannelFilter{.event = "update", .table = "messages"},
              [&](const auto&) { seen.push_back("update 11"); });
  channel->on("postgres_changes", ChannelFilter{.event = "*", .table = "friends"},
              [&](const auto&) { seen.push_back("all 12"); });
  channel->on("postgres_changes", ChannelFilter{.event = "INSERT"},
              [&](const auto&) { seen.push_back("insert"); });
  channel->on("broadcast", ChannelFilter{.event = "Cursor"},
              [&](const auto&) { seen.push_back("cursor"); });
  subscribe(channel);
  // Ids 11, 12 and 13 go to the three postgres bindings in the order they were added. The
  // broadcast binding gets none.
  answerJoin("ok", {{"postgres_changes",
                     JSONArray{JSONObject{{"event", "update"}, {"table", "messages"}, {"id", 11}},
                               JSONObject{{"event", "*"}, {"table", "friends"}, {"id", 12}},
                               JSONObject{{"event", "INSERT"}, {"id", 13}}}}});
  const auto joinRef = channel->joinRef();
  const auto change = [&](JSONArray ids, const std::string& type) {
    harness.transport().receive(
        frame(joinRef, std::nullopt, "realtime:db", "postgres_changes",
              JSONObject{{"ids", std::move(ids)}, {"data", JSONObject{{"type", type}}}}));
  };
  // The traces below, in order. Id 12 with UPDATE reaches only "*". Ids 11 and 12 with UPDATE
  // reach the "update" binding, then "*". Id 11 with DELETE matches nothing. Id 13 with INSERT
  // reaches "insert".
  change(JSONArray{12}, "UPDATE");
  change(JSONArray{11, 12}, "UPDATE");
  change(JSONArray{11}, "DELETE");
  change(JSONArray{13}, "INSERT");
  // A broadcast with event "cursor" reaches the binding filtered on "Cursor", since letter case is
  // ignored.
  harness.transport().receive(
      frame(std::nullopt, std::nullopt, "realtime:db", "broadcast", {{"event", "cursor"}}));
  // A row event by name reaches the bindings whose filter names it, whatever its letter case.
  harness.transport().receive(frame(std::nullopt, std::nullopt, "realtime:db", "INSERT", {}));
  EXPECT_THAT(seen,
              ElementsAre("all 12", "update 11", "all 12", "insert", "cursor", "all 12", "insert"));

  seen.clear();
  // off() removes the binding whose filter dictionary equals the INSERT filter. A later "insert"
  // then reaches only "*".
  channel->off("postgres_changes", ChannelFilter{.event = "INSERT"}.dictionary());
  harness.transport().receive(frame(std::nullopt, std::nullopt, "realtime:db", "insert", {}));
  EXPECT_THAT(seen, ElementsAre("all 12"));
}

TEST_F(RealtimeChannelTest, BroadcastSendWaitsForTheReplyOnlyWhenAcknowledged) {
  client->connect();
  harness.transport().open();
  auto quiet = client->channel("quiet");
  subscribe(quiet);
  answerJoin("ok");
  // Without acknowledgement, send returns ok once the frame is written. The payload merges the
  // type and event with the caller's fields.
  EXPECT_EQ(quiet->send(RealtimeListenTypes::broadcast, "ping", {{"n", 1}}), ChannelResponse::ok);
  const auto ping = lastSent("broadcast");
  EXPECT_EQ(payloadOf(ping), (JSONObject{{"type", "broadcast"}, {"event", "ping"}, {"n", 1}}));

  auto acked = client->channel("acked", {.broadcastAcknowledge = true});
  subscribe(acked);
  answerJoin("ok");
  // With acknowledgement, send blocks until the reply or the 2.0 timeout. It therefore runs on its
  // own thread while the test answers it.
  const auto sendFromAnotherThread = [&] {
    return std::async(std::launch::async, [&] {
      return acked->send(RealtimeListenTypes::broadcast, "ping", {}, {{"timeout", 2.0}});
    });
  };
  for (const auto& [status, expected] : std::vector<std::pair<std::string, ChannelResponse>>{
           {"ok", ChannelResponse::ok}, {"error", ChannelResponse::error}}) {
    const auto count = harness.transport().sent().size();
    auto answer = sendFromAnotherThread();
    // Asks the transport for count + 1 frames, so the reply is built from the frame the worker
    // thread sent.
    const auto sent = lastOf(harness.transport().frames(count + 1), "the sent frames");
    harness.transport().receive(reply(textAt(sent, 0), textAt(sent, 1), "realtime:acked", status));
    EXPECT_EQ(answer.get(), expected) << status;
  }
  const auto count = harness.transport().sent().size();
  auto unanswered = sendFromAnotherThread();
  harness.transport().frames(count + 1);
  // This send is never answered. Advancing the test clock by the 2 s timeout makes it return
  // timedOut.
  harness.advance(2s);
  EXPECT_EQ(unanswered.get(), ChannelResponse::timedOut);
}

// A channel that never joined sends broadcasts as HTTP posts instead of over the socket.
TEST_F(RealtimeChannelTest, BroadcastOnAChannelNotJoinedPostsOneApikeyOverHTTP) {
  auto socket = harness.client("wss://abcd.example.co/realtime/v1/websocket",
                               JSONObject{{"Authorization", "Bearer user-jwt"}});
  auto channel = socket->channel("room");
  // The websocket URL's scheme becomes https, and its "websocket" path ends in "api/broadcast"
  // instead.
  EXPECT_EQ(std::string(channel->broadcastEndpointURL()->buffer()),
            "https://abcd.example.co/realtime/v1/api/broadcast");
  EXPECT_EQ(channel->send(RealtimeListenTypes::broadcast, "ping", {{"n", 1}}), ChannelResponse::ok);
  // A 401 from the HTTP side makes send return error.
  harness.http->setStatus(401);
  EXPECT_EQ(channel->send(RealtimeListenTypes::broadcast, std::nullopt, {}),
            ChannelResponse::error);

  const auto requests = harness.http->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, HTTPMethod::post);
  // No apikey was given, so the request's apikey is the token, here the one from the params'
  // bearer. It appears exactly once.
  EXPECT_EQ(requests[0].headers.values(HTTPField::Name("apikey")),
            std::vector<std::string>{"user-jwt"});
  EXPECT_EQ(requests[0].headers.get(HTTPField::Name("Content-Type")), "application/json");
  const auto body = Defaults::decode(*requests[0].body);
  const JSONObject message{
      {"topic", "room"},
      {"event", "ping"},
      {"payload", JSONObject{{"type", "broadcast"}, {"event", "ping"}, {"n", 1}}}};
  // "messages" holds a single message object, not an array. Its payload carries the type and
  // event.
  EXPECT_EQ(*body, AnyJSON(JSONObject{{"messages", message}}));
  const auto second = Defaults::decode(*requests[1].body);
  // An event left unset is sent as JSON null.
  EXPECT_EQ(second->objectValue()->at("messages").objectValue()->at("event"), AnyJSON(nullptr));
}

// The "apikey" and "Authorization" fields of the last HTTP broadcast, each field's value.
using Credentials = std::pair<std::vector<std::string>, std::vector<std::string>>;
// Collects every value of each field, so a duplicated header would show up as more than one entry.
Credentials credentialsOf(const helpers::HTTPRequest& request) {
  return {request.headers.values(HTTPField::Name("apikey")),
          request.headers.values(HTTPField::Name("Authorization"))};
}

TEST_F(RealtimeChannelTest, HTTPBroadcastSendsTheApiKeyAsApikeyAndTheCurrentTokenAsBearer) {
  // As the facade makes its socket: the API key in both maps, as "Apikey" and as a bearer.
  const HeaderDictionary facadeHeaders{{"Apikey", "K"}, {"Authorization", "Bearer K"}};
  JSONObject params;
  for (const auto& [name, value] : facadeHeaders) params.emplace(name, value);
  auto socket = harness.client("https://abcd.example.co/realtime/v1", params, facadeHeaders);
  auto channel = socket->channel("room");
  const auto broadcast = [&] {
    EXPECT_EQ(channel->send(RealtimeListenTypes::broadcast, "ping", {}), ChannelResponse::ok);
    const auto request = lastOf(harness.http->requests(), "the HTTP requests");
    EXPECT_EQ(request.headers.values(HTTPField::Name("Content-Type")),
              std::vector<std::string>{"application/json"});
    EXPECT_TRUE(request.headers.contains(HTTPField::Name("X-Client-Info")));
    return credentialsOf(request);
  };
  EXPECT_EQ(broadcast(), (Credentials{{"K"}, {"Bearer K"}})) << "before sign-in";
  // Setting a token changes only the bearer. The apikey stays the socket's key K.
  socket->setAuth("T");
  EXPECT_EQ(broadcast(), (Credentials{{"K"}, {"Bearer T"}})) << "signed in";
  // Setting the key back as the token restores "Bearer K".
  socket->setAuth("K");
  EXPECT_EQ(broadcast(), (Credentials{{"K"}, {"Bearer K"}})) << "after sign-out";
}

// The cases set the order of lookup. An exact "apikey" header comes first, then other spellings in
// map order, then the params' key in any case, and then the token. A token replaces every bearer
// the socket had.
TEST_F(RealtimeChannelTest, HTTPBroadcastFindsTheSocketsApiKeyWhateverItsLetterCase) {
  struct Case {
    std::string what;
    HeaderDictionary headers;
    std::optional<JSONObject> params;
    std::optional<std::string> token;
    Credentials expected;
  };
  const std::vector<Case> cases{
      {"a header in another case", {{"APIKEY", "K"}}, std::nullopt, "T", {{"K"}, {"Bearer T"}}},
      {"the exact spelling first",
       {{"APIKEY", "upper"}, {"apikey", "K"}},
       std::nullopt,
       "T",
       {{"K"}, {"Bearer T"}}},
      {"else the first in the map's order",
       {{"APIKEY", "K"}, {"ApiKey", "other"}},
       std::nullopt,
       "T",
       {{"K"}, {"Bearer T"}}},
      {"a header before the params",
       {{"apikey", "K"}},
       JSONObject{{"apikey", "P"}},
       "T",
       {{"K"}, {"Bearer T"}}},
      {"no header: the params' key in any case",
       {},
       JSONObject{{"ApiKey", "K"}, {"Authorization", "Bearer T"}},
       std::nullopt,
       {{"K"}, {"Bearer T"}}},
      {"a params' key that is not text: the token",
       {},
       JSONObject{{"apikey", 5}},
       "T",
       {{"T"}, {"Bearer T"}}},
      {"no key anywhere: the token", {}, std::nullopt, "T", {{"T"}, {"Bearer T"}}},
      {"the token replaces every bearer of the socket's",
       {{"AUTHORIZATION", "Bearer a"}, {"apikey", "K"}, {"authorization", "Bearer b"}},
       std::nullopt,
       "T",
       {{"K"}, {"Bearer T"}}},
      {"without a token the socket's own bearer stays, once",
       {{"AUTHORIZATION", "Bearer a"}, {"Authorization", "Bearer K"}, {"apikey", "K"}},
       std::nullopt,
       std::nullopt,
       {{"K"}, {"Bearer K"}}},
      {"without a token or a key, neither", {}, std::nullopt, std::nullopt, {{}, {}}},
  };
  // Each case gets its own socket on the shared harness. Requests pile up in harness.http, so the
  // last one belongs to this case.
  for (const Case& c : cases) {
    auto socket = harness.client("https://abcd.example.co/realtime/v1", c.params, c.headers);
    // Only cases with a token call setAuth. The others keep whatever the headers or params supply.
    if (c.token) socket->setAuth(c.token);
    socket->channel("room")->send(RealtimeListenTypes::broadcast, "ping", {});
    EXPECT_EQ(credentialsOf(lastOf(harness.http->requests(), "the HTTP requests")), c.expected)
        << c.what;
  }
}

TEST_F(RealtimeChannelTest, HTTPBroadcastAnswersWhatItCannotSendWithAnErrorAndNoExtraField) {
  const std::string endPoint = "https://abcd.example.co/realtime/v1";
  // A socket header whose name is no field name cannot go out: the send fails, and says so.
  auto badName = harness.client(endPoint, std::nullopt, {{"Bad Name", "v"}});
  ChannelResponse response = ChannelResponse::ok;
  // The failure surfaces as an error response, not an exception, and no HTTP request is made.
  EXPECT_NO_THROW(response = badName->channel("room")->send(RealtimeListenTypes::broadcast,
                                                            "ping", {}));
  EXPECT_EQ(response, ChannelResponse::error);
  EXPECT_THAT(harness.http->requests(), ::testing::IsEmpty());

  // A token holding a line break makes no field of its own.
  auto socket = harness.client(endPoint, std::nullopt, {{"apikey", "K"}});
  // The token holds CR LF followed by text shaped like a second header.
  socket->setAuth("T\r\nX-Injected: 1");
  EXPECT_EQ(socket->channel("room")->send(RealtimeListenTypes::broadcast, "ping", {}),
            ChannelResponse::ok);
  const auto request = lastOf(harness.http->requests(), "the HTTP requests");
  // Send still succeeds. No separate X-Injected field appears, and no field's value contains CR or
  // LF.
  EXPECT_FALSE(request.headers.contains(HTTPField::Name("X-Injected")));
  for (const HTTPField& field : request.headers) {
    EXPECT_EQ(field.value().find_first_of("\r\n"), std::string::npos) << field.description();
  }
}

TEST_F(RealtimeChannelTest, AnsweredPushesLeaveNoReplyKeysBehind) {
  client->connect();
  harness.transport().open();
  auto channel = client->channel("room");
  subscribe(channel);
  answerJoin("ok");
  // Answered pushes must not grow bindings(). The count before pushing is kept for comparison.
  const auto keysBefore = channel->bindings().size();
  for (int n = 0; n < 50; ++n) {
    channel->push("custom", {{"n", n}});
    const auto sent = lastSent("custom");
    harness.transport().receive(
        reply(textAt(sent, 0), textAt(sent, 1), textAt(sent, 2), n % 2 ? "ok" : "error", {}));
  }
  EXPECT_EQ(channel->bindings().size(), keysBefore);

  // Pushes made before the join was answered go out at its answer: answered, they keep none
  // either, nor does the join that buffered them once it is answered again after a rejoin.
  auto later = client->channel("later");
  subscribe(later);
  // These 20 pushes are made before the join is answered, so they go out only after its ok.
  for (int n = 0; n < 20; ++n) later->push("custom", {{"n", n}});
  answerJoin("ok");
  // Every frame for the "later" topic except its join gets an ok. A frame whose join already had
  // its answer at the earlier answerJoin is still answered here.
  for (const auto& sent : harness.transport().frames()) {
    if (textAt(sent, 2) != "realtime:later" || textAt(sent, 3) == "phx_join") continue;
    harness.transport().receive(reply(textAt(sent, 0), textAt(sent, 1), textAt(sent, 2), "ok"));
  }
  for (const auto& [event, bindings] : later->bindings()) {
    // No binding event with the "chan_reply_" prefix remains once every push and the join have
    // been answered.
    EXPECT_FALSE(event.starts_with("chan_reply_")) << event;
  }
}

TEST_F(RealtimeChannelTest, AReconnectByHandJoinsEveryJoinedOrJoiningChannelAgain) {
  // disconnect() then connect(), from the caller and from a close callback of the client.
  for (const bool fromCloseCallback : {false, true}) {
    SCOPED_TRACE(fromCloseCallback ? "connect() from a close callback" : "connect() by hand");
    // Each pass uses a fresh harness, so its transports, clock and channels are separate from the
    // other pass.
    SocketHarness scene;
    auto socket = scene.openClient();
    std::map<std::string, States> heard;
    const auto subscribed = [&](const std::string& name) {
      auto channel = socket->channel(name);
      channel->subscribe(std::nullopt, [&heard, name](RealtimeSubscribeStates state, const auto&) {
        heard[name].push_back(nameOf(state));
      });
      return channel;
    };
    auto joined = subscribed("joined");
    const auto join = lastOf(scene.transport().frames(), "the join");
    scene.transport().receive(reply(textAt(join, 0), textAt(join, 1), textAt(join, 2), "ok"));
    // This channel's join is never answered, so it is still joining when the socket disconnects.
    auto joining = subscribed("joining");  // its join unanswered
    ASSERT_EQ(joined->state(), ChannelState::joined);
    // In the second pass, connect() runs from inside the close callback that disconnect()
    // triggers.
    if (fromCloseCallback) socket->onClose([&socket] { socket->connect(); });
    socket->disconnect();
    // disconnect moves both channels out of joined and joining.
    EXPECT_NE(joined->state(), ChannelState::joined);
    EXPECT_NE(joining->state(), ChannelState::joining);
    if (!fromCloseCallback) socket->connect();
    // Exactly one new transport exists, whether connect() was called by hand or from the callback.
    ASSERT_EQ(scene.transportCount(), 2u);
    scene.transport().open();

    // Each joins on the new connection, once; answered, each is joined again.
    std::map<std::string, int> joins;
    // Counts the joins per topic on the new transport and answers each with ok.
    for (const auto& sent : scene.transport().frames()) {
      if (textAt(sent, 3) != "phx_join") continue;
      ++joins[textAt(sent, 2)];
      scene.transport().receive(reply(textAt(sent, 0), textAt(sent, 1), textAt(sent, 2), "ok"));
    }
    EXPECT_EQ(joins, (std::map<std::string, int>{{"realtime:joined", 1}, {"realtime:joining", 1}}));
    EXPECT_EQ(joined->state(), ChannelState::joined);
    EXPECT_EQ(joining->state(), ChannelState::joined);
    // Quiet about the disconnect it asked for; each hears that it is subscribed again.
    EXPECT_THAT(heard["joined"], ElementsAre("subscribed", "subscribed"));
    EXPECT_THAT(heard["joining"], ElementsAre("subscribed"));
    // Thirty seconds pass with both channels still joined. No join timer from the first connection
    // fires.
    scene.advance(30s);  // no time-out of a join of the first connection follows
    EXPECT_EQ(joined->state(), ChannelState::joined);
    EXPECT_EQ(joining->state(), ChannelState::joined);
  }
}

}  // namespace
}  // namespace voduzazi::realtime
