/*
 * Tests of the session manager: reading a session near expiry refreshes it, concurrent refreshes
 * share one request, and a refresh overtaken by a sign-out or a new sign-in leaves the store as
 * the other call left it. Calls made back into the client from inside a refresh's request, from
 * its log line, or from the session store must not wait for themselves. A spent refresh token must
 * never be sent twice. The auto-refresh loop is driven by a test clock. Each test uses the
 * fixture's client and recorder, or a client of its own built from adjusted options.
 */
#include "voduzazi/auth/session_manager.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "tests/auth/auth_client_fakes.hpp"
#include "tests/auth/storage_test_support.hpp"
#include "voduzazi/concurrency/task.hpp"

namespace voduzazi::auth::testing {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

class SessionManagerTest : public AuthClientTest {
 protected:
  SessionManagerTest() : client(makeClient()) {
    // Attaching the recorder here is why every expected event list begins with initialSession.
    recorderToken = client->onAuthStateChange(recorder.listener());
  }

  SessionManager manager() const { return Dependencies::get(client->clientID()).sessionManager; }

  // Only refresh grants are counted, so sign-outs and sign-ins sent during a test do not shift the
  // expected totals.
  std::size_t refreshRequests() const {
    std::size_t count = 0;
    for (const auto& request : server->requests()) {
      if (queryOf(request)["grant_type"] == "refresh_token") ++count;
    }
    return count;
  }

