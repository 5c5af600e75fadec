// Error table, the two error policies and the fatal exit paths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "std/basic.h"

using namespace vela;

// Codes 0, 29 and above, and negative codes all map to an empty string.
TEST(ErrorMessage, TableAndOutOfRange) {
    const struct {
        i32 code;
        const char* text;
    } cases[] = {
        {0, ""},  {1, "Range check"}, {4, "Out of memory"}, {9, "System thrashing (too many swaps)"},
        {14, "Open error"}, {21, "Not enough space"}, {28, "Invalid chunk order"},
        {29, ""}, {40, ""}, {-1, ""},
    };
    for (const auto& c : cases) EXPECT_STREQ(errorMessage(c.code), c.text) << c.code;
}

// Basic_ErrHnd records the error instead of exiting, and a later error replaces the earlier code.
TEST(BasicErrHnd, RecordsAndReplacesTheCode) {
    Basic_ErrHnd object;
    object.error(19);
    EXPECT_TRUE(object.flags & Basic::flagError);
    EXPECT_EQ(object.errorCode, 19);
    EXPECT_TRUE(object.failed());
    object.error(14);
    EXPECT_EQ(object.errorCode, 14);
}

// Code 0 sets the error flag, yet failed() stays false, because it also needs a nonzero code.
TEST(BasicErrHnd, FailedNeedsBothFlagAndCode) {
    Basic_ErrHnd object;
    object.error(0);
    EXPECT_TRUE(object.flags & Basic::flagError);
    EXPECT_FALSE(object.failed());
}

// Clearing both flags leaves errorCode untouched.
TEST(Basic, SetFlagsClearsOpenAndErrorTogether) {
    Basic_ErrHnd object;
    object.setFlags(Basic::flagOpen, true);
    object.error(16);
    object.setFlags(Basic::flagError | Basic::flagOpen, false);
    EXPECT_EQ(object.flags, 0u);
    EXPECT_EQ(object.errorCode, 16);
}

// A plain Basic ends the program on error, exiting with the code and printing its table text
// followed by "!".
TEST(BasicDeathTest, ErrorEndsTheProgramWithTheCode) {
    EXPECT_EXIT(
        {
            Basic object;
            object.error(19);
        },
        testing::ExitedWithCode(19), "^Read error!\n$");
}

// With an empty table text, only "!" is printed.
TEST(BasicDeathTest, FatalErrorOfZeroAndUnknownCodes) {
    EXPECT_EXIT(fatalError(0), testing::ExitedWithCode(0), "^!\n$");
    EXPECT_EXIT(fatalError(40), testing::ExitedWithCode(40), "^!\n$");
}

namespace {
void cleanupMark() { std::fputs("[cleanup]", stdout); }
void cleanupMark2() { std::fputs("[second]", stdout); }
}  // namespace

// Cleanups run in the order they were added before the message, and code 4 prints to stdout with
// an extra blank line. stderr is flushed first so nothing buffered follows the redirection.
TEST(BasicDeathTest, OutOfMemoryGoesToStdoutAfterTheCleanups) {
    // Standard output is routed to the captured standard error and the real
    // standard error is silenced, so only what went to stdout is seen.
    EXPECT_EXIT(
        {
            addErrorCleanup(cleanupMark);
            addErrorCleanup(cleanupMark2);
            std::fflush(stderr);
            const int err = dup(2);
            FILE* null = std::fopen("/dev/null", "w");
            dup2(fileno(null), 2);
            dup2(err, 1);
            fatalError(4);
        },
        testing::ExitedWithCode(4), "^\\[cleanup\\]\\[second\\]Out of memory error!\n\n$");
}

// For other codes the message goes to stderr after the cleanups' output.
TEST(BasicDeathTest, CleanupsRunBeforeTheMessage) {
    EXPECT_EXIT(
        {
            addErrorCleanup([] { std::fputs("restored;", stderr); });
            fatalError(23);
        },
        testing::ExitedWithCode(23), "^restored;Invalid format!\n$");
}
