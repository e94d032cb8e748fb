// OwnThread: marks the calling thread as one that runs a realtime client's own work (one of its
// tasks, its receive loop, its listener thread, the older client's calls of the caller's code), so
// that a call there which would wait for that client's callbacks, listeners or replies can tell
// it would be waiting for itself. A second-generation client and its channels name themselves by
// one key: their shared listener queue; the older client by its strand.
//
//   detail::OwnThread mark(listeners.get(), detail::OwnThread::Role::receiving);
//   if (detail::OwnThread::receivesFor(listeners.get())) throw std::logic_error("...");
#pragma once

namespace voduzazi::realtime::detail {

// Distinct objects: safe; each mark belongs to its thread. Lifetime: a scope on the stack; the
// mark it replaced comes back when it ends.
class OwnThread {
 public:
  // `callback`: the older client calling the caller's code (its callbacks run on its strand).
  enum class Role { task, listener, receiving, callback };

  OwnThread(const void* key, Role role) noexcept : previous_(current()) { current() = {key, role}; }
  ~OwnThread() { current() = previous_; }
  OwnThread(const OwnThread&) = delete;
  OwnThread& operator=(const OwnThread&) = delete;

  // The calling thread runs the work of the client named `key`, in any role.
  static bool runsFor(const void* key) noexcept { return key != nullptr && current().key == key; }
  // The calling thread runs the work of any realtime client, in any role: a wait there for
  // another client's callback may be what that callback waits for in turn.
  static bool runsForAnyClient() noexcept { return current().key != nullptr; }
  // The calling thread hands that client's frames to its channels: a callback runs on it.
  static bool receivesFor(const void* key) noexcept {
    return runsFor(key) && current().role == Role::receiving;
  }

 private:
  struct Mark {
    const void* key = nullptr;
    Role role = Role::task;
  };
  static Mark& current() noexcept {
    thread_local Mark mark;
    return mark;
  }

  const Mark previous_;
};

}  // namespace voduzazi::realtime::detail
