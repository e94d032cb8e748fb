/*
 * Runs a loopback websocket server on its own thread, with all work done by Boost.Asio handlers on
 * one io_context. The constructor posts the first accept before the thread starts. Each accepted
 * socket is either answered with a plain HTTP status, or upgraded to a websocket and counted. An
 * upgraded socket is then either never read again, or put through a loop that reads a frame,
 * builds answers with answersTo and writes them. The handled counter is the only state the test
 * thread shares with the server; a mutex guards it and a condition variable signals each change.
 */
#include "tests/realtime/misbehaving_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace voduzazi::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// The answers to one frame: an array frame [join_ref, ref, topic, event, payload] gets an array
// reply; an object frame {"topic", "event", "ref", "join_ref", "payload"} an object reply, and
// after a join reply the broadcast of `broadcastAfterJoin` when set; anything else nothing.
std::vector<std::string> answersTo(const std::string& text,
                                   const MisbehavingServer::Options& options) {
  // Parsing with an error code means malformed text yields no answers instead of throwing on the
  // I/O thread.
  boost::system::error_code error;
  const auto value = boost::json::parse(text, error);
  if (error) return {};
  const auto statusFor = [&](std::string_view topic, std::string_view event) {
    // Heartbeats on the "phoenix" topic are always answered "ok", whatever statuses the test
    // picked, so a connection whose joins fail still passes its heartbeats.
    if (topic == "phoenix") return std::string("ok");
    return event == "phx_join" ? options.joinStatus : options.pushStatus;
  };
  if (const auto* frame = value.if_array()) {
    // For example ["1","2","room","phx_join",{}] becomes
    // ["1","2","room","phx_reply",{"status":joinStatus,...}]. The first two elements are echoed
    // whatever their type, but the frame must have exactly five elements, with a string topic and
    // event.
    if (frame->size() != 5 || !(*frame)[2].is_string() || !(*frame)[3].is_string()) return {};
    const auto& topic = (*frame)[2].get_string();
    const auto status = statusFor(topic, (*frame)[3].get_string());
    const boost::json::array reply{(*frame)[0], (*frame)[1], topic, "phx_reply",
                                   boost::json::object{{"status", status}, {"response", {}}}};
    return {boost::json::serialize(reply)};
  }
  const auto* frame = value.if_object();
  // A parsed value that is neither array nor object, such as a bare number, leaves both pointers
  // null and gets no answer.
  const auto* topic = frame ? frame->if_contains("topic") : nullptr;
  const auto* event = frame ? frame->if_contains("event") : nullptr;
  if (topic == nullptr || event == nullptr || !topic->is_string() || !event->is_string()) return {};
  const bool join = event->get_string() == "phx_join";
  boost::json::object response;
  // Only a join's response carries an empty "postgres_changes" array; other events get an empty
  // response object.
  if (join) response["postgres_changes"] = boost::json::array{};
  boost::json::object reply{
      {"topic", *topic},
      {"event", "phx_reply"},
      {"payload",
       boost::json::object{{"status", statusFor(topic->get_string(), event->get_string())},
                           {"response", std::move(response)}}}};
  // ref and join_ref are copied only when the frame has them, so a missing field stays missing in
  // the reply.
  if (const auto* ref = frame->if_contains("ref")) reply["ref"] = *ref;
  if (const auto* joinRef = frame->if_contains("join_ref")) reply["join_ref"] = *joinRef;
  std::vector<std::string> answers{boost::json::serialize(reply)};
  // The broadcast follows only object-form joins; array frames never get one.
  if (join && !options.broadcastAfterJoin.empty()) {
    answers.push_back(boost::json::serialize(
        boost::json::object{{"topic", *topic},
                            {"event", "broadcast"},
                            {"payload", boost::json::object{{"type", "broadcast"},
                                                            {"event", options.broadcastAfterJoin},
                                                            {"payload", boost::json::object{}}}}}));
  }
  return answers;
}

}  // namespace

// Runs only on its thread; handlers hold it by plain pointer, since the thread is joined (and
// the pending handlers dropped with the context) before it goes.
struct MisbehavingServer::State {
  using Socket = websocket::stream<beast::tcp_stream>;

  // Options are fixed here, so handlers on the I/O thread read them without locking.
  explicit State(Options given) : options(std::move(given)) {}

  void accept() {
    acceptor.async_accept([self = this](beast::error_code error, tcp::socket s) {
      // On an accept error no new accept is posted, which ends the accept loop for good.
      if (error) return;
      if (self->options.behaviour == Behaviour::refuse) {
        self->refuse(std::move(s));
      } else {
        self->open(std::make_shared<Socket>(std::move(s)));
      }
      // Accept is re-armed after every connection, so any number of clients can connect, each
      // handled on its own.
      self->accept();
    });
  }

