// The facade's clients against the stand-in backend send every HTTP request through the caller's
// global session: auth, database, storage, edge functions (streamed calls too) and both realtime
// clients' HTTP broadcasts. A session without a stream call gets the streamed calls through its
// data call, whole; a streamed call under way ends with the facade's release.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "local_backend/server.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/unique_name.hpp"
#include "voduzazi/client/voduzazi_client.hpp"
#include "voduzazi/helpers/url_error.hpp"
#include "voduzazi/realtime/realtime_channel.hpp"
#include "voduzazi/realtime/realtime_client.hpp"

namespace voduzazi::testing {
namespace {

using namespace std::chrono_literals;

// Sends through the shared transport and notes each call as "<call> <method> <path>", with the
// call "data", "upload" or "stream", and how many calls are under way. The notes are shared with
// the functions handed out, which may outlive a test's facade.
class CountingSession {
 public:
  HTTPSession session(bool withStream) const {
    HTTPSession real = HTTPSession::shared();
    HTTPSession counting{
        [notes = notes_, send = real.data](const URLRequest& request) {
          const auto under = notes->enter("data", request);
          return send(request);
        },
        [notes = notes_, send = real.upload](const URLRequest& request, const Data& body) {
          const auto under = notes->enter("upload", request);
          return send(request, body);
        }};
    if (withStream) {
      counting.stream = [notes = notes_, send = real.stream](
                            const URLRequest& request, const URLSession::ChunkHandler& onChunk,
                            const URLSession::ResponseHandler& onResponse) {
        const auto under = notes->enter("stream", request);
        return send(request, onChunk, onResponse);
      };
    }
    return counting;
  }

  bool saw(const std::string& call) const {
    const std::lock_guard lock(notes_->mutex);
    return std::count(notes_->calls.begin(), notes_->calls.end(), call) > 0;
  }
  // Every call so far, for a failure's message.
  std::string calls() const {
    const std::lock_guard lock(notes_->mutex);
    std::string all;
    for (const std::string& call : notes_->calls) all += "\n  " + call;
    return all;
  }
  int underWay() const { return notes_->underWay; }

 private:
  struct Notes;
  // One call under way while it lives.
  struct Under {
    Notes& notes;
    ~Under() { --notes.underWay; }
  };
  struct Notes {
    Under enter(const std::string& call, const URLRequest& request) {
      {
        const std::lock_guard lock(mutex);
        calls.push_back(call + " " + request.httpMethod + " " + std::string(request.url.path()));
      }
      ++underWay;
      return Under{*this};
    }

    std::mutex mutex;
    std::vector<std::string> calls;
    std::atomic<int> underWay = 0;
  };

  std::shared_ptr<Notes> notes_ = std::make_shared<Notes>();
};

std::string joined(const AsyncThrowingStream<Data>& stream) {
  std::string all;
  for (const Data& chunk : stream) all += chunk;
  return all;
}

FunctionInvokeOptions streamOf(int count, int pauseMs) {
  return FunctionInvokeOptions(
      FunctionMethod::get, {}, {},
      {{"count", std::to_string(count)}, {"pause_ms", std::to_string(pauseMs)}});
}

class GlobalSessionEndToEndTest : public ::testing::Test {
 protected:
  std::unique_ptr<VoduzaziClient> facade(bool withStream = true) {
    VoduzaziClientOptions options;
    options.auth.storage = std::make_shared<auth::InMemoryAuthLocalStorage>();
    options.global.session = counting.session(withStream);
    return std::make_unique<VoduzaziClient>(server.url(), server.anonKey(), options);
  }

  local_backend::Server server;
  CountingSession counting;
};

TEST_F(GlobalSessionEndToEndTest, EveryRequestOfEachKindGoesThroughTheGlobalSession) {
  const auto client = facade();
  ASSERT_TRUE(client->auth().signUp(uniqueName("all") + "@example.com", "a long password").session());
  client->from("messages").select().execute();
  client->functions().invoke("echo");
  EXPECT_EQ(joined(client->functions().invokeWithStreamedResponse("stream", streamOf(2, 0))),
            "chunk 0\nchunk 1\n");
  // Channels that never join broadcast over HTTP.
  const auto acknowledged = [](realtime::RealtimeChannelConfig& config) {
    config.broadcast.acknowledgeBroadcasts = true;
  };
  EXPECT_EQ(client->channel("room", acknowledged)->broadcast("ping", JSONObject{{"n", 1}}),
            realtime::PushStatus::ok);
  const std::string bucket = uniqueName("bucket");
  client->storage().createBucket(bucket);
  client->storage().from(bucket).upload("a.txt", "a");
  EXPECT_EQ(client->storage().from(bucket).download("a.txt"), "a");

  for (const std::string& call : std::vector<std::string>{
           "data POST /auth/v1/signup", "data GET /rest/v1/messages",
           "data POST /functions/v1/echo", "stream GET /functions/v1/stream",
           "data POST /realtime/v1/api/broadcast", "data POST /storage/v1/bucket",
           "data POST /storage/v1/object/" + bucket + "/a.txt",
           "data GET /storage/v1/object/" + bucket + "/a.txt"}) {
    EXPECT_TRUE(counting.saw(call)) << call << " is not among" << counting.calls();
  }
}

TEST_F(GlobalSessionEndToEndTest, TheOlderRealtimeClientsHTTPBroadcastGoesThroughIt) {
  const auto client = facade();
  EXPECT_EQ(client->realtime()->channel("room")->send(realtime::RealtimeListenTypes::broadcast,
                                                      "ping", {{"n", 1}}),
            realtime::ChannelResponse::ok);
  EXPECT_TRUE(counting.saw("data POST /realtime/v1/api/broadcast")) << counting.calls();
}

TEST_F(GlobalSessionEndToEndTest, ASessionWithoutAStreamCallGetsStreamedCallsWholeThroughData) {
  const auto client = facade(false);
  const auto stream = client->functions().invokeWithStreamedResponse("stream", streamOf(3, 0));
  EXPECT_EQ(stream.next(), "chunk 0\nchunk 1\nchunk 2\n");
  EXPECT_EQ(stream.next(), std::nullopt);
  EXPECT_TRUE(counting.saw("data GET /functions/v1/stream")) << counting.calls();
}

TEST_F(GlobalSessionEndToEndTest, TheReleaseEndsAStreamedCallUnderWayAndCallsTheSessionNoMore) {
  auto client = facade();
  // A thousand pieces a second apart: far longer than the test runs.
  const auto stream =
      client->functions().invokeWithStreamedResponse("stream", streamOf(1000, 1000));
  EXPECT_EQ(stream.next(), "chunk 0\n");
  const auto start = std::chrono::steady_clock::now();
  client.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(counting.underWay(), 0);
  // At most a piece that came before the release, then the end.
  std::optional<URLError::Code> failure;
  try {
    int pieces = 0;
    while (stream.next() && ++pieces < 3) {
    }
  } catch (const URLError& error) {
    failure = error.code();
  }
  EXPECT_EQ(failure, URLError::Code::cancelled);
}

}  // namespace
}  // namespace voduzazi::testing