  std::unique_ptr<AuthClient> client;
  EventRecorder recorder;
  std::shared_ptr<ObservationToken> recorderToken;
};

// The 30-second threshold traced: an expiry at now + 31 is served as stored with no request, while
// one at now + 29 is refreshed first.
TEST_F(SessionManagerTest, RefreshesASessionExpiringWithin30Seconds) {
  auto clock = std::make_shared<TestClock>();
  const Date start = std::chrono::system_clock::now();
  // The test clock starts at `start`, so the client measures expiry against the same instant that
  // `now` below is taken from.
  driveTimeWith(*client, clock, start);
  // Expiry times are given as seconds since the epoch in a double, so the start instant is
  // converted to that unit.
  const double now = std::chrono::duration<double>(start.time_since_epoch()).count();
  server->respondWith(200, sessionBody("fresh-access", "fresh-refresh", now + 3600));

  storeSessionHere(*client, makeSession("access-31", "refresh-31", now + 31));
  EXPECT_EQ(manager().session().accessToken, "access-31");
  EXPECT_EQ(server->requestCount(), 0u);

  storeSessionHere(*client, makeSession("access-29", "refresh-29", now + 29));
  EXPECT_EQ(manager().session().accessToken, "fresh-access");
  ASSERT_EQ(server->requestCount(), 1u);
  const URLRequest refresh = server->requests()[0];
  EXPECT_EQ(refresh.httpMethod, "POST");
  EXPECT_EQ(refresh.url.path(), "/auth/v1/token");
  // The grant type travels in the query and the refresh token in the JSON body, and the request
  // carries no Authorization header.
  EXPECT_EQ(queryOf(refresh),
            (std::map<std::string, std::string>{{"grant_type", "refresh_token"}}));
  EXPECT_EQ(bodyOf(refresh), (boost::json::object{{"refresh_token", "refresh-29"}}));
  EXPECT_EQ(refresh.value("Authorization"), std::nullopt);
  EXPECT_EQ(client->currentSession()->accessToken, "fresh-access");
  EXPECT_THAT(recorder.events(),
              ElementsAre(AuthChangeEvent::initialSession, AuthChangeEvent::tokenRefreshed));
}

// A base URL ending in a slash must still yield /auth/v1/token, not a path with a doubled slash.
TEST_F(SessionManagerTest, RefreshesThroughAnAuthURLWithATrailingSlash) {
  auto options = this->options();
  options.url = boost::urls::url("https://project.example.com/auth/v1/");
  auto slashed = makeClient(options);
  server->respondWith(200, sessionBody("fresh", "next", secondsFromNow(3600)));
  Dependencies::get(slashed->clientID()).sessionManager.refreshSession("token");
  ASSERT_EQ(server->requestCount(), 1u);
  EXPECT_EQ(server->requests()[0].url.path(), "/auth/v1/token");
}

TEST_F(SessionManagerTest, ConcurrentRefreshesShareOneRequest) {
  auto options = this->options();
  options.logger = logger;
  auto logged = makeClient(options);
  const SessionManager shared = Dependencies::get(logged->clientID()).sessionManager;
  EventRecorder events;
  auto token = logged->onAuthStateChange(events.listener());
  Gate gate;
  server->respond([&](const URLRequest& request) {
    gate.pass();
    return FakeAuthServer::answer(request, 200,
                                  sessionBody("shared", "next", secondsFromNow(3600)));
  });

  Task<Session> first([shared] { return shared.refreshSession("first-token"); });
  // Waiting until the first request is held at the gate guarantees the second refresh starts while
  // the first is in flight.
  ASSERT_TRUE(eventually([&] { return gate.arrivals() == 1; }));
  Task<Session> second([shared] { return shared.refreshSession("second-token"); });
  // The gate opens only after the "Refresh already in flight" line is logged, so the second call
  // is known to have joined the first rather than run after it.
  ASSERT_TRUE(eventually([&] {
    for (const auto& message : logger->messages()) {
      if (message.message == "Refresh already in flight") return true;
    }
    return false;
  }));
  gate.open();

  EXPECT_EQ(first.value().accessToken, "shared");
  EXPECT_EQ(second.value().accessToken, "shared");
  ASSERT_EQ(server->requestCount(), 1u);
  // The one request carries the first caller's token, and the second caller's token is never sent.
  EXPECT_EQ(bodyOf(server->requests()[0]).at("refresh_token"), "first-token");
  EXPECT_THAT(events.events(),
              ElementsAre(AuthChangeEvent::initialSession, AuthChangeEvent::tokenRefreshed));
}

// A failed refresh must not be kept as the answer for later calls: the second call sends its own
// request and succeeds, and the failure emits no event.
TEST_F(SessionManagerTest, AFailedRefreshDoesNotLinger) {
  server->respondWith(500, R"({"msg":"down"})");
  EXPECT_THROW(manager().refreshSession("token"), AuthError);
  server->respondWith(200, sessionBody("later", "next", secondsFromNow(3600)));
  EXPECT_EQ(manager().refreshSession("token").accessToken, "later");
  EXPECT_EQ(refreshRequests(), 2u);
  EXPECT_THAT(recorder.events(),
              ElementsAre(AuthChangeEvent::initialSession, AuthChangeEvent::tokenRefreshed));
}

// Answers refresh grants with `refresh` once `gate` opens, and sign-outs at once.
FakeAuthServer::Responder heldRefresh(Gate& gate, int status, std::string body) {
  // The gate is captured by reference, so it must outlive every request the responder answers; the
  // tests keep it as a local that does.
  return [&gate, status, body](const URLRequest& request) {
    if (queryOf(request)["grant_type"] != "refresh_token") {
      return FakeAuthServer::answer(request, 204, "");
    }
    gate.pass();
    return FakeAuthServer::answer(request, status, body);
  };
}

// The refresh's request is held at the gate while the sign-out completes, so its answer arrives
// after the store was cleared.
TEST_F(SessionManagerTest, ARefreshOvertakenBySignOutDoesNotBringTheSessionBack) {
  storeSession(*client, makeSession("old", "old-refresh", secondsFromNow(3600)));
  Gate gate;
  server->respond(heldRefresh(gate, 200, sessionBody("fresh", "next", secondsFromNow(3600))));
  Task<Session> refresh([m = manager()] { return m.refreshSession("old-refresh"); });
  ASSERT_TRUE(eventually([&] { return gate.arrivals() == 1; }));
  client->signOut();
  gate.open();

  // The caller still receives the answer, but the store stays empty and no tokenRefreshed event
  // follows the signedOut.
  EXPECT_EQ(refresh.value().accessToken, "fresh");
  EXPECT_EQ(client->currentSession(), std::nullopt);
  EXPECT_THAT(recorder.events(),
              ElementsAre(AuthChangeEvent::initialSession, AuthChangeEvent::signedOut));
}

// The server refuses the old token after the session was replaced; the refusal reaches the caller,
// the new session stays stored, and no signedOut event is emitted.
TEST_F(SessionManagerTest, ARefusedRefreshOfAReplacedSessionLeavesTheNewOneAlone) {
  storeSession(*client, makeSession("old", "old-refresh", secondsFromNow(3600)));
  Gate gate;
  server->respond(heldRefresh(gate, 400, R"({"code":"refresh_token_not_found"})"));
  Task<Session> refresh([m = manager()] { return m.refreshSession("old-refresh"); });
  ASSERT_TRUE(eventually([&] { return gate.arrivals() == 1; }));
  const Session signedIn = makeSession("new", "new-refresh", secondsFromNow(3600));
  manager().update(signedIn);
  gate.open();

  EXPECT_THROW(refresh.value(), AuthError);
  EXPECT_EQ(client->currentSession(), signedIn);
  EXPECT_THAT(recorder.events(), ElementsAre(AuthChangeEvent::initialSession));
}

// A listener of tokenRefreshed may read the session and start another refresh; `seen` makes it act
// only on the first such event, so two requests are sent in all.
TEST_F(SessionManagerTest, AListenerMayReadTheSessionAndRefreshAgainFromTokenRefreshed) {
  server->respondWith(200, sessionBody("fresh", "next", secondsFromNow(3600)));
  std::optional<Session> seen;
  std::optional<Session> again;
  recorder.onEvent = [&](AuthChangeEvent event, const std::optional<Session>&) {
    if (event != AuthChangeEvent::tokenRefreshed || seen) return;
    seen = client->session();
    again = manager().refreshSession("next");
  };
  manager().refreshSession("token");
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->accessToken, "fresh");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(refreshRequests(), 2u);
}

