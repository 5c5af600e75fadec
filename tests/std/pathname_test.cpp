// Owned texts and the 256-byte path helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "std/pathname.h"

using namespace vela;

TEST(String, AssignOfNothingIsTheEmptyText) {
    String s;
    EXPECT_EQ(s.text, nullptr);
    // A default String holds no text, yet assigning null must still leave a valid empty string
    // rather than null.
    s.assign(nullptr);
    ASSERT_NE(s.text, nullptr);
    EXPECT_STREQ(s.text, "");
    s.assign("a longer text than before");
    EXPECT_STREQ(s.text, "a longer text than before");
}

TEST(PathHelpers, Table) {
    const struct {
        const char* op;
        const char* name;
        const char* arg;
        const char* expected;
    } cases[] = {
        {"ext", "tex", "gif", "tex.gif"},
        {"ext", "a.b.raw", ".gif", "a.b.gif"},
        {"ext", "noext.", "gif", "noext.gif"},
        {"pre", "wall.gif", "maps\\", "maps\\wall.gif"},
        {"pre", "wall.gif", "maps\\sub\\x.raw", "maps\\sub\\wall.gif"},
        {"pre", "wall.gif", "nofolder", "wall.gif"},
        {"dir", "", "a\\b\\c.gif", "a\\b\\"},
        {"dir", "", "c.gif", ""},
    };
    // Each case starts from a fresh copy of the name because setExtension and prependDirectory
    // rewrite the buffer in place. The ext rows show that only the last dot is replaced, a missing
    // dot is added and a leading dot on the argument is optional. The pre and dir rows take the
    // argument up to its last backslash, or nothing.
    for (const auto& c : cases) {
        char buffer[kPathSize];
        copyBounded(buffer, c.name, kPathSize);
        if (std::string(c.op) == "ext")
            setExtension(buffer, c.arg);
        else if (std::string(c.op) == "pre")
            prependDirectory(buffer, c.arg);
        else
            directoryOf(buffer, c.arg);
        EXPECT_STREQ(buffer, c.expected) << c.op << " " << c.name << " " << c.arg;
    }
}

TEST(PathHelpers, ResultsStayWithin255Characters) {
    const std::string longDir = std::string(300, 'd') + "\\";
    char buffer[kPathSize];
    directoryOf(buffer, longDir.c_str());
    EXPECT_EQ(std::strlen(buffer), 254u);

    // 250 name characters plus the 5-character prefix make exactly 255, so the prefix must stay
    // whole at the front.
    copyBounded(buffer, std::string(250, 'n').c_str(), kPathSize);
    prependDirectory(buffer, "maps\\");
    EXPECT_EQ(std::strlen(buffer), 255u);
    EXPECT_EQ(std::string(buffer, 5), "maps\\");

    // 255 characters with no dot plus ".gif" would need 259, so the result is cut back to 255.
    copyBounded(buffer, std::string(255, 'x').c_str(), kPathSize);
    setExtension(buffer, "gif");
    EXPECT_EQ(std::strlen(buffer), 255u);

    // With a 4-byte buffer copyBounded keeps 3 characters and the terminator.
    char small[4];
    copyBounded(small, "abcdef", sizeof small);
    EXPECT_STREQ(small, "abc");
}
