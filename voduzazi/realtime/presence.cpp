/*
 * Keeps a channel's presence state up to date from the server's state and diff messages and
 * reports joins, leaves and syncs to the caller's callbacks. make() hooks received() to the two
 * event names. received() queues each arrival on the channel's strand and drains the queue,
 * merging states through syncState and diffs through syncDiff. Diffs that arrive before a state
 * for the channel's current join are held in pendingDiffs_ and replayed after that state. Each
 * presence is keyed, and its "metas" list holds metas told apart by their "phx_ref".
 */
#include "voduzazi/realtime/presence.hpp"

#include <algorithm>
#include <exception>

#include "voduzazi/realtime/realtime_channel.hpp"

namespace voduzazi::realtime {
namespace {

using Meta = Presence::Meta;
using Metas = std::vector<Meta>;

// A meta without "phx_ref", or with a non-string one, has no reference.
std::optional<std::string> refOf(const Meta& meta) {
  const auto found = meta.find("phx_ref");
  if (found == meta.end() || found->second.stringValue() == nullptr) return std::nullopt;
  return *found->second.stringValue();
}

// Metas without a reference add nothing, so the list can be shorter than the input.
std::vector<std::string> refsOf(const Metas& metas) {
  std::vector<std::string> refs;
  for (const auto& meta : metas) {
    if (auto ref = refOf(meta)) refs.push_back(std::move(*ref));
  }
  return refs;
}

// The metas whose reference is not among `refs` (a meta without one never is).
Metas without(const Metas& metas, const std::vector<std::string>& refs) {
  Metas kept;
  for (const auto& meta : metas) {
    const auto ref = refOf(meta);
    if (!ref || std::find(refs.begin(), refs.end(), *ref) == refs.end()) kept.push_back(meta);
  }
  return kept;
}

// Returns a static empty list when the key has no "metas", so the reference stays valid after the
// call.
const Metas& metasOf(const Presence::Map& presence) {
  static const Metas none;
  const auto found = presence.find("metas");
  return found == presence.end() ? none : found->second;
}

// Works on a copy: the caller's map is left unchanged.
Presence::Map withMetas(Presence::Map presence, Metas metas) {
  presence["metas"] = std::move(metas);
  return presence;
}

// Accepts only an object of arrays of objects. One entry of any other shape rejects the whole
// value, not just that entry.
std::optional<Presence::Map> mapFrom(const AnyJSON& value) {
  const auto* object = value.objectValue();
  if (object == nullptr) return std::nullopt;
  Presence::Map presence;
  for (const auto& [name, list] : *object) {
    const auto* array = list.arrayValue();
    if (array == nullptr) return std::nullopt;
    Metas metas;
    for (const auto& meta : *array) {
      if (meta.objectValue() == nullptr) return std::nullopt;
      metas.push_back(*meta.objectValue());
    }
    presence.emplace(name, std::move(metas));
  }
  return presence;
}

}  // namespace

Presence::Options Presence::Options::defaults() {
  return Options{{{Events::state, "presence_state"}, {Events::diff, "presence_diff"}}};
}

// The channel is held weakly (it is read through lock()), while the strand is kept for the
// tracker's own work.
Presence::Presence(const std::shared_ptr<RealtimeChannel>& channel)
    : channel_(channel), strand_(channel->strand()) {}

std::shared_ptr<Presence> Presence::make(const std::shared_ptr<RealtimeChannel>& channel,
                                         const Options& options) {
  const auto presence = endsAfterWork(new Presence(channel));
  const auto state = options.events.find(Events::state);
  const auto diff = options.events.find(Events::diff);
  // Without both event names no handler is registered, and the tracker never changes.
  if (state == options.events.end() || diff == options.events.end()) return presence;
  channel->delegateOn(state->second, {}, presence,
                      [](Presence& p, const RealtimeMessage& m) { p.received(Events::state, m); });
  channel->delegateOn(diff->second, {}, presence,
                      [](Presence& p, const RealtimeMessage& m) { p.received(Events::diff, m); });
  return presence;
}

// Stored on the strand where received() reads them. A message already being applied keeps its own
// copies in Callbacks.
void Presence::onJoin(OnJoin callback) {
  strand_->sync([&] { onJoin_ = endsAfterWork(std::move(callback)); });
}
void Presence::onLeave(OnLeave callback) {
  strand_->sync([&] { onLeave_ = endsAfterWork(std::move(callback)); });
}
void Presence::onSync(OnSync callback) {
  strand_->sync([&] { onSync_ = endsAfterWork(std::move(callback)); });
}
Presence::OnJoin Presence::onJoin() const {
  return strand_->call([&] { return onJoin_; });
}
Presence::OnLeave Presence::onLeave() const {
  return strand_->call([&] { return onLeave_; });
}
Presence::OnSync Presence::onSync() const {
  return strand_->call([&] { return onSync_; });
}

Presence::State Presence::state() const {
  return strand_->call([&] { return state_; });
}
std::vector<Presence::Diff> Presence::pendingDiffs() const {
  return strand_->call([&] { return pendingDiffs_; });
}
std::optional<std::string> Presence::joinRef() const {
  return strand_->call([&] { return joinRef_; });
}
bool Presence::isPendingSyncState() const {
  return strand_->call([&] { return pendingNow(); });
}

// Pending until a state has been applied for the channel's current join. That covers no state seen
// yet, the channel gone, or a rejoin that changed the channel's joinRef, for example stored "1"
// against the channel's "2".
bool Presence::pendingNow() const {
  const auto channel = channel_.lock();
  if (!joinRef_ || !channel) return true;
  return channel->joinRef() != joinRef_;
}

// Reads the state once through state(), so the list is one consistent snapshot.
std::vector<Presence::Map> Presence::list() const {
  std::vector<Map> presences;
  for (const auto& [key, presence] : state()) presences.push_back(presence);
  return presences;
}

Presence::State Presence::filter(
    const std::function<bool(const std::string&, const Map&)>& predicate) const {
  return filter(state(), predicate);
}

// An empty predicate keeps every presence.
Presence::State Presence::filter(const State& state,
                                 const std::function<bool(const std::string&, const Map&)>& by) {
  State kept;
  for (const auto& [key, presence] : state) {
    if (!by || by(key, presence)) kept.emplace(key, presence);
  }
  return kept;
}

namespace {

// The callbacks one state or diff makes, copies of those stored (a callback may replace them),
// each called through the channel's callOut; once one of them has released the client the
// others are not called, and the work that made them stops.
class Callbacks {
 public:
  // Calls the caller's code; true when it released the client.
  using CallOut = std::function<bool(const std::function<void()>&)>;
  Callbacks(CallOut callOut, const Presence::OnJoin& join, const Presence::OnLeave& leave,
            const Presence::OnSync& sync)
      : callOut_(std::move(callOut)), onJoin(of(join)), onLeave(of(leave)), onSync(of(sync)) {}
  // Not copyable: each wrapper captures this, so a copy would still point at the original's
  // released_ flag.
  Callbacks(const Callbacks&) = delete;
  Callbacks& operator=(const Callbacks&) = delete;

