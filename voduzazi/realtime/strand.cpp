#include "voduzazi/realtime/strand.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "voduzazi/realtime/detail/own_thread.hpp"

namespace voduzazi::realtime {
namespace {

class SerialStrand final : public Strand {
 public:
  void post(std::function<void()> work) override { queue_.post(std::move(work)); }
  void sync(const std::function<void()>& work) override { queue_.sync(work); }
  bool isCurrent() const override { return queue_.isCurrent(); }

 private:
  SerialExecutor queue_;
};

}  // namespace

std::shared_ptr<Strand> Strand::serial() { return std::make_shared<SerialStrand>(); }

struct ClosableStrand::Shared {
  // One sync() handed over to the inner strand: run there, or handed back to its caller by the
  // close that came first.
  struct Ticket {
    enum class State { waiting, running, done, handedBack };
    State state = State::waiting;
    std::exception_ptr error;
  };

  std::mutex mutex;
  // A ticket answered, the turn given back. A plain wait: what it waits for runs on a thread the
  // runtime does not track, so a task waiting here still counts as runnable.
  std::condition_variable changed;
  // From the moment the owner begins the close: work handed over and not begun is dropped, and
  // a sync() that waits for the inner strand waits for the close, which answers it.
  std::atomic<bool> closing{false};
  std::atomic<bool> closed{false};
  std::shared_ptr<Strand> inner;                 // until closed
  std::vector<std::shared_ptr<Ticket>> waiting;  // handed over, not begun
  // Once closed, whose work runs now on its own thread, and how deeply nested.
  std::thread::id turn;
  int depth = 0;

  std::shared_ptr<Strand> openInner() {
    std::lock_guard lock(mutex);
    return inner;
  }
  void takeTurn(int levels) {
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(mutex);
    if (turn != self) {
      // Only the library's own work holds a turn, and it waits for nothing while it does.
      changed.wait(lock, [&] { return turn == std::thread::id(); });
      turn = self;
    }
    depth += levels;
  }
  void giveBack(int levels) {
    std::lock_guard lock(mutex);
    depth -= levels;
    if (depth > 0) return;
    turn = std::thread::id();
    changed.notify_all();
  }
  // This thread's levels, or none when the turn is another's.
  int giveUpTurn() {
    std::lock_guard lock(mutex);
    if (turn != std::this_thread::get_id()) return 0;
    turn = std::thread::id();
    changed.notify_all();
    return std::exchange(depth, 0);
  }
};

namespace {

// On each thread: how deep it is in work of closable strands run by their inner strands, the
// strands such work closed, what is let go of after that work and their inner strands (let go of
// last), the closed strands whose work it runs itself (innermost last), and what is let go of
// once that work has given its turn back.
thread_local int workDepth = 0;
thread_local std::vector<std::shared_ptr<const void>> closedByWork;
thread_local std::vector<std::shared_ptr<const void>> releasedAfterWork;
thread_local std::vector<std::shared_ptr<Strand>> innersAfterWork;
thread_local std::vector<const void*> inlineWork;
thread_local std::vector<std::shared_ptr<const void>> releasedAfterTurn;

// Runs `work` as strand work: a close from inside it shows until the outermost work ends.
void runAsWork(const std::function<void()>& work) {
  struct Depth {
    Depth() { ++workDepth; }
    ~Depth() {
      if (--workDepth > 0) return;
      closedByWork.clear();
      // The inner strands last: another thread may still hold one for a moment (a post, say),
      // and if that is the last hold, its end joins this thread, which must then wait for
      // nothing more.
      auto inners = std::exchange(innersAfterWork, {});
      auto released = std::exchange(releasedAfterWork, {});
      released.clear();
    }
  } depth;
  work();
}

}  // namespace

ClosableStrand::ClosableStrand(std::shared_ptr<Strand> inner)
    : shared_(std::make_shared<Shared>()) {
  shared_->inner = std::move(inner);
}

bool ClosableStrand::isClosed() const { return shared_->closed; }

bool ClosableStrand::isClosedByCurrentWork() const {
  return workDepth > 0 &&
         std::any_of(closedByWork.begin(), closedByWork.end(),
                     [&](const auto& closed) { return closed.get() == shared_.get(); });
}

void ClosableStrand::post(std::function<void()> work) {
  const auto strand = shared_->openInner();
  if (!strand) return;
  // Checked again when its turn comes: work queued before the close is dropped too.
  strand->post([shared = shared_, work = std::move(work)] {
    if (!shared->closing) runAsWork(work);
  });
}

void ClosableStrand::sync(const std::function<void()>& work) {
  // Work a caller waits for always runs: on the strand while it is open, else on the caller's
  // thread.
  auto strand = shared_->openInner();
  if (!strand) return runInline(work);
  if (strand->isCurrent()) return runAsWork(work);
  using Ticket = Shared::Ticket;
  const auto ticket = std::make_shared<Ticket>();
  bool handedOver = false;
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->closed) {
      shared_->waiting.push_back(ticket);
      handedOver = true;
    }
  }
  if (handedOver) {
    // Its own wait rather than the inner strand's: a close answers it at once.
    strand->post([shared = shared_, ticket, &work] {
      {
        std::lock_guard lock(shared->mutex);
        // Handed back, `work` is gone; once the close has begun, the close hands it back.
        if (ticket->state != Ticket::State::waiting || shared->closing) return;
        ticket->state = Ticket::State::running;
        std::erase(shared->waiting, ticket);
      }
      std::exception_ptr error;
      try {
        runAsWork(work);
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard lock(shared->mutex);
      ticket->error = error;
      ticket->state = Ticket::State::done;
      shared->changed.notify_all();
    });
    strand.reset();  // not held while waiting: a close lets go of it
    std::unique_lock lock(shared_->mutex);
    // Nothing ends it but the answer, since `work` refers to this frame until it has run.
    shared_->changed.wait(lock, [&] {
      return ticket->state == Ticket::State::done || ticket->state == Ticket::State::handedBack;
    });
    if (ticket->state == Ticket::State::done) {
      if (ticket->error) std::rethrow_exception(ticket->error);
      return;
    }
  }
  runInline(work);
}

