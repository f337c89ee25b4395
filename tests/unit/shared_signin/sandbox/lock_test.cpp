// Lock cases that need a mount of their own, which only the sandbox allows.
#include <sys/mount.h>
#include <sys/time.h>

#include <chrono>

#include "fixture.h"
#include "shared_signin/lock.h"

using namespace std::chrono_literals;

namespace {

// A stale lock file that cannot be removed must not make the waiter spin:
// it polls and gives up after the wait like any other held lock.
TEST(LockOnReadOnlyFolder, StaleFileThatCannotBeRemovedEndsBusy) {
  TempDir tmp;
  auto dir = tmp.path() / "ro";
  std::filesystem::create_directory(dir);
  std::ofstream(dir / "device.lock") << "1\n";
  struct timeval old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimes((dir / "device.lock").c_str(), old), 0);
  ASSERT_EQ(::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);

  auto start = std::chrono::steady_clock::now();
  auto outcome = signin::acquire_device_lock(dir, 300ms);
  auto elapsed = std::chrono::steady_clock::now() - start;
  ::umount(dir.c_str());

  EXPECT_TRUE(std::holds_alternative<signin::LockBusy>(outcome));
  EXPECT_GE(elapsed, 300ms);
  // Not a retry without end.
  EXPECT_LT(elapsed, 30s);
  EXPECT_TRUE(std::filesystem::exists(dir / "device.lock"));
}

}  // namespace
