// Strand: the one serial executor on which every state change of an older realtime client, its
// channels, pushes and presence trackers runs. Callers wait for their work with sync(); reports
// from the transport and the timers are posted.
//
//   auto strand = Strand::serial();
//   strand->post([] { handleReceivedFrame(); });         // later, in order
//   int count = strand->call([&] { return channels.size(); });   // waits; inline on the strand
//   auto owned = std::make_shared<ClosableStrand>(strand);
//   owned->close();                                      // nothing handed over runs any more
//   auto channel = endsAfterWork(new Channel(owned));    // its end waits for no closed work
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "voduzazi/concurrency/serial_executor.hpp"

namespace voduzazi::realtime {

// Implementations: safe to share; work runs one item at a time in the order it was handed over.
class Strand : public Executor {
 public:
  // Runs `work` on the strand after what was posted before and waits for it; on the strand itself
  // it runs at once. Rethrows what `work` throws.
  virtual void sync(const std::function<void()>& work) = 0;
  // True on the thread currently running the strand's work.
  virtual bool isCurrent() const = 0;
  // True on a thread whose work on this strand closed it (see ClosableStrand): the rest of that
  // work calls nothing of the caller's.
  virtual bool isClosedByCurrentWork() const { return false; }
  // Runs `call`, the caller's code, from inside work on this strand, and rethrows what it throws.
  // Here it is part of that work; a closed ClosableStrand lets other threads' work in meanwhile.
  virtual void callOut(const std::function<void()>& call) const { call(); }
  // True once closed (see ClosableStrand): its work then runs on its callers' threads.
  virtual bool isClosed() const { return false; }

  // sync() for work that returns a value.
  template <class Work>
  std::invoke_result_t<Work&> call(Work&& work);

  // A strand with a thread of its own.
  static std::shared_ptr<Strand> serial();
};

// A strand over another (the client's own, or one shared) that its owner closes once, at its
// release: from the start of the close, work posted, and work still queued, is dropped; once
// closed, sync() runs work on the calling thread, one caller's work at a time (its turn), but
// never while the caller's code
// runs: work that calls out (callOut) lets the others in until the call returns, so what it read
// before the call may have changed when it returns. A sync() that was waiting for the inner strand
// when it closed is answered then, the same way. Closing releases the inner strand, so that a
// strand thread of the owner's own ends with it. Work that closes it (a callback releasing the
// client) sees isClosedByCurrentWork() until it ends; the rest of that work runs beside other
// threads' work, so it must touch nothing they use. A turn is only ever held by the library's own
// work, which waits for nothing while it holds it: what that work lets go of ends through
// releaseAfterWork.
// Shared objects: safe. Lifetime: held by shared_ptr, by everything that runs work on it.
class ClosableStrand final : public Strand {
 public:
  explicit ClosableStrand(std::shared_ptr<Strand> inner);

  void post(std::function<void()> work) override;
  void sync(const std::function<void()>& work) override;
  bool isCurrent() const override;
  bool isClosedByCurrentWork() const override;
  void callOut(const std::function<void()>& call) const override;
  bool isClosed() const override;

  // Closes, once. From the call on, work handed over and not yet begun is dropped, and a sync()
  // waiting for the inner strand waits for the close. After the work under way (at once from
  // inside it), `last` runs as the strand's last work; then it closes, answers the sync() calls
  // still waiting (each then runs its work on its own thread), and lets the inner strand go (its
  // own thread is then joined when this held it last). From inside that work it returns at
  // once; the work goes on to its end, and nothing queued runs after it; the inner strand then
  // goes once that work has ended, after what releaseAfterWork was given meanwhile.
  void close(const std::function<void()>& last = {});

 private:
  struct Shared;

  void runInline(const std::function<void()>& work);

  const std::shared_ptr<Shared> shared_;
};

// Lets `held` go at once, unless this thread runs work of a closed ClosableStrand: then once the
// work that closed it has ended (what is further up its stack may still refer to `held`), or once
// the outermost work run on this thread since has given its turn back. So no end of anything the
// caller gave (a callback, a transport) or of an object holding it (a channel, the client) runs
// while this thread holds back other threads' work: such an end may wait for one of them. The
// caller's code that such work calls out to (callOut) holds no turn, but what it lets go of
// still ends only then, once that work has returned: an object whose work is on this thread's
// stack (a channel whose binding let go of it) stays alive until then.
void releaseAfterWork(std::shared_ptr<const void> held);

// `object` owned so that its end comes through releaseAfterWork (what make() of the client, its
// channels, pushes and presence trackers hands out).
template <class T>
std::shared_ptr<T> endsAfterWork(T* object);
// `function` held so that its end, and that of what it captured, comes through releaseAfterWork;
// copies share it. An empty function stays empty.
template <class R, class... Arguments>
std::function<R(Arguments...)> endsAfterWork(std::function<R(Arguments...)> function);

// Implementation.

template <class T>
std::shared_ptr<T> endsAfterWork(T* object) {
  return std::shared_ptr<T>(object, [](T* ending) {
    // Held as void, so that no weak reference to it comes back to life meanwhile.
    releaseAfterWork(
        std::shared_ptr<const void>(static_cast<const void*>(ending),
                                    [](const void* end) { delete static_cast<const T*>(end); }));
  });
}

template <class R, class... Arguments>
std::function<R(Arguments...)> endsAfterWork(std::function<R(Arguments...)> function) {
  if (!function) return function;
  const auto held = endsAfterWork(new std::function<R(Arguments...)>(std::move(function)));
  return [held](Arguments... arguments) -> R {
    return (*held)(std::forward<Arguments>(arguments)...);
  };
}

template <class Work>
std::invoke_result_t<Work&> Strand::call(Work&& work) {
  using Result = std::invoke_result_t<Work&>;
  if constexpr (std::is_void_v<Result>) {
    sync(std::function<void()>(std::ref(work)));
  } else {
    std::optional<Result> result;
    sync([&] { result.emplace(work()); });
    return std::move(*result);
  }
}

}  // namespace voduzazi::realtime
