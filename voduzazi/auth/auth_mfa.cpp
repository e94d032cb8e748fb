/*
 * Carries out multi-factor operations for the client named by clientID. Enroll, challenge, verify
 * and unenroll send authorized requests to paths under "factors" below the auth URL and decode the
 * replies with the configured decoder. Verify's reply is a new session, which is stored and then
 * announced as mfaChallengeVerified with the same write number. challengeAndVerify chains the two
 * steps, passing the challenge's id on to verify. listFactors and getAuthenticatorAssuranceLevel
 * send nothing and read only the session manager's current session.
 */
#include "voduzazi/auth/auth_mfa.hpp"

#include <boost/json/object.hpp>
#include <utility>

#include "voduzazi/auth/dependencies.hpp"
#include "voduzazi/auth/detail/auth_paths.hpp"
#include "voduzazi/helpers/jwt.hpp"

namespace voduzazi::auth {

namespace {

// Matched exactly against Factor::factorType, so a factor of any other type appears only in the
// full list.
constexpr std::string_view kTotp = "totp";
constexpr std::string_view kPhone = "phone";

// Sends an authorized request to `segments` below the auth URL.
helpers::HTTPResponse send(const Dependencies& dependencies,
                           std::initializer_list<std::string_view> segments, HTTPMethod method,
                           std::optional<Data> body = std::nullopt) {
  // With segments {"factors", "f1", "verify"}, the request goes to the auth URL followed by
  // /factors/f1/verify. It is sent through authorizedExecute, whereas the client's sign-in
  // requests use execute.
  helpers::HTTPRequest request(detail::appendingPath(dependencies.configuration.url, segments),
                               std::move(method));
  request.body = std::move(body);
  return dependencies.api.authorizedExecute(std::move(request));
}

// Keeps only verified factors of the given type, as copies and in their original order.
std::vector<Factor> verifiedOfType(const std::vector<Factor>& factors, std::string_view type) {
  std::vector<Factor> matching;
  for (const Factor& factor : factors) {
    if (factor.factorType == type && factor.status == FactorStatus::verified) {
      matching.push_back(factor);
    }
  }
  return matching;
}

}  // namespace

AuthMFAEnrollResponse AuthMFA::enroll(const MFAEnrollParamsType& params) const {
  const Dependencies dependencies = Dependencies::get(clientID);
  Data body = dependencies.configuration.encoder->encode(params);
  return send(dependencies, {"factors"}, HTTPMethod::post, std::move(body))
      .decoded<AuthMFAEnrollResponse>(*dependencies.configuration.decoder);
}

AuthMFAChallengeResponse AuthMFA::challenge(const MFAChallengeParams& params) const {
  const Dependencies dependencies = Dependencies::get(clientID);
  std::optional<Data> body;
  // Without a channel the request carries no body at all, not an empty object.
  if (params.channel) {
    body = dependencies.configuration.encoder->write(
        boost::json::object{{"channel", toString(*params.channel)}});
  }
  return send(dependencies, {"factors", params.factorId, "challenge"}, HTTPMethod::post,
              std::move(body))
      .decoded<AuthMFAChallengeResponse>(*dependencies.configuration.decoder);
}

Session AuthMFA::verify(const MFAVerifyParams& params) const {
  const Dependencies dependencies = Dependencies::get(clientID);
  Data body = dependencies.configuration.encoder->encode(params);
  Session session =
      send(dependencies, {"factors", params.factorId, "verify"}, HTTPMethod::post, std::move(body))
          .decoded<Session>(*dependencies.configuration.decoder);
  // The session is stored before it is announced, so a listener that reads the session finds this
  // one.
  const std::uint64_t write = dependencies.sessionManager.update(session);
  dependencies.sessionManager.emit(write, AuthChangeEvent::mfaChallengeVerified, session);
  return session;
}

AuthMFAUnenrollResponse AuthMFA::unenroll(const MFAUnenrollParams& params) const {
  const Dependencies dependencies = Dependencies::get(clientID);
  return send(dependencies, {"factors", params.factorId}, HTTPMethod::delete_)
      .decoded<AuthMFAUnenrollResponse>(*dependencies.configuration.decoder);
}

Session AuthMFA::challengeAndVerify(const MFAChallengeAndVerifyParams& params) const {
  // The challenge goes out without a channel, and its id ties the verification to this challenge.
  const AuthMFAChallengeResponse challenged = challenge(MFAChallengeParams{params.factorId, {}});
  return verify(MFAVerifyParams{params.factorId, challenged.id, params.code});
}

AuthMFAListFactorsResponse AuthMFA::listFactors() const {
  // A missing session propagates as an error here, unlike in getAuthenticatorAssuranceLevel.
  const Session session = Dependencies::get(clientID).sessionManager.session();
  // A user without factors gives three empty lists.
  std::vector<Factor> all = session.user.factors.value_or(std::vector<Factor>{});
  auto totp = verifiedOfType(all, kTotp);
  auto phone = verifiedOfType(all, kPhone);
  return AuthMFAListFactorsResponse{std::move(all), std::move(totp), std::move(phone)};
}

AuthMFAGetAuthenticatorAssuranceLevelResponse AuthMFA::getAuthenticatorAssuranceLevel() const {
  Session session;
  try {
    session = Dependencies::get(clientID).sessionManager.session();
  } catch (const AuthError& error) {
    // Only sessionMissing is answered with an empty result. Any other error propagates.
    if (error != AuthError::sessionMissing()) throw;
    return {};
  }
  // An unreadable payload leaves currentLevel unset and the methods empty, but nextLevel is still
  // computed from the factors.
  const std::optional<JSONObject> claims = JWT::decodePayload(session.accessToken);
  AuthMFAGetAuthenticatorAssuranceLevelResponse answer;
  if (claims) {
    // An aal claim that is not a string is ignored.
    if (const auto aal = claims->find("aal"); aal != claims->end() && aal->second.stringValue()) {
      answer.currentLevel = *aal->second.stringValue();
    }
    if (const auto amr = claims->find("amr"); amr != claims->end()) {
      if (const JSONArray* entries = amr->second.arrayValue()) {
        for (const AnyJSON& entry : *entries) {
          // Entries that AMREntry::fromValue rejects are skipped, and the rest keep their order.
          if (auto method = AMREntry::fromValue(entry)) {
            answer.currentAuthenticationMethods.push_back(std::move(*method));
          }
        }
      }
    }
  }
  const auto& factors = session.user.factors;
  const bool hasVerifiedFactor =
      factors && std::any_of(factors->begin(), factors->end(), [](const Factor& factor) {
        return factor.status == FactorStatus::verified;
      });
  // A verified factor of any type makes the next level "aal2". Otherwise the next level equals the
  // current one, so a user with no factors and aal "aal1" gets "aal1" for both.
  answer.nextLevel = hasVerifiedFactor ? std::optional<std::string>("aal2") : answer.currentLevel;
  return answer;
}

}  // namespace voduzazi::auth