// The access token a refresh gave, or what it threw: "logic_error", or the error's text. The text
// of a logic_error from the refresh's task is not read: libstdc++ hands its last reference to
// that task with atomics the thread sanitizer cannot see, which then takes the read for a race.
std::string outcomeOf(const std::function<Session()>& refresh) {
  try {
    return refresh().accessToken;
  } catch (const std::logic_error&) {
    return "logic_error";
  } catch (const std::exception& error) {
    return error.what();
  }
}

// A refresh asked for from inside a refresh's own request, before its answer is stored (from the
// request's log line, or from the transport as it sends it), on the refresh's thread: it cannot
// wait for that refresh, and sending the token again would end the session. A logger that lets
// the refusal through loses that line only: the refresh still sends its token once.
TEST_F(SessionManagerTest, ARefreshAskedForFromInsideItsOwnRequestSendsTheTokenOnce) {
  // Each asker re-enters through a different path: the refresh request's log line, the transport,
  // or a log line whose handler rethrows the refusal out of the logger.
  enum class Asker { logLine, transport, logLineLettingItThrough };
  for (const Asker asker : {Asker::logLine, Asker::transport, Asker::logLineLettingItThrough}) {
    SCOPED_TRACE(static_cast<int>(asker));
    ChainingRefreshServer chain;
    server->respond(chain.responder());
    AskFromInside inside;
    std::unique_ptr<AuthClient> refreshing;
    const auto refreshAgain = [&] { refreshing->refreshSession(); };
    std::atomic<bool> asked = false;
    std::atomic<bool> letThrough = false;
    const auto ask = [&] {
      // Only the first refresh request asks again; the later refresh at the end of each iteration
      // passes straight through.
      if (asked.exchange(true)) return;
      // In the two asking cases the refusal is handed to `inside`, whose outcome is checked below
      // as logic_error.
      if (asker != Asker::logLineLettingItThrough) return inside.askOnce(refreshAgain);
      try {
        refreshAgain();
      } catch (const std::logic_error&) {
        letThrough = true;
        throw;
      }
    };
    auto options = this->options();
    if (asker == Asker::transport) {
      // The transport wrapper asks only on refresh grants and then forwards the request to the
      // fake server's handler.
      options.fetch = [ask, send = server->handler()](const URLRequest& request) {
        if (queryOf(request)["grant_type"] == "refresh_token") ask();
        return send(request);
      };
    } else {
      auto asking = std::make_shared<CallingLogger>();
      asking->onLine = [ask](const std::string& line) {
        // Only the logged line of the refresh request itself triggers the inner call.
        if (line.starts_with("Request: POST") && line.find("refresh_token") != std::string::npos)
          ask();
      };
      options.logger = asking;
    }
    refreshing = makeClient(options);
    storeSession(*refreshing, makeSession("access-1", "refresh-1", secondsFromNow(20)));
    // A baseline count, so only requests sent by the refresh under test are compared.
    const std::size_t sentBefore = refreshRequests();

    // The chaining server answers refresh-1 with access-2; a resent token would show up in
    // `chain.resent()`.
    EXPECT_EQ(outcomeOf([&] { return refreshing->refreshSession(); }), "access-2");
    EXPECT_EQ(refreshRequests(), sentBefore + 1) << "its token sent once";
    if (asker == Asker::logLineLettingItThrough) {
      EXPECT_TRUE(letThrough) << "the logger let the refusal through";
    } else {
      EXPECT_EQ(inside.outcome(), "logic_error");
    }
    EXPECT_THAT(chain.resent(), ::testing::IsEmpty());
    // A further refresh returning access-3 shows the session was not ended by the inner call.
    EXPECT_EQ(outcomeOf([&] { return refreshing->refreshSession(); }), "access-3")
        << "the session survives";
  }
}

