/*
 * Test doubles for the second-generation realtime client: the client gets its sockets from
 * FakeTransport::function(), and each successful open makes a FakeWebSocket that carries the
 * transport's current responder. A frame the client sends is recorded, wakes any waiting test,
 * and, when a responder is set, its answers come straight back through receive() and deliver() to
 * the client's handler, or into a buffer until one is set. Every wait in the file gives up after
 * kPatience. RecordingHTTPClient can hold requests until release(), CountingSleeper tracks
 * unfinished sleeps against a TestClock, and replyTo, serverFrame and the two server responders
 * build the frames a test plays back.
 */
#include "tests/realtime/fake_web_socket.hpp"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>

namespace voduzazi::testing {

namespace json = boost::json;
using realtime::WebSocketEvent;

namespace {

// The limit on every wait here. A wait that runs out does not throw; it returns its empty object,
// null socket or false.
constexpr auto kPatience = std::chrono::seconds(10);
// How long a held request waits for release() before it is answered anyway.
constexpr auto kHeldAtMost = std::chrono::seconds(60);

// A frame without an "event", or with a non-string one, simply does not match, where at() would
// throw.
bool hasEvent(const json::object& frame, std::string_view event) {
  const auto* found = frame.if_contains("event");
  return found != nullptr && found->is_string() && found->as_string() == event;
}

}  // namespace

// The mutex is recursive, so a handler may call back into this socket on the same thread. Events
// buffered before any handler was set are replayed to it in order, under the lock. A null handler
// leaves the buffer as it is.
void FakeWebSocket::setOnEvent(realtime::WebSocketEventHandler handler) {
  std::lock_guard lock(mutex_);
  if (closed_) return;  // as the real one: nothing will come
  onEvent_ = std::move(handler);
  if (!onEvent_) return;
  // A moved-from vector is valid but unspecified, so clear() is what makes it empty.
  auto buffered = std::move(buffer_);
  buffer_.clear();
  auto listener = onEvent_;
  for (const auto& event : buffered) listener(event);
}

// The handler is copied before the call, so a handler that replaces onEvent_ while it runs keeps
// its own function alive.
void FakeWebSocket::deliver(const WebSocketEvent& event) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  if (onEvent_) {
    auto listener = onEvent_;
    listener(event);
  } else {
    buffer_.push_back(event);
  }
  // The close is handed on (or buffered) before the socket turns closed. After that, deliver, send
  // and close return at once. A close arriving while no handler is set is buffered and then
  // cleared with the buffer, and setOnEvent no longer stores a handler.
  if (event.isClose()) {
    const auto& close = std::get<WebSocketEvent::Close>(event.kind);
    closed_ = true;
    closeCode_ = close.code;
    closeReason_ = close.reason;
    onEvent_ = nullptr;
    buffer_.clear();
  }
}

// A frame sent after the close is neither recorded nor answered. The responder is copied under the
// lock and called after it is released. Its answers are delivered in order, each through
// receive(). With a responder set, text that is not a JSON object throws from parse or as_object.
void FakeWebSocket::send(const std::string& text) {
  Responder responder;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    sent_.push_back(text);
    responder = responder_;
  }
  changed_.notify_all();
  if (!responder) return;
  const json::value parsed = json::parse(text);
  for (const auto& answer : responder(parsed.as_object())) receive(answer);
}

// closedWith_ records the caller's arguments exactly, while the close event gets "" for a missing
// reason. So after close(1000, nullopt), closeReason() is "" but closedWith() still holds nullopt.
// A second close returns early.
void FakeWebSocket::close(std::optional<int> code, std::optional<std::string> reason) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closedWith_.emplace(code, reason);
  }
  changed_.notify_all();
  deliver(WebSocketEvent::close(code, reason.value_or("")));
}

bool FakeWebSocket::isClosed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::optional<int> FakeWebSocket::closeCode() const {
  std::lock_guard lock(mutex_);
  return closeCode_;
}

std::optional<std::string> FakeWebSocket::closeReason() const {
  std::lock_guard lock(mutex_);
  return closeReason_;
}

