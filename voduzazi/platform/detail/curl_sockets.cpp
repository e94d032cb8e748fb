/*
 * Keeps the list of sockets libcurl opens for a lane's connections through its socket callbacks,
 * and marks one of them as the transfer's current connection by matching the local port libcurl
 * reports. bytesReceived then reads the kernel's TCP_INFO counter for that socket. The close
 * callback removes the socket from the list and clears the current mark before closing it, so a
 * closed descriptor is not queried.
 */
#include "voduzazi/platform/detail/curl_sockets.hpp"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace voduzazi::detail {
namespace {

int localPortOf(curl_socket_t socket) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  // Gives -1 when the lookup fails or the family is neither IPv4 nor IPv6.
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) return -1;
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return -1;
}

}  // namespace

void CurlSockets::attach(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &CurlSockets::opened);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, this);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlSockets::closed);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
}

void CurlSockets::use(int localPort) {
  const auto found = std::find_if(open_.begin(), open_.end(), [&](curl_socket_t socket) {
    return localPortOf(socket) == localPort;
  });
  // With no listed socket on that port, the transfer counts no kernel bytes until the next use().
  current_ = found == open_.end() ? CURL_SOCKET_BAD : *found;
}

std::uint64_t CurlSockets::bytesReceived() const {
  if (current_ == CURL_SOCKET_BAD) return 0;
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(current_, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
  // A kernel older than the field (4.1) fills less.
  if (size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return 0;
  return info.tcpi_bytes_received;
}

int CurlSockets::opened(void* self, curl_socket_t socket, curlsocktype purpose) {
  try {
    // Only connection sockets are listed; any other purpose libcurl reports is ignored.
    if (purpose == CURLSOCKTYPE_IPCXN) static_cast<CurlSockets*>(self)->open_.push_back(socket);
  } catch (...) {
    // Nothing may throw through libcurl; a socket not listed only goes uncounted.
  }
  return CURL_SOCKOPT_OK;
}

int CurlSockets::closed(void* self, curl_socket_t socket) {
  auto& sockets = *static_cast<CurlSockets*>(self);
  std::erase(sockets.open_, socket);
  if (sockets.current_ == socket) sockets.current_ = CURL_SOCKET_BAD;
  return ::close(socket);
}

}  // namespace voduzazi::detail
