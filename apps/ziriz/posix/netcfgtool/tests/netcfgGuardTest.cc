// What keeps a run of the tool safe: its folders, its lock, a configure that completes or
// changes nothing, and the causes it gives on the console.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "fileLock.h"
#include "netcfgToolSupport.h"
#include "netcfgtool.h"
#include "syscallTrace.h"

using namespace netcfgtest;
using ombrix::test::ReadFile;

namespace {

const char kLock[] = "/var/run/ombrix/netcfgtool/netcfgtool.lock";

bool Has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Dates the file `seconds` after the database, so the next configure migrates from it.
void DateAfterDatabase(const std::string &path, const std::string &db, int seconds)
{
    struct stat st;
    stat(db.c_str(), &st);
    struct timeval times[2] = {{st.st_mtime + seconds, 0}, {st.st_mtime + seconds, 0}};
    utimes(path.c_str(), times);
}

TEST_F(ToolTest, ConfigureCreatesItsFoldersRootOwned)
{
    std::filesystem::remove_all(Host("/Library"));
    std::filesystem::remove_all(Host("/var"));
    int status = InNamespaces([&] {
        ToolRun run = RunTool({"-c"});
        CHILD_REQUIRE(run.status == 0);
        static const struct {
            const char *macPath;
            mode_t mode;
        } kFolders[] = {
            {"/Library/Application Support/Ombrix Halvar", 0755},
            {"/var/run/ombrix", 0755},
            {"/var/run/ombrix/netcfgtool", 0700},
        };
        for (const auto &f : kFolders) {
            struct stat st;
            CHILD_REQUIRE(stat(Host(f.macPath).c_str(), &st) == 0);
            CHILD_REQUIRE(S_ISDIR(st.st_mode) && (st.st_mode & 07777) == f.mode && st.st_uid == 0);
        }
        CHILD_REQUIRE(Answer(ConfigDir() + "/networking", "VNET_8_NAT") == "yes");
        return 0;
    });
    ombrix::test::ExpectChildPassed(status, "needs root and namespaces");
}

// Whichever command makes the run folder leaves it open to every user (the mounter's records
// and each user's own entries live below it), while the lock's folder stays root's alone:
// another account can neither hold the lock, stalling every configure, start and stop, nor
// plant a link in its place.
TEST_F(ToolTest, EveryUserEntersTheRunFolderButNoneReachesTheLock)
{
    int status = InNamespaces([&] {
        // The sandbox root where the unprivileged account can reach it, whatever folders the
        // sandbox lies below: bound onto a fresh memory folder.
        const std::string root = "/mnt/root";
        CHILD_REQUIRE(mount("tmpfs", "/mnt", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") == 0);
        CHILD_REQUIRE(mkdir(root.c_str(), 0755) == 0);
        CHILD_REQUIRE(chmod(home_.path().c_str(), 0755) == 0);
        CHILD_REQUIRE(mount(home_.path().c_str(), root.c_str(), NULL, MS_BIND, NULL) == 0);
        for (const char *command : {"--configure", "--stop"}) {
            std::filesystem::remove_all(Host("/var/run/ombrix"));
            ToolRun run = RunTool({command});
            if (run.status != 0) {
                fprintf(stderr, "%s: %s%s\n", command, run.out.c_str(), run.err.c_str());
            }
            CHILD_REQUIRE(run.status == 0);
            int other = ombrix::test::RunUnprivileged([&] {
                const std::string runFolder = root + "/var/run/ombrix";
                DIR *dir = opendir(runFolder.c_str());
                CHILD_REQUIRE(dir != NULL);
                closedir(dir);
                CHILD_REQUIRE(open((root + kLock).c_str(), O_RDONLY) < 0 && errno == EACCES);
                CHILD_REQUIRE(opendir((runFolder + "/netcfgtool").c_str()) == NULL);
                CHILD_REQUIRE(symlink("/etc/passwd", (runFolder + "/netcfgtool/other").c_str()) != 0);
                return 0;
            });
            CHILD_REQUIRE(WIFEXITED(other) && WEXITSTATUS(other) == 0);
        }
        return 0;
    });
    ombrix::test::ExpectChildPassed(status, "needs root and namespaces");
}

// The tool keeps its lock and settings in the run and library folders: one found that
// another user made, or that others can write, is refused before anything is written in it.
TEST_F(ToolTest, FoldersOthersCouldChangeAreRefused)
{
    static const struct {
        const char *macPath;
        mode_t mode;
        uid_t owner;
    } kCases[] = {
        {"/var/run/ombrix", 0755, 65534},
        {"/var/run/ombrix", 0777, 0},
        {"/var/run/ombrix/netcfgtool", 0700, 65534},
        {"/var/run/ombrix/netcfgtool", 0707, 0},
        {"/Library/Application Support/Ombrix Halvar", 0755, 65534},
        {"/Library/Application Support/Ombrix Halvar", 0757, 0},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::string(c.macPath) + " " + std::to_string(c.mode) + " " +
                     std::to_string(c.owner));
        std::filesystem::remove_all(Host("/Library"));
        std::filesystem::remove_all(Host("/var"));
        int status = InNamespaces([&] {
            std::string folder = Host(c.macPath);
            std::filesystem::create_directories(folder);
            CHILD_REQUIRE(chmod(folder.c_str(), c.mode) == 0);
            CHILD_REQUIRE(chown(folder.c_str(), c.owner, 0) == 0);
            ToolRun run = RunTool({"-c"});
            CHILD_REQUIRE(run.status != 0);
            CHILD_REQUIRE(!std::filesystem::exists(Host(kLock)));
            CHILD_REQUIRE(!std::filesystem::exists(ConfigDir() + "/networking"));
            return 0;
        });
        ombrix::test::ExpectChildPassed(status, "needs root and namespaces");
    }
}

TEST_F(ToolTest, FailedConfigureKeepsThePreviousSettings)
{
    const std::string db = ConfigDir() + "/networking";
    const std::string dhcp = ConfigDir() + "/ziriz8/dhcpd.conf";
    int status = InNamespaces([&] {
        CHILD_REQUIRE(RunTool({"-c"}).status == 0);
        std::string before = ReadFile(db), dhcpBefore = ReadFile(dhcp);
        // A newer settings file without a network: the configure migrates from it.
        Write(ConfigDir() + "/locations", "answer SOME_KEY value\n");
        DateAfterDatabase(ConfigDir() + "/locations", db, 120);
        ToolRun run = RunTool({"-c"});
        CHILD_REQUIRE(run.status == 1);
        CHILD_REQUIRE(!Has(run.out, "Restored network settings"));
        CHILD_REQUIRE(Has(run.err, "it holds no network settings"));
        CHILD_REQUIRE(Has(run.err, "the previous network settings are kept"));
        CHILD_REQUIRE(ReadFile(db) == before);
        CHILD_REQUIRE(ReadFile(dhcp) == dhcpBefore);
        return 0;
    });
    ombrix::test::ExpectChildPassed(status, "needs root and namespaces");
}

TEST_F(ToolTest, KilledConfigureIsUndoneByTheNext)
{
    const std::string db = ConfigDir() + "/networking";
    // The subnet probe's ping kills the tool in the middle of its first configure.
    Write(Host("/usr/bin/ping"), "#!/bin/sh\nkill -9 $PPID\nexit 1\n");
    int status = InNamespaces([&] {
        ToolRun run = RunTool({"-c"});
        CHILD_REQUIRE(run.status == -1);
        CHILD_REQUIRE(access(db.c_str(), F_OK) == 0);  // a half-made database is left
        WritePing(1000000);
        run = RunTool({"-c"});
        CHILD_REQUIRE(run.status == 0);
        CHILD_REQUIRE(Has(run.out, "An earlier configure did not finish"));
        CHILD_REQUIRE(Has(run.out, "Configured default networks - Bridged, Hostonly, NAT"));
        CHILD_REQUIRE(!Has(run.out, "Restored network settings"));
        CHILD_REQUIRE(Answer(db, "VNET_8_NAT") == "yes");
        return 0;
    });
    ombrix::test::ExpectChildPassed(status, "needs root and namespaces");
}

// The copies kept aside and the files put back are each synced before their rename and
// their folder after it; the "complete" marker's name is synced last. A put-back whose sync
// fails is reported and leaves the file and the copy as they were.
TEST_F(ToolTest, SavedAndRestoredSettingsAreDurable)
{
    const std::string db = ConfigDir() + "/networking";
    const std::string saved = ConfigDir() + "/networking.configuring";
    std::filesystem::create_directories(ConfigDir());
    Write(db, "answer OLD value\n");
    {
        ombrix::test::SyscallRecorder calls;
        ASSERT_TRUE(NetcfgSaveSettings());
        int copied = calls.Find("fsync", "/networking.restoring");
        ASSERT_GE(copied, 0);
        int renamed = calls.Find("rename", saved + "/networking", copied);
        ASSERT_GT(renamed, copied);
        int marker = calls.Find("fsync", saved + "/complete", renamed);
        ASSERT_GT(marker, renamed);
        EXPECT_GT(calls.Find("fsync", saved, marker), marker);
    }
    Write(db, "answer NEW value\n");
    {
        ombrix::test::SyscallRecorder calls;
        calls.trace().failFsyncOf = ConfigDir() + "/networking.restoring";
        EXPECT_FALSE(NetcfgRollBack());
    }
    EXPECT_EQ("answer NEW value\n", ReadFile(db));
    EXPECT_EQ("answer OLD value\n", ReadFile(saved + "/networking"));
    {
        ombrix::test::SyscallRecorder calls;
        ASSERT_TRUE(NetcfgRollBack());
        int copied = calls.Find("fsync", ConfigDir() + "/networking.restoring");
        ASSERT_GE(copied, 0);
        int renamed = calls.Find("rename", db, copied);
        ASSERT_GT(renamed, copied);
        EXPECT_GT(calls.Find("fsync", ConfigDir(), renamed), renamed);
    }
    EXPECT_EQ("answer OLD value\n", ReadFile(db));
    EXPECT_FALSE(std::filesystem::exists(saved));
}

// While another holds the lock, a stop waits for it (seen as a blocked lock in /proc/locks).
TEST_F(ToolTest, OneLockAroundConfigureStartAndStop)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    Mkdirs("/var/run/ombrix/netcfgtool");
    std::string lockPath = Host(kLock);
    int lock = open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(0, flock(lock, LOCK_EX));
    struct stat st;
    ASSERT_EQ(0, fstat(lock, &st));
    char inode[32];
    snprintf(inode, sizeof inode, ":%lu ", (unsigned long)st.st_ino);
    pid_t tool = fork();
    if (tool == 0) {
        close(lock);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        execl(NETCFGTOOL_PATH, NETCFGTOOL_PATH, "--stop", (char *)NULL);
        _exit(127);
    }
    bool blocked = false, exited = false;
    int status = 0;
    while (!blocked && !exited) {
        std::istringstream locks(ReadFile("/proc/locks"));
        for (std::string line; std::getline(locks, line);) {
            blocked = blocked || (Has(line, "->") && Has(line, "FLOCK") && Has(line, inode));
        }
        exited = waitpid(tool, &status, WNOHANG) == tool;
        usleep(1000);
    }
    EXPECT_TRUE(blocked) << "the tool ran without waiting for the lock";
    flock(lock, LOCK_UN);
    close(lock);
    if (!exited) {
        waitpid(tool, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The programs of the running processes, by base name and count.
std::map<std::string, int> RunningPrograms()
{
    std::map<std::string, int> programs;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::error_code error;
        std::filesystem::path exe = std::filesystem::read_symlink(entry.path() / "exe", error);
        if (!error) {
            programs[exe.filename()]++;
        }
    }
    return programs;
}

// Two starts at once: the second waits for the first and finds every daemon running.
TEST_F(ToolTest, TwoStartsAtOnceStartEachDaemonOnce)
{
    const std::vector<std::string> env = {"ZIRIZ_PEER_ARGV_DIR=" + Host("/argv")};
    int status = InNamespaces([&] {
        CHILD_REQUIRE(RunTool({"-c"}, env).status == 0);
        pid_t starts[2];
        for (pid_t &p : starts) {
            p = fork();
            if (p == 0) {
                _exit(RunTool({"--start"}, env).status);
            }
        }
        for (pid_t p : starts) {
            int s = 0;
            CHILD_REQUIRE(waitpid(p, &s, 0) == p && WIFEXITED(s) && WEXITSTATUS(s) == 0);
        }
        std::map<std::string, int> programs = RunningPrograms();
        CHILD_REQUIRE(programs["ziriz-dhcpd"] == 2);  // ziriz1 and ziriz8
        CHILD_REQUIRE(programs["ziriz-natd"] == 1);
        CHILD_REQUIRE(RunTool({"--stop"}, env).status == 0);
        programs = RunningPrograms();
        CHILD_REQUIRE(programs["ziriz-dhcpd"] == 0 && programs["ziriz-natd"] == 0);
        return 0;
    });
    ombrix::test::ExpectChildPassed(status, "needs root and namespaces");
}

// Each failure names its cause and the log.
TEST_F(ToolTest, ConsoleGivesTheCause)
{
    const std::string log = "Details are in the log \"" + Host("/var/log/vnetlib") + "\"";
    int status = InNamespaces([&] {
        // Without a database.
        ToolRun run = RunTool({"--start"});
        CHILD_REQUIRE(run.status == 1 && Has(run.err, "--configure first") && Has(run.err, log));
        run = RunTool({"--status"});
        CHILD_REQUIRE(run.status == 1 && Has(run.err, "--configure first"));

        // A database that is not one.
        Write(ConfigDir() + "/networking", "not a settings database\n");
        run = RunTool({"--start"});
        CHILD_REQUIRE(run.status == 1 && Has(run.err, "cannot be read: run") &&
                      Has(run.err, "--configure first") && Has(run.err, log));
        CHILD_REQUIRE(!Has(run.out, "Started all configured services"));
        unlink((ConfigDir() + "/networking").c_str());

        // Not root, from a copy any user reaches: the build may lie below folders only their
        // owner searches.
        ombrix::test::TempDir reachable;
        std::string copy = reachable.path() + "/netcfgtool";
        CHILD_REQUIRE(chmod(reachable.path().c_str(), 0755) == 0);
        std::filesystem::copy_file(NETCFGTOOL_PATH, copy);
        CHILD_REQUIRE(chmod(copy.c_str(), 0755) == 0);
        int child = ombrix::test::RunUnprivileged([&copy] {
            ToolRun r = RunTool({"-c"}, {}, copy);
            CHILD_REQUIRE(r.status == 1 && Has(r.err, "needs root"));
            return 0;
        });
        CHILD_REQUIRE(WIFEXITED(child) && WEXITSTATUS(child) == 0);

        // A read-only database folder.
        std::string config = ConfigDir();
        CHILD_REQUIRE(mount(config.c_str(), config.c_str(), NULL, MS_BIND, NULL) == 0);
        CHILD_REQUIRE(mount(NULL, config.c_str(), NULL, MS_BIND | MS_REMOUNT | MS_RDONLY, NULL) ==
                      0);
        run = RunTool({"-c"});
        CHILD_REQUIRE(run.status == 1 && Has(run.err, "Read-only file system") &&
                      Has(run.err, log));
        CHILD_REQUIRE(umount(config.c_str()) == 0);

        // A full one.
        CHILD_REQUIRE(mount("tmpfs", config.c_str(), "tmpfs", 0, "size=64k") == 0);
        int fill = open((config + "/fill").c_str(), O_WRONLY | O_CREAT, 0600);
        static const char kBlock[4096] = {};
        while (write(fill, kBlock, sizeof kBlock) > 0) {
        }
        close(fill);
        run = RunTool({"-c"});
        CHILD_REQUIRE(run.status == 1 && Has(run.err, "No space left on device"));
        CHILD_REQUIRE(umount(config.c_str()) == 0);

        // A daemon program that is not there.
        CHILD_REQUIRE(RunTool({"-c"}).status == 0);
        Write(config + "/config", "bindir = \"" + Host("/nowhere") + "\"\n");
        run = RunTool({"--start"});
        CHILD_REQUIRE(run.status == 1);
        CHILD_REQUIRE(Has(run.err, "Failed to start DHCP service on ziriz1: the daemon program \"" +
                                       Host("/nowhere/ziriz-dhcpd") + "\" is missing"));
        CHILD_REQUIRE(!Has(run.out, "Started all configured services"));

        // A status as a user who cannot write the log or take the lock.
        CHILD_REQUIRE(chmod(home_.path().c_str(), 0755) == 0);
        child = ombrix::test::RunUnprivileged([&copy, this] {
            ToolRun r = RunTool({"--status"}, {"OMBRIX_ROOT=" + home_.path()}, copy);
            CHILD_REQUIRE(r.status == 1 && Has(r.err, "Failed to initialize\n"));
            CHILD_REQUIRE(Has(r.err, "cannot write the log \"" + Host("/var/log/vnetlib") +
                                         "\": Permission denied (run "));
            CHILD_REQUIRE(Has(r.err, " as root)"));
            return 0;
        });
        CHILD_REQUIRE(WIFEXITED(child) && WEXITSTATUS(child) == 0);

        // A status on a read-only settings folder.
        CHILD_REQUIRE(mount(config.c_str(), config.c_str(), NULL, MS_BIND, NULL) == 0);
        CHILD_REQUIRE(mount(NULL, config.c_str(), NULL, MS_BIND | MS_REMOUNT | MS_RDONLY, NULL) ==
                      0);
        run = RunTool({"--status"});
        CHILD_REQUIRE(run.status == 1);
        CHILD_REQUIRE(Has(run.err, "cannot write in \"" + config +
                                       "\", where the settings are locked: Read-only file system"));
        CHILD_REQUIRE(umount(config.c_str()) == 0);
        return 0;
    });
    ombrix::test::ExpectChildPassed(status, "needs root and namespaces");
}

// A lock member left by a killed holder on this host is broken by the next command, also
// when the host's network interfaces changed in between (the tool takes its own down).
TEST_F(ToolTest, ALockLeftByAKilledHolderIsBrokenAfterTheInterfacesChange)
{
    const std::string db = ConfigDir() + "/networking";
    int status = InNamespaces([&] {
        // The namespace's first interface with a link address, gone before the next command.
        CHILD_REQUIRE(system("ip tuntap add dev probe0 mode tap && "
                             "ip link set probe0 address 02:11:22:33:44:55") == 0);
        CHILD_REQUIRE(RunTool({"-c"}).status == 0);
        int ready[2];
        CHILD_REQUIRE(pipe(ready) == 0);
        pid_t holder = fork();
        if (holder == 0) {
            int err = 0;
            char held = FileLock_Lock(db.c_str(), FALSE, 2500, &err) != NULL ? 'y' : 'n';
            if (write(ready[1], &held, 1) != 1) {
                _exit(1);
            }
            pause();
            _exit(0);
        }
        char held = 0;
        CHILD_REQUIRE(read(ready[0], &held, 1) == 1 && held == 'y');
        kill(holder, SIGKILL);
        waitpid(holder, NULL, 0);
        CHILD_REQUIRE(access((db + ".lck").c_str(), F_OK) == 0);
        CHILD_REQUIRE(system("ip link del probe0") == 0);
        ToolRun run = RunTool({"--stop"});
        CHILD_REQUIRE(run.status == 0);
        CHILD_REQUIRE(!Has(run.err, "Failed to initialize"));
        CHILD_REQUIRE(RunTool({"-c"}).status == 0);
        return 0;
    });
    ombrix::test::ExpectChildPassed(status, "needs root, namespaces and /dev/net/tun");
}

// Ctrl-C during a configure stops it; what it had changed is put back.
TEST_F(ToolTest, AnInterruptedConfigureStopsWithTheOldStateBack)
{
    const std::string db = ConfigDir() + "/networking";
    const std::string probing = Host("/tmp/ping.started");
    // The subnet probe's ping takes a while: the interrupt comes while it runs.
    Write(Host("/usr/bin/ping"), "#!/bin/sh\ntouch '" + probing + "'\nsleep 0.3\nexit 1\n");
    int status = InNamespaces([&] {
        bool sent = false;
        ToolRun run = RunTool({"-c"}, {}, NETCFGTOOL_PATH, [&](pid_t tool) {
            if (!sent && access(probing.c_str(), F_OK) == 0) {
                sent = kill(tool, SIGINT) == 0;
            }
        });
        CHILD_REQUIRE(sent);
        CHILD_REQUIRE(run.status == 1);
        CHILD_REQUIRE(Has(run.err, "Interrupted: the configure stops"));
        CHILD_REQUIRE(Has(run.err, "the previous network settings are kept"));
        CHILD_REQUIRE(!Has(run.out, "Configured default networks"));
        CHILD_REQUIRE(access(db.c_str(), F_OK) != 0);
        CHILD_REQUIRE(access((ConfigDir() + "/locations").c_str(), F_OK) != 0);
        CHILD_REQUIRE(access((ConfigDir() + "/ziriz8/dhcpd.conf").c_str(), F_OK) != 0);
        // Nothing is left half done for the next one.
        WritePing(1000000);
        run = RunTool({"-c"});
        CHILD_REQUIRE(run.status == 0);
        CHILD_REQUIRE(!Has(run.out, "An earlier configure did not finish"));
        return 0;
    });
    ombrix::test::ExpectChildPassed(status, "needs root and namespaces");
}

}  // namespace
