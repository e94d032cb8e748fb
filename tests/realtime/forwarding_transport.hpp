// ForwardingTransport: a transport of the caller's that hands every call to another one, for
// tests that change one step of a real or fake transport and keep the rest.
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

}  // namespace voduzazi::realtime::testing
