// Sign-up and password sign-in.
#include <utility>

#include "voduzazi/auth/auth_client.hpp"
#include "voduzazi/auth/dependencies.hpp"
#include "voduzazi/auth/detail/auth_paths.hpp"
#include "voduzazi/auth/detail/request_parts.hpp"
#include "voduzazi/auth/sign_in_records.hpp"

namespace voduzazi::auth {

using detail::captcha;
using detail::redirectQuery;

// Each call reads the current configuration, so the path is appended to the configured auth URL as
// it stands at that moment.
helpers::HTTPRequest AuthClient::request(std::string_view path, std::vector<URLQueryItem> query,
                                         HTTPMethod method) const {
  return helpers::HTTPRequest(
      detail::appendingPath(Dependencies::get(clientID_).configuration.url, path),
      std::move(method), std::move(query));
}

// Email sign-up sends a PKCE challenge and the redirect query. Phone sign-up sends neither.
AuthResponse AuthClient::signUp(const std::string& email, const std::string& password,
                                std::optional<JSONObject> data,
                                std::optional<boost::urls::url> redirectTo,
                                std::optional<std::string> captchaToken) const {
  // First of all: in the PKCE flow the verifier is kept even when the sign-up then fails.
  const PKCEPair pkce = prepareForPKCE();
  const Dependencies dependencies = Dependencies::get(clientID_);
  const AuthClientConfiguration& configuration = dependencies.configuration;
  SignUpRequest body;
  body.email = email;
  body.password = password;
  body.data = std::move(data);
  body.vuvereMetaSecurity = captcha(captchaToken);
  // Both fields come from the pair prepared above and go out with the body, so the server's later
  // code exchange can be matched to the kept verifier.
  body.codeChallenge = pkce.codeChallenge;
  body.codeChallengeMethod = pkce.codeChallengeMethod;
  helpers::HTTPRequest signUp = request("signup", redirectQuery(redirectTo, configuration));
  signUp.body = configuration.encoder->encode(body);
  return performSignUp(std::move(signUp));
}

// No PKCE pair is prepared here, so a phone sign-up leaves any stored verifier as it was.
AuthResponse AuthClient::signUpWithPhone(const std::string& phone, const std::string& password,
                                         MessagingChannel channel, std::optional<JSONObject> data,
                                         std::optional<std::string> captchaToken) const {
  SignUpRequest body;
  body.phone = phone;
  body.password = password;
  body.channel = channel;
  body.data = std::move(data);
  body.vuvereMetaSecurity = captcha(captchaToken);
  helpers::HTTPRequest signUp = request("signup");
  signUp.body = Dependencies::get(clientID_).configuration.encoder->encode(body);
  return performSignUp(std::move(signUp));
}

// Only the email is set here, so the encoded credentials identify the user by email. The password
// and captcha are added by signInWithPassword.
Session AuthClient::signIn(const std::string& email, const std::string& password,
                           std::optional<std::string> captchaToken) const {
  UserCredentials credentials;
  credentials.email = email;
  return signInWithPassword(std::move(credentials), password, std::move(captchaToken));
}

// Same as signIn, with the phone set instead of the email.
Session AuthClient::signInWithPhone(const std::string& phone, const std::string& password,
                                    std::optional<std::string> captchaToken) const {
  UserCredentials credentials;
  credentials.phone = phone;
  return signInWithPassword(std::move(credentials), password, std::move(captchaToken));
}

// The credentials arrive by value and are completed here. They are then posted to "token" with
// grant_type=password.
Session AuthClient::signInWithPassword(UserCredentials credentials, const std::string& password,
                                       std::optional<std::string> captchaToken) const {
  credentials.password = password;
  credentials.vuvereMetaSecurity = captcha(captchaToken);
  helpers::HTTPRequest signIn = request("token", {{"grant_type", "password"}});
  signIn.body = Dependencies::get(clientID_).configuration.encoder->encode(credentials);
  return performSignIn(std::move(signIn));
}

AuthResponse AuthClient::performSignUp(helpers::HTTPRequest request) const {
  const Dependencies dependencies = Dependencies::get(clientID_);
  const helpers::HTTPResponse response = dependencies.api.execute(std::move(request));
  // A response that fails to decode throws before anything is adopted.
  AuthResponse answer = response.decoded<AuthResponse>(*dependencies.configuration.decoder);
  // A sign-up answer without a session stores and announces nothing, and it is returned as is.
  if (const auto session = answer.session()) adopt(*session);
  return answer;
}

Session AuthClient::performSignIn(helpers::HTTPRequest request) const {
  const Dependencies dependencies = Dependencies::get(clientID_);
  const helpers::HTTPResponse response = dependencies.api.execute(std::move(request));
  // Every sign-in that decodes is stored and announced before it is returned.
  Session session = response.decoded<Session>(*dependencies.configuration.decoder);
  adopt(session);
  return session;
}

// Returns the write number from the session manager's update. Callers such as handleImplicitGrant
// reuse that number to emit follow-up events.
std::uint64_t AuthClient::adopt(const Session& session, AuthChangeEvent event) const {
  const SessionManager manager = Dependencies::get(clientID_).sessionManager;
  // Stored first, so a listener that reads the session finds this one.
  const std::uint64_t write = manager.update(session);
  // The event carries this write's number, so the manager's emit can stop it once a later write
  // makes it stale.
  manager.emit(write, event, session);
  return write;
}

}  // namespace voduzazi::auth
