#include "voduzazi/client/client_options.hpp"

#include "voduzazi/platform/url_session.hpp"

namespace voduzazi {

HTTPSession HTTPSession::shared() {
  // Made (libcurl and the TLS library set up) on the thread that sets the options up, not on the
  // background thread that may send first: that thread's TLS state would be left over when the
  // process exits while it runs.
  URLSession* session = &URLSession::shared();
  return {[session](const URLRequest& request) { return session->data(request); },
          [session](const URLRequest& request, const Data& body) {
            return session->upload(request, body);
          },
          [session](const URLRequest& request, const URLSession::ChunkHandler& onChunk,
                    const URLSession::ResponseHandler& onResponse) {
            return session->stream(request, onChunk, onResponse);
          }};
}

VoduzaziClientOptions::FunctionsOptions::FunctionsOptions(std::optional<FunctionRegion> region) {
  if (region) this->region = std::string(toString(*region));
}

}  // namespace voduzazi
