// Helpers of the unattended-installation tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "testSupport.h"

namespace autoinstall::test {

// The path between single quotes for a shell command line.
inline std::string Quoted(const std::string &path)
{
    return "'" + path + "'";
}

// The image's boot code hands on at once: INT 18h (0xCD 0x18) at the jump's target, and
// the file system is clean for fsck.fat.
inline void ExpectFloppyPassesBootOn(const std::string &image)
{
    ombrix::test::RunTool("fsck.fat -n " + Quoted(image) + " >/dev/null");
    std::string bytes = ombrix::test::ReadFile(image);
    ASSERT_GT(bytes.size(), 512u);
    size_t target = (uint8_t)bytes[1] + 2;
    EXPECT_EQ((uint8_t)bytes[target], 0xCD) << image;
    EXPECT_EQ((uint8_t)bytes[target + 1], 0x18) << image;
}

// The three upgrader files in folder.
inline void WriteUpgraders(const ombrix::test::TempDir &dir, const std::string &folder)
{
    dir.write(folder + "/ombrix-tools-upgrader-32", "u32");
    dir.write(folder + "/ombrix-tools-upgrader-64", "u64");
    dir.write(folder + "/run_upgrader.sh", "#!/bin/sh\n");
}

}  // namespace autoinstall::test
