// The support tool's output: the process-id head it must give first, and the result line
// that names the file it saved.
#include <gtest/gtest.h>

#include <string>

#include "kxSupportToolOutput.h"

namespace {

TEST(KXSupportToolOutputTest, TheHeadIsTheMarkerASeparatorAndExactlyEightHexDigits)
{
    struct Case {
        std::string head;
        bool taken;
        pid_t pid;
    } cases[] = {
        {"AUTO_PROCESSID 0000a1b2", true, 0xa1b2},
        {"AUTO_PROCESSID:0000A1B2", true, 0xa1b2},
        {"AUTO_PROCESSID 7fffffff", true, 0x7fffffff},
        // Fewer than 9 bytes after the marker.
        {"AUTO_PROCESSID 0000a1b", false, 0},
        {"AUTO_PROCESSID", false, 0},
        // More than the head is never read as one.
        {"AUTO_PROCESSID 0000a1b20", false, 0},
        {"AUTO_PROCESSIX 0000a1b2", false, 0},
        // Digits only: no sign, blank or other text inside the eight.
        {"AUTO_PROCESSID -000a1b2", false, 0},
        {"AUTO_PROCESSID 0000a1 2", false, 0},
        {"AUTO_PROCESSID 0x00a1b2", false, 0},
        {"AUTO_PROCESSID 1;kill 1", false, 0},
        // No id for every process or a group.
        {"AUTO_PROCESSID 00000000", false, 0},
        {"AUTO_PROCESSID ffffffff", false, 0},
        {"AUTO_PROCESSID 80000000", false, 0},
    };
    for (const Case &c : cases) {
        pid_t pid = -7;
        EXPECT_EQ(c.taken, KXSupportToolProcessID(c.head.data(), c.head.size(), &pid)) << c.head;
        EXPECT_EQ(c.taken ? c.pid : -7, pid) << c.head;
    }
    pid_t pid = -7;
    EXPECT_FALSE(KXSupportToolProcessID(nullptr, 23, &pid));
}

TEST(KXSupportToolOutputTest, TheFirstSuccessLineNamesTheSavedFile)
{
    struct Case {
        const char *output;
        bool found;
        const char *name;
    } cases[] = {
        {"\nworking\nAUTO_SUCCESS /Users/bob/Desktop/halvar-support.tgz\n", true,
         "halvar-support.tgz"},
        {"AUTO_SUCCESS /Desktop/first.tgz\nAUTO_SUCCESS /Desktop/second.tgz\n", true,
         "first.tgz"},
        {"AUTO_SUCCESS /Desktop/folder/", true, "folder"},
        {"  AUTO_SUCCESS /Desktop/indented.tgz\n", false, ""},
        {"AUTO_FAILURE /Desktop/x.tgz\n", false, ""},
        {"", false, ""},
    };
    for (const Case &c : cases) {
        std::string name;
        EXPECT_EQ(c.found, KXSupportToolSavedFileName(c.output, &name)) << c.output;
        EXPECT_EQ(c.name, name) << c.output;
    }
}

}  // namespace
