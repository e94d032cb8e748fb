/*
 * Accepts TCP connections and runs one HttpSession per connection, each on its own strand. A
 * session reads a request head first, then takes one of three roads: the stream goes to the
 * websocket upgrades, the body is spooled to a temporary file for a route that asks for it, or the
 * body is read into memory. The finished request goes to the Router, whose answer is written back
 * piece by piece; the session then reads the next request or shuts down. Every pending handler
 * captures shared_from_this, so a session lives exactly as long as some operation of it is
 * pending.
 */
#include "local_backend/detail/http_listener.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "local_backend/detail/listening_socket.hpp"

namespace local_backend::detail {

namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// One connection: read a request, answer it, and go on while the client keeps the connection.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  // The router is held by reference and must outlive every session; the limits are copied;
  // upgrades may be null.
  HttpSession(tcp::socket&& socket, const Router& router, const HttpLimits& limits,
              WebSocketUpgrades* upgrades)
      : stream_(std::move(socket)), router_(router), limits_(limits), upgrades_(upgrades) {}

  // A spooled body of a connection that ended mid-request goes with it.
  ~HttpSession() { dropSpool(); }

  void start() {
    // Must be called on a session owned by a shared_ptr; dispatching puts the first read on the
    // stream's strand, where every later handler runs too.
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
  }

