/*
 * Captures what the debug print functions write and compares it byte for byte, padding and line
 * ends included.
 */
#include "system/kel_debug.h"

#include <cerrno>

#include "test_support.h"

// KEL_ERROR's File line is expected to show this text, not the name of the source file.
static const char KEL_MODULE[] = "src/app/kel_example";

TEST(KelPrintf, EachLevelPrintsItsTagABlankAndTheTextWithoutLineEnd) {
    const struct {
        int level;
        const char* expected;
    } cases[] = {
        {0, ">Info     : abc"}, {1, ">Debug    : abc"},  {2, ">Error    : abc"},
        {7, ">Unknow   : abc"}, {-1, ">Unknow   : abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CaptureOutput([&] { Kel_Printf(c.level, "%s", "abc"); }), c.expected) << c.level;
    }
}

TEST(KelPrintf, NextOutputContinuesOnTheSameLine) {
    std::string out = CaptureOutput([] {
        Kel_Printf(0, "abc");
        Kel_Printf(7, "x\n");
    });
    // No line end is added by the function, so a message without its own runs into the next tag.
    EXPECT_EQ(out, ">Info     : abc>Unknow   : x\n");
}

TEST(KelError, PrintsTheLocationBlockThenTheMessageAtErrorLevel) {
    int line = 0;
    std::string out = CaptureOutput([&] {
        // Has to stay directly above the KEL_ERROR line, whose number it computes.
        line = __LINE__ + 1;
        KEL_ERROR("Get Version Error\n");
    });
    EXPECT_EQ(out, ">File     : src/app/kel_example\n>Function : operator()\n>Line     : " +
                       std::to_string(line) + "\n>Error    : Get Version Error\n");
}

TEST(KelSysError, PrintsThePrefixAndTheSystemErrorBetweenTheLinesAroundIt) {
    std::string out = CaptureOutput([] {
        printf("before\n");
        // Set right before the call, since the printf above may change errno.
        errno = ENOENT;
        Kel_PrintSysError("delete record file");
        printf("after\n");
    });
    EXPECT_EQ(out, "before\ndelete record file: No such file or directory\nafter\n");
}