  void refuse(tcp::socket socket) {
    struct Exchange {
      explicit Exchange(tcp::socket s) : stream(std::move(s)) {}
      beast::tcp_stream stream;
      beast::flat_buffer buffer;
      http::request<http::string_body> request;
      http::response<http::string_body> response;
    };
    // The shared Exchange is captured by both handlers, keeping the stream, buffer, request and
    // response alive across the read and the write; async_write needs the response to outlive the
    // call.
    auto exchange = std::make_shared<Exchange>(std::move(socket));
    http::async_read(exchange->stream, exchange->buffer, exchange->request,
                     [self = this, exchange](beast::error_code error, std::size_t) {
                       // A connection whose request cannot be read is dropped without being
                       // counted.
                       if (error) return;
                       exchange->response.result(self->options.handshakeStatus);
                       exchange->response.body() = "not today";
                       // prepare_payload sets Content-Length to match the body.
                       exchange->response.prepare_payload();
                       http::async_write(exchange->stream, exchange->response,
                                         [self, exchange](beast::error_code, std::size_t) {
                                           beast::error_code ignored;
                                           // The shutdown and the count happen even when the write
                                           // failed, and shutdown errors are ignored.
                                           exchange->stream.socket().shutdown(
                                               tcp::socket::shutdown_both, ignored);
                                           self->counted();
                                         });
                     });
  }

  void open(std::shared_ptr<Socket> socket) {
    // A failed websocket handshake is neither stored nor counted.
    socket->async_accept([self = this, socket](beast::error_code error) {
      if (error) return;
      // Keeping every upgraded socket here holds it open even when no read is pending. The silent
      // behaviour depends on this: without it, the last shared_ptr would go when this handler
      // returns.
      self->sockets.push_back(socket);
      self->counted();
      // A silent peer reads nothing: the client's frames, its close included, go unanswered.
      if (self->options.behaviour == Behaviour::replyWithStatus) {
        // A repliesBeforeSilence of 0 means nothing is ever read; -1 keeps answering forever.
        self->read(socket, self->options.repliesBeforeSilence);
      }
    });
  }

  // Answers frames until `repliesLeft` reaches 0 (never when negative), then reads no more.
  void read(std::shared_ptr<Socket> socket, int repliesLeft) {
    // Returning without posting a read leaves the socket open in `sockets` but unread.
    if (repliesLeft == 0) return;
    // A fresh buffer for each read makes each message parsed alone.
    auto buffer = std::make_shared<beast::flat_buffer>();
    socket->async_read(
        *buffer, [self = this, socket, buffer, repliesLeft](beast::error_code error, std::size_t) {
          if (error) return;
          auto answers = std::make_shared<std::vector<std::string>>(
              answersTo(beast::buffers_to_string(buffer->data()), self->options));
          // A frame with no answer does not use up a reply; the same count is read again.
          if (answers->empty()) return self->read(socket, repliesLeft);
          socket->text(true);
          // For example, a count of 2 becomes 1 after this frame's answers and 0 after the next,
          // which silences the connection. A join followed by its broadcast uses only one reply,
          // and negative counts never change.
          self->write(socket, answers, 0, repliesLeft < 0 ? repliesLeft : repliesLeft - 1);
        });
  }

  // Writes the answers in order, then reads on.
  void write(std::shared_ptr<Socket> socket, std::shared_ptr<std::vector<std::string>> answers,
             std::size_t next, int repliesLeft) {
    // Once the last answer is written, the loop reads again with the count it was given.
    if (next == answers->size()) return read(socket, repliesLeft);
    socket->async_write(
        net::buffer((*answers)[next]),
        [self = this, socket, answers, next, repliesLeft](beast::error_code error, std::size_t) {
          // A write error ends this connection's loop: no further read is posted.
          if (!error) self->write(socket, answers, next + 1, repliesLeft);
        });
  }

  void counted() {
    {
      // The increment is under the mutex, and the notify is outside it, so woken waiters do not
      // block on the lock.
      std::lock_guard lock(mutex);
      ++handled;
    }
    changed.notify_all();
  }

  const Options options;
  net::io_context ioc;
  // Port 0 lets the system pick a free port; url() reads the one chosen from the acceptor.
  tcp::acceptor acceptor{ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)};
  std::vector<std::shared_ptr<Socket>> sockets;  // the I/O thread's only
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  int handled = 0;
  std::thread thread;
};

MisbehavingServer::MisbehavingServer(Options options)
    : state_(std::make_unique<State>(std::move(options))) {
  // The accept must be pending before run() starts, since run() returns at once on a context with
  // no work.
  state_->accept();
  state_->thread = std::thread([state = state_.get()] { state->ioc.run(); });
}

MisbehavingServer::~MisbehavingServer() {
  // stop() makes run() return without invoking pending handlers; joining before State is destroyed
  // keeps their raw pointers from ever dangling while they run.
  state_->ioc.stop();
  state_->thread.join();
}

boost::urls::url MisbehavingServer::url(const std::string& path) const {
  // local_endpoint() is read from the test thread after the constructor bound the acceptor.
  return boost::urls::url(
      "ws://127.0.0.1:" + std::to_string(state_->acceptor.local_endpoint().port()) + path);
}

int MisbehavingServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->handled;
}

bool MisbehavingServer::waitForConnections(int count, std::chrono::milliseconds stall) const {
  std::unique_lock lock(state_->mutex);
  while (state_->handled < count) {
    const int seen = state_->handled;
    // Each new connection restarts the stall window: with count 3 and a 10 s stall, three
    // connections 8 s apart still succeed. The predicate compares against `seen` so spurious
    // wakeups do not count as progress, and false comes back only after a whole stall with no
    // change.
    if (!state_->changed.wait_for(lock, stall, [&] { return state_->handled != seen; })) {
      return false;
    }
  }
  return true;
}

}  // namespace voduzazi::testing
