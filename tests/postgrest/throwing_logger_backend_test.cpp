// A database client made without the facade, whose logger throws, against the in-process
// stand-in backend: the logger loses its lines, the requests keep their outcome.
#include <gtest/gtest.h>

#include "local_backend/server.hpp"
#include "tests/postgrest/message_rows.hpp"
#include "tests/support/throwing_logger.hpp"
#include "voduzazi/platform/url_session.hpp"
#include "voduzazi/postgrest/client.hpp"

namespace voduzazi {
namespace {

using testing::Message;
using testing::NewMessage;
using testing::ThrowingLogger;

constexpr const char* kSomeone = "6c1f0e2a-0000-4000-8000-00000000abcd";

class ThrowingLoggerBackendTest : public ::testing::Test {
 protected:
  // With the service key, and the logger when given.
  PostgrestClient client(std::shared_ptr<VoduzaziLogger> logger = nullptr) const {
    PostgrestClient client(boost::urls::url(server_.url() + "/rest/v1"), std::nullopt,
                           {{"apikey", server_.anonKey()}}, std::move(logger), defaultFetch());
    client.setAuth(server_.serviceKey());
    return client;
  }

  // The messages holding `content`, read without a logger.
  std::size_t stored(const std::string& content) const {
    return client()
        .from("messages")
        .select()
        .eq("content", content)
        .execute<std::vector<Message>>()
        .value.size();
  }

  local_backend::Server server_;
};

TEST_F(ThrowingLoggerBackendTest, ALoggerThatAlwaysThrowsFailsNoRequest) {
  const auto logger = std::make_shared<ThrowingLogger>();
  const PostgrestClient logged = client(logger);
  EXPECT_EQ(logged.from("messages").insert(NewMessage{kSomeone, kSomeone, "hi"}).execute().status(),
            201);
  const auto rows = logged.from("messages").select().execute<std::vector<Message>>();
  ASSERT_EQ(rows.value.size(), 1u);
  EXPECT_EQ(rows.value[0].content, "hi");
  EXPECT_GT(logger->thrown(), 0);
}

// The logger fails once the server has answered: the caller must hear of the insert the server
// made, and must not be led to make it again.
TEST_F(ThrowingLoggerBackendTest, ALoggerThatThrowsOnResponsesLeavesAnInsertSucceededOnce) {
  const auto logger = std::make_shared<ThrowingLogger>("Response:");
  const auto inserted =
      client(logger)
          .from("messages")
          .insert(NewMessage{kSomeone, kSomeone, "once"}, PostgrestReturningOptions::representation)
          .execute<std::vector<Message>>();
  EXPECT_EQ(inserted.status(), 201);
  ASSERT_EQ(inserted.value.size(), 1u);
  EXPECT_EQ(inserted.value[0].content, "once");
  EXPECT_EQ(logger->thrown(), 1);
  EXPECT_EQ(stored("once"), 1u);
}

}  // namespace
}  // namespace voduzazi
