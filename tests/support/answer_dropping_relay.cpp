#include "tests/support/answer_dropping_relay.hpp"

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace voduzazi::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

struct AnswerDroppingRelay::Impl {
  asio::io_context context;
  tcp::acceptor acceptor{context};
  tcp::endpoint server;
};

// One client's connection and the one it opened to the server, pumped both ways on the relay's
// thread. Lives as long as a read or write of either way is under way.
class AnswerDroppingRelay::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(AnswerDroppingRelay& relay, tcp::socket client)
      : relay_(relay), client_(std::move(client)), server_(client_.get_executor()) {}

  void start(const tcp::endpoint& server) {
    server_.async_connect(server, [self = shared_from_this()](error_code error) {
      if (error) return self->drop();
      self->pump(self->client_, self->server_, self->requests_, false);
      self->pump(self->server_, self->client_, self->answers_, true);
    });
  }

 private:
  using Buffer = std::array<char, 16 * 1024>;

  void pump(tcp::socket& from, tcp::socket& to, Buffer& buffer, bool answers) {
    from.async_read_some(asio::buffer(buffer), [this, self = shared_from_this(), &from, &to,
                                                &buffer, answers](error_code error, std::size_t n) {
      if (error) {
        // An end, or a reset: the other side hears of it.
        error_code ignored;
        to.shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      if (answers && relay_.armed_.exchange(false)) return dropAnswer();
      asio::async_write(to, asio::buffer(buffer.data(), n),
                        [this, self, &from, &to, &buffer, answers](error_code error, std::size_t) {
                          if (error) return;
                          answered_ = answered_ || answers;
                          pump(from, to, buffer, answers);
                        });
    });
  }

  void dropAnswer() {
    relay_.droppedOnKeptAlive_ = answered_;
    ++relay_.dropped_;
    drop();
  }

  // The client's connection is reset (no end of stream: the answer is not merely short), the
  // server's closed.
  void drop() {
    error_code ignored;
    client_.set_option(asio::socket_base::linger(true, 0), ignored);
    client_.close(ignored);
    server_.close(ignored);
  }

  AnswerDroppingRelay& relay_;
  tcp::socket client_;
  tcp::socket server_;
  Buffer requests_;
  Buffer answers_;
  bool answered_ = false;  // an answer has gone on to the client
};

AnswerDroppingRelay::AnswerDroppingRelay(std::uint16_t serverPort)
    : impl_(std::make_unique<Impl>()) {
  const auto loopback = asio::ip::make_address("127.0.0.1");
  impl_->server = tcp::endpoint(loopback, serverPort);
  impl_->acceptor.open(tcp::v4());
  impl_->acceptor.bind(tcp::endpoint(loopback, 0));
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  accept();
  thread_ = std::thread([this] { impl_->context.run(); });
}

AnswerDroppingRelay::~AnswerDroppingRelay() {
  impl_->context.stop();
  thread_.join();
}

std::string AnswerDroppingRelay::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void AnswerDroppingRelay::accept() {
  impl_->acceptor.async_accept([this](error_code error, tcp::socket client) {
    if (error) return;
    ++accepted_;
    std::make_shared<Connection>(*this, std::move(client))->start(impl_->server);
    accept();
  });
}

}  // namespace voduzazi::testing
