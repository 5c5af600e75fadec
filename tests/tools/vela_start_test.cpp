// The show's start-up as far as it goes: the archive must be there.
#include <gtest/gtest.h>

#include "stream_fixtures.h"
#include "support/process.h"

using namespace vela::testing_support;

TEST(VelaStart, MissingArchiveIsAFatalErrorOnTheConsole) {
    TempDir dir;
    for (const char* program : {VELA_PATH, VELA_TC_PATH}) {
        const RunResult r = runProgram(program, {}, dir.path().string());
        EXPECT_EQ(r.status, 255) << program;
        EXPECT_EQ(r.out, "ERROR: PAK file \n") << program;  // the line ends in a blank
    }
}

TEST(VelaStart, ArchiveThatIsNotOneIsAFatalError) {
    TempDir dir;
    writeFile(dir.file("vela.pak"), pattern(64));
    const RunResult r = runProgram(VELA_PATH, {}, dir.path().string());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "ERROR: PAK file \n");
}
