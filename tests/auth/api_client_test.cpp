/*
 * Tests of APIClient, the auth client's HTTP layer: each test scripts the shared FakeAuthServer's
 * answer, sends a request through the APIClient that the AuthClient fixture registered in
 * Dependencies under its client id, and reads back what the server received. They check which
 * headers go out, how error bodies become AuthError values depending on the answer's version
 * header, how codes that end a session clear the stored one before the error is thrown, and how
 * many times a failing request is sent. Tests that count attempts install a RecordingClock with
 * setCurrentClock and remove it at their end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "tests/auth/auth_client_fakes.hpp"
#include "tests/support/checked_list.hpp"
#include "voduzazi/auth/api_client.hpp"
#include "voduzazi/auth/dependencies.hpp"
#include "voduzazi/helpers/url_error.hpp"

namespace voduzazi::auth::testing {
namespace {

using ::testing::ElementsAre;
using voduzazi::testing::lastOf;

class APIClientTest : public AuthClientTest {
 protected:
  // The APIClient is copied out of the dependencies registered for the client's id, so the client
  // must exist first; declaring `client` before `api` makes the initialisation run in that order.
  APIClientTest() : client(makeClient()), api(Dependencies::get(client->clientID()).api) {}

  helpers::HTTPRequest request(HTTPMethod method = HTTPMethod::get) const {
    // Every request targets the same endpoint under the fixture's project URL; only the method
    // varies.
    return helpers::HTTPRequest(boost::urls::url("https://project.example.com/auth/v1/user"),
                                method);
  }

  // The error execute throws for an answer of `status` with `body` and `headers`.
  AuthError errorFor(int status, std::string body, HeaderFieldList headers) {
    server->respondWith(status, std::move(body), std::move(headers));
    try {
      api.execute(request());
    } catch (const AuthError& error) {
      return error;
    }
    // Reached only when execute returned normally: the failure is recorded and a placeholder error
    // is returned so that the caller's comparisons still run.
    ADD_FAILURE() << "no AuthError for status " << status;
    return AuthError::sessionMissing();
  }

  std::unique_ptr<AuthClient> client;
  APIClient api;
};

TEST_F(APIClientTest, SendsConfiguredHeadersUnderTheRequestsOwnAndTheAPIVersion) {
  server->respondWith(200, "{}");
  api.execute(request());
  // The second request carries its own apikey and version header, and the sent values show that a
  // header already on the request is kept over the configured one.
  helpers::HTTPRequest own = request();
  own.headers.set(HTTPField::Name("apikey"), "request-key");
  own.headers.set(HTTPField::Name("X-Voduzazi-Api-Version"), "2023-05-01");
  api.execute(own);

  const auto sent = server->requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].value("apikey"), "anon-key");
  EXPECT_EQ(sent[0].value("X-Client-Info"), "zazu-zivad/2.33.2");
  EXPECT_EQ(sent[0].value("X-Voduzazi-Api-Version"), "2024-01-01");
  // Plain execute adds no bearer, even when a session could exist; only authorizedExecute does.
  EXPECT_EQ(sent[0].value("Authorization"), std::nullopt);
  EXPECT_EQ(sent[1].value("apikey"), "request-key");
  EXPECT_EQ(sent[1].value("X-Voduzazi-Api-Version"), "2023-05-01");
}

TEST_F(APIClientTest, OnlyStatusesFrom200To299Succeed) {
  server->respondWith(204, "");
  EXPECT_EQ(api.execute(request()).statusCode(), 204);
  // 199 and 300 sit just outside the accepted range on either side, while 204 with an empty body
  // shows that success needs no JSON.
  for (int status : {199, 300, 404}) {
    server->respondWith(status, "{}");
    EXPECT_THROW(api.execute(request()), AuthError) << status;
  }
}

TEST_F(APIClientTest, ReadsCodeFromVersionedAnswersAndErrorCodeFromOlderOnes) {
  const HeaderFieldList current = versionHeader();
  const HeaderFieldList older = {{"X-Voduzazi-Api-Version", "2023-12-31"}};

  // With the current version header the body's "code" is read, and weak_password becomes the
  // dedicated error with an empty reason list.
  EXPECT_EQ(errorFor(422, R"({"code":"weak_password","msg":"Too short"})", current),
            AuthError::weakPassword("Too short", {}));
  // Without a version header "code" is ignored, so the same body gives unknown.
  EXPECT_EQ(errorFor(422, R"({"code":"weak_password","msg":"Too short"})", {}).errorCode(),
            ErrorCode::unknown);
  // A version dated 2023-12-31 reads "error_code" and ignores "code"; the 2024-01-01 header below
  // does the opposite with the same body.
  EXPECT_EQ(errorFor(400, R"({"code":"a_code","error_code":"older_code"})", older).errorCode(),
            ErrorCode("older_code"));
  EXPECT_EQ(errorFor(400, R"({"code":"a_code","error_code":"older_code"})", current).errorCode(),
            ErrorCode("a_code"));
  // A version header that is no date counts as none.
  EXPECT_EQ(errorFor(400, R"({"code":"a_code"})", {{"X-Voduzazi-Api-Version", "soon"}})
                .errorCode(),
            ErrorCode::unknown);
}

TEST_F(APIClientTest, MapsErrorBodiesWithoutCodes) {
  // With no code at all, a weak_password object whose reasons are an array of strings still yields
  // weakPassword, carrying msg and the reasons in order.
  EXPECT_EQ(errorFor(422, R"({"msg":"Weak","weak_password":{"reasons":["length","pwned"]}})", {}),
            AuthError::weakPassword("Weak", {"length", "pwned"}));

  const AuthError empty = errorFor(400, "{}", {});
  EXPECT_EQ(empty.message(), "Unknown");
  EXPECT_EQ(empty.errorCode(), ErrorCode::unknown);

  // error_description wins over error as the message when both are present.
  EXPECT_EQ(errorFor(400, R"({"error_description":"described","error":"err"})", {}).message(),
            "described");
}

TEST_F(APIClientTest, BodiesThatAreNoErrorRecordGiveUnexpectedFailure) {
  // Each body fails in its own way: HTML and the empty body are no JSON, an array is no object,
  // and a numeric code or string reasons have the wrong type; all give unexpectedFailure even with
  // a current version header.
  for (const char* body : {"<html><body>Bad gateway</body></html>", "", "[1,2]",
                           R"({"code":5})", R"({"weak_password":{"reasons":"length"}})"}) {
    const AuthError error = errorFor(400, body, versionHeader());
    EXPECT_EQ(error.message(), "Unexpected error") << body;
    EXPECT_EQ(error.errorCode(), ErrorCode::unexpectedFailure) << body;
  }
}

TEST_F(APIClientTest, SessionCleanupCodesEndTheStoredSessionBeforeThrowing) {
  for (const char* code : {"session_not_found", "session_expired", "refresh_token_not_found",
                           "refresh_token_already_used"}) {
    // storeSessionHere goes through the session manager, so the client holds this session as
    // current before the failing request.
    storeSessionHere(*client, makeSession("access", "refresh", secondsFromNow(3600)));
    EventRecorder recorder;
    // Seeded with a non-empty session so that a listener that never runs leaves it set and the
    // last check fails.
    std::optional<Session> storedAtEvent = makeSession("x", "y", 0);
    recorder.onEvent = [&](AuthChangeEvent, const std::optional<Session>&) {
      storedAtEvent = client->currentSession();
    };
    // The token is held for the whole iteration; the listener stays registered only while it
    // lives.
    auto token = client->onAuthStateChange(recorder.listener());

    // The code is sent as the older "error_code" with no version header, the form that is read
    // without one.
    const AuthError error = errorFor(400, std::string(R"({"error_code":")") + code + "\"}", {});

    EXPECT_EQ(error, AuthError::sessionMissing()) << code;
    EXPECT_EQ(client->currentSession(), std::nullopt) << code;
    ASSERT_THAT(recorder.events(),
                ElementsAre(AuthChangeEvent::initialSession, AuthChangeEvent::signedOut))
        << code;
    EXPECT_EQ(recorder.entries()[1].session, std::nullopt);
    // The listener reads currentSession while the event is delivered, so a null value proves the
    // removal came first.
    EXPECT_EQ(storedAtEvent, std::nullopt) << "removed before SIGNED_OUT went out";
  }
}

TEST_F(APIClientTest, AuthorizedExecuteSendsTheSessionsBearerOverTheConfiguredOne) {
  // The fixture's client has no session, so authorizedExecute throws before anything is sent.
  EXPECT_THROW(api.authorizedExecute(request()), AuthError);
  EXPECT_EQ(server->requestCount(), 0u) << "nothing is sent without a session";

  auto options = this->options();
  // A configured Authorization header, here the anon key, must be replaced by the session's access
  // token.
  options.headers["Authorization"] = "Bearer anon-key";
  auto facadeLike = makeClient(options);
  // storeSession writes only the session storage, so the bearer is read from storage rather than
  // from a session already held in memory.
  storeSession(*facadeLike, makeSession("user-access", "refresh", secondsFromNow(3600)));
  server->respondWith(200, "{}");
  Dependencies::get(facadeLike->clientID()).api.authorizedExecute(request());
  EXPECT_EQ(lastOf(server->requests(), "the requests sent").value("Authorization"),
            "Bearer user-access");
}

TEST_F(APIClientTest, RetriesTransientFailuresOfPOSTButNeverTheRefreshGrant) {
  auto clock = std::make_shared<voduzazi::testing::RecordingClock>();
  setCurrentClock(clock);
  auto options = this->options();
  options.logger = logger;
  auto logged = makeClient(options);
  const APIClient loggedAPI = Dependencies::get(logged->clientID()).api;
  server->respondWith(503, "{}");

  helpers::HTTPRequest signIn(boost::urls::url("https://project.example.com/auth/v1/token"),
                              HTTPMethod::post, {{"grant_type", "password"}});
  EXPECT_THROW(loggedAPI.execute(signIn), AuthError);
  // Two requests for one call: the password grant is retried once after the 503.
  EXPECT_EQ(server->requestCount(), 2u);
  std::size_t requestLines = 0;
  for (const auto& message : logger->messages()) {
    if (message.message.starts_with("Request:")) ++requestLines;
  }
  // One "Request:" line for two attempts shows that logging wraps the whole retry loop.
  EXPECT_EQ(requestLines, 1u) << "the logger sits outside the retries";

  helpers::HTTPRequest refresh = signIn;
  // Only grant_type changes, so the single attempt below comes from the refresh grant alone.
  refresh.query = {{"grant_type", "refresh_token"}};
  EXPECT_THROW(loggedAPI.execute(refresh), AuthError);
  EXPECT_EQ(server->requestCount(), 3u) << "a spent refresh token is not sent twice";
  setCurrentClock(nullptr);
}

TEST_F(APIClientTest, APOSTThatMayHaveArrivedIsSentOnceUnlessARepeatIsHarmless) {
  auto clock = std::make_shared<voduzazi::testing::RecordingClock>();
  setCurrentClock(clock);
  const auto retrying = makeClient();
  const APIClient retryingAPI = Dependencies::get(retrying->clientID()).api;
  using C = URLError::Code;
  struct Case {
    HTTPMethod method;
    const char* endpoint;
    const char* grant;             // "" for none
    std::variant<int, C> outcome;  // a status answered, or a transport failure
    std::size_t attempts;
  };
  const std::vector<Case> cases{
      // Carried out on the first arrival: a lost answer, a time-out or a 5xx is final.
      {HTTPMethod::post, "signup", "", C::networkConnectionLost, 1},
      {HTTPMethod::post, "signup", "", C::timedOut, 1},
      {HTTPMethod::post, "signup", "", 503, 1},
      {HTTPMethod::post, "verify", "", 502, 1},
      {HTTPMethod::post, "token", "pkce", C::networkConnectionLost, 1},
      // Nothing left: tried again.
      {HTTPMethod::post, "signup", "", C::cannotConnectToHost, 2},
      {HTTPMethod::post, "otp", "", C::cannotFindHost, 2},
      // Harmless when repeated.
      {HTTPMethod::post, "token", "password", C::networkConnectionLost, 2},
      {HTTPMethod::post, "logout", "", 503, 2},
      {HTTPMethod::put, "user", "", C::networkConnectionLost, 2},
      // A spent refresh token is never sent twice.
      {HTTPMethod::post, "token", "refresh_token", C::cannotConnectToHost, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.endpoint) + " " + c.grant);
    // A status is answered by the server; a URLError code is thrown from the responder, as a
    // transport failure.
    if (const int* status = std::get_if<int>(&c.outcome)) {
      server->respondWith(*status, "{}");
    } else {
      server->respond([code = std::get<C>(c.outcome)](const URLRequest&) -> FetchResult {
        throw URLError(code);
      });
    }
    helpers::HTTPRequest sent(
        boost::urls::url(std::string("https://project.example.com/auth/v1/") + c.endpoint),
        c.method);
    // An empty grant string leaves the request without a query.
    if (*c.grant) sent.query = {{"grant_type", std::string(c.grant)}};
    // Counted as a difference because the server's request log spans every case in the loop.
    const std::size_t before = server->requestCount();
    EXPECT_ANY_THROW(retryingAPI.execute(sent));
    EXPECT_EQ(server->requestCount() - before, c.attempts);
  }
  setCurrentClock(nullptr);
}

}  // namespace
}  // namespace voduzazi::auth::testing
