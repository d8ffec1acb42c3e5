#include "platform/file_descriptor.hpp"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zelvo::platform {
namespace {

int open_null() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << "errno " << errno;
  return fd;
}

// EBADF when `fd` is not open, else 0.
int open_state(int fd) {
  return ::fcntl(fd, F_GETFD) == -1 ? errno : 0;
}

TEST(FileDescriptor, ClosesWhatItHoldsWhenItGoes) {
  int fd = -1;
  {
    const FileDescriptor owner(open_null());
    fd = owner.get();
    EXPECT_TRUE(owner);
    EXPECT_EQ(open_state(fd), 0);
  }
  EXPECT_EQ(open_state(fd), EBADF);
}

// The system hands out the lowest free number, so a descriptor opened after the owner's was closed
// takes that number again: a second close by any owner it passed through would close that one.
TEST(FileDescriptor, ClosesOnceWhicheverWayItGoesSoTheNumberGivenOutAgainStaysOpen) {
  struct Case {
    const char* name;
    void (*finish)(FileDescriptor&);
  };
  const Case cases[] = {
      {"reset", [](FileDescriptor& owner) { owner.reset(); }},
      {"close", [](FileDescriptor& owner) { EXPECT_EQ(owner.close(), 0); }},
      {"reset to another", [](FileDescriptor& owner) { owner.reset(open_null()); }},
      {"moved over", [](FileDescriptor& owner) { owner = FileDescriptor(open_null()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int reused = -1;
    {
      FileDescriptor first(open_null());
      const int number = first.get();
      FileDescriptor second(std::move(first));
      EXPECT_FALSE(first);
      FileDescriptor third;
      third = std::move(second);
      EXPECT_FALSE(second);
      EXPECT_EQ(third.get(), number);
      c.finish(third);
      EXPECT_NE(third.get(), number);
      EXPECT_EQ(open_state(number), EBADF);
      reused = open_null();
      ASSERT_EQ(reused, number);
    }
    EXPECT_EQ(open_state(reused), 0);
    ::close(reused);
  }
}

TEST(FileDescriptor, MoveAssignmentAndResetCloseTheDescriptorHeldBefore) {
  FileDescriptor owner(open_null());
  const int before = owner.get();
  owner = FileDescriptor(open_null());
  EXPECT_EQ(open_state(before), EBADF);
  EXPECT_EQ(open_state(owner.get()), 0);

  const int replaced = owner.get();
  const int next = open_null();
  owner.reset(next);
  EXPECT_EQ(open_state(replaced), EBADF);
  EXPECT_EQ(owner.get(), next);

  // Holding the same number again is no reason to close it.
  owner.reset(next);
  EXPECT_EQ(open_state(next), 0);

  // Moving an owner onto itself keeps the descriptor.
  auto& alias = owner;
  owner = std::move(alias);
  EXPECT_EQ(owner.get(), next);
  EXPECT_EQ(open_state(next), 0);
}

TEST(FileDescriptor, ReleaseHandsTheDescriptorOverOpen) {
  int fd = -1;
  {
    FileDescriptor owner(open_null());
    const int held = owner.get();
    fd = owner.release();
    EXPECT_EQ(fd, held);
    EXPECT_FALSE(owner);
    EXPECT_EQ(owner.get(), -1);
  }
  EXPECT_EQ(open_state(fd), 0);
  ::close(fd);
}

TEST(FileDescriptor, CloseReportsTheSystemsErrorAndHoldsNothingAfterwards) {
  FileDescriptor owner(open_null());
  const int fd = owner.get();
  // Closed behind the owner's back: the owner's own close is the second one.
  ASSERT_EQ(::close(fd), 0);
  EXPECT_EQ(owner.close(), EBADF);
  EXPECT_FALSE(owner);
  EXPECT_EQ(owner.close(), 0);

  FileDescriptor empty;
  EXPECT_FALSE(empty);
  EXPECT_EQ(empty.get(), -1);
  EXPECT_EQ(empty.close(), 0);
}

}  // namespace
}  // namespace zelvo::platform
