// AuthLocalStorage: the small key/value store of byte strings in which the auth client keeps its
// session and its PKCE code verifier; InMemoryAuthLocalStorage keeps the values in the process.
//
//   auto storage = std::make_shared<InMemoryAuthLocalStorage>();
//   storage->store("voduzazi.auth.token", bytes);
//   std::optional<Data> bytes = storage->retrieve("voduzazi.auth.token");
//   storage->remove("voduzazi.auth.token");
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "voduzazi/helpers/data.hpp"

namespace voduzazi::auth {

// Implementations must accept calls from any thread. Each operation may throw; what a missing
// key gives (nothing, or an error) is the implementation's to say.
// The auth client reads and writes its session here while it holds that session. An
// implementation that calls back into that client from inside these operations, on the same
// thread, gets std::logic_error at once from every call that would take the session in turn
// (session(), refreshSession(), a sign-in, sign-up or sign-out, update, setSession, ...), instead
// of a call that waits for itself; the read or write under way goes on with what the
// implementation then does. Calls that only read the store (currentSession()) run, and call this
// store again. Waiting for another thread that calls the client is not detected: don't.
class AuthLocalStorage {
 public:
  virtual ~AuthLocalStorage() = default;
  virtual void store(const std::string& key, const Data& value) = 0;
  virtual std::optional<Data> retrieve(const std::string& key) = 0;
  virtual void remove(const std::string& key) = 0;
};

// Values in a map behind a mutex. A missing key reads as nothing and removing it does nothing.
// Shared objects: safe.
class InMemoryAuthLocalStorage : public AuthLocalStorage {
 public:
  void store(const std::string& key, const Data& value) override;
  std::optional<Data> retrieve(const std::string& key) override;
  void remove(const std::string& key) override;

 private:
  std::mutex mutex_;
  std::map<std::string, Data, std::less<>> values_;
};

}  // namespace voduzazi::auth
