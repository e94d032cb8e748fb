// ForwardingTransport: a transport of the caller's that hands every call to another one, for
// tests that change one step of a real or fake transport and keep the rest; RelayingTransport
// also keeps the client's delegate to itself.
//
//   class CountedSends final : public ForwardingTransport {
//    public:
//     using ForwardingTransport::ForwardingTransport;
//     void send(const Data& data) override { ++sends; inner()->send(data); }
//     int sends = 0;
//   };
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "voduzazi/realtime/phoenix_transport.hpp"

namespace voduzazi::realtime::testing {

// As safe to share as the transport it forwards to.
class ForwardingTransport : public PhoenixTransport {
 public:
  explicit ForwardingTransport(std::shared_ptr<PhoenixTransport> inner)
      : inner_(std::move(inner)) {}

  PhoenixTransportReadyState readyState() const override { return inner_->readyState(); }
  std::shared_ptr<PhoenixTransportDelegate> delegate() const override { return inner_->delegate(); }
  void setDelegate(std::shared_ptr<PhoenixTransportDelegate> delegate) override {
    inner_->setDelegate(std::move(delegate));
  }
  void connect(const std::map<std::string, std::string>& headers) override {
    inner_->connect(headers);
  }
  void disconnect(int code, const std::optional<std::string>& reason) override {
    inner_->disconnect(code, reason);
  }
  void send(const Data& data) override { inner_->send(data); }

 protected:
  const std::shared_ptr<PhoenixTransport>& inner() const { return inner_; }

 private:
  const std::shared_ptr<PhoenixTransport> inner_;
};

// A forwarding transport that keeps the client's delegate to itself and hands the inner
// transport only what relayTo() makes of it: by default nothing, so that the test reports the
// inner transport's events (its opening, say) when it chooses, through delegate().
class RelayingTransport : public ForwardingTransport {
 public:
  using ForwardingTransport::ForwardingTransport;

  std::shared_ptr<PhoenixTransportDelegate> delegate() const override {
    std::lock_guard lock(mutex_);
    return client_;
  }
  void setDelegate(std::shared_ptr<PhoenixTransportDelegate> delegate) override {
    {
      std::lock_guard lock(mutex_);
      client_ = delegate;
    }
    inner()->setDelegate(delegate ? relayTo(delegate) : nullptr);
  }

 protected:
  virtual std::shared_ptr<PhoenixTransportDelegate> relayTo(
      const std::shared_ptr<PhoenixTransportDelegate>&) {
    return nullptr;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<PhoenixTransportDelegate> client_;
};

}  // namespace voduzazi::realtime::testing
