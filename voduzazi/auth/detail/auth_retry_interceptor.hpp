// The auth client's retry policy: the SDK's retry interceptor, with POST retried too where a
// second arrival does what the first did. Any other POST may have been carried out already when
// its answer is lost (a sign-up creates the user, a code is spent): it goes out again only when
// the first attempt could not even reach the server.
#pragma once

#include <memory>
#include <string_view>

#include "voduzazi/helpers/retry_request_interceptor.hpp"

namespace voduzazi::auth::detail {

// An auth POST whose second arrival does what the first did: the endpoint (the last segment of
// its path) and, for "token", the grant.
struct RepeatablePost {
  std::string_view endpoint;
  std::string_view grantType;  // empty: any
};

// Retried after every transient failure, as the idempotent methods are:
// - "token" with "grant_type=password": a second arrival only makes a second server session;
// - "logout": the session is ended either way, and sign-out takes the second answer's
//   "session missing" as success.
inline constexpr RepeatablePost kRepeatablePosts[] = {{"token", "password"}, {"logout", ""}};

// Shared objects: safe (no state besides the wrapped interceptors).
class AuthRetryInterceptor final : public HTTPClientInterceptor {
 public:
  // Pauses sleep on `clock` (the current clock when null).
  explicit AuthRetryInterceptor(std::shared_ptr<SleepClock> clock = nullptr);

  // Every request but the refresh-token grant keeps the retries after a failure that left
  // nothing sent (no host, no connection, no secure connection). A POST not named in
  // kRepeatablePosts has no other; every other request also keeps those of the SDK's
  // interceptor (connection lost, time-outs, 408 and 5xx answers).
  helpers::HTTPResponse intercept(const helpers::HTTPRequest& request,
                                  const HTTPNext& next) override;

  // A POST to ".../token" with "grant_type=refresh_token": the server spends the token on the
  // first arrival, so a retry after a lost answer would only be refused as already used.
  static bool isRefreshTokenGrant(const helpers::HTTPRequest& request);
  // A POST named in kRepeatablePosts.
  static bool isRepeatablePost(const helpers::HTTPRequest& request);

 private:
  RetryRequestInterceptor retry_;
  RetryRequestInterceptor retryUnsent_;
};

}  // namespace voduzazi::auth::detail
