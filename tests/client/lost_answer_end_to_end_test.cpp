// Answers lost on their way back, through a relay in front of the stand-in backend: a request the
// server may have carried out is not sent again, so it is stored once and the caller hears of
// the loss, neither a success nor the error a second arrival would bring. A request whose second
// arrival is harmless still succeeds. And a POST after the server closed an idle kept-alive
// connection goes out on a new one.
#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "local_backend/server.hpp"
#include "tests/postgrest/message_rows.hpp"
#include "tests/support/answer_dropping_relay.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/unique_name.hpp"
#include "voduzazi/client/voduzazi_client.hpp"
#include "voduzazi/helpers/http_error.hpp"
#include "voduzazi/helpers/url_error.hpp"
#include "voduzazi/platform/url_session.hpp"

namespace voduzazi::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPassword = "a long password";

// Expects `call` to fail with the transport's word for a connection lost before the answer.
template <class Call>
void failsAsLost(Call call) {
  try {
    call();
    ADD_FAILURE() << "it succeeded";
  } catch (const URLError& error) {
    EXPECT_EQ(error.code(), URLError::Code::networkConnectionLost) << error.what();
  } catch (const std::exception& error) {
    ADD_FAILURE() << "it failed otherwise: " << error.what();
  }
}

// A facade over `url` that sends through `session` alone, so that each request finds the
// connection the one before left, as one caller's requests do.
std::unique_ptr<VoduzaziClient> facadeOver(const std::string& url, const std::string& key,
                                           URLSession& session) {
  VoduzaziClientOptions options;
  options.auth.storage = std::make_shared<auth::InMemoryAuthLocalStorage>();
  options.global.session = {
      [&session](const URLRequest& r) { return session.data(r); },
      [&session](const URLRequest& r, const Data& body) { return session.upload(r, body); }};
  return std::make_unique<VoduzaziClient>(url, key, options);
}

// Signs a new user up; gives the user's id.
std::string signUp(VoduzaziClient& client) {
  const auth::AuthResponse response =
      client.auth().signUp(uniqueName("lost") + "@example.com", kPassword);
  EXPECT_TRUE(response.session());
  return boost::uuids::to_string(response.user().id);
}

std::size_t inboxSize(VoduzaziClient& client, const std::string& user) {
  return client.from("messages")
      .select()
      .eq("receiver_id", user)
      .execute<std::vector<Message>>()
      .value.size();
}

class LostAnswerEndToEndTest : public ::testing::Test {
 protected:
  // A request whose connection the next one finds kept alive; without a session it is refused,
  // which does not matter.
  void warmUp() {
    try {
      client->from("messages").select().limit(1).execute();
    } catch (const PostgrestError&) {
    }
  }

  local_backend::Server server;
  AnswerDroppingRelay relay{server.port()};
  URLSession session;
  std::unique_ptr<VoduzaziClient> client = facadeOver(relay.url(), server.anonKey(), session);
};

TEST_F(LostAnswerEndToEndTest, AnInsertWhoseAnswerIsLostFailsAndIsStoredOnce) {
  const std::string user = signUp(*client);
  EXPECT_EQ(inboxSize(*client, user), 0u);
  relay.dropNextAnswer();
  failsAsLost([&] { client->from("messages").insert(NewMessage{user, user, "once"}).execute(); });
  EXPECT_TRUE(relay.droppedAnAnswerOnAKeptAliveConnection());
  EXPECT_EQ(inboxSize(*client, user), 1u);
}

TEST_F(LostAnswerEndToEndTest, AnUploadWhoseAnswerIsLostFailsAndIsStoredOnce) {
  signUp(*client);
  const std::string bucket = uniqueName("bucket");
  client->storage().createBucket(bucket);
  storage::StorageFileApi files = client->storage().from(bucket);
  EXPECT_TRUE(files.list().empty());
  relay.dropNextAnswer();
  failsAsLost([&] { files.upload("new.txt", "stored once"); });
  EXPECT_TRUE(relay.droppedAnAnswerOnAKeptAliveConnection());
  EXPECT_EQ(files.list().size(), 1u);
  EXPECT_EQ(files.download("new.txt"), "stored once");
}

TEST_F(LostAnswerEndToEndTest, ASignUpWhoseAnswerIsLostEndsWithTheTransportsError) {
  const std::string email = uniqueName("lost") + "@example.com";
  warmUp();
  relay.dropNextAnswer();
  failsAsLost([&] { client->auth().signUp(email, kPassword); });
  EXPECT_TRUE(relay.droppedAnAnswerOnAKeptAliveConnection());
  // The server did create the user.
  EXPECT_EQ(client->auth().signIn(email, kPassword).user.email, email);
}

TEST_F(LostAnswerEndToEndTest, APasswordSignInWhoseAnswerIsLostStillSucceeds) {
  const std::string email = uniqueName("lost") + "@example.com";
  facadeOver(server.url(), server.anonKey(), session)->auth().signUp(email, kPassword);
  warmUp();
  relay.dropNextAnswer();
  EXPECT_EQ(client->auth().signIn(email, kPassword).user.email, email);
  EXPECT_TRUE(relay.droppedAnAnswerOnAKeptAliveConnection());
  EXPECT_EQ(relay.answersDropped(), 1u);
}

// The connections to 127.0.0.1:`port` in `state` (as /proc/net/tcp writes it: "01" established,
// "08" closed by the peer and not yet by this end).
std::size_t connectionsTo(std::uint16_t port, std::string_view state) {
  char server[16];
  std::snprintf(server, sizeof server, "0100007F:%04X", port);
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  std::size_t count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, st;
    fields >> slot >> local >> remote >> st;
    count += remote == server && st == state;
  }
  return count;
}

TEST(KeptAliveConnectionEndToEnd, APostAfterTheServerClosedTheIdleConnectionSucceeds) {
  local_backend::ServerOptions options;
  options.idleTimeout = 1s;
  local_backend::Server server(options);
  URLSession session;
  const auto client = facadeOver(server.url(), server.anonKey(), session);
  const std::string user = signUp(*client);
  EXPECT_EQ(inboxSize(*client, user), 0u);
  // The server has closed the idle connection, and this end has heard of it.
  ASSERT_TRUE(eventually(
      [&] {
        return connectionsTo(server.port(), "01") == 0 && connectionsTo(server.port(), "08") > 0;
      },
      10s));
  client->from("messages").insert(NewMessage{user, user, "after a pause"}).execute();
  EXPECT_EQ(inboxSize(*client, user), 1u);
}

}  // namespace
}  // namespace voduzazi::testing
