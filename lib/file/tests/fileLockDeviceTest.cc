// Device locks below a sandbox host root: its var/lock stands for the host's lock folder.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fileLock.h"
#include "fileLockInt.h"
#include "log.h"
#include "logCapture.h"
#include "testSupport.h"

using ombrix::test::ReadFile;
using ombrix::test::SandboxHome;

namespace {

// Goes into lock files that must look as if another host had written them; the tests need it to
// differ from this machine's own ID.
const char kOtherHost[] = "uuid=00-11-22-33-44-55-66-77-88-99-aa-bb-cc-dd-ee-ff";

// A process id that names no process: a child that has been waited for.
int DeadPid()
{
    pid_t pid = fork();
    if (pid == 0) {
        _exit(0);
    }
    // Reaping is what frees the number: until this wait returns, the exited child may still be a
    // zombie that occupies its pid.
    waitpid(pid, NULL, 0);
    return pid;
}

// What a lock file must hold, byte for byte, once this process owns it: for pid 4321 that is
// "4321", a space, the machine ID and a newline.
std::string OwnLine()
{
    return std::to_string(getpid()) + " " + FileLockGetMachineID() + "\n";
}

class DeviceLockTest : public testing::Test {
protected:
    ombrix::test::LogCapture log_;  // Log and Warning lines of the test

    void SetUp() override
    {
        lockDir_ = home_.path() + "/var/lock";
        ASSERT_EQ(mkdir((home_.path() + "/var").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(lockDir_.c_str(), 01777), 0);
        log_.clear();  // what the preparation logged
    }

    std::string LockFile(const std::string &device = "ttyS0") const
    {
        return lockDir_ + "/LCK.." + device;
    }

    // The names come in readdir order, so a caller that expects two or more must sort them first.
    // A folder that cannot be opened looks the same as an empty one.
    std::vector<std::string> Entries(const std::string &dir) const
    {
        std::vector<std::string> names;
        DIR *d = opendir(dir.c_str());
        for (struct dirent *e; d != NULL && (e = readdir(d)) != NULL;) {
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") {
                names.push_back(e->d_name);
            }
        }
        if (d != NULL) {
            closedir(d);
        }
        return names;
    }