// A session store that calls back into its client once from inside each of its operations (one
// that asks for the session to decide something, say), and keeps what each call came to.
class CallingBackStorage : public InMemoryAuthLocalStorage {
 public:
  // Each operation calls back before delegating, so the callback runs while the client is inside
  // that store operation.
  void store(const std::string& key, const Data& value) override {
    callBack();
    InMemoryAuthLocalStorage::store(key, value);
  }
  std::optional<Data> retrieve(const std::string& key) override {
    callBack();
    return InMemoryAuthLocalStorage::retrieve(key);
  }
  void remove(const std::string& key) override {
    callBack();
    InMemoryAuthLocalStorage::remove(key);
  }

  std::function<void()> call;
  std::vector<std::string> outcomes() const {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }

 private:
  void callBack() {
    // The `calling_` flag stops the callback's own store access from calling back again; without
    // it, the callback would recurse.
    if (!call || calling_.exchange(true)) return;
    std::string outcome = "returned";
    try {
      call();
    } catch (const std::logic_error& error) {
      // Refusals are prefixed so the test can tell them apart from other failures and check their
      // text.
      outcome = std::string("logic_error: ") + error.what();
    } catch (const std::exception& error) {
      outcome = error.what();
    }
    // The flag is cleared before recording, so the next store operation may call back again.
    calling_ = false;
    std::lock_guard lock(mutex_);
    outcomes_.push_back(outcome);
  }

  std::atomic<bool> calling_ = false;
  mutable std::mutex mutex_;
  std::vector<std::string> outcomes_;
};

TEST_F(SessionManagerTest, AStoreThatCallsBackIntoItsClientNeverWaitsForItself) {
  const auto callingBack = std::make_shared<CallingBackStorage>();
  // Replacing `storage` before `makeClient` gives the new client the calling-back store.
  storage = callingBack;
  auto own = makeClient();
  storeSession(*own, makeSession("stored", "stored-refresh", secondsFromNow(3600)));
  server->respond([](const URLRequest& request) {
    const bool logout = request.url.path().ends_with("/logout");
    return FakeAuthServer::answer(request, logout ? 204 : 200,
                                  logout ? "" : sessionBody("new", "next", secondsFromNow(3600)));
  });
  callingBack->call = [&] { own->session(); };
  std::string read;
  // The reads, sign-in and sign-out run under a time limit, so a call that waits for itself fails
  // the test instead of hanging.
  const bool returned = returnsWithin([&] {
    read = own->session().accessToken;
    own->signIn("ada@example.com", "pw");
    own->signOut();
  });
  if (!returned) {
    ADD_FAILURE() << "a call of the store back into its client waits for itself";
    (void)own.release();  // its operation is stuck for good: nothing may wait for it
    return;
  }
  // Cleared so that later store operations, including teardown's, no longer call back.
  callingBack->call = nullptr;
  EXPECT_EQ(read, "stored");
  EXPECT_EQ(own->currentSession(), std::nullopt) << "signed in, then out";
  // A call back that would take the session a second time fails at once, saying why; the others
  // (a read of the store before the sign-out's removal) run.
  bool refused = false;
  // At least one callback must have been refused, and each refusal must mention the session store.
  for (const std::string& outcome : callingBack->outcomes()) {
    if (!outcome.starts_with("logic_error: ")) continue;
    refused = true;
    EXPECT_NE(outcome.find("session store"), std::string::npos) << outcome;
  }
  EXPECT_TRUE(refused);
}

