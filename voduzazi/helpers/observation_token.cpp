/*
 * Keeps a cancel action behind a recursive lock, so that it runs at most once and may re-enter
 * cancel() from inside itself, then runs the optional wait outside the lock on every call, the
 * destructor's included.
 */
#include "voduzazi/helpers/observation_token.hpp"

#include <utility>

namespace voduzazi {

ObservationToken::ObservationToken(std::function<void()> onCancel)
    : onCancel_(std::move(onCancel)) {}

ObservationToken::ObservationToken(std::function<void()> onCancel,
                                   std::function<void()> awaitCancelled)
    : onCancel_(std::move(onCancel)), awaitCancelled_(std::move(awaitCancelled)) {}

ObservationToken::~ObservationToken() { cancel(); }

bool ObservationToken::isCancelled() const {
  std::lock_guard lock(mutex_);
  return isCancelled_;
}

void ObservationToken::cancel() {
  {
    std::lock_guard lock(mutex_);
    if (!isCancelled_) {
      // Marked first, so that a re-entrant cancel from inside the action finds it done.
      isCancelled_ = true;
      if (onCancel_) onCancel_();
    }
  }
  // Runs even when the token was cancelled already, so each caller waits for the registration's
  // work to stop.
  if (awaitCancelled_) awaitCancelled_();
}

std::function<void()> ObservationToken::onCancel() const {
  std::lock_guard lock(mutex_);
  return onCancel_;
}

void ObservationToken::setOnCancel(std::function<void()> action) {
  std::lock_guard lock(mutex_);
  onCancel_ = std::move(action);
}

void ObservationToken::store(std::vector<std::shared_ptr<ObservationToken>>& tokens) {
  // shared_from_this throws std::bad_weak_ptr when no shared_ptr owns the token.
  tokens.push_back(shared_from_this());
}

void ObservationToken::store(std::unordered_set<std::shared_ptr<ObservationToken>>& tokens) {
  tokens.insert(shared_from_this());
}

}  // namespace voduzazi
