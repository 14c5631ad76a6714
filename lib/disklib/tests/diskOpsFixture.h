// Whole-disk operations under test: an initialised library, a folder of disks the disk tool
// makes, and the helpers that open, read and compare them.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "chain.h"
#include "diskLibInt.h"
#include "testSupport.h"

namespace diskops {

using ombrix::test::ReadFile;
using ombrix::test::RunTool;
using ombrix::test::TempDir;

constexpr uint64 kSectors = 4096;  // 2 MiB disks

// Runs work in a forked child, which writes a byte to the descriptor it is given once it is
// where it should be stopped, and kills the child there with SIGKILL. False when the child
// ended before it got there.
inline bool KillChildWhenHeld(const std::function<void(int holdFd)> &work)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return false;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        work(fds[1]);
        _exit(1);
    }
    close(fds[1]);
    char c = 0;
    bool held = pid > 0 && read(fds[0], &c, 1) == 1;
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, NULL, 0);
    }
    close(fds[0]);
    return held;
}

// True for any directory entry, a dangling link included.
inline bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline std::string Quote(const std::string &s)
{
    return "'" + s + "'";
}

class DiskOpsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(DiskLib_Init());
        saved_ = *DiskLib_Tunables();
    }
    void TearDown() override
    {
        *DiskLib_Tunables() = saved_;
        DiskLib_Exit();
    }

    std::string Path(const std::string &name) const { return dir_.file(name); }

    // A sparse disk of the tool's with data in a few places; more options after the format.
    std::string ToolDisk(const std::string &name, const std::string &writes,
                         const std::string &options = "")
    {
        std::string path = Path(name);
        RunTool("qemu-img create -q -f vmdk " + options + " " + Quote(path) + " 2M");
        Write(path, writes);
        return path;
    }
    // A child of the tool's over parent (a name in the same folder).
    std::string ToolChild(const std::string &name, const std::string &parent,
                          const std::string &writes)
    {
        std::string path = Path(name);
        RunTool("qemu-img create -q -f vmdk -F vmdk -b " + parent + " " + Quote(path));
        Write(path, writes);
        return path;
    }
    void Write(const std::string &path, const std::string &writes)
    {
        if (!writes.empty()) {
            RunTool("qemu-io -f vmdk " + writes + " " + Quote(path) + " >/dev/null");
        }
    }
    // The disk's content as the tool reads it (its chain included).
    std::string ToolRaw(const std::string &image)
    {
        std::string raw = Path("tool-view.raw");
        RunTool("qemu-img convert -O raw " + Quote(image) + " " + Quote(raw));
        std::string bytes = ReadFile(raw);
        unlink(raw.c_str());
        return bytes;
    }
    DiskHandle Open(const std::string &path, uint32 flags = DISKLIB_OPEN_PARENTS)
    {
        DiskHandle h = NULL;
        EXPECT_EQ(DiskLib_Open(path.c_str(), flags, NULL, &h), (DiskLibError)DISKLIB_SUCCESS)
            << path;
        return h;
    }
    // The whole disk, or its first sectors.
    std::string ReadAll(DiskHandle h, uint64 sectors = 0)
    {
        if (sectors == 0) {
            sectors = ((DiskChain *)h->chain)->capacity;
        }
        std::string data(sectors * 512, '\0');
        EXPECT_EQ(DiskLib_Read(h, 0, sectors, &data[0], NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
        return data;
    }
    // The content our library reads through path's chain; empty when it does not open.
    std::string OurView(const std::string &path)
    {
        DiskHandle h = NULL;
        if (DiskLib_Open(path.c_str(), DISKLIB_OPEN_PARENTS, NULL, &h) != DISKLIB_SUCCESS) {
            return "";
        }
        std::string data = ReadAll(h);
        EXPECT_EQ(DiskLib_Close(h), (DiskLibError)DISKLIB_SUCCESS);
        return data;
    }
    uint32 Cid(DiskHandle h, int link)
    {
        DiskLink *l = ((DiskChain *)h->chain)->top;
        for (int i = 0; i < link; i++) {
            l = l->parent;
        }
        return l->desc->cid;
    }

    TempDir dir_;
    DiskLibTunables saved_;
};

}  // namespace diskops
