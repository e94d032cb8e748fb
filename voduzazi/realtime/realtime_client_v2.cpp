/*
 * Builds, serves and ends the second-generation realtime client. Construction adjusts the options
 * (adds a client-info header when absent, wraps the logger so it falls silent after release),
 * requires the API key header, and takes the first access token from "Authorization". make() hands
 * callers handles that share one Lease, whose end closes the client, while the client's own tasks
 * hold it directly. Channels are kept in a topic-keyed registry under mutex_; calls that also
 * touch waiting frames take sendMutex_ first, then mutex_. close() runs once, moves the state out
 * under the lock, and does the slow teardown after it.
 */
#include "voduzazi/realtime/realtime_client_v2.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <random>
#include <stdexcept>

#include "voduzazi/concurrency/task_group.hpp"
#include "voduzazi/helpers/logger_interceptor.hpp"
#include "voduzazi/helpers/version.hpp"
#include "voduzazi/platform/url_session.hpp"
#include "voduzazi/realtime/detail/log.hpp"
#include "voduzazi/realtime/detail/own_thread.hpp"
#include "voduzazi/realtime/realtime_channel_v2.hpp"

namespace voduzazi::realtime {

namespace {

// The last space-separated word of "Authorization", as "Bearer <token>" gives the token.
std::optional<std::string> lastWord(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // Trailing spaces are skipped first, so "Bearer abc  " gives end at 'c', start at the space
  // before it, and the result "abc". A single word is returned whole, and text that is empty or
  // only spaces gives nothing.
  const auto end = text->find_last_not_of(' ');
  if (end == std::string::npos) return std::nullopt;
  const auto start = text->find_last_of(' ', end);
  return text->substr(start == std::string::npos ? 0 : start + 1,
                      end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// The caller's logger until the client is released, then nothing.
class LoggerUntilReleased final : public VoduzaziLogger {
 public:
  LoggerUntilReleased(std::shared_ptr<VoduzaziLogger> logger,
                      std::shared_ptr<const std::atomic<bool>> released)
      : logger_(std::move(logger)), released_(std::move(released)) {}
  using VoduzaziLogger::log;
  // The flag is read on every line, so lines logged after close() sets it are dropped, even those
  // from a task still ending.
  void log(const VoduzaziLogMessage& message) override {
    if (!*released_) logger_->log(message);
  }

 private:
  const std::shared_ptr<VoduzaziLogger> logger_;
  const std::shared_ptr<const std::atomic<bool>> released_;
};

RealtimeClientOptions withClientInfo(RealtimeClientOptions options,
                                     const std::shared_ptr<std::atomic<bool>>& released) {
  // A client-info header the caller already set is kept as given.
  if (!options.headers.contains(field_names::xClientInfo)) {
    options.headers.set(field_names::xClientInfo, "realtime-cpp/" + std::string(version));
  }
  // A line a task of the client logs as it ends, after a release from inside it, goes nowhere.
  if (options.logger) {
    // The wrapper holds the caller's logger and the client's release flag, so every later use of
    // options_.logger passes through the check.
    options.logger = std::make_shared<LoggerUntilReleased>(std::move(options.logger), released);
  }
  return options;
}

// A close waits for the server at most the client's time-out.
RealtimeClientV2::WebSocketTransport urlSessionTransport(std::chrono::duration<double> timeout) {
  return [timeout](const boost::urls::url& url, const HeaderDictionary& headers) {
    WebSocketTaskConfiguration configuration;
    configuration.additionalHeaders.assign(headers.begin(), headers.end());
    // A zero or negative time-out leaves the socket's own close time-out in place.
    if (timeout.count() > 0) configuration.closeTimeout = timeout;
    return std::shared_ptr<WebSocket>(
        URLSessionWebSocket::connect(url, std::nullopt, configuration));
  };
}

// The engine is seeded once, and every copy of the returned function shares it behind one mutex,
// so calls from several threads draw from one sequence. Each value lies in [0, 1).
RealtimeClientV2::RandomSource seededRandom() {
  struct Source {
    std::mutex mutex;
    std::mt19937_64 engine{std::random_device{}()};
  };
  return [source = std::make_shared<Source>()] {
    std::lock_guard lock(source->mutex);
    return std::uniform_real_distribution<double>(0.0, 1.0)(source->engine);
  };
}

}  // namespace

// The caller's references share this one: its end, and only its end, releases the client.
struct RealtimeClientV2::Lease {
  explicit Lease(std::shared_ptr<RealtimeClientV2> held) : client(std::move(held)) {}
  // Runs when the last caller handle goes, not when the client's own tasks let go of it.
  ~Lease() { client->close(); }
  const std::shared_ptr<RealtimeClientV2> client;
};

// apikey_ is read before the check below, so it is empty only on the path that then throws.
RealtimeClientV2::RealtimeClientV2(boost::urls::url url, RealtimeClientOptions options,
                                   WebSocketTransport transport,
                                   std::shared_ptr<HTTPClientType> http, RandomSource random)
    : url_(std::move(url)),
      options_(withClientInfo(std::move(options), released_)),
      wsTransport_(std::move(transport)),
      http_(std::move(http)),
      random_(random ? std::move(random) : seededRandom()),
      apikey_(options_.headers.get(apiKeyFieldName()).value_or("")),
      broadcasts_(std::make_unique<BroadcastQueue>(http_, *timers_, options_.logger)) {
  if (!options_.headers.contains(apiKeyFieldName())) {
    throw std::invalid_argument("The realtime client needs the API key in the \"apiKey\" header");
  }
  // No "Authorization" header leaves the token absent; "Bearer abc" gives "abc".
  state_.accessToken = lastWord(options_.headers.get(HTTPField::Name::authorization));
}

std::shared_ptr<RealtimeClientV2> RealtimeClientV2::make(boost::urls::url url,
                                                         RealtimeClientOptions options) {
  std::vector<std::shared_ptr<HTTPClientInterceptor>> interceptors;
  // The logging interceptor is added only when a logger was given.
  if (options.logger) interceptors.push_back(std::make_shared<LoggerInterceptor>(options.logger));
  // The shared URL session is made on the first broadcast over HTTP, not with the client: most
  // clients never send one.
  FetchHandler fetch = options.fetch ? options.fetch : [](const URLRequest& request) {
    // defaultFetch() is called on each request rather than here, so the shared URL session is not
    // made with the client.
    return defaultFetch()(request);
  };
  auto http = std::make_shared<HTTPClient>(std::move(fetch), std::move(interceptors));
  auto transport = urlSessionTransport(options.timeoutInterval);
  return make(std::move(url), std::move(options), std::move(transport), std::move(http));
}

std::shared_ptr<RealtimeClientV2> RealtimeClientV2::make(boost::urls::url url,
                                                         RealtimeClientOptions options,
                                                         WebSocketTransport transport,
                                                         std::shared_ptr<HTTPClientType> http,
                                                         RandomSource random) {
  std::shared_ptr<RealtimeClientV2> client(
      new RealtimeClientV2(std::move(url), std::move(options), std::move(transport),
                           std::move(http), std::move(random)));
  // The client's own tasks hold `client`; the caller's references share the lease.
  auto lease = std::make_shared<Lease>(client);
  // The aliasing constructor points the handle at the client but makes it own the lease. Once
  // every copy of the handle is gone, the Lease destructor closes the client, while `client`,
  // still held by the lease and by the client's tasks, keeps the object alive until they end.
  std::shared_ptr<RealtimeClientV2> handle(lease, client.get());
  client->handle_ = handle;
  return handle;
}

// Only the fields copied below come from the configuration; logLevel, fetch, accessToken and
// maxRetryAttempts keep their defaults.
RealtimeClientOptions RealtimeClientV2::optionsFrom(const Configuration& configuration) {
  RealtimeClientOptions options(configuration.headers);
  if (!options.headers.contains(apiKeyFieldName())) {
    // An apiKey header among the configuration's headers wins over configuration.apiKey.
    options.headers.set(apiKeyFieldName(), configuration.apiKey);
  }
  options.heartbeatInterval = configuration.heartbeatInterval;
  options.reconnectDelay = configuration.reconnectDelay;
  options.timeoutInterval = configuration.timeoutInterval;
  options.disconnectOnSessionLoss = configuration.disconnectOnSessionLoss;
  options.connectOnSubscribe = configuration.connectOnSubscribe;
  options.logger = configuration.logger;
  return options;
}

std::shared_ptr<RealtimeClientV2> RealtimeClientV2::make(const Configuration& configuration) {
  return make(configuration.url, optionsFrom(configuration));
}

// close() returns at once on a second call, so a client already closed through its lease does no
// more here.
RealtimeClientV2::~RealtimeClientV2() { close(); }

void RealtimeClientV2::close() {
  // Taken out under the lock, released after it: a channel or socket going away may take time.
  MutableState ending;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    ++generation_;  // the connection's tasks act on nothing more
    *released_ = true;
    ending = std::move(state_);
    state_ = MutableState{};
    // The fresh state keeps the access token, so accessToken() still answers after close.
    state_.accessToken = ending.accessToken;
  }
  // After the lock: cancelling runs the tasks' stop callbacks, a transport's among them.
  for (const auto* task : {&ending.heartbeatTask, &ending.messageTask, &ending.connectionTask}) {
    if (*task) (*task)->cancel();
  }
  // Listener calls not yet made are dropped; one under way is waited for.
  listeners_->close();
  // Waiting callers of connect() see the end.
  statusSubject_.yield(RealtimeClientStatus::disconnected);
  statusSubject_.finish();
  heartbeatSubject_.finish();
  // Subscribes under way, on the caller's threads or a rejoin task, end at once.
  for (const auto& [topic, channel] : ending.channels) channel->endForRelease();
  broadcasts_->close();
  // Ends the connection at once, without a close frame (nobody is left to hear it).
  ending.conn.reset();
  tasks_.close();
}

bool RealtimeClientV2::isClosed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::optional<Task<void>> RealtimeClientV2::startTask(std::function<void()> body) {
  // The body runs with its thread marked as one of this client's tasks, keyed by threadsKey(), so
  // code it calls can tell that it runs inside the client.
  return tasks_.start([key = threadsKey(), body = std::move(body)] {
    const detail::OwnThread mark(key, detail::OwnThread::Role::task);
    body();
  });
}

bool RealtimeClientV2::isReceiving() const noexcept {
  // True only on a thread marked as receiving for this client; removeChannel() and
  // removeAllChannels() use it to avoid waiting on that thread for answers it would have to
  // deliver.
  return detail::OwnThread::receivesFor(threadsKey());
}

RealtimeClientV2::MutableState RealtimeClientV2::mutableState() const {
  std::lock_guard lock(mutex_);
  // A copy taken under the lock; it can be stale as soon as it is returned.
  return state_;
}

std::shared_ptr<ObservationToken> RealtimeClientV2::onStatusChange(
    std::function<void(RealtimeClientStatus)> listener) {
  return statusSubject_.listen(
      [listener = std::move(listener)](const RealtimeClientStatus& status) { listener(status); });
}

AsyncStream<HeartbeatStatus> RealtimeClientV2::heartbeat() {
  return AsyncStream<HeartbeatStatus>::unfolding(
      [values = heartbeatSubject_.values()]() -> std::optional<HeartbeatStatus> {
        // The subject's values are optional, with an absent first value; absent values are
        // skipped, and the stream ends when the subject finishes.
        while (auto status = values.next()) {
          if (*status) return **status;
        }
        return std::nullopt;
      });
}

std::shared_ptr<ObservationToken> RealtimeClientV2::onHeartbeat(
    std::function<void(HeartbeatStatus)> listener) {
  return heartbeatSubject_.listen(
      [listener = std::move(listener)](const std::optional<HeartbeatStatus>& status) {
        if (status) listener(*status);  // the absent first value is never delivered
      });
}

std::optional<std::string> RealtimeClientV2::accessToken() const {
  std::lock_guard lock(mutex_);
  return state_.accessToken;
}

double RealtimeClientV2::random() const { return random_(); }

std::map<std::string, std::shared_ptr<RealtimeChannelV2>> RealtimeClientV2::channels() const {
  std::lock_guard lock(mutex_);
  return state_.channels;
}

std::shared_ptr<RealtimeChannelV2> RealtimeClientV2::channel(
    std::string_view name, const std::function<void(RealtimeChannelConfig&)>& options) {
  // Channel names become "realtime:<name>" topics, so channel("room") and a registered
  // "realtime:room" are the same entry.
  const std::string topic = "realtime:" + std::string(name);
  {
    std::lock_guard lock(mutex_);
    if (auto found = state_.channels.find(topic); found != state_.channels.end()) {
      return found->second;
    }
  }
  RealtimeChannelConfig config;
  // The lock is released while the caller's callback runs and the channel is made, so two threads
  // may both build a channel for one topic; try_emplace below keeps the first one registered and
  // the other is discarded.
  if (options) options(config);  // the caller's code runs outside the lock
  auto made = RealtimeChannelV2::make(topic, config, weak_from_this(), options_.logger, listeners_);
  std::lock_guard lock(mutex_);
  // A channel made meanwhile by another thread wins; both callers get the same one.
  return state_.channels.try_emplace(topic, std::move(made)).first->second;
}

void RealtimeClientV2::addChannel(std::shared_ptr<RealtimeChannelV2> channel) {
  std::lock_guard lock(mutex_);
  const std::string topic = channel->topic();
  // Unlike channel(), this replaces a channel already registered under the topic.
  state_.channels.insert_or_assign(topic, std::move(channel));
}

bool RealtimeClientV2::registerIfAbsent(const std::shared_ptr<RealtimeChannelV2>& channel) {
  std::lock_guard lock(mutex_);
  // True when this channel holds the topic, whether it was just inserted or was already there;
  // false when another channel holds it.
  return state_.channels.try_emplace(channel->topic(), channel).first->second == channel;
}

void RealtimeClientV2::remove(const RealtimeChannelV2& channel) {
  std::shared_ptr<RealtimeChannelV2> removed;
  {
    std::lock_guard lock(mutex_);
    removed = takeIfRegisteredLocked(channel);
    if (!removed) return;
  }
  // Called outside the lock, only when this very channel was registered; a different channel under
  // the same topic is left alone.
  releaseTopic(channel.topic());
}

void RealtimeClientV2::noteJoin(const std::string& ref,
                                const std::shared_ptr<RealtimeChannelV2>& channel) {
  std::lock_guard lock(mutex_);
  auto& joins = state_.joins;
  // Kept for the connection; a long one sheds the joins of objects that are gone.
  if (joins.size() >= 256)
    std::erase_if(joins, [](const auto& join) { return join.second.expired(); });
  joins.insert_or_assign(ref, channel);
}

void RealtimeClientV2::detach(const RealtimeChannelV2& channel) {
  // Declared before the locks, so it is destroyed after both are released, and the channel's own
  // teardown runs without holding them.
  std::shared_ptr<RealtimeChannelV2> detached;  // released after the locks
  // sendMutex_ before mutex_, the same order as in dropWaitingFrames().
  std::lock_guard sendLock(sendMutex_);
  std::lock_guard lock(mutex_);
  detached = takeIfRegisteredLocked(channel);
  if (detached) dropWaitingFramesLocked(channel.topic());
}

void RealtimeClientV2::dropWaitingFrames(const RealtimeChannelV2& channel) {
  std::lock_guard sendLock(sendMutex_);
  std::lock_guard lock(mutex_);
  if (isRegisteredLocked(channel)) dropWaitingFramesLocked(channel.topic());
}

void RealtimeClientV2::dropWaitingFramesLocked(const std::string& topic) {
  // Waiting frames are paired with their topic; every frame of the topic goes, along with any
  // pending rejoin for it.
  std::erase_if(state_.sendBuffer, [&](const auto& frame) { return frame.first == topic; });
  state_.awaitingRejoin.erase(topic);
}

bool RealtimeClientV2::isRegistered(const RealtimeChannelV2& channel) const {
  std::lock_guard lock(mutex_);
  return isRegisteredLocked(channel);
}

bool RealtimeClientV2::isRegisteredLocked(const RealtimeChannelV2& channel) const {
  const auto found = state_.channels.find(channel.topic());
  // Compared by identity: another channel object with the same topic does not count.
  return found != state_.channels.end() && found->second.get() == &channel;
}

std::shared_ptr<RealtimeChannelV2> RealtimeClientV2::takeIfRegisteredLocked(
    const RealtimeChannelV2& channel) {
  if (!isRegisteredLocked(channel)) return nullptr;
  // extract() removes the entry and gives its value, leaving the channel owned only by the caller.
  return std::move(state_.channels.extract(channel.topic()).mapped());
}

bool RealtimeClientV2::holdsJoin(const RealtimeChannelV2& channel,
                                 const std::optional<std::string>& joinRef) const {
  if (!joinRef) return false;
  std::lock_guard lock(mutex_);
  // A join counts only while the client is connected with a live connection; a ref noted on an
  // earlier connection but not yet replaced still fails the identity check below if its channel
  // has gone.
  if (status() != RealtimeClientStatus::connected || !state_.conn) return false;
  if (!isRegisteredLocked(channel)) return false;
  const auto join = state_.joins.find(*joinRef);
  return join != state_.joins.end() && join->second.lock().get() == &channel;
}

void RealtimeClientV2::removeChannel(const std::shared_ptr<RealtimeChannelV2>& channel) {
  // On the receive thread the server's close could only come once this returns: no waiting.
  channel->removeFrom(*this, !isReceiving());
  bool empty = false;
  {
    std::lock_guard lock(mutex_);
    empty = state_.channels.empty();
  }
  // The socket is disconnected only when the last registered channel is gone.
  if (!empty) return;
  detail::logDebug(options_.logger, [] { return "No more subscribed channel in socket"; });
  disconnect();
}

void RealtimeClientV2::removeAllChannels() {
  if (isReceiving()) {
    // Removals made here do not wait, so one after another costs nothing.
    for (const auto& [topic, channel] : channels()) removeChannel(channel);
    return;
  }
  // Off the receive thread, each removal runs as its own task, so their waits overlap; the loop
  // below drains the group until every task has finished.
  TaskGroup<void> group;
  for (const auto& [topic, channel] : channels()) {
    group.addTask([this, channel = channel] { removeChannel(channel); });
  }
  while (group.next()) {
  }
}

boost::urls::url RealtimeClientV2::realtimeBaseURL(const boost::urls::url& url) {
  boost::urls::url base = url;
  // Only http and https are mapped; ws, wss or any other scheme stays as it is.
  if (base.scheme() == "https") {
    base.set_scheme("wss");
  } else if (base.scheme() == "http") {
    base.set_scheme("ws");
  }
  return base;
}

boost::urls::url RealtimeClientV2::realtimeWebSocketURL(const boost::urls::url& baseURL,
                                                        const std::optional<std::string>& apikey,
                                                        std::optional<LogLevel> logLevel) {
  boost::urls::url url = baseURL;
  auto params = url.params();
  // Parameters are appended after any query the base URL already has.
  if (apikey) params.append({"apikey", *apikey});
  params.append({"vsn", "1.0.0"});
  if (logLevel) params.append({"log_level", toString(*logLevel)});
  std::string path = std::string(url.path()) + "/websocket";
  // Each pass removes one slash of the first "//", so any run of slashes collapses to one: base
  // path "/realtime/v1/" gives "/realtime/v1//websocket", then "/realtime/v1/websocket"; with
  // apikey "k" and warn the query ends "apikey=k&vsn=1.0.0&log_level=warn".
  for (auto at = path.find("//"); at != std::string::npos; at = path.find("//")) {
    path.erase(at, 1);
  }
  url.set_path(path);
  return url;
}

}  // namespace voduzazi::realtime
