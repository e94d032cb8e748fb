// uniqueName(): a name that no other test or earlier run against the same backend uses, for the
// users, buckets and files an end-to-end test makes.
//
//   client.auth().signUp(uniqueName("ada") + "@example.com", "a long password");
//   client.storage().createBucket(uniqueName("bucket"));
#pragma once

#include <random>
#include <string>
#include <string_view>

namespace voduzazi::testing {

// `prefix`, "-" and a random number of at most nine digits (short enough for a bucket id).
// Safe from any thread of one test program.
inline std::string uniqueName(std::string_view prefix) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  return std::string(prefix) + "-" + std::to_string(random() % 1'000'000'000);
}

}  // namespace voduzazi::testing