// The raw refresh token must appear in no message text and no context value; only its fingerprint
// may appear.
TEST_F(SessionManagerTest, LogsAFingerprintOfTheRefreshTokenNeverTheToken) {
  auto options = this->options();
  options.logger = logger;
  auto logged = makeClient(options);
  server->respondWith(200, sessionBody("fresh", "next", secondsFromNow(3600)));
  const std::string secret = "very-secret-refresh-token";
  Dependencies::get(logged->clientID()).sessionManager.refreshSession(secret);

  bool sawContext = false;
  for (const auto& message : logger->messages()) {
    EXPECT_EQ(message.message.find(secret), std::string::npos) << message.message;
    for (const auto& [key, value] : message.additionalContext) {
      EXPECT_EQ(value.description().find(secret), std::string::npos) << key;
    }
    if (message.message == "Refresh task started") {
      sawContext = true;
      EXPECT_EQ(message.fileID, "Auth/SessionManager");
      EXPECT_EQ(message.system, "Auth");
      EXPECT_EQ(message.additionalContext.at("refresh_token"),
                AnyJSON(detail::refreshTokenFingerprint(secret)));
      EXPECT_EQ(message.additionalContext.at("client_id"), AnyJSON(logged->clientID()));
      EXPECT_TRUE(message.additionalContext.contains("refresh_id"));
    }
  }
  EXPECT_TRUE(sawContext);
  // The fingerprint is 12 characters long and differs between different tokens.
  EXPECT_EQ(detail::refreshTokenFingerprint(secret).size(), 12u);
  EXPECT_NE(detail::refreshTokenFingerprint(secret), detail::refreshTokenFingerprint("other"));
}

TEST_F(SessionManagerTest, ATokenAReplacedRefreshSpentIsNeverSentAgain) {
  ChainingRefreshServer chain;
  server->respond(chain.responder());
  storeSession(*client, makeSession("access-1", "refresh-1", secondsFromNow(20)));

  // Traced against the chaining server: refresh-1 gives access-2 with request 1, and a second
  // refresh of refresh-1 is answered with access-2 and sends nothing.
  EXPECT_EQ(manager().refreshSession("refresh-1").accessToken, "access-2");
  // A caller that read the session before that refresh completed gets its replacement.
  EXPECT_EQ(manager().refreshSession("refresh-1").accessToken, "access-2");
  // Reading the session here sends request 2 and yields access-3; after that, both older tokens
  // are answered with access-3, so only two requests are sent.
  EXPECT_EQ(manager().session().accessToken, "access-3");
  EXPECT_EQ(manager().refreshSession("refresh-1").accessToken, "access-3");
  EXPECT_EQ(manager().refreshSession("refresh-2").accessToken, "access-3");
  EXPECT_EQ(refreshRequests(), 2u);
  EXPECT_THAT(chain.resent(), ::testing::IsEmpty());

  // A new sign-in starts a new family: its tokens owe nothing to the old ones.
  manager().update(makeSession("access-10", "refresh-10", secondsFromNow(20)));
  // The new session's token is sent as is and gets access-11, the third request.
  EXPECT_EQ(manager().refreshSession("refresh-10").accessToken, "access-11");
  EXPECT_EQ(refreshRequests(), 3u);
}

TEST_F(SessionManagerTest, ARefreshWhoseAnswerCannotBeStoredNeverSendsTheSpentTokenAgain) {
  ChainingRefreshServer chain;
  server->respond(chain.responder());
  const auto faulty = std::make_shared<FaultyStorage>();
  storage = faulty;
  const auto unstorable = makeClient();
  storeSession(*unstorable, makeSession("access-1", "refresh-1", secondsFromNow(20)));
  // Failing only after the first store lets the initial session in but keeps the refresh's answer
  // out.
  faulty->failStoreOf.insert("voduzazi.auth.token");
  const SessionManager refreshing = Dependencies::get(unstorable->clientID()).sessionManager;

  // The refresh spends refresh-1 and returns access-2 to the caller, while the store still holds
  // the refresh-1 session.
  EXPECT_EQ(refreshing.session().accessToken, "access-2");
  // The store still holds the session whose token that refresh spent: it is gone, not resent.
  EXPECT_THROW(refreshing.session(), AuthError);
  EXPECT_THROW(refreshing.refreshSession("refresh-1"), AuthError);
  EXPECT_THAT(chain.resent(), ::testing::IsEmpty());
  EXPECT_EQ(refreshRequests(), 1u);
}

