/*
 * Exercises the logging interceptor on an HTTP client. Each test builds a client whose fetch is
 * scripted to give one status or failure, sends a request through the interceptor alone, and
 * checks the records a recording logger collected. The tests cover the text of the request and
 * response lines, pretty-printing of JSON bodies, and redaction of secrets in queries, headers,
 * JSON and form bodies, and URL fragments. They also cover the failure line, the request ID that
 * ties one request's records together, and a logger that itself throws.
 */
#include "voduzazi/helpers/logger_interceptor.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "test_support.hpp"
#include "tests/support/throwing_logger.hpp"
#include "voduzazi/helpers/detail/log_redaction.hpp"
#include "voduzazi/helpers/url_error.hpp"

namespace voduzazi {
namespace {

using helpers::HTTPRequest;
using testing::RecordingLogger;
using testing::ScriptedFetch;

// The fixture holds one recording logger. Tests that send more than once assign a fresh one before
// each send, so the records they read belong to that send only.
struct LoggerInterceptorTest : ::testing::Test {
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();

  // Builds a client from the scripted single step and the interceptor bound to the logger held at
  // the moment of the call. It sends the request once and returns that logger's records in order:
  // the request line first, then the response or failure line.
  std::vector<VoduzaziLogMessage> send(HTTPRequest request, ScriptedFetch::Step step) {
    ScriptedFetch fetch({std::move(step)});
    HTTPClient client(fetch.handler(), {std::make_shared<LoggerInterceptor>(logger)});
    try {
      // Any error is swallowed so that failing steps can still be inspected; tests that must see
      // the thrown error build their own client instead.
      client.send(request);
    } catch (...) {
    }
    return logger->messages();
  }
};

// Returns a GET to a fixed items endpoint with the given query items, none by default. Tests then
// change the method, body and headers on their own copy.
HTTPRequest get(std::vector<URLQueryItem> query = {}) {
  return HTTPRequest(boost::urls::url("https://example.com/rest/v1/items"), HTTPMethod::get,
                     std::move(query));
}

TEST_F(LoggerInterceptorTest, LogsRequestAndResponseAtVerboseLevel) {
  const auto messages = send(get({{"name", "a b"}}), ScriptedFetch::status(200, "plain text"));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].level, VoduzaziLogLevel::verbose);
  EXPECT_EQ(messages[0].message,
            "Request: GET https://example.com/rest/v1/items?name=a b\nBody: <none>");
  // The file and function belong to the interceptor, not to this test, so the call site is taken
  // where the interceptor logs.
  EXPECT_EQ(messages[0].fileID, "helpers/logger_interceptor.cpp");
  EXPECT_EQ(messages[0].function, "intercept");
  // The response line carries the status, a length field that reads -1 here, and the body text as
  // it came.
  EXPECT_EQ(messages[1].message, "Response: Status code: 200 Content-Length: -1\nBody: plain text");
}

TEST_F(LoggerInterceptorTest, PrettyPrintsJSONBodiesWithSortedKeys) {
  HTTPRequest request = get();
  request.method = HTTPMethod::post;
  // Keys are given as b then a. The expected text sorts them, indents by two spaces and puts " : "
  // between key and value.
  request.body = R"({"b":1,"a":[true]})";
  // This response body cannot be shown as text, so its line reads <failed> instead of the raw
  // bytes.
  const auto messages = send(request, ScriptedFetch::status(201, "\xff\xfe"));
  EXPECT_EQ(messages[0].message,
            "Request: POST https://example.com/rest/v1/items\nBody: {\n  \"a\" : [\n    true\n  ],"
            "\n  \"b\" : 1\n}");
  EXPECT_EQ(messages[1].message, "Response: Status code: 201 Content-Length: -1\nBody: <failed>");
}

// Secrets are planted in query items, top-level and nested JSON keys, two headers and the response
// JSON. Each one ends in "-secret" so the loop below can look for all of them.
TEST_F(LoggerInterceptorTest, RedactsSecretsInBodiesAndQueries) {
  HTTPRequest request(boost::urls::url("https://example.com/auth/v1/token"), HTTPMethod::post,
                      {{"grant_type", "password"},
                       {"refresh_token", "r-secret"},
                       {"apikey", "q-secret"}});
  request.body =
      R"({"email":"a@b.c","password":"p-secret","token":"o-secret",)"
      R"("nested":{"code_verifier":"v-secret"},"nonce":"n-secret",)"
      R"("vuvere_meta_security":{"captcha_token":"c-secret"},"email_change_token":"e-secret"})";
  request.headers.set(HTTPField::Name::authorization, "Bearer h-secret");
  request.headers.set(HTTPField::Name("apikey"), "k-secret");
  const auto messages = send(
      request, ScriptedFetch::status(200, R"({"access_token":"a-secret","id_token":"i-secret"})"));
  // The whole description is searched, context line included, so a secret that leaked into the
  // context would fail the test as well.
  for (const auto& message : messages) {
    for (const char* secret :
         {"r-secret", "p-secret", "o-secret", "v-secret", "h-secret", "k-secret", "a-secret",
          "i-secret", "q-secret", "n-secret", "c-secret", "e-secret"}) {
      EXPECT_EQ(message.description().find(secret), std::string::npos) << secret;
    }
  }
  // Redacted items keep their name and get a placeholder. The email is kept because it sits under
  // a key that is not redacted, so the redaction goes by key name.
  EXPECT_NE(messages[0].message.find("refresh_token=<redacted>"), std::string::npos);
  EXPECT_NE(messages[0].message.find("\"password\" : \"<redacted>\""), std::string::npos);
  EXPECT_NE(messages[0].message.find("a@b.c"), std::string::npos);

  // A url-encoded form body is redacted pair by pair once its content type names a form.
  HTTPRequest form = get();
  form.method = HTTPMethod::post;
  form.headers.set(HTTPField::Name::contentType, "application/x-www-form-urlencoded");
  form.body = "user=ada&password=f-secret";
  // A fresh logger makes index 0 this form's request line rather than the earlier request's.
  logger = std::make_shared<RecordingLogger>();
  EXPECT_NE(send(form, ScriptedFetch::status(204))[0].message.find("user=ada&password=<redacted>"),
            std::string::npos);
}

