// OwnThread: marks the calling thread as one that runs a realtime client's own work (one of its
// tasks, its receive loop, its listener thread), so that a call there which would wait for that
// client's callbacks, listeners or replies can tell it would be waiting for itself. A client and
// its channels name themselves by one key: their shared listener queue.
//
//   detail::OwnThread mark(listeners.get(), detail::OwnThread::Role::receiving);
//   if (detail::OwnThread::receivesFor(listeners.get())) throw std::logic_error("...");
#pragma once

namespace voduzazi::realtime::detail {

// Distinct objects: safe; each mark belongs to its thread. Lifetime: a scope on the stack; the
// mark it replaced comes back when it ends.
class OwnThread {
 public:
  enum class Role { task, listener, receiving };

  OwnThread(const void* key, Role role) noexcept : previous_(current()) { current() = {key, role}; }
  ~OwnThread() { current() = previous_; }
  OwnThread(const OwnThread&) = delete;
  OwnThread& operator=(const OwnThread&) = delete;

  // The calling thread runs the work of the client named `key`, in any role.
  static bool runsFor(const void* key) noexcept { return key != nullptr && current().key == key; }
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
