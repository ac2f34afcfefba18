/*
 * Mounts a tmpfs for one test inside a private mount namespace, recording the reason in why_ when
 * it cannot, and lazily detaches it on destruction.
 */
#include "support/scratch_mount.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace testing_support {

ScratchMount::ScratchMount(const std::string &dir, const char *options, unsigned long flags)
    : dir_(dir) {
  if (unshare(CLONE_NEWNS) != 0) {
    why_ = std::string("cannot mount a tmpfs: unshare: ") + std::strerror(errno);
    return;
  }
  // Making / recursively private first keeps the new tmpfs from propagating back to the parent
  // namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", dir.c_str(), "tmpfs", flags, options) != 0) {
    why_ = std::string("cannot mount a tmpfs: mount: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

ScratchMount::~ScratchMount() {
  // MNT_DETACH unmounts even while files on it are still open.
  if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
}

}  // namespace testing_support
