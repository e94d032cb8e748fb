/*
 * Counts the calls passing through a gate and, once it is closed, admits no more, while its
 * closing token calls off streams under way. enter() raises the count under the mutex and pushes
 * the gate onto this thread's stack; the Pass destructor pops the innermost entry and lowers the
 * count. isPassingElsewhere and waitUntilIdle discount this thread's own entries, so a thread
 * already inside can wait for the other threads without waiting for itself. The fetch, stream and
 * logger wrappers only run their calls while a pass is held.
 */
#include "voduzazi/client/detail/call_gate.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

#include "voduzazi/concurrency/cancellation_error.hpp"
#include "voduzazi/concurrency/this_task.hpp"
#include "voduzazi/helpers/url_error.hpp"

namespace voduzazi::detail {
namespace {

// The gates this thread is passing, innermost last; a gate may appear more than once.
thread_local std::vector<const CallGate*> passing;

URLError released() {
  return URLError(URLError::Code::cancelled, "the client that sent it was released");
}

class GatedLogger : public VoduzaziLogger {
 public:
  GatedLogger(std::shared_ptr<CallGate> gate, std::shared_ptr<VoduzaziLogger> logger)
      : gate_(std::move(gate)), logger_(std::move(logger)) {}

  using VoduzaziLogger::log;
  void log(const VoduzaziLogMessage& message) override {
    // After closing, log messages are dropped instead of throwing.
    if (const auto pass = gate_->enter()) logger_->log(message);
  }

 private:
  const std::shared_ptr<CallGate> gate_;
  const std::shared_ptr<VoduzaziLogger> logger_;
};

}  // namespace

CallGate::Pass::Pass(CallGate* gate) : gate_(gate) { passing.push_back(gate); }

CallGate::Pass::~Pass() {
  // An empty pass was never counted or pushed, so it has nothing to undo.
  if (!gate_) return;
  // The reverse find hits the innermost entry; std::next(...).base() turns it into the forward
  // iterator of that same element.
  passing.erase(std::next(std::find(passing.rbegin(), passing.rend(), gate_)).base());
  std::lock_guard lock(gate_->mutex_);
  --gate_->passing_;
  if (gate_->closed_) gate_->idle_.notify_all();  // only a closed gate has waiters
}

CallGate::Pass CallGate::enter() {
  {
    std::lock_guard lock(mutex_);
    // Checking and counting under one lock means that no pass is counted once close() has set the
    // flag.
    if (closed_) return Pass();
    ++passing_;
  }
  return Pass(this);
}

void CallGate::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // Runs outside the mutex; the stop callbacks registered on closing() run on this thread.
  closing_.request_stop();
}

bool CallGate::isClosed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool CallGate::isPassingOnThisThread() const {
  return std::find(passing.begin(), passing.end(), this) != passing.end();
}

bool CallGate::isPassingElsewhere() const {
  // Example: passing_ 3 with this thread holding 2 entries gives true, since one pass is on
  // another thread.
  const auto own = std::count(passing.begin(), passing.end(), this);
  std::lock_guard lock(mutex_);
  return passing_ > own;
}

void CallGate::waitUntilIdle() {
  const auto own = std::count(passing.begin(), passing.end(), this);
  std::unique_lock lock(mutex_);
  // Example: with own 1, the wait ends once passing_ drops to 1, leaving only this thread's pass.
  idle_.wait(lock, [&] { return passing_ <= own; });
}

FetchHandler gatedFetch(std::shared_ptr<CallGate> gate, FetchHandler fetch) {
  return [gate = std::move(gate), fetch = std::move(fetch)](const URLRequest& request) {
    const auto pass = gate->enter();
    if (!pass) throw released();
    return fetch(request);
  };
}

StreamHandler gatedStream(std::shared_ptr<CallGate> gate, StreamHandler stream) {
  return [gate = std::move(gate), stream = std::move(stream)](
             const URLRequest& request, const URLSession::ChunkHandler& onChunk,
             const URLSession::ResponseHandler& onResponse) {
    const auto pass = gate->enter();
    if (!pass) throw released();
    // The call sees a cancellation of its task, or the gate's closing, as its task cancelled.
    const std::stop_token own = this_task::stopToken();
    // Merges the task's stop and the gate's closing into one token for the call.
    std::stop_source callOff;
    const std::stop_callback byTask(own, [&] { callOff.request_stop(); });
    const std::stop_callback byRelease(gate->closing(), [&] { callOff.request_stop(); });
    const ScopedStopToken scope(callOff.get_token());
    try {
      return stream(request, onChunk, onResponse);
    } catch (const CancellationError&) {
      // Only the task's own stop passes as cancellation; any other cancellation is reported as the
      // client's release.
      if (own.stop_requested()) throw;
      throw released();
    }
  };
}

std::shared_ptr<VoduzaziLogger> gatedLogger(std::shared_ptr<CallGate> gate,
                                            std::shared_ptr<VoduzaziLogger> logger) {
  // A null logger stays null rather than getting a wrapper.
  if (!logger) return nullptr;
  return std::make_shared<GatedLogger>(std::move(gate), std::move(logger));
}

}  // namespace voduzazi::detail
