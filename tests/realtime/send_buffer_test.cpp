// The older client's send buffer: frames that wait for the connection go out once it can take
// them, and every frame goes out in the order it was pushed, even when a transport reads open only
// after it has reported the opening, or code of the caller's pushes while a frame is being sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/realtime/fake_socket.hpp"
#include "tests/realtime/forwarding_transport.hpp"

namespace voduzazi::realtime {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::FakeTransport;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using testing::SocketHarness;
using testing::textAt;

constexpr const char* topic = "realtime:room";

// The event of each frame sent so far, oldest first: a failure shows the order seen.
std::vector<std::string> eventsSent(const FakeTransport& transport) {
  std::vector<std::string> events;
  for (const auto& frame : transport.frames()) events.push_back(textAt(frame, 3));
  return events;
}

// Reports its opening (the fake's open()) while its readyState still reads "connecting", until
// the test calls readOpen().
class OpensBeforeReadingOpen final : public testing::ForwardingTransport {
 public:
  explicit OpensBeforeReadingOpen(std::shared_ptr<FakeTransport> fake)
      : ForwardingTransport(fake), fake_(std::move(fake)) {}

  PhoenixTransportReadyState readyState() const override {
    const auto state = ForwardingTransport::readyState();
    if (state == PhoenixTransportReadyState::open && !readsOpen_) {
      return PhoenixTransportReadyState::connecting;
    }
    return state;
  }
  void readOpen() { readsOpen_ = true; }
  FakeTransport& fake() const { return *fake_; }

 private:
  const std::shared_ptr<FakeTransport> fake_;
  std::atomic<bool> readsOpen_{false};
};

// A client whose connections open that way, on the harness's inline strand and test clock, with
// frame A pushed before connect() and the opening reported, but readyState not yet open.
class RealtimeClientOpeningHeardFirst : public ::testing::Test {
 protected:
  RealtimeClientOpeningHeardFirst() {
    client = RealtimeClient::make(
        "https://abcd.example.co/realtime/v1", {}, [] { return std::optional<JSONObject>(); },
        std::string(Defaults::vsn),
        [this](const boost::urls::url& url) {
          auto made =
              std::make_shared<OpensBeforeReadingOpen>(std::make_shared<FakeTransport>(url));
          connections.push_back(made);
          return made;
        },
        RealtimeClient::Environment{harness.strand, harness.timers, harness.main, harness.http});
    client->setLogger([this](const std::string& line) { logs.push_back(line); });
  }

  // Pushes A, connects and reports the opening; readyState still reads "connecting".
  void openWithAWaiting() {
    client->push(topic, "A", {});
    client->connect();
    ASSERT_THAT(connections, SizeIs(1));
    connection().fake().open();
    ASSERT_EQ(client->sendBufferRefs().size(), 1u);  // heard, but not open to the client yet
  }
  OpensBeforeReadingOpen& connection() const { return *connections.back(); }

  SocketHarness harness;
  std::vector<std::shared_ptr<OpensBeforeReadingOpen>> connections;
  std::vector<std::string> logs;
  std::shared_ptr<RealtimeClient> client;
};

TEST_F(RealtimeClientOpeningHeardFirst, AWaitingFrameGoesOutBeforeOnePushedOnceTheTransportIsOpen) {
  ASSERT_NO_FATAL_FAILURE(openWithAWaiting());
  connection().readOpen();
  client->push(topic, "B", {});
  EXPECT_THAT(eventsSent(connection().fake()), ElementsAre("A", "B"));
  EXPECT_THAT(client->sendBufferRefs(), IsEmpty());
}

TEST_F(RealtimeClientOpeningHeardFirst, AnsweredHeartbeatsGoOutAfterTheWaitingFrameAndKeepIt) {
  client->setHeartbeatInterval(0.1);
  ASSERT_NO_FATAL_FAILURE(openWithAWaiting());
  connection().readOpen();
  connection().fake().answerHeartbeats();
  for (int period = 0; period < 5; ++period) harness.advance(100ms);

  EXPECT_THAT(logs, Not(Contains(HasSubstr("heartbeat timeout"))));
  EXPECT_THAT(connection().fake().disconnects(), IsEmpty());
  EXPECT_THAT(eventsSent(connection().fake()),
              ElementsAre("A", "heartbeat", "heartbeat", "heartbeat", "heartbeat", "heartbeat"));
  EXPECT_THAT(connections, SizeIs(1));
}

// Code of the caller's that pushes X from the logger, when it logs the sending of frame A.
class RealtimeClientPushWhileSending : public ::testing::Test {
 protected:
  RealtimeClientPushWhileSending() : client(harness.client()) {
    client->setLogger([this](const std::string& line) {
      if (line.find("ZarudIvavaroDureru: push, Sending ") == std::string::npos) return;
      if (line.find(R"("A")") == std::string::npos || pushedX) return;
      pushedX = true;
      client->push(topic, "X", {});
    });
  }

