// A tmpfs mounted for one test: a full disk of a chosen size, or a
// read-only file system, that nothing outlives.
#pragma once

#include <string>

namespace testing_support {

// Mounts a tmpfs with `options` (e.g. "size=64k") and mount `flags` on dir,
// in a mount namespace of this test process alone, so that nothing
// outlives the process even when it dies; unmounts it when it goes.
// Mounting needs root (or the capability) and a process that has not yet
// started threads; without them mounted() is false and why() says why, for
// the test to skip.
class ScratchMount {
 public:
  ScratchMount(const std::string &dir, const char *options, unsigned long flags = 0);
  ~ScratchMount();
  ScratchMount(const ScratchMount &) = delete;
  ScratchMount &operator=(const ScratchMount &) = delete;
  bool mounted() const { return mounted_; }
  const std::string &why() const { return why_; }

 private:
  std::string dir_;
  std::string why_;
  bool mounted_ = false;
};

}  // namespace testing_support
