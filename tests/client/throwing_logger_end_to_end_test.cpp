// The facade with a caller's logger that throws on every line, against the in-process stand-in
// backend: each client it hands the logger to loses the lines and carries on.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "local_backend/server.hpp"
#include "tests/support/throwing_logger.hpp"
#include "tests/support/unique_name.hpp"
#include "voduzazi/client/voduzazi_client.hpp"

namespace voduzazi::testing {
namespace {

// Runs one session end to end against an in-process local_backend::Server, with a ThrowingLogger
// as the global logger: sign up, a table read, a bucket with one object uploaded, downloaded and
// listed, an echo function call, and sign-out. Each result is checked as if no logger were set, so
// a throw escaping any client would end the test early. The last check confirms the logger really
// was called and threw.
TEST(FacadeWithAThrowingLogger, SignsUpReadsStoresCallsAndSignsOut) {
  local_backend::Server server;
  const auto logger = std::make_shared<ThrowingLogger>();
  VoduzaziClientOptions options;
  // An in-memory store keeps this run apart from the default store, so sign-up starts with no
  // saved session.
  options.auth.storage = std::make_shared<auth::InMemoryAuthLocalStorage>();
  options.global.logger = logger;
  VoduzaziClient client(server.url(), server.anonKey(), options);

  const std::string email = uniqueName("logged") + "@example.com";
  const auth::AuthResponse signedUp = client.auth().signUp(email, "a long password");
  ASSERT_TRUE(signedUp.session());
  EXPECT_EQ(client.auth().session().accessToken, signedUp.session()->accessToken);

  EXPECT_EQ(client.from("messages").select().execute().status(), 200);

  // A fresh bucket name keeps reruns against the same server from colliding.
  const std::string bucket = uniqueName("logged");
  client.storage().createBucket(bucket, {.isPublic = false});
  client.storage().from(bucket).upload("a.txt", "x");
  EXPECT_EQ(client.storage().from(bucket).download("a.txt"), "x");
  EXPECT_FALSE(client.storage().listBuckets().empty());

  const auto echo = client.functions().invoke(
      "echo", {},
      [](const Data& body, const HTTPURLResponse&) { return boost::json::parse(body); });
  // The echo body shows the function received the session's token as bearer, not the key.
  EXPECT_EQ(echo.at("headers").at("authorization").as_string(),
            "Bearer " + signedUp.session()->accessToken);

  client.auth().signOut();
  EXPECT_EQ(client.auth().currentSession(), std::nullopt);
  EXPECT_GT(logger->thrown(), 0) << "the logger was called and threw";
}

}  // namespace
}  // namespace voduzazi::testing