    SandboxHome home_;
    std::string lockDir_;
};

TEST_F(DeviceLockTest, AFreeDeviceIsLockedUntilUnlocked)
{
    EXPECT_EQ(FileLock_LockDevice("ttyS0"), 1);
    EXPECT_EQ(ReadFile(LockFile()), OwnLine());
    EXPECT_EQ(Entries(lockDir_), std::vector<std::string>{"LCK..ttyS0"}) << "no temporary file";

    // The lock is not recursive: its holder is this very process, and it still gets 0, the answer
    // for a device in use.
    EXPECT_EQ(FileLock_LockDevice("ttyS0"), 0) << "held by a live process";
    EXPECT_EQ(FileLock_LockDevice("ttyS1"), 1) << "another device";

    EXPECT_TRUE(FileLock_UnlockDevice("ttyS0"));
    EXPECT_TRUE(Entries(lockDir_) == std::vector<std::string>{"LCK..ttyS1"});
    log_.clear();
    EXPECT_FALSE(FileLock_UnlockDevice("ttyS0"));
    EXPECT_NE(log_.text().find("FILE: Cannot remove lock file " + LockFile() +
                               " (No such file or directory).\n"),
              std::string::npos)
        << log_.text();
}

TEST_F(DeviceLockTest, AnExistingLockFileIsJudgedByItsOwner)
{
    struct Case {
        std::string name;
        std::string contents;
        // 1 means the old file gave way to our own, 0 that it still holds. The dead pid in the
        // other host's row changes nothing, since a pid can be checked just on the host it belongs
        // to.
        int result;
        const char *logged;
    } cases[] = {
        {"dead process of this host",
         std::to_string(DeadPid()) + " " + FileLockGetMachineID() + "\n", 1,
         "It will be removed automatically"},
        {"live process of this host", std::string("1 ") + FileLockGetMachineID() + "\n", 0, ""},
        {"other host", std::to_string(DeadPid()) + " " + kOtherHost + "\n", 0, ""},
        {"single word", "garbage\n", 1, "FILE: Badly formatted lock file"},
        {"empty", "", 1, "FILE: Failed to read line from lock file"},
    };
    for (const Case &c : cases) {
        home_.dir().write("var/lock/LCK..ttyS0", c.contents);
        log_.clear();
        EXPECT_EQ(FileLock_LockDevice("ttyS0"), c.result) << c.name;
        EXPECT_EQ(ReadFile(LockFile()), c.result == 1 ? OwnLine() : c.contents) << c.name;
        EXPECT_NE(log_.text().find(c.logged), std::string::npos) << c.name << ": " << log_.text();
        unlink(LockFile().c_str());
    }
}

TEST_F(DeviceLockTest, NamesThatCouldLeaveTheLockFolderAreRefused)
{
    home_.dir().write("victim", "keep\n");
    const char *names[] = {"", ".", "..", "../victim", "a/b", "/dev/ttyS0", "x..y"};
    for (const char *name : names) {
        // -1 keeps a refused name apart from 0, a device in use. The name x..y is refused although
        // it has no slash.
        EXPECT_EQ(FileLock_LockDevice(name), -1) << name;
        EXPECT_FALSE(FileLock_UnlockDevice(name)) << name;
    }
    EXPECT_EQ(FileLock_LockDevice(NULL), -1);
    EXPECT_TRUE(Entries(lockDir_).empty());
    EXPECT_EQ(ReadFile(home_.dir().file("victim")), "keep\n");
    EXPECT_NE(log_.text().find("FILE: Invalid device name '../victim'.\n"), std::string::npos);
}

TEST_F(DeviceLockTest, LinksPlantedInTheLockFolderAreNotFollowed)
{
    std::string victim = home_.dir().write("victim", "keep\n");

    // At the lock file's name: refused, the target untouched.
    ASSERT_EQ(symlink(victim.c_str(), LockFile().c_str()), 0);
    EXPECT_EQ(FileLock_LockDevice("ttyS0"), -1);
    EXPECT_NE(log_.text().find("FILE: Failed to open existing lock file"), std::string::npos);
    unlink(LockFile().c_str());

    // At the temporary file's name: the link goes, the lock is taken.
    char temp[64];
    // Has to spell the temporary name just as the locker does, pid padded to five digits, or the
    // planted link would miss it: pid 321 gives /LTMP..ttyS0.t00321.
    snprintf(temp, sizeof temp, "/LTMP..ttyS0.t%05d", (int)getpid());
    ASSERT_EQ(symlink(victim.c_str(), (lockDir_ + temp).c_str()), 0);
    EXPECT_EQ(FileLock_LockDevice("ttyS0"), 1);
    EXPECT_EQ(ReadFile(LockFile()), OwnLine());

    EXPECT_EQ(ReadFile(victim), "keep\n");
}

TEST_F(DeviceLockTest, AMissingLockFolderIsAnError)
{
    ASSERT_EQ(rmdir(lockDir_.c_str()), 0);
    EXPECT_EQ(FileLock_LockDevice("ttyS0"), -1);
    EXPECT_NE(log_.text().find("FILE: Failed to create new lock file"), std::string::npos)
        << log_.text();
}

// Lockers in separate processes start together; the winners stay alive until all answered.
std::vector<int> LockConcurrently(int lockers)
{
    // No byte is ever sent through go or hold: closing their write ends is the signal. The results
    // pipe carries one byte from each locker back.
    int go[2], results[2], hold[2];
    if (pipe(go) != 0 || pipe(results) != 0 || pipe(hold) != 0) {
        return {};
    }
    std::vector<pid_t> pids;
    for (int i = 0; i < lockers; i++) {
        pid_t pid = fork();
        if (pid == 0) {
            // A child that kept its own copies of these write ends would never see end of file on
            // go or hold, and would block for good.
            close(go[1]);
            close(hold[1]);
            char c;
            if (read(go[0], &c, 1) != 0) {
                _exit(2);
            }
            // One signed byte is enough for 1, 0 and -1, and the reader gets the sign back.
            signed char result = (signed char)FileLock_LockDevice("ttyS0");
            if (write(results[1], &result, 1) != 1) {
                _exit(3);
            }
            // A winner that exited now would leave a stale lock that a slower locker could rightly
            // take, giving two answers of 1 in a correct run.
            while (read(hold[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        pids.push_back(pid);
    }
    close(go[0]);
    close(go[1]);  // everyone starts
    close(results[1]);
    close(hold[0]);
    std::vector<int> answers;
    for (int i = 0; i < lockers; i++) {
        signed char result;
        if (read(results[0], &result, 1) == 1) {
            answers.push_back(result);
        }
    }
    close(hold[1]);
    close(results[0]);
    for (pid_t pid : pids) {
        waitpid(pid, NULL, 0);
    }
    return answers;
}

TEST_F(DeviceLockTest, ConcurrentLockersNeverBothHoldTheDevice)
{
    FileLockGetMachineID();  // computed once, before the lockers fork
    for (int round = 0; round < 20; round++) {
        // Every other round starts from a stale lock file that all lockers want to remove.
        if (round % 2 == 1) {
            home_.dir().write("var/lock/LCK..ttyS0",
                              std::to_string(DeadPid()) + " " + FileLockGetMachineID() + "\n");
        }
        std::vector<int> answers = LockConcurrently(8);
        ASSERT_EQ(answers.size(), 8u);
        // One 1 and seven 0 also rule out a -1 from a locker that lost a race over the stale file.
        EXPECT_EQ(std::count(answers.begin(), answers.end(), 1), 1) << "round " << round;
        EXPECT_EQ(std::count(answers.begin(), answers.end(), 0), 7) << "round " << round;
        // The winner exits without unlocking, so its file has to be cleared for the next even
        // round to start from a free device.
        unlink(LockFile().c_str());
    }
}

}  // namespace
