// The count of the process's open descriptors, which the listener's room
// and its message at a limit too low are made of.
#include "platform/os/open_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace ov {
namespace {

TEST(OpenFiles, CountsWhatIsOpen) {
  const size_t before = openDescriptors();
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(openDescriptors(), before + 1);
  ::close(fd);
  EXPECT_EQ(openDescriptors(), before);
}

// With every descriptor below the limit taken, the list cannot even be read:
// all of them are open, never none.
TEST(OpenFiles, WithEveryDescriptorTakenAllOfThemAreCounted) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = openDescriptors() + 8;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> taken;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  const size_t counted = openDescriptors();
  for (int fd : taken) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_FALSE(taken.empty());
  EXPECT_EQ(counted, static_cast<size_t>(tight.rlim_cur));
}

}  // namespace
}  // namespace ov
