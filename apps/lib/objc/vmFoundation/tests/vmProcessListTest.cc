#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "vmProcessList.h"

TEST(VMProcessListTest, ListsThisProcessWithItsRealUid)
{
    SysctlProcess *processes = nullptr;
    size_t count = 0;
    ASSERT_EQ(VMGetProcessList(&processes, &count), 0);
    ASSERT_NE(processes, nullptr);
    size_t found = 0;
    for (size_t i = 0; i < count; ++i) {
        if (processes[i].pid == getpid()) {
            ++found;
            EXPECT_EQ(processes[i].realUid, getuid());
        }
        EXPECT_GT(processes[i].pid, 0);
    }
    EXPECT_EQ(found, 1u);
    free(processes);
}
