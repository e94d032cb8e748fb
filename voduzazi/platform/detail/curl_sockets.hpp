// The sockets of one lane's connections, so that a transfer can ask the kernel how many bytes
// its connection has received: libcurl itself counts a response head only line by line.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <vector>

namespace voduzazi::detail {

// Distinct objects: safe; shared objects: unsafe (a lane serves one transfer at a time).
// Lifetime: must outlive the connections of the easy handle it is attached to.
class CurlSockets {
 public:
  CurlSockets() = default;
  CurlSockets(const CurlSockets&) = delete;
  CurlSockets& operator=(const CurlSockets&) = delete;

  // Has libcurl tell this object of each socket it opens or closes for `easy`'s connections.
  void attach(CURL* easy);

  // The connection bound to `localPort` carries the transfer from now on.
  void use(int localPort);
  // No connection carries the transfer yet.
  void forget() noexcept { current_ = CURL_SOCKET_BAD; }

  // What the kernel has received on the transfer's connection so far; 0 without one.
  std::uint64_t bytesReceived() const;

 private:
  static int opened(void* self, curl_socket_t socket, curlsocktype purpose);
  static int closed(void* self, curl_socket_t socket);

  std::vector<curl_socket_t> open_;
  curl_socket_t current_ = CURL_SOCKET_BAD;
};

}  // namespace voduzazi::detail