  bool released() const { return released_; }

 private:
  const CallOut callOut_;
  bool released_ = false;

  template <class Callback>
  Callback of(const Callback& callback) {
    // An empty callback stays empty, so syncDiff's own checks skip it and callOut is never reached
    // for it.
    if (!callback) return callback;
    return [this, callback](const auto&... arguments) {
      if (released_) return;
      // Once one call reports a release, released_ stays true and every later wrapped call returns
      // at once.
      released_ = callOut_([&] { callback(arguments...); });
    };
  }

 public:
  // Declared last: made from the members above.
  const Presence::OnJoin onJoin;
  const Presence::OnLeave onLeave;
  const Presence::OnSync onSync;
};

}  // namespace

std::function<bool(const std::function<void()>&)> Presence::callOutOf(
    std::shared_ptr<RealtimeChannel> channel) const {
  // The channel may be null when it has already gone; callOut is then given no socket.
  return [channel = std::move(channel), strand = strand_](const std::function<void()>& call) {
    return RealtimeChannel::callOut(channel ? channel->lockedSocket() : nullptr, *strand, call)
        .released;
  };
}

void Presence::received(Events kind, const RealtimeMessage& message) {
  strand_->sync([&] {
    arrivals_.push_back({kind, message});
    // Work under way applies it once its callbacks are back, unless that work began before the
    // strand closed and it is closed now: then a callback of it released the client, so it stops
    // where it is, and this work takes its place.
    if (applying_ && !(applying_->beganOpen && strand_->isClosed())) return;
    applying_ = Applying{.beganOpen = !strand_->isClosed()};
    // A callback that throws leaves its state or diff unapplied; what waits is applied all the
    // same, and the first exception leaves once nothing waits.
    std::exception_ptr thrown;
    // Each pass takes one arrival. The apply functions return false when a callback released the
    // client, so released means the same thing on both branches.
    while (!arrivals_.empty()) {
      const Arrival next = std::move(arrivals_.front());
      arrivals_.pop_front();
      bool released = false;
      try {
        released =
            next.kind == Events::state ? !applyState(next.message) : !applyDiff(next.message);
      } catch (...) {
        // An exception counts as a release only if this very work closed the strand.
        released = strand_->isClosedByCurrentWork();
        if (!thrown) thrown = std::current_exception();
      }
      if (released) break;  // touches nothing more
    }
    // When this work closed the strand, applying_ stays set with beganOpen true. That lets the
    // next received() see the stop and take over the queue.
    if (!strand_->isClosedByCurrentWork()) applying_.reset();
    if (thrown) std::rethrow_exception(thrown);
  });
}

// The new state is stored after the callbacks (they see the old one), and not at all once one of
// them released the client: other threads may read the tracker that is left over meanwhile.
bool Presence::applyState(const RealtimeMessage& message) {
  const auto received = stateFrom(message.rawPayload);
  // A malformed payload is skipped without counting as a release.
  if (!received) return true;
  const auto channel = channel_.lock();
  // Recording the channel's joinRef here makes pendingNow() false until the channel rejoins.
  joinRef_ = channel ? channel->joinRef() : std::nullopt;
  Callbacks calls(callOutOf(channel), onJoin_, onLeave_, onSync_);
  const State synced = syncState(State(state_), *received, calls.onJoin, calls.onLeave);
  if (calls.released()) return false;
  state_ = synced;
  // std::exchange empties the pending list first. Each replayed diff is stored only if no callback
  // released the client during it.
  for (const auto& diff : std::exchange(pendingDiffs_, {})) {
    const State next = syncDiff(State(state_), diff, calls.onJoin, calls.onLeave);
    if (calls.released()) return false;
    state_ = next;
  }
  calls.onSync();
  return !calls.released();
}

bool Presence::applyDiff(const RealtimeMessage& message) {
  auto diff = diffFrom(message.rawPayload);
  if (!diff) return true;
  // A diff that comes before its state is held and replayed by applyState once the state arrives.
  if (pendingNow()) {
    pendingDiffs_.push_back(std::move(*diff));
    return true;
  }
  Callbacks calls(callOutOf(channel_.lock()), onJoin_, onLeave_, onSync_);
  const State next = syncDiff(State(state_), *diff, calls.onJoin, calls.onLeave);
  if (calls.released()) return false;
  state_ = next;
  calls.onSync();
  return !calls.released();
}

// Works out joins and leaves by comparing keys and then meta references, and applies them through
// syncDiff. For example, old refs {1,2} against new {2,3} for key "a" give a join of meta 3 and a
// leave of meta 1.
Presence::State Presence::syncState(const State& state, const State& newState, const OnJoin& onJoin,
                                    const OnLeave& onLeave) {
  State joins;
  State leaves;
  for (const auto& [key, presence] : state) {
    if (!newState.contains(key)) leaves.emplace(key, presence);
  }
  for (const auto& [key, presence] : newState) {
    const auto current = state.find(key);
    if (current == state.end()) {
      joins.emplace(key, presence);
      continue;
    }
    // Metas without a reference are always kept by without(), so they always count as joined or
    // left.
    const Metas joined = without(metasOf(presence), refsOf(metasOf(current->second)));
    const Metas left = without(metasOf(current->second), refsOf(metasOf(presence)));
    if (!joined.empty()) joins.emplace(key, withMetas(presence, joined));
    if (!left.empty()) leaves.emplace(key, withMetas(current->second, left));
  }
  return syncDiff(state, Diff{{"joins", std::move(joins)}, {"leaves", std::move(leaves)}}, onJoin,
                  onLeave);
}

// Joins are applied before leaves, so a diff carrying both for one ref first replaces that meta
// and then removes it.
Presence::State Presence::syncDiff(const State& state, const Diff& diff, const OnJoin& onJoin,
                                   const OnLeave& onLeave) {
  State result = state;
  if (const auto joins = diff.find("joins"); joins != diff.end()) {
    for (const auto& [key, joined] : joins->second) {
      std::optional<Map> current;
      if (const auto found = result.find(key); found != result.end()) current = found->second;
      Map stored = joined;
      if (current) {
        // For example, current refs {1,2} and joined {2,3} give [1,2,3]. Metas 2 and 3 take the
        // joined versions, and every other field comes from joined.
        Metas metas = without(metasOf(*current), refsOf(metasOf(joined)));
        const Metas& added = metasOf(joined);
        metas.insert(metas.end(), added.begin(), added.end());
        stored["metas"] = std::move(metas);
      }
      result[key] = std::move(stored);
      // onJoin receives the presence before the merge (nullopt for a new key) and the joined part
      // as it was received.
      if (onJoin) onJoin(key, current, joined);
    }
  }
  if (const auto leaves = diff.find("leaves"); leaves != diff.end()) {
    for (const auto& [key, left] : leaves->second) {
      const auto found = result.find(key);
      // A leave for an unknown key is skipped, and onLeave is not called for it.
      if (found == result.end()) continue;
      const Map reduced =
          withMetas(found->second, without(metasOf(found->second), refsOf(metasOf(left))));
      // onLeave sees the presence with the departed metas removed, before it is stored or erased.
      if (onLeave) onLeave(key, reduced, left);
      // A key is dropped once none of its metas remain.
      if (metasOf(reduced).empty()) {
        result.erase(key);
      } else {
        result[key] = reduced;
      }
    }
  }
  return result;
}

std::optional<Presence::State> Presence::stateFrom(const JSONObject& payload) {
  State state;
  for (const auto& [key, value] : payload) {
    auto presence = mapFrom(value);
    // One malformed presence rejects the whole payload.
    if (!presence) return std::nullopt;
    state.emplace(key, std::move(*presence));
  }
  return state;
}

std::optional<Presence::Diff> Presence::diffFrom(const JSONObject& payload) {
  Diff diff;
  // Every key is kept, but syncDiff reads only "joins" and "leaves".
  for (const auto& [kind, value] : payload) {
    const auto* object = value.objectValue();
    if (object == nullptr) return std::nullopt;
    auto state = stateFrom(*object);
    if (!state) return std::nullopt;
    diff.emplace(kind, std::move(*state));
  }
  return diff;
}

// Writes the same shape that stateFrom reads: each key maps to an object of names, each name to an
// array of metas.
JSONObject Presence::toJSON(const State& state) {
  JSONObject json;
  for (const auto& [key, presence] : state) {
    JSONObject map;
    for (const auto& [name, metas] : presence) {
      JSONArray list;
      for (const auto& meta : metas) list.emplace_back(meta);
      map.emplace(name, std::move(list));
    }
    json.emplace(key, std::move(map));
  }
  return json;
}

}  // namespace voduzazi::realtime