void FakeWebSocket::receive(const std::string& text) { deliver(WebSocketEvent::text(text)); }

void FakeWebSocket::receiveBinary(const std::string& data) {
  deliver(WebSocketEvent::binary(data));
}

// Unlike close(), this leaves closedWith_ empty, which is how a test tells a server close from one
// the client asked for.
void FakeWebSocket::serverClose(std::optional<int> code, std::string reason) {
  deliver(WebSocketEvent::close(code, std::move(reason)));
}

// No event is delivered and closeCode() stays empty. The handler stays stored but is never called
// again, because deliver() returns first.
void FakeWebSocket::die() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

void FakeWebSocket::respond(Responder responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

std::vector<std::string> FakeWebSocket::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

// sent() copies the texts under the lock, so the parsing runs outside it.
std::vector<json::object> FakeWebSocket::sentFrames() const {
  std::vector<json::object> frames;
  for (const auto& text : sent()) frames.push_back(json::parse(text).as_object());
  return frames;
}

// Each wake-up from send() or close() re-parses every sent frame from the start. The earliest
// match in send order wins.
json::object FakeWebSocket::waitForFrame(const std::function<bool(const json::object&)>& match) {
  std::unique_lock lock(mutex_);
  json::object found;
  changed_.wait_for(lock, kPatience, [&] {
    for (const auto& text : sent_) {
      auto frame = json::parse(text).as_object();
      if (match(frame)) {
        found = std::move(frame);
        return true;
      }
    }
    return false;
  });
  return found;
}

// For example, with heartbeat, phx_join, heartbeat sent, waitForEvent("heartbeat", 1) returns the
// third frame. Index 2 waits the full 10 s and returns an empty object.
json::object FakeWebSocket::waitForEvent(std::string_view event, std::size_t index) {
  std::unique_lock lock(mutex_);
  json::object found;
  changed_.wait_for(lock, kPatience, [&] {
    std::size_t seen = 0;
    for (const auto& text : sent_) {
      auto frame = json::parse(text).as_object();
      if (!hasEvent(frame, event)) continue;
      if (seen++ == index) {
        found = std::move(frame);
        return true;
      }
    }
    return false;
  });
  return found;
}

std::size_t FakeWebSocket::countEvents(std::string_view event) const {
  std::size_t count = 0;
  for (const auto& frame : sentFrames()) count += hasEvent(frame, event) ? 1 : 0;
  return count;
}

std::optional<std::pair<std::optional<int>, std::optional<std::string>>> FakeWebSocket::closedWith()
    const {
  std::lock_guard lock(mutex_);
  return closedWith_;
}

// shared_from_this() requires the transport to be owned by a shared_ptr already. The returned
// factory keeps it alive for as long as the client holds it.
realtime::RealtimeClientV2::WebSocketTransport FakeTransport::function() {
  return [self = shared_from_this()](const boost::urls::url& url, const HeaderDictionary& headers) {
    return self->open(url, headers);
  };
}

// The attempt, URL and headers are recorded even when the open throws. After failNext(2), the
// first two opens throw runtime_error and the third returns a socket. The responder is installed
// before the client sees the socket, so its first frames are already answered.
std::shared_ptr<realtime::WebSocket> FakeTransport::open(const boost::urls::url& url,
                                                         const HeaderDictionary& headers) {
  std::shared_ptr<FakeWebSocket> socket;
  {
    std::lock_guard lock(mutex_);
    ++attempts_;
    lastURL_ = url;
    lastHeaders_ = headers;
    if (failures_ > 0) {
      --failures_;
      changed_.notify_all();
      throw std::runtime_error("connection refused");
    }
    socket = std::make_shared<FakeWebSocket>();
    if (responder_) socket->respond(responder_);
    sockets_.push_back(socket);
  }
  changed_.notify_all();
  return socket;
}

// This replaces any count still pending rather than adding to it.
void FakeTransport::failNext(int count) {
  std::lock_guard lock(mutex_);
  failures_ = count;
}

void FakeTransport::respondWith(FakeWebSocket::Responder responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

std::vector<std::shared_ptr<FakeWebSocket>> FakeTransport::sockets() const {
  std::lock_guard lock(mutex_);
  return sockets_;
}

// Counting is from 1: waitForSocket(3) returns sockets_[2] once three sockets have opened, or null
// after 10 s.
std::shared_ptr<FakeWebSocket> FakeTransport::waitForSocket(std::size_t count) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, kPatience, [&] { return sockets_.size() >= count; })) {
    return nullptr;
  }
  return sockets_[count - 1];
}