// Eight threads reading the session 25 times each; returns how many reads failed.
int readInABurst(const SessionManager& shared) {
  std::atomic<int> failures = 0;
  std::vector<Task<void>> readers;
  for (int thread = 0; thread < 8; ++thread) {
    readers.emplace_back([shared, &failures] {
      for (int read = 0; read < 25; ++read) {
        try {
          shared.session();
        } catch (const AuthError&) {
          ++failures;
        }
      }
    });
  }
  // The failure count is read only after each reader's value() has returned.
  for (auto& reader : readers) reader.value();
  return failures;
}

// The stored session expires in 20 seconds, inside the 30-second threshold, so the burst itself
// starts refreshes and many readers overlap them.
TEST_F(SessionManagerTest, ConcurrentReadersAcrossRefreshesSendEachTokenOnce) {
  ChainingRefreshServer chain;
  server->respond(chain.responder());
  storeSession(*client, makeSession("access-1", "refresh-1", secondsFromNow(20)));
  const SessionManager shared = manager();
  EXPECT_EQ(readInABurst(shared), 0);
  EXPECT_THAT(chain.resent(), ::testing::IsEmpty());
  EXPECT_NO_THROW(manager().session());
}

// Keeps the error lines only: a burst of refreshes logs thousands of debug lines.
class ErrorLogger : public VoduzaziLogger {
 public:
  using VoduzaziLogger::log;
  // Messages other than errors are dropped before taking the lock.
  void log(const VoduzaziLogMessage& message) override {
    if (message.level != VoduzaziLogLevel::error) return;
    std::lock_guard lock(mutex_);
    errors_.push_back(message.message);
  }
  std::vector<std::string> errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> errors_;
};

TEST_F(SessionManagerTest, AServerThatDoesNotRotateRefreshTokensKeepsTheSessionUsable) {
  auto options = this->options();
  const auto errors = std::make_shared<ErrorLogger>();
  options.logger = errors;
  auto logged = makeClient(options);
  const SessionManager shared = Dependencies::get(logged->clientID()).sessionManager;
  std::atomic<int> refreshes = 0;
  server->respond(nonRotatingRefresh(refreshes));
  storeSession(*logged, makeSession("access-0", "kept-refresh", secondsFromNow(20)));

  // Each read finds a session due for refresh, so each round sends a request: ten reads give
  // access-1 through access-10, and the explicit refresh is the eleventh request.
  for (int round = 1; round <= 10; ++round) {
    EXPECT_EQ(shared.session().accessToken, "access-" + std::to_string(round));
  }
  EXPECT_EQ(shared.refreshSession("kept-refresh").accessToken, "access-11");
  EXPECT_EQ(refreshRequests(), 11u);

  // The refresh token never changes, and the burst must neither fail a read nor log an error.
  EXPECT_EQ(readInABurst(shared), 0);
  EXPECT_EQ(logged->currentSession()->refreshToken, "kept-refresh");
  EXPECT_THAT(errors->errors(), ::testing::IsEmpty());
}

TEST_F(SessionManagerTest, AnUnstoredAnswerThatKeptTheTokenLeavesItUsable) {
  std::atomic<int> refreshes = 0;
  server->respond(nonRotatingRefresh(refreshes));
  const auto faulty = std::make_shared<FaultyStorage>();
  storage = faulty;
  const auto unstorable = makeClient();
  storeSession(*unstorable, makeSession("access-0", "kept-refresh", secondsFromNow(20)));
  // Storing the token fails from here on, so each refreshed session stays out of the store.
  faulty->failStoreOf.insert("voduzazi.auth.token");
  const SessionManager refreshing = Dependencies::get(unstorable->clientID()).sessionManager;

  // The server spent nothing: the stored token still works, and is sent again.
  EXPECT_EQ(refreshing.session().accessToken, "access-1");
  EXPECT_EQ(refreshing.session().accessToken, "access-2");
  EXPECT_EQ(refreshing.refreshSession("kept-refresh").accessToken, "access-3");
}