// JSON the redactor cannot rewrite is replaced by a size note, so a password inside it never
// appears.
TEST_F(LoggerInterceptorTest, NeverLogsTheRawTextOfJSONItCannotRedact) {
  // Sends a POST with the given body and type and returns the text after "\nBody: " in the request
  // line; 7 is the length of that marker.
  auto bodyLine = [this](std::string body, const char* contentType = "application/json") {
    HTTPRequest request = get();
    request.method = HTTPMethod::post;
    request.headers.set(HTTPField::Name::contentType, contentType);
    request.body = std::move(body);
    logger = std::make_shared<RecordingLogger>();
    const std::string message = send(request, ScriptedFetch::status(204))[0].message;
    return message.substr(message.find("\nBody: ") + 7);
  };
  // 1e999 overflows a double, so the whole 32-byte body becomes a size note.
  const std::string infinite = R"({"password":"hunter2","x":1e999})";
  EXPECT_EQ(bodyLine(infinite), "<JSON body of 32 bytes>");
  // 0e400 has a huge exponent but the value zero, so it parses, prints as 0.0, and the password is
  // redacted as usual.
  EXPECT_EQ(bodyLine(R"({"password":"hunter2","x":0e400})"),
            "{\n  \"password\" : \"<redacted>\",\n  \"x\" : 0.0\n}");
  const std::string nested40 = R"({"password":"hunter2","x":)" + std::string(40, '[') +
                               std::string(40, ']') + "}";
  // Forty levels of nested arrays still parse and get redacted, while six hundred levels are
  // refused and logged by size only.
  EXPECT_NE(bodyLine(nested40).find("\"password\" : \"<redacted>\""), std::string::npos);
  const std::string nested600 = R"({"password":"hunter2","x":)" + std::string(600, '[') +
                                std::string(600, ']') + "}";
  EXPECT_EQ(bodyLine(nested600), "<JSON body of " + std::to_string(nested600.size()) + " bytes>");
  // Text that is not JSON at all is logged as it is.
  EXPECT_EQ(bodyLine("password hunter2", "text/plain"), "password hunter2");
}

// Matching of the form type ignores letter case and parameters such as charset.
TEST_F(LoggerInterceptorTest, RedactsFormBodiesWhateverTheCaseOfTheirType) {
  auto bodyLine = [this](const char* contentType, const char* body) {
    HTTPRequest request = get();
    request.method = HTTPMethod::post;
    request.headers.set(HTTPField::Name::contentType, contentType);
    request.body = body;
    logger = std::make_shared<RecordingLogger>();
    const std::string message = send(request, ScriptedFetch::status(204))[0].message;
    return message.substr(message.find("\nBody: ") + 7);
  };
  EXPECT_EQ(bodyLine("Application/X-WWW-Form-Urlencoded", "a=1&password=hunter2"),
            "a=1&password=<redacted>");
  EXPECT_EQ(bodyLine("APPLICATION/X-WWW-FORM-URLENCODED; charset=utf-8", "password=hunter2"),
            "password=<redacted>");
  // A form that happens to be a JSON string is still a form.
  EXPECT_EQ(bodyLine("application/x-www-form-urlencoded", R"("&password=hunter2&")"),
            R"("&password=<redacted>&")");
}

