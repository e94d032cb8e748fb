// AnswerDroppingRelay: a TCP relay on 127.0.0.1 in front of a server, for tests, that can lose
// one answer. The request reaches the server, which carries it out and starts to answer; the
// relay takes the answer's first bytes and resets the client's connection instead of passing
// them on, as a client sees the server or the path go away between the commit and the reply.
//
//   AnswerDroppingRelay relay(server.port());
//   VoduzaziClient client(relay.url(), key, options);
//   relay.dropNextAnswer();
//   insert();                          // fails; the server has stored the row
//   EXPECT_TRUE(relay.droppedAnAnswerOnAKeptAliveConnection());
//
// Shared objects: safe. Lifetime: stops and joins its one thread in the destructor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace voduzazi::testing {

class AnswerDroppingRelay {
 public:
  // Listens on a free port of 127.0.0.1 at once; each connection goes on to `serverPort` there.
  explicit AnswerDroppingRelay(std::uint16_t serverPort);
  ~AnswerDroppingRelay();
  AnswerDroppingRelay(const AnswerDroppingRelay&) = delete;
  AnswerDroppingRelay& operator=(const AnswerDroppingRelay&) = delete;

  // "http://127.0.0.1:PORT", without a trailing slash.
  std::string url() const;

  // The next answer the server starts to send, on whichever connection, reaches no client: its
  // client's connection is reset and the server's closed.
  void dropNextAnswer() { armed_ = true; }
  // Whether that happened on a connection that had already passed an answer on.
  bool droppedAnAnswerOnAKeptAliveConnection() const { return droppedOnKeptAlive_; }
  std::size_t answersDropped() const { return dropped_; }
  std::size_t connectionsAccepted() const { return accepted_; }

 private:
  struct Impl;
  class Connection;
  void accept();

  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  std::atomic<bool> armed_ = false;
  std::atomic<bool> droppedOnKeptAlive_ = false;
  std::atomic<std::size_t> dropped_ = 0;
  std::atomic<std::size_t> accepted_ = 0;
  std::thread thread_;
};

}  // namespace voduzazi::testing
