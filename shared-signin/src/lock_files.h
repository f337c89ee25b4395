// What the device lock and the stamp share about their files in the sign-in
// folder: the names, the kernel locks that mark a file as in use by a live
// process of this library, the age rule, and the clean-up of files that a
// killed process left behind.
#pragma once

#include <sys/stat.h>

#include <chrono>

namespace signin {

inline constexpr const char* kLockName = "device.lock";
inline constexpr const char* kStampName = "signed-out-at";
// A stale lock is renamed to this prefix before it is looked at again and
// removed; a new stamp is written under the other before it is renamed.
inline constexpr const char* kLockAsidePrefix = "device.lock.stale-";
inline constexpr const char* kStampNewPrefix = "signed-out-at.new-";

// True when the modification time lies more than `age` in the past by the
// wall clock. A time in the future is never old.
bool older_than(const struct stat& st, std::chrono::seconds age);

// Kernel locks on an open file description (OFD locks): they belong to one
// open of a file and end with it, also when the process is killed, so they
// tell a live user of a file from a dead one. Programs that do not know
// them are not held up by them.
enum class KernelLock { Taken, HeldElsewhere, Unavailable };
// Locks the whole file through `fd`: exclusive (needs write access) or
// shared. Unavailable: the file system keeps no such locks.
KernelLock lock_open_file(int fd, bool exclusive);
// True when another open of the file holds a kernel lock on it.
bool locked_elsewhere(int fd);

// Removes the set-aside locks and unfinished stamps in `folder` that no
// live process still uses: a regular file under one of the two prefixes,
// without a kernel lock and older than the stale age. Failures are ignored.
void remove_abandoned_files(int folder);

}  // namespace signin