class AutoRefreshTest : public SessionManagerTest {
 protected:
  AutoRefreshTest() {
    auto options = this->options();
    options.logger = logger;
    logged = makeClient(options);
    driveTimeWith(*logged, clock, start);
  }

  // The start instant in seconds since the epoch, the unit that expiry times use.
  double now() const { return std::chrono::duration<double>(start.time_since_epoch()).count(); }

  // Lets the loop run until it sleeps on the test clock, so that an advance reaches it.
  void waitUntilSleeping() const {
    ASSERT_TRUE(eventually([&] {
      try {
        // The poll succeeds once checkSuspension throws SuspensionError, which this helper treats
        // as the loop sleeping on the clock.
        clock->checkSuspension();
        return false;
      } catch (const SuspensionError&) {
        return true;
      }
    }));
  }

  // Counts tick lines for one tick value; a tick lasts 30 seconds and the refresh threshold is 3
  // ticks.
  std::size_t ticksLogged(const std::string& ticks) const {
    std::size_t count = 0;
    for (const auto& message : logger->messages()) {
      if (message.message == "access token expires in " + ticks +
                                 " ticks, a tick lasts 30.0s, refresh threshold is 3 ticks") {
        ++count;
      }
    }
    return count;
  }

  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
  Date start = std::chrono::system_clock::now();
  std::unique_ptr<AuthClient> logged;
};

// 121 seconds left is 4.03 ticks, logged as 4, so nothing is sent; after advancing 30 seconds, 91
// seconds is 3.03 ticks, logged as 3, which reaches the threshold and sends old-refresh.
TEST_F(AutoRefreshTest, RefreshesOnceAtMostThreeTicksAreLeft) {
  server->respondWith(200, sessionBody("fresh", "next", now() + 3600));
  storeSession(*logged, makeSession("old", "old-refresh", now() + 121));

  logged->startAutoRefresh();
  ASSERT_TRUE(eventually([&] { return ticksLogged("4") == 1; }));
  EXPECT_EQ(server->requestCount(), 0u);

  waitUntilSleeping();
  clock->advance(30s);
  ASSERT_TRUE(eventually([&] { return server->requestCount() == 1; }));
  EXPECT_EQ(ticksLogged("3"), 1u);
  EXPECT_EQ(bodyOf(server->requests()[0]).at("refresh_token"), "old-refresh");
  ASSERT_TRUE(eventually([&] { return logged->currentSession()->accessToken == "fresh"; }));
  logged->stopAutoRefresh();
}

TEST_F(AutoRefreshTest, StartingTwiceKeepsOneLoopAndStopEndsIt) {
  // 120.5 ticks, so no rounding at a tick boundary.
  storeSession(*logged, makeSession("old", "old-refresh", now() + 3615));
  // The live manager is built directly from the client's ID, so the test can start, stop and query
  // its loop.
  auto live = std::make_shared<LiveSessionManager>(logged->clientID());
  live->startAutoRefreshToken();
  // Starting a second time must not add a second loop.
  live->startAutoRefreshToken();
  EXPECT_TRUE(live->isAutoRefreshRunning());
  ASSERT_TRUE(eventually([&] { return ticksLogged("120") >= 1; }));
  waitUntilSleeping();
  clock->advance(30s);
  // After 30 seconds, 3585 seconds is 119.5 ticks, logged as 119; seeing that line exactly once
  // shows a single loop is ticking.
  ASSERT_TRUE(eventually([&] { return ticksLogged("119") >= 1; }));
  EXPECT_EQ(ticksLogged("119"), 1u) << "only one loop ticks";

  live->stopAutoRefreshToken();
  EXPECT_FALSE(live->isAutoRefreshRunning());
  live->stopAutoRefreshToken();  // without a loop it only logs
  // Had the loop survived stop, 60 more seconds would log 118 or 117 ticks.
  clock->advance(60s);
  EXPECT_EQ(ticksLogged("117"), 0u);
  EXPECT_EQ(ticksLogged("118"), 0u);
}

}  // namespace
}  // namespace voduzazi::auth::testing
