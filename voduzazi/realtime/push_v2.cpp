/*
 * Hands one message to the channel's client and, when a reply is awaited and the channel
 * acknowledges broadcasts, waits on a one-shot for its status. handOver arms the one-shot under
 * the mutex before pushing; outcome waits on it through reply() and then disarms it; didReceive,
 * from the reply dispatch, fills it while it is armed.
 */
#include "voduzazi/realtime/push_v2.hpp"

#include "voduzazi/concurrency/cancellation_error.hpp"
#include "voduzazi/realtime/detail/log.hpp"
#include "voduzazi/realtime/realtime_channel_v2.hpp"

namespace voduzazi::realtime {

// handOver's result is not needed here: outcome() reads handedOver_ and answers error when nothing
// went out.
PushStatus PushV2::send(bool awaitReply) {
  handOver(awaitReply);
  return outcome();
}

bool PushV2::handOver(bool awaitReply) {
  const auto channel = channel_.lock();
  const auto client = channel ? channel->client() : nullptr;
  if (!client) return false;
  handedOver_ = true;
  if (awaitReply && channel->config().broadcast.acknowledgeBroadcasts) {
    awaited_.emplace();
    std::lock_guard lock(mutex_);
    receivedContinuation_ = awaited_;  // in place before the message can be answered
  }
  client->push(message_);
  return true;
}

PushStatus PushV2::outcome() {
  if (!handedOver_) return PushStatus::error;
  if (!awaited_) return PushStatus::ok;
  const PushStatus status = reply();
  std::lock_guard lock(mutex_);
  // Disarmed after the wait, so a reply that arrives late finds no continuation and changes
  // nothing.
  receivedContinuation_.reset();
  return status;
}

PushStatus PushV2::reply() const {
  const auto channel = channel_.lock();
  const auto client = channel ? channel->client() : nullptr;
  if (!client) return PushStatus::error;  // released since the hand-over
  try {
    // The wait stays on this thread; the client's timer thread ends it at the deadline.
    if (const auto answer =
            client->timers().waitFor(*awaited_, client->options().timeoutInterval.count())) {
      return *answer;
    }
    detail::logDebug(channel->logger(), [] { return "Push timed out."; });
    // waitFor gave no status before the client's timeout interval ran out.
    return PushStatus::timeout;
  } catch (const CancellationError& error) {
    detail::logError(channel->logger(),
                     [&] { return std::string("Error sending push: ") + error.what(); });
    return PushStatus::error;
  }
}

void PushV2::didReceive(PushStatus status) {
  std::lock_guard lock(mutex_);
  if (receivedContinuation_) receivedContinuation_->send(status);
  // Cleared once sent, so a second reply to the same push is ignored.
  receivedContinuation_.reset();
}

}  // namespace voduzazi::realtime
