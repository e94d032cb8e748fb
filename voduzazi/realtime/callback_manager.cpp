/*
 * Keeps each handler as a variant entry in the lock-isolated state, under an id drawn from one
 * counter. Each trigger copies the entries it needs, then runs each one through callIfRegistered.
 * That method checks again that the id is still registered and, if so, records the call in calls_
 * under callsMutex_. removeCallback followed by waitForCalls can therefore tell when no call
 * remains. callsMutex_ is always taken before the state's lock, never the other way round.
 */
#include "voduzazi/realtime/callback_manager.hpp"

#include <algorithm>

#include "voduzazi/concurrency/this_task.hpp"
#include "voduzazi/realtime/detail/lowercased.hpp"

namespace voduzazi::realtime {

// Empties the state in the body, so every stored handler and what it captured is released while
// calls_ and the wait queue still exist.
CallbackManager::~CallbackManager() { mutableState_.setValue(MutableState{}); }

int CallbackManager::add(RealtimeCallback callback) {
  return mutableState_.withValue([&](MutableState& state) {
    // The counter is pre-incremented from 0, so the first id is 1. It only grows, so a removed id
    // is never handed out again.
    const int id = ++state.id;
    // Overwrites the placeholder 0 that each add*Callback passes in.
    std::visit([id](auto& entry) { entry.id = id; }, callback);
    state.callbacks.push_back(std::move(callback));
    return id;
  });
}

int CallbackManager::addPostgresCallback(PostgresJoinConfig filter,
                                         std::function<void(const AnyAction&)> callback) {
  return add(PostgresCallback{0, std::move(filter), std::move(callback)});
}

int CallbackManager::addBroadcastCallback(std::string event,
                                          std::function<void(const JSONObject&)> callback) {
  return add(BroadcastCallback{0, std::move(event), std::move(callback)});
}

int CallbackManager::addPresenceCallback(std::function<void(const PresenceAction&)> callback) {
  return add(PresenceCallback{0, std::move(callback)});
}

int CallbackManager::addSystemCallback(std::function<void(const RealtimeMessageV2&)> callback) {
  return add(SystemCallback{0, std::move(callback)});
}

namespace {

int idOf(const RealtimeCallback& callback) {
  return std::visit([](const auto& entry) { return entry.id; }, callback);
}

}  // namespace

void CallbackManager::removeCallback(int id) {
  std::vector<RealtimeCallback> removed;  // let go of after the lock: it may hold a stream's end
  mutableState_.withValue([&](MutableState& state) {
    // Erases every entry carrying the id. The iterator advances only when nothing was erased,
    // because erase already returns the next element.
    for (auto it = state.callbacks.begin(); it != state.callbacks.end();) {
      if (idOf(*it) == id) {
        removed.push_back(std::move(*it));
        it = state.callbacks.erase(it);
      } else {
        ++it;
      }
    }
  });
}

bool CallbackManager::isCalledElsewhere(int id) const {
  const auto self = std::this_thread::get_id();
  std::lock_guard lock(callsMutex_);
  // Calls on the calling thread are left out, so a handler that asks about itself is not counted.
  return std::any_of(calls_.begin(), calls_.end(),
                     [&](const Call& call) { return call.id == id && call.thread != self; });
}

void CallbackManager::waitForCalls(int id) const {
  const auto self = std::this_thread::get_id();
  std::unique_lock lock(callsMutex_);
  // Whatever the calling task's cancellation: a cancelled task's locals go right after this.
  callEnded_.wait(lock, std::stop_token(), [&] {
    return std::none_of(calls_.begin(), calls_.end(),
                        [&](const Call& call) { return call.id == id && call.thread != self; });
  });
}

template <class Handler, class... Args>
void CallbackManager::callIfRegistered(int id, const Handler& handler, const Args&... args) {
  const auto self = std::this_thread::get_id();
  {
    // Checked and marked in one step against removeCallback and waitForCalls.
    std::lock_guard lock(callsMutex_);
    // Reading registration while holding callsMutex_ makes check and record one step. A
    // removeCallback that finishes before this point means the handler is skipped.
    const bool registered = mutableState_.read([id](const MutableState& state) {
      return std::any_of(state.callbacks.begin(), state.callbacks.end(),
                         [id](const RealtimeCallback& callback) { return idOf(callback) == id; });
    });
    if (!registered) return;
    calls_.push_back({id, self});
  }
  // The destructor runs even when the handler throws. It removes one matching record only, because
  // a handler re-entered on the same thread holds one record per call. It then wakes every waiter.
  struct Ended {
    CallbackManager& manager;
    int id;
    std::thread::id thread;
    ~Ended() {
      std::lock_guard lock(manager.callsMutex_);
      auto& calls = manager.calls_;
      const auto found = std::find_if(calls.begin(), calls.end(), [&](const Call& call) {
        return call.id == id && call.thread == thread;
      });
      if (found != calls.end()) calls.erase(found);
      manager.callEnded_.notifyAll();
    }
  } ended{*this, id, self};
  // Runs with neither lock held, so the handler may add, remove or wait on other handlers.
  handler(args...);
}

void CallbackManager::setServerChanges(std::vector<PostgresJoinConfig> changes) {
  mutableState_.withValue([&](MutableState& state) { state.serverChanges = std::move(changes); });
}

template <class Kind>
std::vector<Kind> CallbackManager::snapshot() const {
  // Copies entries of one kind under the read lock, so the calls that follow run outside it.
  return mutableState_.read([](const MutableState& state) {
    std::vector<Kind> entries;
    for (const auto& callback : state.callbacks) {
      if (const auto* entry = std::get_if<Kind>(&callback)) entries.push_back(*entry);
    }
    return entries;
  });
}

bool CallbackManager::hasPresenceCallbacks() const {
  return mutableState_.read([](const MutableState& state) {
    return std::any_of(state.callbacks.begin(), state.callbacks.end(), [](const auto& callback) {
      return std::holds_alternative<PresenceCallback>(callback);
    });
  });
}

void CallbackManager::triggerPostgresChanges(const std::vector<std::int64_t>& ids,
                                             const AnyAction& data) {
  // A full copy, so handlers changing the registrations do not disturb this walk.
  const MutableState state = mutableState_.value();
  std::vector<PostgresJoinConfig> confirmed;
  // With serverChanges ids 5 and 7 and ids {7}, only subscription 7 is confirmed.
  for (const auto& change : state.serverChanges) {
    if (std::find(ids.begin(), ids.end(), change.id) != ids.end()) confirmed.push_back(change);
  }
  for (const auto& callback : state.callbacks) {
    const auto* entry = std::get_if<PostgresCallback>(&callback);
    if (entry == nullptr) continue;
    // any_of runs a handler once, even if several confirmed subscriptions match its filter.
    const bool wanted = std::any_of(confirmed.begin(), confirmed.end(), [&](const auto& change) {
      return matches(entry->filter, change);
    });
    // Once the task is cancelled, the remaining entries are still visited but none is called.
    if (wanted && !this_task::isCancelled()) callIfRegistered(entry->id, entry->callback, data);
  }
}

void CallbackManager::triggerBroadcast(std::string_view event, const JSONObject& json) {
  const std::string wanted = detail::lowercased(event);
  for (const auto& entry : snapshot<BroadcastCallback>()) {
    if (this_task::isCancelled()) return;
    // A "*" handler receives every event. Otherwise both names are lowercased, so "Typing" and
    // "TYPING" match.
    if (entry.event == "*" || detail::lowercased(entry.event) == wanted) {
      callIfRegistered(entry.id, entry.callback, json);
    }
  }
}

void CallbackManager::triggerPresenceDiff(const Presences& joins, const Presences& leaves,
                                          const RealtimeMessageV2& rawMessage) {
  for (const auto& entry : snapshot<PresenceCallback>()) {
    if (this_task::isCancelled()) return;
    // Builds a separate action for each handler.
    callIfRegistered(entry.id, entry.callback, PresenceActionImpl(joins, leaves, rawMessage));
  }
}

void CallbackManager::triggerSystem(const RealtimeMessageV2& message) {
  for (const auto& entry : snapshot<SystemCallback>()) {
    if (this_task::isCancelled()) return;
    callIfRegistered(entry.id, entry.callback, message);
  }
}

}  // namespace voduzazi::realtime
