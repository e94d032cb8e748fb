// Sessions that come without a password: from a redirect URL, from a token pair, from a refresh.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <utility>

#include "voduzazi/auth/auth_client.hpp"
#include "voduzazi/auth/dependencies.hpp"
#include "voduzazi/auth/detail/callback_parameters.hpp"
#include "voduzazi/helpers/detail/log_redaction.hpp"
#include "voduzazi/helpers/jwt.hpp"

namespace voduzazi::auth {

namespace {

using Parameters = std::map<std::string, std::string>;

// Returns a pointer into `params` itself, or null when the name is absent, so the pointer stays
// valid only as long as that map does.
const std::string* find(const Parameters& params, const std::string& name) {
  const auto it = params.find(name);
  return it == params.end() ? nullptr : &it->second;
}

// Gives a copy of the value. An absent name gives nothing, while a present but empty value gives
// an empty string.
std::optional<std::string> optionalParameter(const Parameters& params, const std::string& name) {
  const std::string* value = find(params, name);
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

// The whole text as a floating-point number; nothing for anything else.
std::optional<double> parseNumber(const std::string* text) {
  // An absent parameter (null) and an empty value both give nothing.
  if (text == nullptr || text->empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The number must fill the whole text. "3600" gives 3600, but "3600s" stops at the 's' and "
  // 3600" fails at the space, so both give nothing.
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// Turns every '+' into a space, so "Invalid+grant" becomes "Invalid grant". Other characters are
// left alone.
std::string plusAsSpace(std::string text) {
  std::replace(text.begin(), text.end(), '+', ' ');
  return text;
}

// A number claim as seconds; nothing for any other kind of value.
std::optional<double> numberClaim(const AnyJSON& claim) {
  // The integer form is tried first and widened, so an exp of 1700 gives 1700.0. Otherwise the
  // result is whatever doubleValue gives.
  if (const auto integer = claim.intValue()) return static_cast<double>(*integer);
  return claim.doubleValue();
}

// Seconds since the clock's epoch, with the fraction kept, so they compare directly with
// expires_at and exp claims.
double unixSeconds(Date date) {
  return std::chrono::duration<double>(date.time_since_epoch()).count();
}

}  // namespace

// The configured flow type decides which URLs are accepted: a PKCE client takes only URLs that
// isPKCEFlow accepts. The thrown errors quote the full URL text, not the redacted form that goes
// to the log.
Session AuthClient::session(const boost::urls::url& from) const {
  const Dependencies dependencies = Dependencies::get(clientID_);
  const std::string text(from.buffer());
  // Redirect URLs carry tokens: the log gets them redacted.
  if (dependencies.logger) {
    dependencies.logger->debug("Received URL: " + voduzazi::detail::decodedURLText(from));
  }
  const Parameters params = detail::callbackParameters(from);
  if (dependencies.configuration.flowType == AuthFlowType::pkce) {
    if (isPKCEFlow(params)) return handlePKCEFlow(params);
    throw AuthError::pkceGrantCodeExchange("Not a valid PKCE flow URL: " + text);
  }
  // A URL with error_description but no token still goes to handleImplicitGrant, which turns it
  // into the thrown error.
  if (params.contains("access_token") || params.contains("error_description")) {
    return handleImplicitGrant(params);
  }
  throw AuthError::implicitGrantRedirect("Not a valid implicit grant flow URL: " + text);
}

Session AuthClient::handleImplicitGrant(const Parameters& params) const {
  // The error is checked before the tokens, so a URL carrying both reports the server's
  // description and stores nothing.
  if (const std::string* description = find(params, "error_description")) {
    throw AuthError::implicitGrantRedirect(plusAsSpace(*description));
  }
  const std::string* accessToken = find(params, "access_token");
  const std::optional<double> expiresIn = parseNumber(find(params, "expires_in"));
  const std::string* refreshToken = find(params, "refresh_token");
  const std::string* tokenType = find(params, "token_type");
  // All four are required. An expires_in that parseNumber rejects counts as missing.
  if (!accessToken || !expiresIn || !refreshToken || !tokenType) {
    throw AuthError::implicitGrantRedirect("No session defined in URL");
  }
  // They go into a header as they came: a line break in a link must not add header lines.
  if (!detail::isHeaderSafe(*accessToken) || !detail::isHeaderSafe(*tokenType) ||
      !detail::isHeaderSafe(*refreshToken)) {
    throw AuthError::implicitGrantRedirect("The tokens in the URL hold control characters");
  }
  const Dependencies dependencies = Dependencies::get(clientID_);
  // The user is fetched with the URL's tokens before anything is stored. A failing request or
  // decode throws here and leaves the stored session untouched.
  helpers::HTTPRequest userRequest = request("user", {}, HTTPMethod::get);
  // With token_type "bearer" and access_token "abc", the header becomes "bearer abc".
  userRequest.headers.set(HTTPField::Name("Authorization"), *tokenType + " " + *accessToken);
  User user = dependencies.api.execute(std::move(userRequest))
                  .decoded<User>(*dependencies.configuration.decoder);

  Session session;
  session.providerToken = optionalParameter(params, "provider_token");
  session.providerRefreshToken = optionalParameter(params, "provider_refresh_token");
  session.accessToken = *accessToken;
  session.tokenType = *tokenType;
  session.expiresIn = *expiresIn;
  const std::optional<double> expiresAt = parseNumber(find(params, "expires_at"));
  // A numeric expires_at wins. Otherwise, with now at 1000.5 and expires_in 3600, expiresAt
  // becomes 4600.5; an unparsable expires_at falls back the same way.
  session.expiresAt = expiresAt ? *expiresAt : unixSeconds(dependencies.date()) + *expiresIn;
  session.refreshToken = *refreshToken;
  session.user = std::move(user);
  // adopt stores the session and emits its event. The returned write number lets the recovery
  // event below be dropped once a later write supersedes it.
  const std::uint64_t write = adopt(session);
  if (const std::string* type = find(params, "type"); type && *type == "recovery") {
    // About the same write: stale too once a listener of SIGNED_IN has signed out, say.
    dependencies.sessionManager.emit(write, AuthChangeEvent::passwordRecovery, session);
  }
  return session;
}

Session AuthClient::handlePKCEFlow(const Parameters& params) const {
  const std::string* error = find(params, "error");
  const std::string* description = find(params, "error_description");
  const std::string* code = find(params, "error_code");
  // Any one of the three fields makes the URL an error. The absent ones are filled with
  // placeholder texts, and no code exchange is tried.
  if (error || description || code) {
    throw AuthError::pkceGrantCodeExchange(
        description ? plusAsSpace(*description)
                    : "Error in URL with unspecified error_description.",
        error ? *error : "unspecified_error", code ? *code : "unspecified_code");
  }
  if (const std::string* authCode = find(params, "code")) return exchangeCodeForSession(*authCode);
  throw AuthError::pkceGrantCodeExchange("No code detected.");
}

// The token's exp claim decides the route. A live token is kept and described locally; an expired
// one, or one with no readable exp, is replaced by a refresh with the refresh token.
Session AuthClient::setSession(const std::string& accessToken,
                               const std::string& refreshToken) const {
  const Dependencies dependencies = Dependencies::get(clientID_);
  const Date now = dependencies.date();
  std::optional<double> expiry;
  if (const auto claims = JWT::decodePayload(accessToken)) {
    if (const auto exp = claims->find("exp"); exp != claims->end())
      expiry = numberClaim(exp->second);
  }
  Session session;
  // An expiry equal to the current second counts as expired.
  if (!expiry || *expiry <= unixSeconds(now)) {
    session = dependencies.sessionManager.refreshSession(refreshToken);
  } else {
    session.accessToken = accessToken;
    session.tokenType = "bearer";
    // With exp 5000 and now 4000, expiresIn is 1000 and expiresAt is 5000.
    session.expiresIn = *expiry - unixSeconds(now);
    session.expiresAt = *expiry;
    session.refreshToken = refreshToken;
    // The user comes from a lookup with the given access token. If that throws, nothing is
    // adopted.
    session.user = user(accessToken);
  }
  // The result of either branch is stored and announced here.
  adopt(session);
  return session;
}

Session AuthClient::refreshSession(std::optional<std::string> refreshToken) const {
  // Without a token the manager refreshes the stored session, which it then knows to have read:
  // should another program have refreshed it meanwhile, that program's session is used.
  return Dependencies::get(clientID_).sessionManager.refreshSession(refreshToken);
}

}  // namespace voduzazi::auth