// A query may start inside a fragment (a hash router's route) or inside a value (a URL passed
// on): its secret items are redacted as those of the URL's own query, escaped separators too.
TEST(LogRedaction, RedactsSecretItemsWhereverAQueryStarts) {
  // Renders a URL the way a log line shows it: through the redaction helper, with escapes decoded.
  const auto logged = [](const char* url) {
    return detail::decodedURLText(boost::urls::url(url));
  };
  // A query after a hash route is redacted item by item; x keeps its value.
  EXPECT_EQ(logged("app://cb#/route?access_token=a-secret&refresh_token=r-secret&x=1"),
            "app://cb#/route?access_token=<redacted>&refresh_token=<redacted>&x=1");
  // A fragment with no "?" at all is still read as query items.
  EXPECT_EQ(logged("app://cb#access_token=a-secret&expires_in=1"),
            "app://cb#access_token=<redacted>&expires_in=1");
  // A second "?" inside a value starts a query again, so code is redacted there too.
  EXPECT_EQ(logged("app://cb#/a?b=1?code=c-secret"), "app://cb#/a?b=1?code=<redacted>");
  // %3F, and %26 and %3D below, are decoded before the search, so escaped separators cannot hide a
  // token.
  EXPECT_EQ(logged("app://cb#/route%3Faccess_token=a-secret"),
            "app://cb#/route?access_token=<redacted>");
  EXPECT_EQ(logged("app://cb#x=1%26access_token%3Da-secret"), "app://cb#x=1&access_token=<redacted>");
  // A URL passed as the value of next has its own code redacted, while tab is kept.
  EXPECT_EQ(logged("https://h/p?next=/cb?code=c-secret&tab=2"),
            "https://h/p?next=/cb?code=<redacted>&tab=2");
  // Nothing secret: the URL as it came, escapes decoded.
  EXPECT_EQ(logged("app://cb#/route?tab=2&q=a%20b"), "app://cb#/route?tab=2&q=a b");
}

// The fetch fails with timedOut. One request line and one error line are logged, and the caller
// catches an error with the same code.
TEST_F(LoggerInterceptorTest, LogsAFailureOnceAndRethrowsTheSameError) {
  ScriptedFetch fetch({ScriptedFetch::fail(URLError(URLError::Code::timedOut, "slow"))});
  HTTPClient client(fetch.handler(), {std::make_shared<LoggerInterceptor>(logger)});
  try {
    client.send(get());
    // Reached only if send returned normally, which the scripted failure should rule out.
    FAIL();
  } catch (const URLError& error) {
    EXPECT_EQ(error.code(), URLError::Code::timedOut);
  }
  const auto messages = logger->messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].level, VoduzaziLogLevel::error);
  // The failure line names the error type, its code in parentheses, and the error's message.
  EXPECT_EQ(messages[1].message, "Response: Failure URLError(timedOut): slow");
}

// The fetch itself logs one debug line, so each request yields three records: request, inner line,
// response.
TEST_F(LoggerInterceptorTest, EveryRecordOfOneRequestSharesARequestID) {
  ScriptedFetch fetch({ScriptedFetch::status(200)});
  HTTPClient client(
      [&](const URLRequest& request) {
        logger->debug("deeper in the chain");
        return fetch.handler()(request);
      },
      {std::make_shared<LoggerInterceptor>(logger)});
  client.send(get());
  client.send(get());
  const auto messages = logger->messages();
  ASSERT_EQ(messages.size(), 6u);
  std::set<std::string> ids;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // at() throws when the key is absent, so every record must carry the ID, including the one
    // logged deeper in the chain.
    const AnyJSON& id = messages[i].additionalContext.at("requestID");
    ASSERT_TRUE(id.stringValue());
    // The ID must have the uppercase hexadecimal 8-4-4-4-12 form.
    EXPECT_TRUE(std::regex_match(*id.stringValue(),
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                            "[0-9A-F]{12}")));
    // i % 3 == 0 starts each request's group of three. Records 1 and 2 must match record 0, and
    // records 4 and 5 must match record 3.
    if (i % 3 != 0) {
      EXPECT_EQ(id, messages[i - 1].additionalContext.at("requestID"));
    }
    ids.insert(*id.stringValue());
  }
  // Two sends give two distinct IDs, so each request gets a fresh one.
  EXPECT_EQ(ids.size(), 2u);
}

// A logger failing on the line after the request was carried out must not report that request
// as failed, nor replace a failure with its own.
TEST(LoggerInterceptorWithAThrowingLogger, ReturnsTheResponseOrRethrowsTheFetchsOwnError) {
  // This logger is expected to throw on the two response-side lines, one per request, as checked
  // at the end.
  const auto logger = std::make_shared<testing::ThrowingLogger>("Response:");
  ScriptedFetch fetch({ScriptedFetch::status(201, "{}"),
                       ScriptedFetch::fail(URLError(URLError::Code::timedOut, "slow"))});
  HTTPClient client(fetch.handler(), {std::make_shared<LoggerInterceptor>(logger)});
  // The 201 response reaches the caller even though logging it threw.
  EXPECT_EQ(client.send(get()).statusCode(), 201);
  try {
    client.send(get());
    FAIL() << "the failure was lost";
  } catch (const URLError& error) {
    EXPECT_EQ(error.code(), URLError::Code::timedOut);
  }
  // Exactly two fetches means the logger's failure neither repeated nor dropped a request.
  EXPECT_EQ(fetch.calls(), 2u) << "each request went out once";
  EXPECT_EQ(logger->thrown(), 2);
}

}  // namespace
}  // namespace voduzazi
