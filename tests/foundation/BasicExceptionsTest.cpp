/*
 * Checks how the exception types build their messages. EZTLExceptionBase puts a bracketed routine
 * name, or Class.Method, in front of the text. ELastWindowsError takes errno when it is created,
 * not when it is queried. RaiseLastOSError throws std::system_error and uses EIO in place of a
 * zero errno.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "foundation/BasicExceptions.h"

TEST(BasicExceptions, MessageNamesTheRoutineOrClassAndMethod) {
  EXPECT_STREQ(EZTLExceptionBase("Disk full", "SaveState").what(), "[SaveState]: Disk full");
  // With a class and a method, the two names are joined by a dot inside the brackets.
  EXPECT_STREQ(EZTLExceptionBase("Disk full", "TStore", "Save").what(), "[TStore.Save]: Disk full");
  // FormatText fills its printf-style arguments first, so the tag goes in front of the finished
  // text.
  const EZTLExceptionBase formatted(FormatText("%d of %s left", 3, "10"), "Count");
  EXPECT_EQ(formatted.Message(), "[Count]: 3 of 10 left");
}

TEST(BasicExceptions, LastErrorIsTheOneCurrentWhenCreated) {
  ASSERT_LT(::open("/nonexistent-folder/none", O_RDONLY), 0);
  const ELastWindowsError error("Open failed", "TEject", "Run");
  // errno changes after construction, but the error still reports ENOENT from the failed open.
  errno = EACCES;
  EXPECT_EQ(error.LastErrorCode(), static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(error.LastErrorMessage(), std::strerror(ENOENT));
  EXPECT_STREQ(error.what(), "[TEject.Run]: Open failed");

  // Building the message does not disturb errno for the caller either.
  errno = EBUSY;
  // The construction is followed by an errno check, which shows that formatting the message leaves
  // EBUSY in place for the caller.
  const ELastWindowsError second("x", "R");
  EXPECT_EQ(second.LastErrorCode(), static_cast<uint32_t>(EBUSY));
  EXPECT_EQ(errno, EBUSY);
}

TEST(BasicExceptions, RaiseLastOSErrorNeverReportsSuccess) {
  errno = ENOSPC;
  try {
    RaiseLastOSError("write log");
    FAIL();
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOSPC);
    EXPECT_NE(std::string(e.what()).find("write log"), std::string::npos);
  }
  // With errno at 0 the thrown code is EIO, so the error never carries a success code.
  errno = 0;
  try {
    RaiseLastOSError("x");
    FAIL();
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EIO);
  }
}