void ClosableStrand::runInline(const std::function<void()>& work) {
  struct Turn {
    Shared& shared;
    explicit Turn(Shared& s) : shared(s) {
      shared.takeTurn(1);
      inlineWork.push_back(&shared);
    }
    ~Turn() {
      inlineWork.pop_back();
      shared.giveBack(1);
      if (!inlineWork.empty()) return;
      auto released = std::exchange(releasedAfterTurn, {});
      released.clear();
    }
  } turn(*shared_);
  work();
}

void ClosableStrand::callOut(const std::function<void()>& call) const {
  // The turn is the library's, never held over the caller's code: its work may wait for any
  // thread, one that calls this strand's channels too.
  struct TakeBack {
    Shared& shared;
    const int levels;
    ~TakeBack() {
      if (levels > 0) shared.takeTurn(levels);
    }
  } takeBack{*shared_, shared_->giveUpTurn()};
  // The caller's code runs as a realtime client's callback (see detail::OwnThread), unless this
  // thread already runs another client's work, whose mark stands.
  std::optional<detail::OwnThread> mark;
  if (!detail::OwnThread::runsForAnyClient()) {
    mark.emplace(shared_.get(), detail::OwnThread::Role::callback);
  }
  call();
}

bool ClosableStrand::isCurrent() const {
  if (const auto strand = shared_->openInner()) return strand->isCurrent();
  // The rest of the work that closed it, and work run on its callers' threads since, even while
  // it calls out.
  return isClosedByCurrentWork() ||
         std::find(inlineWork.begin(), inlineWork.end(), shared_.get()) != inlineWork.end();
}

void ClosableStrand::close(const std::function<void()>& last) {
  const auto strand = shared_->openInner();
  if (!strand) return;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closing.exchange(true)) return;
  }
  // Runs `last`, then gives what it held of the inner strand.
  const auto closeNow = [&]() -> std::shared_ptr<Strand> {
    if (last) last();
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    // Each then runs its work on its own thread, as a call made from now on does.
    for (const auto& ticket : std::exchange(shared_->waiting, {})) {
      ticket->state = Shared::Ticket::State::handedBack;
    }
    shared_->changed.notify_all();
    return std::move(shared_->inner);
  };
  if (!strand->isCurrent()) {
    // After the work under way; what was queued behind it is dropped on the way.
    strand->sync([&] { closeNow(); });
  } else if (workDepth > 0) {
    auto inner = closeNow();
    closedByWork.push_back(shared_);
    innersAfterWork.push_back(std::move(inner));
  } else {
    closeNow();
  }
}

void releaseAfterWork(std::shared_ptr<const void> held) {
  if (!closedByWork.empty()) {
    releasedAfterWork.push_back(std::move(held));
  } else if (!inlineWork.empty()) {
    releasedAfterTurn.push_back(std::move(held));
  }
}

}  // namespace voduzazi::realtime