int FakeTransport::attempts() const {
  std::lock_guard lock(mutex_);
  return attempts_;
}

std::optional<boost::urls::url> FakeTransport::lastURL() const {
  std::lock_guard lock(mutex_);
  return lastURL_;
}

std::optional<HeaderDictionary> FakeTransport::lastHeaders() const {
  std::lock_guard lock(mutex_);
  return lastHeaders_;
}

// The request is recorded and waiters are notified before the hold, so a test can see a held
// request. The error and the status are read only after the wait, so a held request fails, or
// takes a status set meanwhile, only once released or after 60 s. The body is always empty.
helpers::HTTPResponse RecordingHTTPClient::send(const helpers::HTTPRequest& request) {
  std::unique_lock lock(mutex_);
  requests_.push_back(request);
  changed_.notify_all();
  // A runtime wait: a task whose request is held counts as waiting, as one whose server has not
  // answered yet would, so that advancing the test clock meanwhile does not wait for it.
  released_.waitUntil(lock, std::stop_token(), std::chrono::steady_clock::now() + kHeldAtMost,
                      [&] { return !held_; });
  if (error_) std::rethrow_exception(error_);
  return helpers::HTTPResponse(
      "", std::make_shared<HTTPURLResponse>(request.url, status_, HeaderFieldList{}));
}

std::vector<helpers::HTTPRequest> RecordingHTTPClient::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RecordingHTTPClient::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

// notifyAll wakes every held request at once.
void RecordingHTTPClient::release() {
  std::lock_guard lock(mutex_);
  held_ = false;
  released_.notifyAll();
}

void RecordingHTTPClient::setStatus(int status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

void RecordingHTTPClient::failWith(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

// The deadline is the clock's reading at the call plus the interval, with negative or non-finite
// values counted as 0. The recorded entry and intervals_ keep the raw value. For example,
// sleep(2.5) at offset t stays pending until the clock reaches t+2.5 s.
void CountingSleeper::sleep(double seconds) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = ++nextID_;
    const auto interval = std::chrono::duration_cast<Duration>(
        std::chrono::duration<double>(std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0));
    entries_.push_back({id, seconds, clock_->now().advanced(interval)});
    intervals_.push_back(seconds);
  }
  changed_.notify_all();
  // The entry is removed when inner_.sleep returns or throws, and waiters are woken.
  struct Awake {
    CountingSleeper& sleeper;
    std::uint64_t id;
    ~Awake() {
      {
        std::lock_guard lock(sleeper.mutex_);
        std::erase_if(sleeper.entries_, [&](const Entry& entry) { return entry.id == id; });
      }
      sleeper.changed_.notify_all();
    }
  } awake{*this, id};
  inner_.sleep(seconds);
}

// The comparison is strict, so an entry stops counting the moment the clock reaches its deadline,
// even if its thread has not woken yet.
bool CountingSleeper::pending(const Entry& entry) const {
  return clock_->now().offset < entry.deadline.offset;
}

int CountingSleeper::sleeping() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(
      std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return pending(e); }));
}

std::vector<double> CountingSleeper::intervals() const {
  std::lock_guard lock(mutex_);
  return intervals_;
}

// The accepted window is (seconds−0.5, seconds]: waitForSleep(3) matches 2.6 or 3 but not 2.5 or
// 3.1. The predicate is re-checked only when a sleep begins or ends, not when the clock moves.
bool CountingSleeper::waitForSleep(double seconds) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kPatience, [&] {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
      return pending(entry) && entry.seconds <= seconds && entry.seconds > seconds - 0.5;
    });
  });
}

