// Every call a program may make from inside an auth event it hears, against the in-process
// stand-in backend. Rows: the event a listener hears. Columns: the call it makes from inside it,
// once and twice. Whatever the cell, every call returns within a bound, no listener or observer
// of the notification hears an older session after a newer one, each one's last event is what
// the store holds, and no refresh token is sent twice.
#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <map>
#include <mutex>
#include <random>

#include "local_backend/server.hpp"
#include "tests/auth/auth_client_fakes.hpp"
#include "voduzazi/auth/auth_state_change_event_emitter.hpp"
#include "voduzazi/platform/url_session.hpp"

namespace voduzazi::auth::testing {
namespace {

using namespace std::chrono_literals;

// What a session is, as far as order goes: its tokens and the user's metadata (which a user
// update changes); "none" for no session.
std::string stateOf(const std::optional<Session>& session) {
  if (!session) return "none";
  return session->accessToken + " " + session->refreshToken + " " +
         AnyJSON(session->user.userMetadata).description();
}

// An in-memory store that keeps every state the session went through, in the order written.
class RecordingStore : public InMemoryAuthLocalStorage {
 public:
  explicit RecordingStore(std::string sessionKey) : sessionKey_(std::move(sessionKey)) {}

  void store(const std::string& key, const Data& value) override {
    std::lock_guard lock(mutex_);
    InMemoryAuthLocalStorage::store(key, value);
    if (key == sessionKey_) history_.push_back(stateOf(JSONDecoder().decode<Session>(value)));
  }
  void remove(const std::string& key) override {
    std::lock_guard lock(mutex_);
    InMemoryAuthLocalStorage::remove(key);
    if (key == sessionKey_) history_.push_back("none");
  }

  std::vector<std::string> history() const {
    std::lock_guard lock(mutex_);
    return history_;
  }

