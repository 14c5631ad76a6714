// Guest operations through a running VM process stand-in and its model guest: logins by the
// account table, programs and scripts, files below the guest root, processes, the registry,
// the tools state, and paths that try to leave the guest root.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "castrelCallback.h"
#include "castrelGuestCopy.h"
#include "castrelGuestListings.h"
#include "castrelGuestLogin.h"
#include "castrelGuestOps.h"
#include "castrelProperties.h"
#include "castrelTestEngine.h"
#include "castrelVMRequests.h"

using namespace castrel_test;

namespace {

const bool kNoSigPipe = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

QuibError Finish(QuibHandle job)
{
    CHILD_CHECK(job != 0);
    PumpUntilDone(job);
    QuibError err = QuibJob_GetError(job);
    Quib_ReleaseHandle(job);
    return err;
}

// Runs the job and hands it to read before it is released.
template <typename Read>
QuibError FinishAnd(QuibHandle job, Read read)
{
    CHILD_CHECK(job != 0);
    PumpUntilDone(job);
    QuibError err = QuibJob_GetError(job);
    read(job);
    Quib_ReleaseHandle(job);
    return err;
}

std::string RandomBytes(size_t length)
{
    std::string data(length, '\0');
    std::ifstream("/dev/urandom", std::ios::binary).read(data.data(), (std::streamsize)length);
    return data;
}

// coreutils' digest of a file.
std::string Sha1Sum(const std::string &path)
{
    return ombrix::test::RunTool("sha1sum < '" + path + "'").substr(0, 40);
}

std::string ProcessLog(const StandIn &rux)
{
    return ombrix::test::ReadFile(rux.home.dir().file("vm/ombrix.log"));
}

// A running guest whose tools come up after the open, logged in as the account "user".
struct Guest {
    explicit Guest(const std::vector<std::string> &settings = {"ombrix.test.toolsState=running"})
        : rux("", "", settings)
    {
        CHILD_CHECK(Open(engine.host, rux.cfg, 0, &vm) == QUIB_OK);
        root = rux.home.dir().file("vm/guest");
        // One tools-state event decides a held operation: wait until the tools are known.
        toolsError = Finish(QuibVM_WaitForToolsInGuest(vm, 30, NULL, NULL));
    }
    ~Guest() { Quib_ReleaseHandle(vm); }
    void Login()
    {
        QuibError err = Finish(QuibVM_LoginInGuest(vm, "user", "secret", 0, NULL, NULL));
        if (err != QUIB_OK) {
            fprintf(stderr, "login: %llu; the VM process's log:\n%s\n", (unsigned long long)err,
                    ombrix::test::ReadFile(rux.home.dir().file("vm/ombrix.log")).c_str());
        }
        CHILD_CHECK(err == QUIB_OK);
    }
    bool Exists(const char *path, bool directory = false)
    {
        Bool exists = FALSE;
        QuibHandle job = directory ? QuibVM_DirectoryExistsInGuest(vm, path, NULL, NULL)
                                   : QuibVM_FileExistsInGuest(vm, path, NULL, NULL);
        CHILD_CHECK(FinishAnd(job, [&](QuibHandle j) {
                        CHILD_CHECK(Quib_GetProperties(j, 3011, &exists, 0) == QUIB_OK);
                    }) == QUIB_OK);
        return exists;
    }
    QuibError CopyIn(const std::string &hostPath, const char *guestPath)
    {
        return Finish(
            QuibVM_CopyFileFromHostToGuest(vm, hostPath.c_str(), guestPath, 0, 0, NULL, NULL));
    }
    QuibError CopyOut(const char *guestPath, const std::string &hostPath)
    {
        return Finish(
            QuibVM_CopyFileFromGuestToHost(vm, guestPath, hostPath.c_str(), 0, 0, NULL, NULL));
    }
    QuibError Run(const char *program, const char *args, int32 *exitCode, int64 *pid = NULL,
                  int32 options = 0)
    {
        return FinishAnd(QuibVM_RunProgramInGuest(vm, program, args, options, 0, NULL, NULL),
                         [&](QuibHandle j) {
                             int64 id = 0;
                             Quib_GetProperties(j, 3018, exitCode, 3051, &id, 0);
                             if (pid != NULL) {
                                 *pid = id;
                             }
                         });
    }
    StandIn rux;
    InlineEngine engine;
    QuibHandle vm = 0;
    std::string root;
    QuibError toolsError = QUIB_OK;
};

// Logins by the account table: a wrong password is refused and leaves no login; the admin
// name is sent at once; a logout forgets the login and guest requests then are refused.
TEST(CastrelGuestToolsTest, LoginsByTheAccountTable)
{
    InChild([] {
        Guest g;
        struct Case {
            const char *user;
            const char *password;
            QuibError error;
        } cases[] = {
            {"user", "wrong", QUIB_E_CANNOT_AUTHENTICATE_WITH_GUEST},
            {"nobody", "secret", QUIB_E_CANNOT_AUTHENTICATE_WITH_GUEST},
            {"user", "secret", QUIB_OK},
            {"__Ombrix_Quib_Guest_User_Admin__", NULL, QUIB_OK},
        };
        for (const Case &c : cases) {
            fprintf(stderr, "case %s\n", c.user);
            CHILD_CHECK(Finish(QuibVM_LoginInGuest(g.vm, c.user, c.password, 0, NULL, NULL)) ==
                        c.error);
        }
        std::string log = ProcessLog(g.rux);
        CHILD_CHECK(log.find("guest: login \"user\" (type 1)") != std::string::npos);
        CHILD_CHECK(log.find("guest: login \"root\" (type 3)") != std::string::npos);
        CHILD_CHECK(log.find("secret") == std::string::npos);
        CHILD_CHECK(g.Exists("/") == false && g.Exists("/", true));
        CHILD_CHECK(Finish(QuibVM_LogoutFromGuest(g.vm, NULL, NULL)) == QUIB_OK);
        CHILD_CHECK(Finish(QuibVM_FileExistsInGuest(g.vm, "/x", NULL, NULL)) ==
                    QUIB_E_GUEST_USER_PERMISSIONS);
    });
}

// Programs and scripts: exit code, elapsed time and a process id; a program that keeps running
// is in the process list until killed; the guest's sha1sum agrees with coreutils.
TEST(CastrelGuestToolsTest, ProgramsScriptsAndProcesses)
{
    InChild([] {
        Guest g;
        g.Login();
        int32 exitCode = -1;
        int64 pid = -1;
        CHILD_CHECK(g.Run("/bin/exit", "3", &exitCode, &pid) == QUIB_OK);
        CHILD_CHECK(exitCode == 3 && pid >= 1000);
        int32 elapsed = -1;
        CHILD_CHECK(FinishAnd(QuibVM_RunProgramInGuest(g.vm, "/bin/sleep", "7", 0, 0, NULL, NULL),
                              [&](QuibHandle j) {
                                  CHILD_CHECK(Quib_GetProperties(j, 3017, &elapsed, 0) == QUIB_OK);
                              }) == QUIB_OK);
        CHILD_CHECK(elapsed == 7);
        CHILD_CHECK(g.Run("/no/such", NULL, &exitCode) == QUIB_E_FILE_NOT_FOUND);
        CHILD_CHECK(FinishAnd(QuibVM_RunScriptInGuest(g.vm, NULL, "/bin/true\n/bin/exit 4\n", 0, 0,
                                                      NULL, NULL),
                              [&](QuibHandle j) {
                                  CHILD_CHECK(Quib_GetProperties(j, 3018, &exitCode, 0) == QUIB_OK);
                              }) == QUIB_OK);
        CHILD_CHECK(exitCode == 4);

        int64 sleeper = 0;
        CHILD_CHECK(g.Run("/bin/sleep", "100", &exitCode, &sleeper, 0x1) == QUIB_OK);
        bool listed = false;
        CHILD_CHECK(FinishAnd(QuibVM_ListProcessesInGuest(g.vm, 0, NULL, NULL), [&](QuibHandle j) {
                        for (int i = 0; i < QuibJob_GetNumProperties(j, 3051); i++) {
                            int64 id = 0;
                            char *name = NULL;
                            CHILD_CHECK(QuibJob_GetNthProperties(j, i, 3051, &id, 3035, &name, 0) ==
                                        QUIB_OK);
                            listed |= id == sleeper && std::string(name) == "sleep";
                            free(name);
                        }
                    }) == QUIB_OK);
        CHILD_CHECK(listed);
        CHILD_CHECK(Finish(QuibVM_KillProcessInGuest(g.vm, (uint64)sleeper, 0, NULL, NULL)) ==
                    QUIB_OK);
        CHILD_CHECK(Finish(QuibVM_KillProcessInGuest(g.vm, (uint64)sleeper, 0, NULL, NULL)) ==
                    QUIB_E_NOT_FOUND);
        CHILD_CHECK(ProcessLog(g.rux).find("guest: kill " + std::to_string(sleeper) + ": done") !=
                    std::string::npos);

        std::string data(3 << 20, '\0');
        for (size_t i = 0; i < data.size(); i++) {
            data[i] = (char)(i * 2654435761u >> 13);
        }
        std::string host = g.rux.home.dir().write("vm/guest/in.bin", data);
        CHILD_CHECK(g.Run("/usr/bin/sha1sum", "/in.bin /sum.txt", &exitCode) == QUIB_OK);
        CHILD_CHECK(exitCode == 0);
        std::string expected = ombrix::test::RunTool("sha1sum '" + host + "'");
        std::string got = ombrix::test::ReadFile(g.root + "/sum.txt");
        CHILD_CHECK(got.substr(0, 40) == expected.substr(0, 40));
    });
}

// Files and directories below the guest root: create, test, move, delete, temporary file.
TEST(CastrelGuestToolsTest, FilesAndDirectories)
{
    InChild([] {
        Guest g;
        g.Login();
        int32 exitCode = -1;
        CHILD_CHECK(Finish(QuibVM_CreateDirectoryInGuest(g.vm, "/d", 0, NULL, NULL)) == QUIB_OK);
        CHILD_CHECK(g.Exists("/d", true) && !g.Exists("/d"));
        CHILD_CHECK(g.Run("/bin/echo", "hello /d/a", &exitCode) == QUIB_OK && exitCode == 0);
        CHILD_CHECK(ombrix::test::ReadFile(g.root + "/d/a") == "hello\n");
        CHILD_CHECK(g.Exists("/d/a"));
        CHILD_CHECK(Finish(QuibVM_RenameFileInGuest(g.vm, "/d/a", "/b", 0, 0, NULL, NULL)) ==
                    QUIB_OK);
        CHILD_CHECK(!g.Exists("/d/a") && g.Exists("/b"));
        CHILD_CHECK(Finish(QuibVM_DeleteFileInGuest(g.vm, "/b", NULL, NULL)) == QUIB_OK);
        CHILD_CHECK(Finish(QuibVM_DeleteFileInGuest(g.vm, "/b", NULL, NULL)) ==
                    QUIB_E_FILE_NOT_FOUND);
        CHILD_CHECK(Finish(QuibVM_DeleteDirectoryInGuest(g.vm, "/d", 0, NULL, NULL)) == QUIB_OK);
        CHILD_CHECK(!g.Exists("/d", true));
        std::string name;
        CHILD_CHECK(
            FinishAnd(QuibVM_CreateTempFileInGuest(g.vm, 0, 0, NULL, NULL), [&](QuibHandle j) {
                char *text = NULL;
                CHILD_CHECK(Quib_GetProperties(j, 3035, &text, 0) == QUIB_OK);
                name = text;
                free(text);
            }) == QUIB_OK);
        struct stat st;
        CHILD_CHECK(name.rfind("/tmp/", 0) == 0 && stat((g.root + name).c_str(), &st) == 0);
    });
}

TEST(CastrelGuestToolsTest, RegistryStringsAndIntegers)
{
    InChild([] {
        Guest g;
        g.Login();
        const char key[] = "HKLM\\Soft\\Ombrix\\Count";
        int32 count = 41;
        CHILD_CHECK(Finish(QuibVM_WriteRegistryIntegerInGuest(g.vm, key, count, NULL, NULL)) ==
                    QUIB_OK);
        const char name[] = "HKLM\\Soft\\Ombrix\\Name";
        CHILD_CHECK(Finish(QuibVM_WriteRegistryStringInGuest(g.vm, name, "Halvar", NULL, NULL)) ==
                    QUIB_OK);
        int32 read = 0;
        CHILD_CHECK(
            FinishAnd(QuibVM_ReadRegistryIntegerInGuest(g.vm, key, NULL, NULL), [&](QuibHandle j) {
                CHILD_CHECK(Quib_GetProperties(j, 3015, &read, 0) == QUIB_OK);
            }) == QUIB_OK);
        CHILD_CHECK(read == 41);
        std::string text;
        CHILD_CHECK(
            FinishAnd(QuibVM_ReadRegistryStringInGuest(g.vm, name, NULL, NULL), [&](QuibHandle j) {
                char *value = NULL;
                CHILD_CHECK(Quib_GetProperties(j, 3007, &value, 0) == QUIB_OK);
                text = value;
                free(value);
            }) == QUIB_OK);
        CHILD_CHECK(text == "Halvar");
        Bool exists = FALSE;
        CHILD_CHECK(FinishAnd(QuibVM_RegistryKeyExistsInGuest(g.vm, "HKLM\\Soft", NULL, NULL),
                              [&](QuibHandle j) {
                                  CHILD_CHECK(Quib_GetProperties(j, 3011, &exists, 0) == QUIB_OK);
                              }) == QUIB_OK);
        CHILD_CHECK(exists);
        CHILD_CHECK(Finish(QuibVM_DeleteRegistryKeyInGuest(g.vm, "HKLM\\Soft", 0, NULL, NULL)) ==
                    QUIB_OK);
        CHILD_CHECK(Finish(QuibVMReadRegistryInGuest(g.vm, key, 1, NULL, NULL)) ==
                    QUIB_E_NOT_FOUND);
    });
}

// Tools state: ops wait while it is 1 and go once it is 2; 4 fails them with 3016.
TEST(CastrelGuestToolsTest, ToolsStateHoldsOrFailsOperations)
{
    InChild([] {
        Guest late({"ombrix.test.toolsState=running", "ombrix.test.toolsDelayMs=300"});
        CHILD_CHECK(late.toolsError == QUIB_OK);
        late.Login();
        std::string log = ProcessLog(late.rux);
        size_t asked = log.find("automation: op 38");
        size_t up = log.find("guest: tools state 2");
        size_t login = log.find("guest: login \"user\"");
        CHILD_CHECK(asked != std::string::npos && up != std::string::npos &&
                    login != std::string::npos && asked < up && up < login);
    });
    InChild([] {
        Guest none({"ombrix.test.toolsState=notInstalled"});
        CHILD_CHECK(none.toolsError != QUIB_OK);
        CHILD_CHECK(Finish(QuibVM_LoginInGuest(none.vm, "user", "secret", 0, NULL, NULL)) ==
                    QUIB_E_TOOLS_NOT_RUNNING);
        CHILD_CHECK(Finish(QuibVM_FileExistsInGuest(none.vm, "/x", NULL, NULL)) ==
                    QUIB_E_TOOLS_NOT_RUNNING);
    });
}

// A VM without its process: a direct request cannot be written (3008), a tools request finds
// no VM process (3006).
TEST(CastrelGuestToolsTest, PoweredOffVM)
{
    InChild([] {
        ombrix::test::SandboxHome home;
        std::string cfg =
            home.dir().write("vm/off.rux", "config.version = \"8\"\nvirtualHW.version = \"7\"\n");
        InlineEngine engine;
        QuibHandle vm = 0;
        CHILD_CHECK(Open(engine.host, cfg, 0, &vm) == QUIB_OK);
        CHILD_CHECK(Finish(QuibVM_LoginInGuest(vm, "__Ombrix_Quib_Guest_User_Admin__", NULL, 0,
                                               NULL, NULL)) == QUIB_E_CANNOT_CONNECT_TO_VM);
        CHILD_CHECK(Finish(QuibVM_DeleteFileInGuest(vm, "/x", NULL, NULL)) ==
                    QUIB_E_VM_NOT_RUNNING);
        // A copy is accepted and ends when its first packet cannot be sent.
        CHILD_CHECK(Finish(QuibVM_CopyFileFromHostToGuest(vm, cfg.c_str(), "/off.rux", 0, 0, NULL,
                                                          NULL)) == QUIB_E_CANNOT_CONNECT_TO_VM);
        Quib_ReleaseHandle(vm);
    });
}

// A 3 MiB file copied into the guest and back keeps its bytes (coreutils' sha1sum of the
// original, the guest's file and the copy back agree, and so does the guest's own sha1sum);
// missing files and a missing host folder end with their errors.
TEST(CastrelGuestToolsTest, FileCopyInAndOut)
{
    InChild([] {
        Guest g;
        g.Login();
        std::string original = g.rux.home.dir().write("host/original.bin", RandomBytes(3 << 20));
        std::string back = g.rux.home.dir().file("host/back.bin");
        CHILD_CHECK(g.CopyIn(original, "/in.bin") == QUIB_OK);
        CHILD_CHECK(g.CopyOut("/in.bin", back) == QUIB_OK);
        std::string sum = Sha1Sum(original);
        CHILD_CHECK(sum.size() == 40 && Sha1Sum(g.root + "/in.bin") == sum && Sha1Sum(back) == sum);
        int32 exitCode = -1;
        CHILD_CHECK(g.Run("/usr/bin/sha1sum", "/in.bin /sum.txt", &exitCode) == QUIB_OK);
        CHILD_CHECK(exitCode == 0 &&
                    ombrix::test::ReadFile(g.root + "/sum.txt").substr(0, 40) == sum);
        CHILD_CHECK(ProcessLog(g.rux).find("guest: op 84 as \"user\"") != std::string::npos);

        struct Case {
            const char *name;
            std::function<QuibError()> run;
            QuibError error;
        } cases[] = {
            {"missing host folder",
             [&] { return g.CopyOut("/in.bin", g.rux.home.dir().file("no/such/x")); },
             QUIB_E_FILE_NAME_INVALID},
            {"missing guest file", [&] { return g.CopyOut("/none", back + ".2"); },
             QUIB_E_FILE_NOT_FOUND},
            {"missing host file", [&] { return g.CopyIn(back + ".none", "/y"); },
             QUIB_E_FILE_NOT_FOUND},
        };
        for (const Case &c : cases) {
            fprintf(stderr, "case %s\n", c.name);
            CHILD_CHECK(c.run() == c.error);
        }
        struct stat st;
        CHILD_CHECK(stat((back + ".2").c_str(), &st) != 0 &&
                    stat((g.root + "/y").c_str(), &st) != 0);
    });
}

// Paths that climb out of the guest root or follow a link out of it create nothing outside.
TEST(CastrelGuestToolsTest, EscapesFromTheGuestRootWriteNothingOutside)
{
    InChild([] {
        Guest g;
        g.Login();
        std::string outside = g.rux.home.dir().file("outside");
        CHILD_CHECK(mkdir(outside.c_str(), 0777) == 0);
        CHILD_CHECK(symlink(outside.c_str(), (g.root + "/link").c_str()) == 0);
        CHILD_CHECK(symlink("../../outside", (g.root + "/up").c_str()) == 0);
        std::string host = g.rux.home.dir().write("host/x", "from the host");
        int32 exitCode = 0;
        struct Case {
            const char *name;
            std::function<QuibError()> run;
        } cases[] = {
            {"mkdir ../x",
             [&] {
                 return Finish(
                     QuibVM_CreateDirectoryInGuest(g.vm, "../../outside/x", 0, NULL, NULL));
             }},
            {"mkdir through an absolute link",
             [&] { return Finish(QuibVM_CreateDirectoryInGuest(g.vm, "/link/x", 0, NULL, NULL)); }},
            {"echo through an absolute link",
             [&] {
                 QuibError err = g.Run("/bin/echo", "x /link/y", &exitCode);
                 return err == QUIB_OK && exitCode != 0 ? QUIB_E_FILE_NAME_INVALID : err;
             }},
            {"echo through a relative link out",
             [&] {
                 QuibError err = g.Run("/bin/echo", "x /up/y", &exitCode);
                 return err == QUIB_OK && exitCode != 0 ? QUIB_E_FILE_NAME_INVALID : err;
             }},
            {"rename out",
             [&] {
                 g.rux.home.dir().write("vm/guest/f", "f");
                 return Finish(
                     QuibVM_RenameFileInGuest(g.vm, "/f", "/../../outside/f", 0, 0, NULL, NULL));
             }},
            {"copy out",
             [&] {
                 QuibError err = g.Run("/bin/cp", "/f /link/f", &exitCode);
                 return err == QUIB_OK && exitCode != 0 ? QUIB_E_FILE_NAME_INVALID : err;
             }},
            {"file copy into ../x", [&] { return g.CopyIn(host, "../../outside/x"); }},
            {"file copy into /../x", [&] { return g.CopyIn(host, "/../outside/x"); }},
            {"file copy through an absolute link", [&] { return g.CopyIn(host, "/link/x"); }},
            {"file copy through a relative link out", [&] { return g.CopyIn(host, "/up/x"); }},
            {"file copy onto an absolute link",
             [&] {
                 CHILD_CHECK(symlink((outside + "/victim").c_str(), (g.root + "/v").c_str()) == 0);
                 return g.CopyIn(host, "/v");
             }},
        };
        for (const Case &c : cases) {
            fprintf(stderr, "case %s\n", c.name);
            CHILD_CHECK(c.run() != QUIB_OK);
            std::string listing = ombrix::test::RunTool("ls -A '" + outside + "'");
            CHILD_CHECK(listing.empty());
        }
    });
}

}  // namespace