  SocketHarness harness;
  std::shared_ptr<RealtimeClient> client;
  bool pushedX = false;
};

TEST_F(RealtimeClientPushWhileSending, APushDuringTheFlushGoesOutAfterTheBufferedFrames) {
  client->push(topic, "A", {});
  client->push(topic, "B", {});
  client->connect();
  harness.transport().open();
  ASSERT_TRUE(pushedX);
  EXPECT_THAT(eventsSent(harness.transport()), ElementsAre("A", "B", "X"));
  EXPECT_THAT(client->sendBufferRefs(), IsEmpty());
}

TEST_F(RealtimeClientPushWhileSending, APushDuringADirectSendGoesOutAfterIt) {
  client->connect();
  harness.transport().open();
  ASSERT_THAT(client->sendBufferRefs(), IsEmpty());
  client->push(topic, "A", {});
  ASSERT_TRUE(pushedX);
  EXPECT_THAT(eventsSent(harness.transport()), ElementsAre("A", "X"));
}

// Calls `onSend` with each frame it sends, then sends it.
class WatchedSends final : public testing::ForwardingTransport {
 public:
  WatchedSends(std::shared_ptr<FakeTransport> fake, std::function<void(const Data&)> onSend)
      : ForwardingTransport(fake), fake_(std::move(fake)), onSend_(std::move(onSend)) {}
  void send(const Data& data) override {
    ForwardingTransport::send(data);
    onSend_(data);
  }
  FakeTransport& fake() const { return *fake_; }

 private:
  const std::shared_ptr<FakeTransport> fake_;
  const std::function<void(const Data&)> onSend_;
};

TEST(RealtimeClientDisconnectWhileSending, TheFramesLeftInTheBufferWaitForTheNextConnection) {
  SocketHarness harness;
  std::vector<std::shared_ptr<WatchedSends>> connections;
  std::shared_ptr<RealtimeClient> client;
  client = RealtimeClient::make(
      "https://abcd.example.co/realtime/v1", {}, [] { return std::optional<JSONObject>(); },
      std::string(Defaults::vsn),
      [&](const boost::urls::url& url) {
        // The transport's send of frame A disconnects the client.
        connections.push_back(std::make_shared<WatchedSends>(
            std::make_shared<FakeTransport>(url), [&](const Data& frame) {
              if (frame.find(R"("A")") != std::string::npos) client->disconnect();
            }));
        return connections.back();
      },
      RealtimeClient::Environment{harness.strand, harness.timers, harness.main, harness.http});
  client->push(topic, "A", {});
  client->push(topic, "B", {});
  client->connect();
  connections.back()->fake().open();
  EXPECT_THAT(eventsSent(connections.back()->fake()), ElementsAre("A"));
  EXPECT_EQ(client->sendBufferRefs().size(), 1u);

  client->connect();
  ASSERT_THAT(connections, SizeIs(2));
  connections.back()->fake().open();
  EXPECT_THAT(eventsSent(connections.back()->fake()), ElementsAre("B"));
}

// A transport whose send throws during the opening's flush: that frame is lost and the exception
// goes on, but the opening's other steps run all the same.
TEST(RealtimeClientSendThrowingAtTheOpening, StillStartsTheHeartbeatAndTellsTheOpenCallbacks) {
  SocketHarness harness;
  std::vector<std::shared_ptr<WatchedSends>> connections;
  auto client = RealtimeClient::make(
      "https://abcd.example.co/realtime/v1", {}, [] { return std::optional<JSONObject>(); },
      std::string(Defaults::vsn),
      [&](const boost::urls::url& url) {
        connections.push_back(std::make_shared<WatchedSends>(
            std::make_shared<FakeTransport>(url), [](const Data& frame) {
              if (frame.find(R"("A")") != std::string::npos) throw std::runtime_error("A failed");
            }));
        return connections.back();
      },
      RealtimeClient::Environment{harness.strand, harness.timers, harness.main, harness.http});
  int opened = 0;
  client->onOpen([&opened] { ++opened; });
  client->push(topic, "A", {});
  client->push(topic, "B", {});
  client->connect();
  // The inline strand hands the exception to whoever reported the opening.
  EXPECT_THROW(connections.back()->fake().open(), std::runtime_error);
  EXPECT_EQ(opened, 1);
  connections.back()->fake().answerHeartbeats();
  harness.advance(30s);  // the heartbeat, which sends the frame left waiting first
  EXPECT_THAT(eventsSent(connections.back()->fake()), ElementsAre("A", "B", "heartbeat"));
  harness.advance(30s);
  EXPECT_THAT(connections, SizeIs(1));  // no reconnect was left planned
}

}  // namespace
}  // namespace voduzazi::realtime