 private:
  const std::string sessionKey_;
  mutable std::mutex mutex_;
  std::vector<std::string> history_{"none"};
};

// The states one listener or observer heard, in order.
class Heard {
 public:
  void add(AuthChangeEvent event, const std::optional<Session>& session) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::string(toString(event)) + " " + stateOf(session));
    states_.push_back(stateOf(session));
  }
  std::vector<std::string> states() const {
    std::lock_guard lock(mutex_);
    return states_;
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  AuthClient::Listener listener() {
    return [this](AuthChangeEvent event, const std::optional<Session>& session) {
      add(event, session);
    };
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
  std::vector<std::string> states_;
};

// Whether `heard` follows `history` without going back: each state heard is one the store held
// at or after the one heard before it.
bool inStoreOrder(const std::vector<std::string>& heard, const std::vector<std::string>& history) {
  std::size_t at = 0;
  for (const std::string& state : heard) {
    while (at < history.size() && history[at] != state) ++at;
    if (at == history.size()) return false;
  }
  return true;
}

std::string print(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

enum class Column {
  signIn,
  signUp,
  signOut,
  refresh,
  setSession,
  update,
  newListener,
  cancelOwnToken,
  cancelAnotherToken
};
constexpr Column allColumns[] = {
    Column::signIn,      Column::signUp,         Column::signOut,
    Column::refresh,     Column::setSession,     Column::update,
    Column::newListener, Column::cancelOwnToken, Column::cancelAnotherToken};
const char* nameOf(Column column) {
  static constexpr const char* names[] = {
      "sign-in",      "sign-up",          "sign-out",
      "refresh",      "setSession",       "update",
      "new listener", "cancel own token", "cancel another's token"};
  return names[static_cast<int>(column)];
}

// The call that makes a listener hear `row` (INITIAL_SESSION comes with attaching it).
Column triggerOf(AuthChangeEvent row) {
  switch (row) {
    case AuthChangeEvent::signedIn:
      return Column::signIn;
    case AuthChangeEvent::signedOut:
      return Column::signOut;
    case AuthChangeEvent::tokenRefreshed:
      return Column::refresh;
    default:
      return Column::update;
  }
}

// A call made from inside a listener that takes longer than this waits for something that will
// not come soon (another thread that waits for it, a refresh turn its own thread holds).
constexpr auto callBound = 10s;

class ListenerMatrixTest : public ::testing::Test {
 protected:
  ListenerMatrixTest() : server(std::make_unique<local_backend::Server>()) {
    // The session a call of setSession takes on: another user's, never refreshed or signed out.
    auto donor = makeClient(std::make_shared<InMemoryAuthLocalStorage>());
    donor->signUp(otherEmail, password);
    donorSession = *donor->currentSession();
    makeClient(std::make_shared<InMemoryAuthLocalStorage>())->signUp(email, password);
  }

  std::unique_ptr<AuthClient> makeClient(std::shared_ptr<AuthLocalStorage> store) {
    AuthClientConfiguration::Options options;
    options.url = boost::urls::url(server->url() + "/auth/v1");
    options.headers = {{"apikey", server->anonKey()}};
    options.localStorage = std::move(store);
    options.fetch = [this](const URLRequest& request) {
      if (queryOf(request)["grant_type"] == "refresh_token") {
        const std::string token(bodyOf(request).at("refresh_token").as_string());
        std::lock_guard lock(mutex);
        ++refreshesOf[token];
      }
      return send(request);
    };
    return std::make_unique<AuthClient>(AuthClientConfiguration(options), lifecycle);
  }

  static std::string newEmail() {
    static std::mt19937_64 generate{std::random_device{}()};
    return "matrix" + std::to_string(generate()) + "@example.com";
  }

  // Runs one cell: a listener that makes `times` calls of `column` the first time it hears
  // `row`, between a listener attached before it and one after it, and two observers.
  void runCell(AuthChangeEvent row, Column column, int times);

  void runRow(AuthChangeEvent row) {
    for (const Column column : allColumns) {
      for (const int times : {1, 2}) {
        SCOPED_TRACE(std::string(toString(row)) + " x " + nameOf(column) + " x" +
                     std::to_string(times));
        runCell(row, column, times);
        if (HasFatalFailure()) return;
      }
    }
  }

  std::unique_ptr<local_backend::Server> server;
  FetchHandler send = defaultFetch();
  std::shared_ptr<ApplicationLifecycle> lifecycle = std::make_shared<ApplicationLifecycle>();
  const std::string password = "correct horse battery";
  const std::string email = newEmail();
  const std::string otherEmail = newEmail();
  Session donorSession;
  std::mutex mutex;
  std::map<std::string, int> refreshesOf;
};

void ListenerMatrixTest::runCell(AuthChangeEvent row, Column column, int times) {
  const auto store = std::make_shared<RecordingStore>("voduzazi.auth.token");
  auto client = makeClient(store);
  if (row != AuthChangeEvent::signedIn) client->signIn(email, password);

  Heard before, caller, after, firstObserver, secondObserver;
  std::vector<std::unique_ptr<Heard>> added;
  std::vector<std::shared_ptr<ObservationToken>> addedTokens;
  std::vector<std::string> outcomes;
  int updates = 0;
  const auto perform = [&](Column what) {
    switch (what) {
      case Column::signIn:
        client->signIn(email, password);
        break;
      case Column::signUp:
        client->signUp(newEmail(), password);
        break;
      case Column::signOut:
        client->signOut();
        break;
      case Column::refresh:
        client->refreshSession();
        break;
      case Column::setSession:
        client->setSession(donorSession.accessToken, donorSession.refreshToken);
        break;
      case Column::update:
        client->update(UserAttributes{.data = JSONObject{{"n", AnyJSON(++updates)}}});
        break;
      case Column::newListener:
        added.push_back(std::make_unique<Heard>());
        addedTokens.push_back(client->onAuthStateChange(added.back()->listener()));
        break;
      case Column::cancelOwnToken:
      case Column::cancelAnotherToken:
        break;  // by the listener itself, which holds the tokens
    }
  };
  auto slowest = 0ms;
  const auto call = [&] {
    const auto start = std::chrono::steady_clock::now();
    try {
      perform(column);
      outcomes.push_back("returned");
    } catch (const std::exception& error) {
      outcomes.push_back(error.what());
    }
    slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start));
  };

  // Observers see only this client's events: the others were released before they were added.
  auto& center = NotificationCenter::defaultCenter();
  const auto observe = [&center](Heard& into) {
    return center.addObserver(
        std::string(didChangeAuthStateNotification), nullptr, [&into](const Notification& note) {
          into.add(
              std::any_cast<AuthChangeEvent>(note.userInfo.find(authChangeEventInfoKey)->second),
              std::any_cast<std::optional<Session>>(
                  note.userInfo.find(authChangeSessionInfoKey)->second));
        });
  };
  const auto firstObserving = observe(firstObserver);
  const auto secondObserving = observe(secondObserver);

  std::shared_ptr<ObservationToken> beforeToken, callerToken, afterToken;
  bool acted = false;
  const auto callerListener = [&](AuthChangeEvent event, const std::optional<Session>& session) {
    caller.add(event, session);
    if (event != row || std::exchange(acted, true)) return;
    for (int time = 0; time < times; ++time) {
      // Inside its own INITIAL_SESSION a listener has no token yet to cancel.
      if (column == Column::cancelOwnToken && callerToken) callerToken->cancel();
      if (column == Column::cancelAnotherToken) beforeToken->cancel();
      call();
    }
  };
  const bool returned = returnsWithin(
      [&] {
        beforeToken = client->onAuthStateChange(before.listener());
        // The one INITIAL_SESSION it acts on is its own, so the later listener comes first there.
        if (row == AuthChangeEvent::initialSession) {
          afterToken = client->onAuthStateChange(after.listener());
          callerToken = client->onAuthStateChange(callerListener);
          return;
        }
        callerToken = client->onAuthStateChange(callerListener);
        afterToken = client->onAuthStateChange(after.listener());
        perform(triggerOf(row));
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(callBound * (2 + times)));
  if (!returned) {
    ADD_FAILURE() << "the cell did not end: a call waits for itself";
    (void)client.release();  // stuck for good: nothing may wait for it
    return;
  }
  ASSERT_TRUE(acted) << "the listener never heard its event";
  EXPECT_LT(slowest, callBound) << "a call waited for its own thread";

  const std::vector<std::string> history = store->history();
  const std::string stored = history.back();
  struct Witness {
    const char* name;
    const Heard& heard;
    bool stillListening;
  };
  std::vector<Witness> witnesses{
      {"the listener before", before, column != Column::cancelAnotherToken},
      {"the calling listener", caller, column != Column::cancelOwnToken},
      {"the listener after", after, true},
      {"the first observer", firstObserver, true},
      {"the second observer", secondObserver, true}};
  for (const auto& each : added) witnesses.push_back({"a listener added", *each, true});
  for (const Witness& witness : witnesses) {
    const std::vector<std::string> states = witness.heard.states();
    EXPECT_TRUE(inStoreOrder(states, history))
        << witness.name
        << " heard an older session after a newer one:" << print(witness.heard.entries())
        << "\nthe store held:" << print(history) << "\nthe calls gave:" << print(outcomes);
    if (witness.stillListening && !states.empty()) {
      EXPECT_EQ(states.back(), stored)
          << witness.name
          << " ends on another session than the store's:" << print(witness.heard.entries());
    }
  }
  std::lock_guard lock(mutex);
  for (const auto& [token, sent] : refreshesOf) {
    EXPECT_EQ(sent, 1) << "a refresh token was sent " << sent << " times";
  }
}

TEST_F(ListenerMatrixTest, CallsFromInitialSession) { runRow(AuthChangeEvent::initialSession); }
TEST_F(ListenerMatrixTest, CallsFromSignedIn) { runRow(AuthChangeEvent::signedIn); }
TEST_F(ListenerMatrixTest, CallsFromSignedOut) { runRow(AuthChangeEvent::signedOut); }
TEST_F(ListenerMatrixTest, CallsFromTokenRefreshed) { runRow(AuthChangeEvent::tokenRefreshed); }
TEST_F(ListenerMatrixTest, CallsFromUserUpdated) { runRow(AuthChangeEvent::userUpdated); }

}  // namespace
}  // namespace voduzazi::auth::testing
