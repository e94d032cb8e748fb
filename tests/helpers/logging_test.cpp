/*
 * Tests the log record and the logger front end: a record's one- or two-line rendering and its
 * JSON coding, the level's raw values, and how a logging call fills file, function and line from
 * its call site. It also tests how task-scoped context merges and reaches child tasks, the begin,
 * error and end lines of trace(), the function-name shortener, and a throwing logger costing only
 * its own lines.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "test_support.hpp"
#include "tests/support/throwing_logger.hpp"
#include "voduzazi/concurrency/task.hpp"
#include "voduzazi/helpers/logger.hpp"

namespace voduzazi {
namespace {

using testing::RecordingLogger;

// A fixed record with fields in this order: system, level, message, file, function, line,
// timestamp in seconds with milliseconds, and an empty context.
VoduzaziLogMessage authRecord() {
  return {
      "auth", VoduzaziLogLevel::warning, "x", "auth/auth_client.cpp", "signOut", 7, 1709622489.123,
      {}};
}

TEST(VoduzaziLogMessage, RendersOneLineWithoutContext) {
  // The file loses its extension and is joined to the function by a dot, and the timestamp is
  // written to milliseconds.
  EXPECT_EQ(authRecord().description(),
            "2024-03-05T07:08:09.123 [warning] [auth] [auth/auth_client.signOut:7] x");
}

TEST(VoduzaziLogMessage, RendersTheContextOnASecondLine) {
  VoduzaziLogMessage record = authRecord();
  // The context is given unsorted. The rendering sorts keys, quotes them, and prints the string
  // value without quotes.
  record.additionalContext = {{"requestID", "AB"}, {"n", 2}};
  EXPECT_EQ(record.description(),
            "2024-03-05T07:08:09.123 [warning] [auth] [auth/auth_client.signOut:7] x\n"
            "context: [\"n\": 2, \"requestID\": AB]");
}

TEST(VoduzaziLogMessage, CodesAllEightKeysInOrder) {
  VoduzaziLogMessage record = authRecord();
  record.additionalContext = {{"a", 1.5}};
  const Data text = AnyJSON::encoder()->encode(record);
  // The warning level encodes as 2, and keys follow the record's field order, not sorted order.
  // Decoding the text gives back an equal record.
  EXPECT_EQ(text, R"({"system":"auth","level":2,"message":"x","fileID":"auth/auth_client.cpp",)"
                  R"("function":"signOut","line":7,"timestamp":1709622489.123,)"
                  R"("additionalContext":{"a":1.5}})");
  EXPECT_EQ(AnyJSON::decoder()->decode<VoduzaziLogMessage>(text), record);
}

TEST(VoduzaziLogMessage, DecodingRejectsMissingKeysAndUnknownLevels) {
  // A record lacking every key but system fails to decode.
  EXPECT_THROW(AnyJSON::decoder()->decode<VoduzaziLogMessage>(R"({"system":"a"})"), DecodingError);
  boost::json::value json = authRecord().toJSON();
  // Level 4 is out of range and is reported as corrupted data, not as a missing key.
  json.as_object()["level"] = 4;
  try {
    VoduzaziLogMessage::fromJSON(json);
    FAIL();
  } catch (const DecodingError& error) {
    EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
  }
}

TEST(VoduzaziLogLevel, HasFourRawValues) {
  // Only raw values 0 through 3 map to a level; others give an empty result.
  EXPECT_EQ(logLevelFromRawValue(0), VoduzaziLogLevel::verbose);
  EXPECT_EQ(logLevelFromRawValue(3), VoduzaziLogLevel::error);
  EXPECT_FALSE(logLevelFromRawValue(4));
  EXPECT_FALSE(logLevelFromRawValue(-1));
  EXPECT_EQ(toString(VoduzaziLogLevel::debug), "debug");
}

TEST(VoduzaziLogger, FillsTheRecordFromTheCallSite) {
  RecordingLogger logger;
  // __LINE__ + 1 is the line of the call below, which the record must carry.
  const int line = __LINE__ + 1;
  logger.error("failed", {{"status", 500}});
  const auto messages = logger.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].level, VoduzaziLogLevel::error);
  EXPECT_EQ(messages[0].system, "helpers");
  EXPECT_EQ(messages[0].fileID, "helpers/logging_test.cpp");
  // TestBody is the gtest method that holds a test's code, kept as a bare name.
  EXPECT_EQ(messages[0].function, "TestBody");
  EXPECT_EQ(messages[0].line, static_cast<std::uint32_t>(line));
  EXPECT_EQ(messages[0].additionalContext, (JSONObject{{"status", 500}}));
  // The timestamp is wall-clock seconds, checked only against a lower bound.
  EXPECT_GT(messages[0].timestamp, 1.7e9);
}

TEST(VoduzaziLogger, TaskScopedContextWinsAndReachesChildTasks) {
  RecordingLogger logger;
  // The scoped a:2 wins over the call's own a:1, and the child task sees the same context. After
  // the scope ends, none is left.
  VoduzaziLoggerTaskLocal::withValue({{"a", 2}, {"b", 3}}, [&] {
    logger.debug("inside", {{"a", 1}});
    Task<void>([&] { logger.debug("child"); }).value();
  });
  logger.debug("outside");
  const auto messages = logger.messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].additionalContext, (JSONObject{{"a", 2}, {"b", 3}}));
  EXPECT_EQ(messages[1].additionalContext, (JSONObject{{"a", 2}, {"b", 3}}));
  EXPECT_TRUE(messages[2].additionalContext.empty());
}

TEST(VoduzaziLoggerTaskLocal, MergingBindsAndRestores) {
  // The inner binding replaces requestID and keeps user. Leaving it restores the outer set, and
  // leaving that restores an empty context.
  VoduzaziLoggerTaskLocal::withValue({{"requestID", "y"}, {"user", "u"}}, [] {
    VoduzaziLoggerTaskLocal::withValue({{"requestID", "x"}}, [] {
      EXPECT_EQ(VoduzaziLoggerTaskLocal::additionalContext(),
                (JSONObject{{"requestID", "x"}, {"user", "u"}}));
    });
    EXPECT_EQ(VoduzaziLoggerTaskLocal::additionalContext(),
              (JSONObject{{"requestID", "y"}, {"user", "u"}}));
  });
  EXPECT_TRUE(VoduzaziLoggerTaskLocal::additionalContext().empty());
}

TEST(Trace, LogsBeginErrorAndEndThenRethrows) {
  auto logger = std::make_shared<RecordingLogger>();
  // Success logs begin and end; a throw logs begin, then "error: " with what(), then end, all at
  // debug. A null logger just runs the work.
  EXPECT_EQ(trace(logger, [] { return 5; }), 5);
  EXPECT_THROW(trace(logger, []() -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  std::vector<std::string> texts;
  for (const auto& message : logger->messages()) {
    EXPECT_EQ(message.level, VoduzaziLogLevel::debug);
    texts.push_back(message.message);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"begin", "end", "begin", "error: boom", "end"}));
  EXPECT_EQ(trace(nullptr, [] { return 1; }), 1);
}

TEST(ShortFunctionName, KeepsTheBareName) {
  // The return type, qualifiers and parameter list are stripped, while template arguments on the
  // name are kept.
  EXPECT_EQ(
      detail::shortFunctionName("voduzazi::helpers::HTTPResponse voduzazi::LoggerInterceptor::"
                                "intercept(const voduzazi::helpers::HTTPRequest&)"),
      "intercept");
  EXPECT_EQ(detail::shortFunctionName("void {anonymous}::run()"), "run");
  EXPECT_EQ(detail::shortFunctionName("int main(int, char**)"), "main");
  EXPECT_EQ(detail::shortFunctionName("std::vector<int> f<std::vector<int> >(int)"),
            "f<std::vector<int> >");
}

// A logger's failure costs its line: the caller of a level operation, and trace()'s caller, see
// only their own outcome.
TEST(VoduzaziLogger, ALoggerThatThrowsLosesItsLineAndNothingElse) {
  // This logger throws on every line. The expected seven is two level calls, begin and end for the
  // successful trace, and begin, error and end for the failing one.
  const auto logger = std::make_shared<testing::ThrowingLogger>();
  EXPECT_NO_THROW(logger->error("lost"));
  EXPECT_NO_THROW(logger->log(VoduzaziLogLevel::verbose, "lost too"));
  EXPECT_EQ(trace(logger, [] { return 5; }), 5);
  try {
    trace(logger, []() -> int { throw std::invalid_argument("the operation's own"); });
    FAIL() << "trace swallowed the operation's error";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "the operation's own");
  }
  EXPECT_EQ(logger->thrown(), 2 + 2 + 3) << "every line reached the logger";
}

}  // namespace
}  // namespace voduzazi
