// The one descriptor owner: what it closes, and when, since every module's descriptors go
// through it.
#include "unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

namespace {

int open_null() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

}  // namespace

TEST(UniqueFd, ClosesWhatItHoldsOnceAndNothingItGaveUp) {
  int held = -1;
  {
    const UniqueFd fd(open_null());
    held = fd.get();
    ASSERT_TRUE(fd);
    EXPECT_TRUE(is_open(held));
  }
  EXPECT_FALSE(is_open(held)) << "closed when dropped";

  UniqueFd given(open_null());
  const int released = given.release();
  EXPECT_FALSE(given);
  EXPECT_EQ(given.get(), -1);
  given.reset();
  EXPECT_TRUE(is_open(released)) << "a released descriptor is the caller's";
  close(released);

  EXPECT_FALSE(UniqueFd()) << "holds none by default";
  EXPECT_FALSE(UniqueFd(-1)) << "a failed open holds none";
}

TEST(UniqueFd, ResetAndMovesCloseOnlyTheDescriptorReplaced) {
  UniqueFd first(open_null());
  const int a = first.get();
  const int b = open_null();
  first.reset(b);
  EXPECT_FALSE(is_open(a));
  EXPECT_TRUE(is_open(b));
  first.reset(b);  // the same descriptor again: still held, not closed
  EXPECT_TRUE(is_open(b));

  UniqueFd second(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(second.get(), b);
  UniqueFd third(open_null());
  const int c = third.get();
  third = std::move(second);
  EXPECT_FALSE(is_open(c)) << "the descriptor replaced by a move is closed";
  EXPECT_EQ(third.get(), b);
  auto& self = third;
  third = std::move(self);
  EXPECT_TRUE(is_open(b)) << "a move onto itself keeps it";
}