// at("topic") throws for a frame without a topic. ref and join_ref are copied only when present,
// so a frame without them gets a reply without them.
std::string replyTo(const json::object& frame, std::string_view status, json::object response) {
  json::object reply{
      {"topic", frame.at("topic")},
      {"event", "phx_reply"},
      {"payload", json::object{{"status", status}, {"response", std::move(response)}}}};
  if (const auto* ref = frame.if_contains("ref")) reply["ref"] = *ref;
  if (const auto* joinRef = frame.if_contains("join_ref")) reply["join_ref"] = *joinRef;
  return json::serialize(reply);
}

std::string serverFrame(std::string_view topic, std::string_view event, json::object payload,
                        std::optional<std::string> joinRef) {
  json::object frame{{"topic", topic}, {"event", event}, {"payload", std::move(payload)}};
  if (joinRef) frame["join_ref"] = *joinRef;
  return json::serialize(frame);
}

// A join's payload must hold config.postgres_changes as an array, or at() throws. The ids restart
// at 1 for each join, so two changes come back with ids 1 and 2. Any event other than heartbeat,
// join or leave gets no answer.
FakeWebSocket::Responder friendlyServer() {
  return [](const json::object& frame) -> std::vector<std::string> {
    const auto event = frame.at("event").as_string();
    if (event == "heartbeat") return {replyTo(frame, "ok")};
    if (event == "phx_join") {
      json::array confirmed;
      std::int64_t id = 0;
      const auto& config = frame.at("payload").at("config").as_object();
      for (const auto& change : config.at("postgres_changes").as_array()) {
        auto entry = change.as_object();
        entry["id"] = ++id;
        confirmed.push_back(std::move(entry));
      }
      return {replyTo(frame, "ok", json::object{{"postgres_changes", std::move(confirmed)}})};
    }
    if (event == "phx_leave") {
      std::optional<std::string> joinRef;
      if (const auto* ref = frame.if_contains("join_ref")) joinRef = ref->as_string().c_str();
      return {replyTo(frame, "ok"),
              serverFrame(frame.at("topic").as_string(), "phx_close", {}, joinRef)};
    }
    return {};
  };
}

// The joins map sits behind a shared_ptr, so every copy of this responder, including those
// respondWith() gives each new socket, shares one record across reconnects.
FakeWebSocket::Responder oneJoinPerTopicServer() {
  struct Joins {
    std::mutex mutex;
    std::map<std::string, std::optional<std::string>> byTopic;
  };
  return [friendly = friendlyServer(), joins = std::make_shared<Joins>()](
             const json::object& frame) -> std::vector<std::string> {
    const std::string event(frame.at("event").as_string());
    const std::string topic(frame.at("topic").as_string());
    const auto* ref = frame.if_contains("ref");
    std::lock_guard lock(joins->mutex);
    if (event == "phx_join") {
      // The join's own ref is stored as the topic's reference, and a later join on the same topic
      // replaces it.
      joins->byTopic[topic] = std::string(ref->as_string());
      return friendly(frame);
    }
    // The close carries the stored join's ref, not the leave's join_ref. With no join recorded for
    // the topic, the close has no join_ref.
    if (event == "phx_leave") {
      const auto held = joins->byTopic.find(topic);
      std::optional<std::string> joinRef;
      if (held != joins->byTopic.end()) {
        joinRef = held->second;
        joins->byTopic.erase(held);
      }
      return {replyTo(frame, "ok"), serverFrame(topic, "phx_close", {}, joinRef)};
    }
    // Heartbeats and frames without a ref go to friendlyServer, which answers only heartbeats
    // among these. Every other frame with a ref gets a plain "ok".
    if (event == "heartbeat" || ref == nullptr) return friendly(frame);
    return {replyTo(frame, "ok")};
  };
}

}  // namespace voduzazi::testing
