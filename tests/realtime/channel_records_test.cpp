/*
 * These tests cover the realtime layer's record types. They check how Postgres change payloads
 * become typed actions, how filters render as strings, how presences decode, and how the callback
 * manager assigns ids and dispatches. Every action built here carries kFrame as its raw message,
 * and the helpers parsed and change turn JSON text into the payloads the builders take. The
 * CallbackManager tests show two things: the order of registration and server confirmation, and
 * that an id is never handed out twice.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/uuid/string_generator.hpp>

#include "tests/support/checked_list.hpp"
#include "voduzazi/realtime/callback_manager.hpp"
#include "voduzazi/realtime/postgres_actions.hpp"
#include "voduzazi/realtime/postgres_filter.hpp"
#include "voduzazi/realtime/presence_v2.hpp"
#include "voduzazi/realtime/realtime_error.hpp"

namespace voduzazi::realtime {
namespace {

namespace json = boost::json;
using voduzazi::testing::firstOf;

// Each test action is built from this frame, so rawMessage comparisons and the equality checks
// below depend on its fields.
const RealtimeMessageV2 kFrame{"1", std::nullopt, "realtime:db", "postgres_changes", {}};

// Parses the text with boost::json and converts it to AnyJSON; malformed text throws from the
// parser before any realtime code runs.
AnyJSON parsed(std::string_view text) { return AnyJSON::fromJSON(json::parse(text)); }

// Builds a change payload with one int8 column "id" and a fixed commit timestamp. The rows text is
// pasted right after the timestamp, so it must be empty or start with a comma; for example,
// change("INSERT", "") yields an insert with no record keys.
AnyAction change(std::string_view type, std::string_view rows) {
  return makePostgresAction(
      parsed(R"({"type":")" + std::string(type) + R"(","columns":[{"name":"id","type":"int8"}],)" +
             R"("commit_timestamp":"2024-01-02T03:04:05.678Z")" + std::string(rows) + "}"),
      kFrame);
}

// A null record and an absent old_record both come back as empty objects rather than errors.
// Actions of all three types keep their column list and their frame.
TEST(PostgresAction, BuildsTheTypedActionAndFillsMissingRowsWithEmptyObjects) {
  const auto insert = change("INSERT", R"(,"record":null,"old_record":{"id":1})");
  ASSERT_TRUE(std::holds_alternative<InsertAction>(insert.action));
  EXPECT_TRUE(std::get<InsertAction>(insert.action).record.empty());
  EXPECT_EQ(insert.rawMessage(), kFrame);

  const auto update = change("UPDATE", R"(,"record":{"id":2})");
  const auto& updated = std::get<UpdateAction>(update.action);
  EXPECT_EQ(updated.record.at("id"), AnyJSON(2));
  EXPECT_TRUE(updated.oldRecord.empty());
  EXPECT_EQ(updated.columns, (std::vector<Column>{{"id", "int8"}}));

  const auto removed = change("DELETE", R"(,"record":{"id":3},"old_record":{"id":3})");
  EXPECT_EQ(std::get<DeleteAction>(removed.action).oldRecord.at("id"), AnyJSON(3));
  // The AnyAction wrapper reports the catch-all event, while each concrete action reports its own
  // kind.
  EXPECT_EQ(AnyAction::eventType, PostgresChangeEvent::all);
  EXPECT_EQ(InsertAction::eventType, PostgresChangeEvent::insert);
}

// The type must match exactly, so lowercase "insert" is refused. The commit timestamp must be an
// ISO string: free text and a number both fail to decode.
TEST(PostgresAction, RefusesUnknownTypesAndBadTimestamps) {
  try {
    change("insert", "");
    ADD_FAILURE();
  } catch (const RealtimeError& error) {
    EXPECT_STREQ(error.what(), "Unknown event type: insert");
  }
  // Builds an insert payload with no columns and the given raw JSON token as its timestamp.
  const auto timestamp = [](std::string_view value) {
    return parsed(R"({"type":"INSERT","columns":[],"commit_timestamp":)" + std::string(value) +
                  "}");
  };
  try {
    makePostgresAction(timestamp(R"("yesterday")"), kFrame);
    ADD_FAILURE();
  } catch (const DecodingError& error) {
    EXPECT_EQ(error.debugDescription(), "Invalid date format: yesterday");
  }
  EXPECT_THROW(makePostgresAction(timestamp("5"), kFrame), DecodingError);
  // A payload with neither columns nor a commit timestamp also fails to decode.
  EXPECT_THROW(makePostgresAction(parsed(R"({"type":"INSERT"})"), kFrame), DecodingError);
}

// decodeRecord hands the stored record to the caller type's static fromJSON.
TEST(PostgresAction, DecodesRowsIntoTheCallersType) {
  struct Row {
    std::int64_t id = 0;
    static Row fromJSON(const json::value& json) { return {json.at("id").as_int64()}; }
  };
  const auto insert = change("INSERT", R"(,"record":{"id":42})");
  EXPECT_EQ(std::get<InsertAction>(insert.action).decodeRecord<Row>().id, 42);
  // Two updates differing only in their frame are different changes.
  auto first = std::get<UpdateAction>(change("UPDATE", "").action);
  auto second = first;
  second.rawMessage.ref = "9";
  EXPECT_NE(first, second);
}

// Each operator renders as column=op.value. Doubles keep a ".0" and use exponent form when large,
// booleans are lowercase, UUIDs are uppercase, and an empty list still renders its parentheses.
TEST(RealtimePostgresFilter, RendersEachOperatorWithTheValuesText) {
  using Filter = RealtimePostgresFilter;
  EXPECT_EQ(Filter::eq("id", 5).filterString(), "id=eq.5");
  EXPECT_EQ(Filter::neq("status", "active").filterString(), "status=neq.active");
  EXPECT_EQ(Filter::gt("score", 2.0).filterString(), "score=gt.2.0");
  EXPECT_EQ(Filter::lt("score", 1e20).filterString(), "score=lt.1e+20");
  EXPECT_EQ(Filter::lte("done", false).filterString(), "done=lte.false");
  // Two days into 2024 plus 3 h 4 min 5678 ms gives 03:04:05.678, which renders as UTC with
  // millisecond precision.
  const Date at = std::chrono::sys_days{std::chrono::year{2024} / 1 / 2} + std::chrono::hours(3) +
                  std::chrono::minutes(4) + std::chrono::milliseconds(5678);
  EXPECT_EQ(Filter::gte("at", at).filterString(), "at=gte.2024-01-02T03:04:05.678Z");
  const auto id = boost::uuids::string_generator()("6c1f0e2a-0000-4000-8000-00000000abcd");
  EXPECT_EQ(Filter::eq("user", id).filterString(), "user=eq.6C1F0E2A-0000-4000-8000-00000000ABCD");
  EXPECT_EQ(Filter::in("id", {1, 2, 3}).filterString(), "id=in.(1,2,3)");
  EXPECT_EQ(Filter::in("id", {}).filterString(), "id=in.()");
}

// Items containing a comma, a parenthesis, a quote or a backslash get double quotes, and their
// inner quotes and backslashes are escaped. "plain" needs none of that and stays bare.
TEST(RealtimePostgresFilter, QuotesListItemsThatWouldOtherwiseSplitOrCloseTheList) {
  using Filter = RealtimePostgresFilter;
  EXPECT_EQ(Filter::in("name", {"a,b", "c)", "plain", R"(say "hi")", "back\\slash"}).filterString(),
            R"x(name=in.("a,b","c)",plain,"say \"hi\"","back\\slash"))x");
  // Bare, an empty item would be no item at all.
  EXPECT_EQ(Filter::in("name", {"", "a"}).filterString(), R"(name=in.("",a))");
  // A single value cannot be misread, so it stays as it is.
  EXPECT_EQ(Filter::eq("name", "a,b (c)").filterString(), "name=eq.a,b (c)");
}

// The first meta's phx_ref becomes the ref, and the rest of that meta becomes the state, so later
// metas are ignored. toJSON writes the ref and state back as separate keys.
TEST(PresenceV2, ReadsTheFirstMetaAndKeepsItsStateWithoutTheReference) {
  const auto presence = PresenceV2::fromJSON(
      json::parse(R"({"metas":[{"phx_ref":"a1","name":"x"},{"phx_ref":"b2"}]})"), JSONDecoder());
  EXPECT_EQ(presence.ref, "a1");
  EXPECT_EQ(presence.state, (JSONObject{{"name", "x"}}));
  const auto bare =
      PresenceV2::fromJSON(json::parse(R"({"metas":[{"phx_ref":"a1"}]})"), JSONDecoder());
  EXPECT_TRUE(bare.state.empty());
  EXPECT_EQ(json::serialize(PresenceV2{"a1", {{"k", 1}}}.toJSON(JSONEncoder())),
            R"({"phx_ref":"a1","state":{"k":1}})");
}

TEST(PresenceV2, NamesWhereAPresenceLacksItsReference) {
  // Returns the coding path of the expected DecodingError, or records a failure and returns an
  // empty path when nothing throws.
  const auto failure = [](std::string_view text) -> CodingPath {
    try {
      PresenceV2::fromJSON(json::parse(text), JSONDecoder(), {"key"});
    } catch (const DecodingError& error) {
      EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch);
      EXPECT_EQ(error.debugDescription(), "A presence should at least have a phx_ref.");
      return error.codingPath();
    }
    ADD_FAILURE() << text;
    return {};
  };
  // An empty metas array and a missing one give the same three-element path, which starts with the
  // caller's "key". A non-string phx_ref adds "phx_ref" as a fourth element.
  const CodingPath metas = failure(R"({"metas":[]})");
  EXPECT_EQ(metas.size(), 3u);
  EXPECT_EQ(firstOf(metas, "the failure's coding path"), "key");
  EXPECT_EQ(failure("{}"), metas);
  const CodingPath ref = failure(R"({"metas":[{"phx_ref":5}]})");
  ASSERT_EQ(ref.size(), 4u);
  EXPECT_EQ(ref.back(), "phx_ref");
  EXPECT_THROW(decodePresences({{"a", "not an object"}}), DecodingError);
}

// By default, states that fail to decode are skipped: "b" has no name, so two of the three joins
// come back. Passing false makes the failure throw instead, and an empty leave set decodes to
// nothing.
TEST(PresenceAction, DecodesStatesSkippingOrRefusingThoseOfAnotherShape) {
  struct User {
    std::string name;
    static User fromJSON(const json::value& json) {
      const auto* name = json.as_object().if_contains("name");
      if (name == nullptr) throw DecodingError(DecodingError::Kind::keyNotFound, {}, "name");
      return {std::string(name->as_string())};
    }
  };
  // The arguments are the joins keyed by presence key (each a ref and a state), then the leaves
  // (none here), then the frame.
  const PresenceActionImpl action(
      {{"a", {"1", {{"name", "ada"}}}}, {"b", {"2", {}}}, {"c", {"3", {{"name", "cy"}}}}}, {},
      kFrame);
  EXPECT_EQ(action.decodeJoins<User>().size(), 2u);
  EXPECT_THROW(action.decodeJoins<User>(false), DecodingError);
  EXPECT_TRUE(action.decodeLeaves<User>(false).empty());
}

// Broadcast, system and presence callbacks share one counter starting at 1. Removing id 1 does not
// free it for reuse, and removing the unknown id 99 changes nothing.
TEST(CallbackManager, HandsOutIdsAcrossKindsAndNeverReusesThem) {
  CallbackManager callbacks;
  EXPECT_EQ(callbacks.addBroadcastCallback("a", [](const JSONObject&) {}), 1);
  EXPECT_EQ(callbacks.addSystemCallback([](const RealtimeMessageV2&) {}), 2);
  callbacks.removeCallback(1);
  callbacks.removeCallback(99);
  EXPECT_EQ(callbacks.addPresenceCallback([](const PresenceAction&) {}), 3);
  EXPECT_EQ(callbacks.state().callbacks.size(), 2u);
  EXPECT_TRUE(callbacks.hasPresenceCallbacks());
}

// "Typing" matches "typing" regardless of case, and "*" matches every event. Triggering "typing"
// runs both handlers, while "other" runs only the wildcard.
TEST(CallbackManager, RunsBroadcastHandlersByEventWithoutLetterCase) {
  CallbackManager callbacks;
  std::vector<std::string> calls;
  callbacks.addBroadcastCallback("Typing", [&](const JSONObject&) { calls.push_back("typing"); });
  callbacks.addBroadcastCallback("*", [&](const JSONObject&) { calls.push_back("any"); });
  callbacks.triggerBroadcast("typing", {});
  callbacks.triggerBroadcast("other", {});
  EXPECT_EQ(calls, (std::vector<std::string>{"typing", "any", "any"}));
}

// Handlers run only after setServerChanges supplies configs carrying server ids, and the ids
// passed to triggerPostgresChanges select among those configs. Handler 3 has no table, so it
// matches neither confirmed config and never runs. With ids 7 and 8, handler 1 matches both
// configs yet runs once.
TEST(CallbackManager, RunsPostgresHandlersForConfirmedMatchingSubscriptionsOnce) {
  CallbackManager callbacks;
  std::vector<int> calls;
  // Builds a config on schema "public" with no row filter and the placeholder id 0.
  const auto filter = [](std::optional<PostgresChangeEvent> event, std::optional<std::string> t) {
    return PostgresJoinConfig{event, "public", std::move(t), std::nullopt, 0};
  };
  callbacks.addPostgresCallback(filter(PostgresChangeEvent::insert, "messages"),
                                [&](const AnyAction&) { calls.push_back(1); });
  callbacks.addPostgresCallback(filter(PostgresChangeEvent::update, "messages"),
                                [&](const AnyAction&) { calls.push_back(2); });
  callbacks.addPostgresCallback(filter(PostgresChangeEvent::all, std::nullopt),
                                [&](const AnyAction&) { calls.push_back(3); });
  const auto insert = change("INSERT", "");
  callbacks.triggerPostgresChanges({7}, insert);
  EXPECT_TRUE(calls.empty());  // nothing confirmed yet
  auto confirmedInsert = filter(PostgresChangeEvent::insert, "messages");
  // Stands for the id the server assigned when it confirmed the insert subscription.
  confirmedInsert.id = 7;
  auto confirmedAll = filter(PostgresChangeEvent::all, "messages");
  confirmedAll.id = 8;
  callbacks.setServerChanges({confirmedInsert, confirmedAll});
  callbacks.triggerPostgresChanges({7}, insert);
  EXPECT_EQ(calls, (std::vector<int>{1}));
  calls.clear();
  callbacks.triggerPostgresChanges({7, 8}, insert);  // "*" serves the update handler too
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
}

// id is captured by reference and assigned before the first trigger, so the handler removes
// exactly itself. The second trigger finds no system callback.
TEST(CallbackManager, LetsAHandlerRemoveItselfWhileRunning) {
  CallbackManager callbacks;
  int calls = 0;
  int id = 0;
  id = callbacks.addSystemCallback([&](const RealtimeMessageV2&) {
    ++calls;
    callbacks.removeCallback(id);
  });
  callbacks.triggerSystem(kFrame);
  callbacks.triggerSystem(kFrame);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace voduzazi::realtime
