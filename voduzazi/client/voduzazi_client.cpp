/*
 * Builds the facade's Core and forwards every public accessor of VoduzaziClient to it. The
 * constructor derives service URLs, key and headers in member order, then builds the auth and
 * older realtime clients at once. The database, edge-functions and storage clients are built on
 * first use inside one mutableState lock, each with fetch functions that hold Core only through
 * its weak `self`. The facade's destructor runs Core::close(), which shuts the gate before ending
 * and awaiting the background work.
 */
#include "voduzazi/client/voduzazi_client.hpp"

#include "voduzazi/auth/dependencies.hpp"
#include "voduzazi/client/detail/client_core.hpp"
#include "voduzazi/concurrency/detail/wait_for_end.hpp"
#include "voduzazi/helpers/version.hpp"
#include "voduzazi/issue_reporting/report_issue.hpp"
#include "voduzazi/realtime/realtime_client.hpp"

namespace voduzazi {
namespace {

// Reported by auth() each time it is called while options.auth.accessToken is set; the client is
// still returned.
constexpr std::string_view accessTokenMisuse =
    "Voduzazi Client is configured with the auth.accessToken option,\n"
    "accessing voduzazi.auth is not possible.";

// Layers three header sets, each merge replacing names already present: with key "k" the middle
// layer gives "Authorization: Bearer k" and "Apikey: k", and an "Apikey" in the global headers
// then replaces the key's.
HTTPFields mergedHeaders(const std::string& key, const HeaderDictionary& global) {
  HTTPFields headers = makeHTTPFields(VoduzaziClient::defaultClientHeaders());
  merge(headers, makeHTTPFields({{"Authorization", "Bearer " + key}, {"Apikey", key}}));
  merge(headers, makeHTTPFields(global));
  return headers;
}

// Reads only fields of `core` that the constructor has already initialised, so it must run from
// the constructor body, not from the initialiser list.
std::unique_ptr<auth::AuthClient> makeAuthClient(const VoduzaziClient::Core& core) {
  const VoduzaziClientOptions& options = core.options;
  auth::AuthClientConfiguration::Options configuration;
  configuration.url = core.authURL;
  configuration.headers = core.headerDictionary;
  configuration.flowType = options.auth.flowType;
  configuration.redirectToURL = options.auth.redirectToURL;
  configuration.storageKey = core.storageKey;
  configuration.localStorage = options.auth.storage;
  configuration.logger = core.gatedLogger;
  configuration.encoder = options.auth.encoder;
  configuration.decoder = options.auth.decoder;
  // The auth client's own requests never pass through the facade's token step. Its refreshes
  // may run in tasks of their own, hence the gate.
  configuration.fetch = detail::gatedFetch(core.gate, options.global.session.data);
  configuration.autoRefreshToken = options.auth.autoRefreshToken;
  return std::make_unique<auth::AuthClient>(auth::AuthClientConfiguration(configuration));
}

// The headers are copied into a JSON object once here, so later changes cannot reach the websocket
// query.
std::shared_ptr<realtime::RealtimeClient> makeRealtimeClient(const VoduzaziClient::Core& core) {
  // Every merged header also goes out as a query item of the websocket URL.
  JSONObject params;
  for (const auto& [name, value] : core.headerDictionary) params.emplace(name, value);
  // Its HTTP broadcasts go through the caller's session too; they are sent on the caller's own
  // thread, as a request builder's are, so not behind the gate.
  realtime::RealtimeClient::Environment environment;
  environment.http = std::make_shared<HTTPClient>(
      core.options.global.session.data, std::vector<std::shared_ptr<HTTPClientInterceptor>>{});
  // The params closure returns the same captured copy on every call.
  return realtime::RealtimeClient::make(
      std::string(core.realtimeURL.buffer()), core.headerDictionary,
      [params = std::optional<JSONObject>(std::move(params))] { return params; },
      std::string(realtime::Defaults::vsn), {}, std::move(environment));
}

}  // namespace

// Members initialise in declaration order, so `gate` exists before `gatedLogger` uses it;
// storageKey and headers read `this->options` because the `options` parameter has already been
// moved from.
VoduzaziClient::Core::Core(boost::urls::url url, std::string key, VoduzaziClientOptions options)
    : options(std::move(options)),
      voduzaziURL(std::move(url)),
      voduzaziKey(std::move(key)),
      storageURL(serviceURL(voduzaziURL, "/storage/v1")),
      databaseURL(serviceURL(voduzaziURL, "/rest/v1")),
      functionsURL(serviceURL(voduzaziURL, "/functions/v1")),
      authURL(serviceURL(voduzaziURL, "/auth/v1")),
      realtimeURL(serviceURL(voduzaziURL, "/realtime/v1")),
      storageKey(this->options.auth.storageKey.value_or(defaultStorageKey(voduzaziURL))),
      headers(mergedHeaders(voduzaziKey, this->options.global.headers)),
      headerDictionary(dictionary(headers)),
      gatedLogger(detail::gatedLogger(gate, this->options.global.logger)) {
  // Built here rather than in the initialiser list because both makers read URLs, keys, headers
  // and the gated logger set above.
  auth = makeAuthClient(*this);
  realtime = makeRealtimeClient(*this);
}

// Cancels the auth-event task if close() did not already end it; a facade built with accessToken
// has no task, so this does nothing.
VoduzaziClient::Core::~Core() {
  if (auto task = mutableState.get(&MutableState::listenForAuthEventsTask)) task->cancel();
}

// Order matters: the gate closes first so no new call passes, then the auth event emitter and task
// stop so no further event is forwarded.
void VoduzaziClient::Core::close() {
  gate->close();
  auth::Dependencies::get(auth->clientID()).eventEmitter.close();
  const auto task = mutableState.get(&MutableState::listenForAuthEventsTask);
  if (task) task->cancel();
  // The auth client's own background work (auto-refresh, refreshes) reaches the caller's store
  // beside the gate: it ends here, a refresh whose request went out once its answer is stored.
  // It waits unless this thread is part of that work.
  auth->close();
  // Released from inside that work (one of its listeners, say), the release cannot wait for it:
  // the work ends by itself, and the closed gate keeps it from the caller's transport and logger.
  if (detail::isPartOfBackgroundWork(*this)) return;
  // Waits for the task before the gate, since the task's own token steps pass the gate and would
  // otherwise keep it busy.
  if (task) voduzazi::detail::waitForEnd(*task);
  gate->waitUntilIdle();
}

// Builds the client at most once under the lock and returns a copy of it; its fetch holds Core
// weakly, so a copy outliving the facade sends without a user token.
PostgrestClient VoduzaziClient::Core::database() {
  return mutableState.withValue([&](MutableState& state) {
    if (!state.rest) {
      state.rest.emplace(databaseURL, options.db.schema, headerDictionary, options.global.logger,
                         detail::authorizedFetch(self, options.global.session), options.db.encoder,
                         options.db.decoder);
    }
    return *state.rest;
  });
}

VoduzaziClient::VoduzaziClient(std::string_view voduzaziURL, std::string voduzaziKey,
                               VoduzaziClientOptions options)
    : VoduzaziClient(parseProjectURL(voduzaziURL), std::move(voduzaziKey), std::move(options)) {}

// `self` is set only after make_shared returns, because a weak_ptr needs the owning shared_ptr;
// the task is stored only when Core forwards auth events itself.
VoduzaziClient::VoduzaziClient(const boost::urls::url& voduzaziURL, std::string voduzaziKey,
                               VoduzaziClientOptions options) {
  checkProjectURL(voduzaziURL);
  core_ = std::make_shared<Core>(voduzaziURL, std::move(voduzaziKey), std::move(options));
  core_->self = core_;
  if (!core_->options.auth.accessToken) {
    Task<void> task = detail::forwardAuthEvents(core_);
    core_->mutableState.withValue(
        [&](MutableState& state) { state.listenForAuthEventsTask = task; });
  }
}

// Core is held by shared_ptr, so tasks that locked it may keep it alive past this destructor, but
// close() has already shut the gate.
VoduzaziClient::~VoduzaziClient() {
  // Nothing the facade started may reach the caller's transport, logger or listeners once this
  // returns.
  core_->close();
}

const VoduzaziClientOptions& VoduzaziClient::options() const { return core_->options; }
const boost::urls::url& VoduzaziClient::voduzaziURL() const { return core_->voduzaziURL; }
const std::string& VoduzaziClient::voduzaziKey() const { return core_->voduzaziKey; }
const boost::urls::url& VoduzaziClient::authURL() const { return core_->authURL; }
const boost::urls::url& VoduzaziClient::databaseURL() const { return core_->databaseURL; }
const boost::urls::url& VoduzaziClient::storageURL() const { return core_->storageURL; }
const boost::urls::url& VoduzaziClient::functionsURL() const { return core_->functionsURL; }
const boost::urls::url& VoduzaziClient::realtimeURL() const { return core_->realtimeURL; }
const std::string& VoduzaziClient::storageKey() const { return core_->storageKey; }
HeaderDictionary VoduzaziClient::headers() const { return core_->headerDictionary; }

auth::AuthClient& VoduzaziClient::auth() const {
  if (core_->options.auth.accessToken) reportIssue(std::string(accessTokenMisuse));
  return *core_->auth;
}

const std::shared_ptr<realtime::RealtimeClient>& VoduzaziClient::realtime() const {
  return core_->realtime;
}

// Goes through auth(), so the misconfiguration report also fires here.
void VoduzaziClient::handle(const boost::urls::url& url) const { auth().handle(url); }

// Returns a reference to the client owned by mutableState, valid for as long as the facade keeps
// that state. The stream chain has the session's stream or data call innermost, the gate around it
// and the token step outermost.
FunctionsClient& VoduzaziClient::Core::functions() {
  return *mutableState.withValue([&](MutableState& state) {
    if (!state.functions) {
      state.functions = std::make_shared<FunctionsClient>(
          functionsURL, headerDictionary, options.functions.region, options.global.logger,
          detail::authorizedFetch(self, options.global.session),
          // Streamed on a task of the client's own, hence the gate.
          detail::authorizedStream(
              self, detail::gatedStream(gate, detail::streamCall(options.global.session))));
    }
    return state.functions;
  });
}

// Both the ordinary fetch and the upload go through the token step, so uploads also carry the
// user's token.
storage::VoduzaziStorageClient& VoduzaziClient::Core::storage() {
  return *mutableState.withValue([&](MutableState& state) {
    if (!state.storage) {
      storage::StorageClientConfiguration configuration{
          .url = storageURL,
          .headers = headerDictionary,
          .encoder = storage::defaultStorageEncoder(),
          .decoder = storage::defaultStorageDecoder(),
          .session = storage::StorageHTTPSession(
              detail::authorizedFetch(self, options.global.session),
              detail::authorizedUpload(self, options.global.session.upload)),
          .logger = options.global.logger,
          .useNewHostname = options.storage.useNewHostname};
      state.storage = std::make_shared<storage::VoduzaziStorageClient>(std::move(configuration));
    }
    return state.storage;
  });
}

PostgrestClient VoduzaziClient::database() const { return core_->database(); }

storage::VoduzaziStorageClient& VoduzaziClient::storage() const { return core_->storage(); }

FunctionsClient& VoduzaziClient::functions() const { return core_->functions(); }

// Each of these helpers calls database(), taking the lock and copying the client once per call.
PostgrestQueryBuilder VoduzaziClient::from(std::string_view table) const {
  return database().from(table);
}

PostgrestFilterBuilder VoduzaziClient::rpc(std::string_view function,
                                           std::optional<CountOption> count) const {
  // The two false arguments are head and get.
  return database().rpc(function, false, false, count);
}

PostgrestClient VoduzaziClient::schema(std::string schema) const {
  return database().schema(std::move(schema));
}

// Sends directly on the caller's thread with the caller's session, not through the gate.
FetchResult VoduzaziClient::sendAuthorized(const URLRequest& request) const {
  return core_->options.global.session.data(core_->authorizing(request));
}

FetchResult VoduzaziClient::uploadAuthorized(const URLRequest& request, const Data& body) const {
  return core_->options.global.session.upload(core_->authorizing(request), body);
}

std::optional<std::string> VoduzaziClient::currentAccessToken() const {
  return core_->currentAccessToken();
}

// A copy taken under the lock; later lazy builds do not change it.
VoduzaziClient::MutableState VoduzaziClient::mutableState() const {
  return core_->mutableState.value();
}

const HeaderDictionary& VoduzaziClient::defaultClientHeaders() {
  // A function-local static is built once per process, even when first called from several
  // threads; the platform headers are added only when known.
  static const HeaderDictionary headers = [] {
    HeaderDictionary built{{"X-Client-Info", "voduzazi-cpp/" + std::string(version)}};
    if (platform) built.emplace("X-Voduzazi-Client-Platform", std::string(*platform));
    if (const auto& release = platformVersion()) {
      built.emplace("X-Voduzazi-Client-Platform-Version", *release);
    }
    return built;
  }();
  return headers;
}

}  // namespace voduzazi
