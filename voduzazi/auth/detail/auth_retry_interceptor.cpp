/*
 * Routes each auth request to one of two wrapped retry interceptors, or to none. A refresh-token
 * grant goes straight to `next`. Any other POST not listed in kRepeatablePosts goes to
 * `retryUnsent_`, which retries only on connection-level error codes. Everything else goes to
 * `retry_`, the SDK's default settings with POST added. Both helpers read the endpoint from the
 * URL's last path segment and the grant from the "grant_type" query item.
 */
#include "voduzazi/auth/detail/auth_retry_interceptor.hpp"

#include <algorithm>
#include <boost/url/url_view.hpp>
#include <utility>

namespace voduzazi::auth::detail {

namespace {

RetryRequestInterceptor::Settings retryingPOST() {
  RetryRequestInterceptor::Settings settings;
  // Only POST is added; every other default setting stays as the SDK sets it.
  settings.retryableHTTPMethods.insert(HTTPMethod::post);
  return settings;
}

// Only failures that leave the request unsent: nothing reached the server, so a second attempt
// cannot repeat anything. Every answer reached it, whatever its status.
RetryRequestInterceptor::Settings retryingUnsentPOST() {
  using C = URLError::Code;
  RetryRequestInterceptor::Settings settings;
  settings.retryableHTTPMethods = {HTTPMethod::post};
  // An empty set means no HTTP status, whatever it is, leads to a retry.
  settings.retryableHTTPStatusCodes = {};
  settings.retryableErrorCodes = {C::cannotFindHost,
                                  C::dnsLookupFailed,
                                  C::cannotConnectToHost,
                                  C::notConnectedToInternet,
                                  C::secureConnectionFailed,
                                  C::serverCertificateHasBadDate,
                                  C::serverCertificateNotYetValid,
                                  C::dataNotAllowed,
                                  C::internationalRoamingOff,
                                  C::callIsActive};
  return settings;
}

// The grant a ".../token" request asks for; empty without one.
std::string_view grantType(const helpers::HTTPRequest& request) {
  const auto item =
      std::find_if(request.query.begin(), request.query.end(),
                   [](const URLQueryItem& item) { return item.name == "grant_type"; });
  // A "grant_type" item without a value also yields empty, so it never equals "password" or
  // "refresh_token".
  return item == request.query.end() || !item->value ? std::string_view() : *item->value;
}

// The last segment of the request's path, the endpoint's own name.
std::string lastSegment(const helpers::HTTPRequest& request) {
  const boost::urls::url_view view = request.url;
  const auto segments = view.segments();
  // A path with no segments gives an empty name, which matches no entry. For example,
  // ".../auth/v1/token?grant_type=password" gives "token".
  return segments.empty() ? std::string() : std::string(segments.back());
}

}  // namespace

AuthRetryInterceptor::AuthRetryInterceptor(std::shared_ptr<SleepClock> clock)
    : retry_(retryingPOST(), clock), retryUnsent_(retryingUnsentPOST(), std::move(clock)) {}

helpers::HTTPResponse AuthRetryInterceptor::intercept(const helpers::HTTPRequest& request,
                                                      const HTTPNext& next) {
  // This check must come first: the refresh grant is a POST missing from kRepeatablePosts, so it
  // would otherwise reach `retryUnsent_`.
  if (isRefreshTokenGrant(request)) return next(request);
  if (request.method == HTTPMethod::post && !isRepeatablePost(request)) {
    return retryUnsent_.intercept(request, next);
  }
  return retry_.intercept(request, next);
}

bool AuthRetryInterceptor::isRefreshTokenGrant(const helpers::HTTPRequest& request) {
  return request.method == HTTPMethod::post && lastSegment(request) == "token" &&
         grantType(request) == "refresh_token";
}

bool AuthRetryInterceptor::isRepeatablePost(const helpers::HTTPRequest& request) {
  if (request.method != HTTPMethod::post) return false;
  const std::string endpoint = lastSegment(request);
  return std::any_of(std::begin(kRepeatablePosts), std::end(kRepeatablePosts),
                     [&](const RepeatablePost& post) {
                       // For example, "logout" matches whatever its query holds, and "token"
                       // matches only with "grant_type=password".
                       return endpoint == post.endpoint &&
                              (post.grantType.empty() || grantType(request) == post.grantType);
                     });
}

}  // namespace voduzazi::auth::detail
