// A call made from inside an event (by a listener or by an observer of the notification) emits
// its own event at once, to everybody; the event under way then reaches no further observer or
// listener, so none hears the older event after the newer one, and each ends on what the store
// holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <functional>
#include <string>

#include "tests/auth/auth_client_fakes.hpp"
#include "voduzazi/auth/auth_state_change_event_emitter.hpp"

namespace voduzazi::auth::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class ListenerOrderTest : public AuthClientTest {
 protected:
  ListenerOrderTest() : client(makeClient()) {
    // Each sign-in and refresh gives a session of its own; sign-outs and user updates succeed.
    server->respond([this](const URLRequest& request) {
      const std::string grant = queryOf(request)["grant_type"];
      if (grant.empty()) {
        const bool logout = request.url.path().ends_with("/logout");
        return FakeAuthServer::answer(request, logout ? 204 : 200, logout ? "" : userBody());
      }
      const std::string token = grant + "-" + std::to_string(++answers);
      return FakeAuthServer::answer(request, 200,
                                    sessionBody(token, "refresh-" + token, secondsFromNow(3600)));
    });
  }

  // The access token of what `entry` carries, "none" without a session.
  static std::string tokenOf(const std::optional<Session>& session) {
    return session ? session->accessToken : "none";
  }
  std::string stored() const { return tokenOf(client->currentSession()); }

  std::atomic<int> answers = 0;
  std::unique_ptr<AuthClient> client;
};

struct Reentry {
  const char* what;
  bool startsSignedIn;
  AuthChangeEvent on;
  std::function<void(const AuthClient&)> call;
  std::function<void(const AuthClient&)> trigger;
  std::vector<AuthChangeEvent> laterListenerHears;
};

void signIn(const AuthClient& client) { client.signIn("ada@example.com", "pw"); }
void signOut(const AuthClient& client) { client.signOut(); }
void refresh(const AuthClient& client) { client.refreshSession(); }
void updateUser(const AuthClient& client) { client.update(UserAttributes{.data = JSONObject{}}); }

// A listener acting on one event, and one attached after it: the later one never hears that
// event after what the call emitted, and ends on what the store holds.
TEST_F(ListenerOrderTest, AListenerAfterTheOneThatCalledBackEndsOnTheStoredSession) {
  using enum AuthChangeEvent;
  const std::vector<Reentry> cases{
      {"signs out on SIGNED_IN", false, signedIn, signOut, signIn, {initialSession, signedOut}},
      {"signs in on SIGNED_OUT", true, signedOut, signIn, signOut, {initialSession, signedIn}},
      {"signs out on USER_UPDATED",
       true,
       userUpdated,
       signOut,
       updateUser,
       {initialSession, signedOut}},
      {"refreshes on SIGNED_IN",
       false,
       signedIn,
       refresh,
       signIn,
       {initialSession, tokenRefreshed}},
      {"signs in again on SIGNED_IN", false, signedIn, signIn, signIn, {initialSession, signedIn}},
  };
  for (const Reentry& each : cases) {
    SCOPED_TRACE(each.what);
    client = makeClient();
    if (each.startsSignedIn) signIn(*client);
    bool acted = false;
    auto guard = client->onAuthStateChange([&](AuthChangeEvent event, const auto&) {
      if (event == each.on && !std::exchange(acted, true)) each.call(*client);
    });
    EventRecorder later;
    auto token = client->onAuthStateChange(later.listener());
    each.trigger(*client);

    ASSERT_TRUE(acted);
    EXPECT_THAT(later.events(), ElementsAreArray(each.laterListenerHears));
    EXPECT_EQ(tokenOf(later.entries().back().session), stored());
  }
}

// An observer of the notification that signs out on SIGNED_IN: no listener, and no observer
// after it, hears that SIGNED_IN after the SIGNED_OUT.
TEST_F(ListenerOrderTest, AnObserverThatSignsOutSilencesTheOlderEventForEveryoneAfterIt) {
  std::vector<AuthChangeEvent> observed;
  const auto observer = [&observed](const Notification& note) {
    observed.push_back(
        std::any_cast<AuthChangeEvent>(note.userInfo.find(authChangeEventInfoKey)->second));
  };
  EventRecorder listener;
  auto token = client->onAuthStateChange(listener.listener());
  bool acted = false;
  auto& center = NotificationCenter::defaultCenter();
  auto guard = center.addObserver(
      std::string(didChangeAuthStateNotification), nullptr, [&](const Notification& note) {
        const auto& event = note.userInfo.find(authChangeEventInfoKey);
        if (std::any_cast<AuthChangeEvent>(event->second) == AuthChangeEvent::signedIn &&
            !std::exchange(acted, true)) {
          client->signOut();
        }
      });
  auto after = center.addObserver(std::string(didChangeAuthStateNotification), nullptr, observer);
  signIn(*client);

  ASSERT_TRUE(acted);
  EXPECT_THAT(listener.events(),
              ElementsAre(AuthChangeEvent::initialSession, AuthChangeEvent::signedOut));
  EXPECT_THAT(observed, ElementsAre(AuthChangeEvent::signedOut));
  EXPECT_EQ(stored(), "none");
}

}  // namespace
}  // namespace voduzazi::auth::testing
