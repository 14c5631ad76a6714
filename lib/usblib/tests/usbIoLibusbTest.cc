// The libusb back end's event thread: started by the first open, ended and joined by the
// process's exit, and started again by the next open.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "cfThreads.h"
#include "usbIo.h"
#include "usbSysfsTree.h"

namespace {

// How many of the process's threads bear the name.
int ThreadsNamed(const std::string &name)
{
    int count = 0;
    DIR *dir = opendir("/proc/self/task");
    for (struct dirent *e; dir != NULL && (e = readdir(dir)) != NULL;) {
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string line;
        if (e->d_name[0] != '.' && std::getline(comm, line) && line == name) {
            count++;
        }
    }
    if (dir != NULL) {
        closedir(dir);
    }
    return count;
}

// A task can stay listed for a moment after its thread was joined, and a new thread names
// itself once it runs; a thread that runs on stays for good.
bool Eventually(const std::function<bool()> &done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        sched_yield();
    }
    return true;
}

TEST(UsbIoLibusbTest, ExitEndsTheEventThreadAndTheNextOpenStartsItAgain)
{
    usbtest::SysfsTree tree;
    tree.Add({"1-9", "0e0f", "0003", 250, 127, "12", "00", usbtest::Descriptors({{3, 1, 2}}),
              NULL, NULL});
    UsbIoDevice *device = NULL;
    // No such device on the host's buses: the open fails once libusb runs.
    ASSERT_NE(USBIO_SUCCESS, UsbIo_Libusb()->open("1-9", &device));
    ASSERT_TRUE(Eventually([] { return ThreadsNamed("usbEvents") == 1; }));
    CFThreads_StopAll();
    EXPECT_TRUE(Eventually([] { return ThreadsNamed("usbEvents") == 0; }));
    ASSERT_NE(USBIO_SUCCESS, UsbIo_Libusb()->open("1-9", &device));
    EXPECT_TRUE(Eventually([] { return ThreadsNamed("usbEvents") == 1; }));
}

}  // namespace