 private:
  // The head first: its service decides whether the body is held in memory or spooled to disk.
  void read() {
    // A parser takes one message, so each request gets a fresh one; buffer_ is kept, so bytes of a
    // next request already received are not lost.
    headParser_.emplace();
    headParser_->header_limit(static_cast<std::uint32_t>(limits_.maxHeaderBytes));
    headParser_->body_limit(boost::none);  // the road chosen after the head sets the limit
    // One async_read_header covers the whole head, so the entire head must arrive within
    // idleTimeout.
    stream_.expires_after(limits_.idleTimeout);
    http::async_read_header(
        stream_, buffer_, *headParser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHead(ec); });
  }

  void onHead(beast::error_code ec) {
    if (ec) return onReadError(ec);
    Request head(headParser_->get().base());
    if (upgrades_ != nullptr && beast::websocket::is_upgrade(head)) {
      // The stream leaves the session; with nothing pending, the session is destroyed once this
      // returns.
      return upgrades_->upgrade(std::move(stream_), std::move(head));
    }
    const auto spool = router_.spoolFor(head);
    // Example: with no spool and the default 1 MiB limit, a Content-Length of 2 MiB is refused
    // with 413 before any body byte is read.
    const std::uint64_t limit = spool ? spool->maxBytes : limits_.maxBodyBytes;
    // A declared length is checked here; a chunked body as it arrives.
    if (const auto length = headParser_->content_length(); length && *length > limit) {
      return refuse(http::status::payload_too_large, "The request body is too large");
    }
    const auto expect = head.find(http::field::expect);
    // The header value is compared without regard to case.
    expectsContinue_ = expect != head.end() && beast::iequals(expect->value(), "100-continue");
    if (spool) return readToFile(*spool);
    // The in-memory parser takes over the parsed head and goes on with the body, now bounded by
    // maxBodyBytes.
    parser_.emplace(std::move(*headParser_));
    parser_->body_limit(limits_.maxBodyBytes);
    continueThen([self = shared_from_this()] {
      self->readRest(*self->parser_, [self](beast::error_code error) { self->onRead(error); });
    });
  }

  // Reads the rest of the message a piece at a time: the time-out ends a stretch in which
  // nothing arrives, never a body that keeps coming (a large upload from a slow client).
  template <class Parser, class Done>
  void readRest(Parser& parser, Done done) {
    // A message without a body, such as most GETs, is done right after its head, and done runs at
    // once.
    if (parser.is_done()) return done(beast::error_code());
    stream_.expires_after(limits_.idleTimeout);
    // The parser is captured by reference: it is a member of the session, which self keeps alive.
    http::async_read_some(stream_, buffer_, parser,
                          [self = shared_from_this(), &parser, done = std::move(done)](
                              beast::error_code error, std::size_t) mutable {
                            if (error) return done(error);
                            self->readRest(parser, std::move(done));
                          });
  }

  // A client that asked to be told before sending its body ("Expect: 100-continue") is told.
  template <class Next>
  void continueThen(Next next) {
    if (!expectsContinue_) return next();
    // Static storage keeps the bytes valid until the asynchronous write completes.
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                     [self = shared_from_this(), next](beast::error_code ec, std::size_t) {
                       if (ec) return self->close();
                       next();
                     });
  }

  void readToFile(const BodySpool& spool) {
    std::string pattern = (spool.folder / "body-XXXXXX").string();
    // mkostemp replaces the Xs and creates the file exclusively; the descriptor is closed because
    // file_body reopens the file by its path.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return refuse(http::status::internal_server_error, "Cannot store the body");
    ::close(fd);
    // Set only once the file exists, so dropSpool and the destructor remove just a file this
    // session created.
    spoolPath_ = pattern;
    fileParser_.emplace(std::move(*headParser_));
    fileParser_->body_limit(spool.maxBytes);
    beast::error_code ec;
    fileParser_->get().body().open(spoolPath_.c_str(), beast::file_mode::write, ec);
    if (ec) {
      // The created file is removed before the error reply goes out.
      dropSpool();
      return refuse(http::status::internal_server_error, "Cannot store the body");
    }
    continueThen([self = shared_from_this()] {
      self->readRest(*self->fileParser_,
                     [self](beast::error_code error) { self->onSpooled(error); });
    });
  }

  void onSpooled(beast::error_code ec) {
    // Closed before the router reads the file by path and before it is removed.
    fileParser_->get().body().close();
    if (ec) {
      // An interrupted or refused upload leaves nothing behind.
      dropSpool();
      return onReadError(ec);
    }
    Request head(fileParser_->get().base());
    // Releases the parser and its body once the head has been copied.
    fileParser_.reset();
    Response response = router_.routeSpooled(head, spoolPath_);
    // The file is removed once the router has answered, so the route must have finished with the
    // path.
    dropSpool();
    send(std::move(response), !head.keep_alive());
  }

  void dropSpool() {
    std::error_code ignored;
    // The error_code overload never throws, which matters in the destructor.
    if (!spoolPath_.empty()) std::filesystem::remove(spoolPath_, ignored);
    spoolPath_.clear();
  }

  void onRead(beast::error_code ec) {
    if (ec) return onReadError(ec);
    Request request = parser_->release();
    // Order matters: a streamed reply wins, then a file reply, then the ordinary route.
    if (auto streamed = router_.streamed(request)) return sendStreamed(std::move(*streamed));
    if (auto file = router_.fileReply(request)) {
      return send(std::move(*file), !request.keep_alive());
    }
    send(router_.route(request), !request.keep_alive());
  }

  void onReadError(beast::error_code ec) {
    // The client left between requests, went idle, or the operation was cancelled: there is nobody
    // to answer.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == net::error::operation_aborted) {
      return close();
    }
    // A chunked body that outgrows its limit, or a declared one that passed the earlier check but
    // still exceeds it.
    if (ec == http::error::body_limit) {
      return refuse(http::status::payload_too_large, "The request body is too large");
    }
    if (ec == http::error::header_limit) {
      return refuse(http::status::request_header_fields_too_large,
                    "The request headers are too large");
    }
    // Bytes that are not HTTP get an answer; a dropped connection has nobody to answer.
    if (ec.category() != http::make_error_code(http::error::bad_target).category() ||
        ec == http::error::partial_message) {
      return close();
    }
    refuse(http::status::bad_request, "The request is not valid HTTP");
  }

  // The head, then each piece as one chunk after its pause; the connection closes after.
  void sendStreamed(StreamedReply reply) {
    // Shared and stored in a member so the chunks outlive every write and pause.
    streamed_ = std::make_shared<StreamedReply>(std::move(reply));
    streamed_->head.keep_alive(false);
    streamed_->head.chunked(true);
    head_.emplace(streamed_->head);
    // Pauses between chunks may be longer than idleTimeout, so the stream's own timer is switched
    // off and pause_ paces the writes.
    stream_.expires_never();
    http::async_write_header(stream_, *head_,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) {
                               if (ec) return self->close();
                               self->sendChunk(0);
                             });
  }

  void sendChunk(std::size_t index) {
    if (index == streamed_->chunks.size()) {
      // The zero-size chunk ends the body; pending_ keeps the bytes alive during the write, and
      // the connection closes whatever the write's outcome.
      pending_ = "0\r\n\r\n";
      return net::async_write(stream_, net::buffer(pending_),
                              [self = shared_from_this()](beast::error_code, std::size_t) {
                                self->close();
                              });
    }
    // The pause comes before every chunk, the first one included.
    pause_.expires_after(streamed_->pause);
    pause_.async_wait([self = shared_from_this(), index](beast::error_code ec) {
      if (ec) return self->close();
      const std::string& chunk = self->streamed_->chunks[index];
      char size[32];
      // The size in hex: a 26-byte chunk gives "1a\r\n"; 32 bytes fit any size_t written in hex.
      std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
      // One chunk: size line, data, CRLF.
      self->pending_ = size + chunk + "\r\n";
      net::async_write(self->stream_, net::buffer(self->pending_),
                       [self, index](beast::error_code error, std::size_t) {
                         if (error) return self->close();
                         self->sendChunk(index + 1);
                       });
    });
  }

  void refuse(http::status status, std::string_view message) {
    Request blank;
    blank.version(11);
    blank.keep_alive(false);
    // A request with only version 1.1 and keep-alive off is what the error reply is built against;
    // the connection is drained and closed after it.
    send(gatewayError(blank, status, message), true);
  }

  template <class Message>
  void send(Message message, bool closeAfter) {
    // The message goes into shared ownership because the serializer refers to it across
    // asynchronous writes.
    auto response = std::make_shared<Message>(std::move(message));
    if (closeAfter) response->keep_alive(false);
    using Serializer = http::response_serializer<typename Message::body_type>;
    writeRest(response, std::make_shared<Serializer>(*response), closeAfter);
  }

  // Writes the rest of the message a piece at a time, with the time-out for each piece as for
  // reading. The message lives in the handler until it is written.
  template <class Message, class Serializer>
  void writeRest(std::shared_ptr<Message> response, std::shared_ptr<Serializer> serializer,
                 bool closeAfter) {
    stream_.expires_after(limits_.idleTimeout);
    http::async_write_some(
        stream_, *serializer,
        [self = shared_from_this(), response, serializer, closeAfter](beast::error_code ec,
                                                                       std::size_t) {
          if (ec) return self->close();
          if (!serializer->is_done()) return self->writeRest(response, serializer, closeAfter);
          // After the last piece: drain and close, or read the next request on the same
          // connection.
          if (closeAfter) return self->closeAfterDraining();
          self->read();
        });
  }

  // Reads and drops what the client still sends (the rest of a refused body) before closing,
  // so that the client reads our answer instead of a connection reset.
  void closeAfterDraining() {
    beast::error_code ignored;
    // Half-closing sends end-of-stream for our reply while reading continues.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    drain();
  }

  void drain() {
    constexpr std::size_t kMaxDrained = 64 * 1024 * 1024;
    // Draining stops past 64 MiB; the check comes before each read, so up to 64 KiB more may be
    // read.
    if (drained_ > kMaxDrained) return;
    stream_.expires_after(std::chrono::seconds{5});
    // The prepared space is never committed, so the same bytes are reused and everything read is
    // discarded.
    stream_.async_read_some(drainBuffer_.prepare(64 * 1024),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              // Any error, end of stream or the 5-second time-out included, stops
                              // the loop and lets the session go.
                              if (!ec) self->drain();
                            });
  }

  void close() {
    beast::error_code ignored;
    // Only sending is shut down; the socket closes fully when the session is destroyed.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  beast::tcp_stream stream_;
  // Outlives single requests: it may hold bytes of the next request.
  beast::flat_buffer buffer_;
  beast::flat_buffer drainBuffer_;
  std::optional<http::request_parser<http::empty_body>> headParser_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::request_parser<http::file_body>> fileParser_;
  // Empty whenever no spooled body is on disk.
  std::filesystem::path spoolPath_;
  bool expectsContinue_ = false;
  std::shared_ptr<StreamedReply> streamed_;
  // Serializes only the head of a streamed reply; the chunks are written by hand.
  std::optional<http::response_serializer<http::string_body>> head_;
  // On the stream's executor, so its handler runs on the session's strand.
  net::steady_timer pause_{stream_.get_executor()};
  // Holds the bytes of the write in flight.
  std::string pending_;
  const Router& router_;
  HttpLimits limits_;
  WebSocketUpgrades* upgrades_;
  std::size_t drained_ = 0;
};

}  // namespace

HttpListener::HttpListener(net::io_context& ioc, const tcp::endpoint& endpoint,
                           const Router& router, HttpLimits limits, WebSocketUpgrades* upgrades)
    : ioc_(ioc),
      acceptor_(net::make_strand(ioc)),
      router_(router),
      limits_(limits),
      upgrades_(upgrades) {
  // The acceptor has its own strand, so accept handlers never run concurrently.
  listenOn(acceptor_, endpoint);
}

void HttpListener::start() { accept(); }

// With port 0 requested, this reports the port the system chose.
std::uint16_t HttpListener::port() const { return acceptor_.local_endpoint().port(); }

void HttpListener::accept() {
  acceptor_.async_accept(net::make_strand(ioc_), [self = shared_from_this()](beast::error_code ec,
                                                                             tcp::socket socket) {
    // The acceptor was closed or cancelled: the loop ends; any other error skips that connection
    // and accepts again.
    if (ec == net::error::operation_aborted) return;
    if (!ec)
      std::make_shared<HttpSession>(std::move(socket), self->router_, self->limits_,
                                    self->upgrades_)
          ->start();
    // The captured self keeps the listener alive while an accept is pending.
    self->accept();
  });
}

}  // namespace local_backend::detail
