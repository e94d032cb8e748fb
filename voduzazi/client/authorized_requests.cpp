/*
 * Puts the current user's bearer token on outgoing requests. authorizing() takes a gate pass, asks
 * the caller's access-token provider or else the auth client's session, and on any failure but
 * cancellation leaves the request unchanged. The three handler wrappers hold the core weakly and
 * authorize only while it is still alive. streamCall turns a plain data call into a stream call
 * when the transport has none.
 */
#include <algorithm>
#include <cctype>

#include "voduzazi/client/detail/client_core.hpp"
#include "voduzazi/concurrency/cancellation_error.hpp"
#include "voduzazi/helpers/url_error.hpp"

namespace voduzazi {
namespace {

// Lowercases only the name's characters because the literal is already lowercase; the
// four-iterator std::equal fails on any length difference, so "Authorization-X" does not match.
bool isAuthorization(const std::string& name) {
  constexpr std::string_view authorization = "authorization";
  return std::equal(
      name.begin(), name.end(), authorization.begin(), authorization.end(),
      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

std::optional<std::string> VoduzaziClient::Core::currentAccessToken() const {
  // With a provider set, the auth client is never asked, so its session cannot fail the request.
  if (options.auth.accessToken) return options.auth.accessToken();
  return auth->session().accessToken;
}

URLRequest VoduzaziClient::Core::authorizing(URLRequest request) const {
  std::optional<std::string> token;
  try {
    // An empty pass (closed gate) leaves the token unset; the pass stays alive while the token is
    // read.
    if (const auto pass = gate->enter()) token = currentAccessToken();
  } catch (const CancellationError&) {
    // Rethrown so that a cancelled task does not go on to send.
    throw;
  } catch (...) {
    // No session, or none to be had: the request keeps the API key's bearer.
  }
  if (!token) return request;
  // Every Authorization header is dropped whatever its letter case, so only the new one is left.
  std::erase_if(request.headerFields,
                [](const auto& field) { return isAuthorization(field.first); });
  request.headerFields.emplace_back("Authorization", "Bearer " + *token);
  return request;
}

namespace detail {

// Holding the core weakly keeps a handler from keeping the core alive.
FetchHandler authorizedFetch(std::weak_ptr<VoduzaziClient::Core> core, HTTPSession session) {
  return [core = std::move(core), send = std::move(session.data)](const URLRequest& request) {
    // A builder may outlive the facade; it then sends with the headers it was made with.
    if (const auto alive = core.lock()) return send(alive->authorizing(request));
    return send(request);
  };
}

UploadHandler authorizedUpload(std::weak_ptr<VoduzaziClient::Core> core, UploadHandler upload) {
  return [core = std::move(core), send = std::move(upload)](const URLRequest& request,
                                                            const Data& body) {
    if (const auto alive = core.lock()) return send(alive->authorizing(request), body);
    return send(request, body);
  };
}

StreamHandler authorizedStream(std::weak_ptr<VoduzaziClient::Core> core, StreamHandler stream) {
  return [core = std::move(core), send = std::move(stream)](
             const URLRequest& request, const URLSession::ChunkHandler& onChunk,
             const URLSession::ResponseHandler& onResponse) {
    if (const auto alive = core.lock()) {
      return send(alive->authorizing(request), onChunk, onResponse);
    }
    return send(request, onChunk, onResponse);
  };
}

StreamHandler streamCall(const HTTPSession& session) {
  if (session.stream) return session.stream;
  return [data = session.data](const URLRequest& request, const URLSession::ChunkHandler& onChunk,
                               const URLSession::ResponseHandler& onResponse) {
    FetchResult result = data(request);
    auto response = std::dynamic_pointer_cast<const HTTPURLResponse>(result.response);
    // A null or non-HTTP response cannot be streamed.
    if (!response) throw URLError(URLError::Code::badServerResponse);
    if (onResponse) onResponse(*response);
    // The whole body arrives as one chunk after the response; an empty body gives no chunk call.
    if (!result.data.empty()) onChunk(result.data);
    return response;
  };
}

}  // namespace detail
}  // namespace voduzazi
