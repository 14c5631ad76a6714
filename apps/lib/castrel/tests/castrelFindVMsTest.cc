// Finding VMs: the directory search against find(1), its guest OS filters, the running VMs
// of this host through several VM process stand-ins, the searches that cannot run, and a
// host back-end that takes the search over.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "castrelAsyncOps.h"
#include "castrelFindVMs.h"
#include "castrelTestEngine.h"

using namespace castrel_test;

namespace {

struct Found {
    std::mutex lock;
    std::vector<std::string> events;
};

void OnFound(QuibHandle, int32 eventType, QuibHandle item, void *clientData)
{
    Found *found = (Found *)clientData;
    char *path = NULL;
    if (eventType == QUIB_EVENTTYPE_FIND_ITEM &&
        QuibPropertyList_GetProperties(item, QUIB_PROPERTY_FOUND_ITEM_LOCATION, &path, 0) ==
            QUIB_OK) {
        std::lock_guard<std::mutex> guard(found->lock);
        found->events.push_back(path != NULL ? path : "");
    }
    free(path);
}

struct Outcome {
    QuibError error;
    std::vector<std::string> results;  // the 4010 values of the one record
    std::vector<std::string> events;
    int records;
};

Outcome RunFind(QuibHandle host, int32 searchType, QuibHandle criteria)
{
    Found found;
    QuibHandle job = QuibHost_FindItems(host, searchType, criteria, 0, OnFound, &found);
    CHILD_CHECK(job != 0);
    PumpUntilDone(job);
    Outcome out;
    out.error = QuibJob_GetError(job);
    CHILD_CHECK(QuibJob_GetNumResults(job, &out.records) == QUIB_OK);
    int count = QuibJob_GetNumProperties(job, QUIB_PROPERTY_FOUND_ITEM_LOCATION);
    for (int i = 0; i < count; i++) {
        char *path = NULL;
        CHILD_CHECK(QuibJob_GetNthProperties(job, i, QUIB_PROPERTY_FOUND_ITEM_LOCATION, &path, 0) ==
                    QUIB_OK);
        out.results.push_back(path);
        free(path);
    }
    Quib_ReleaseHandle(job);
    std::lock_guard<std::mutex> guard(found.lock);
    out.events = found.events;
    return out;
}

QuibHandle DirectoryCriteria(const std::string &directory, int32 type = QUIB_GUEST_OS_ANY,
                             int32 family = 0)
{
    QuibHandle list = 0;
    CHILD_CHECK(QuibPropertyList_AllocPropertyList(
                    0, &list, QUIB_PROPERTY_FIND_VM_DIRECTORY, directory.c_str(),
                    QUIB_PROPERTY_FIND_VM_GUEST_OS_TYPE, type,
                    QUIB_PROPERTY_FIND_VM_GUEST_OS_FAMILY, family, 0) == QUIB_OK);
    return list;
}

std::set<std::string> FindCommand(const std::string &directory)
{
    std::set<std::string> paths;
    FILE *pipe = popen(("find '" + directory + "' -iname '*.rux'").c_str(), "r");
    CHILD_CHECK(pipe != NULL);
    char line[4096];
    while (fgets(line, sizeof line, pipe) != NULL) {
        std::string path = line;
        path.erase(path.find_last_not_of('\n') + 1);
        paths.insert(path);
    }
    pclose(pipe);
    return paths;
}

std::string Config(const char *guestOS)
{
    std::string text = "config.version = \"8\"\n";
    return guestOS != NULL ? text + "guestOS = \"" + guestOS + "\"\n" : text;
}

}  // namespace

// The unfiltered search reports every name find(1) matches, opening none of them, and does
// not follow a link to a parent folder.
TEST(CastrelFindVMsTest, TheUnfilteredDirectorySearchEqualsFind)
{
    InChild([] {
        InlineEngine engine;
        ombrix::test::TempDir tree;
        tree.write("a.rux", "not a configuration at all {{{");
        tree.write("sub/B.RUX", "");
        tree.write("sub/deep/er/c.Rux", Config("winVista"));
        tree.write("sub/notes.txt", "");
        tree.write("x.ru", "");
        tree.write("rux", "");
        CHILD_CHECK(symlink("..", tree.file("sub/up").c_str()) == 0);
        CHILD_CHECK(symlink(tree.path().c_str(), tree.file("sub/deep/loop").c_str()) == 0);
        QuibHandle criteria = DirectoryCriteria(tree.path());
        Outcome out = RunFind(engine.host, QUIB_FIND_VMS_IN_DIRECTORY, criteria);
        CHILD_CHECK(out.error == QUIB_OK);
        CHILD_CHECK(out.records == 1);
        std::set<std::string> expected = FindCommand(tree.path());
        CHILD_CHECK(expected.size() == 3);
        CHILD_CHECK(std::set<std::string>(out.results.begin(), out.results.end()) == expected);
        CHILD_CHECK(out.results.size() == 3);
        CHILD_CHECK(out.events == out.results);
        Quib_ReleaseHandle(criteria);
    });
}

// The filters read "guestOS" without regard to case; a type without family row and an
// unknown key never pass a family filter; files that do not load or lack the key are skipped.
TEST(CastrelFindVMsTest, FiltersPickConfigurationsByGuest)
{
    InChild([] {
        InlineEngine engine;
        ombrix::test::TempDir tree;
        tree.write("vista.rux", Config("winVista"));
        tree.write("caps/VISTA.rux", Config("WINVISTA"));
        tree.write("net64.rux", Config("winNetStandard-64"));
        tree.write("net.rux", Config("winNetStandard"));
        tree.write("odd.rux", Config("someFutureOS"));
        tree.write("linux.rux", Config("Ubuntu"));
        tree.write("none.rux", Config(NULL));
        tree.write("broken.rux", "guestOS = \"winVista\n\"unterminated");
        struct Case {
            const char *name;
            int32 type;
            int32 family;
            std::set<std::string> expected;
        } cases[] = {
            {"vista type", 20494, 0, {"vista.rux", "caps/VISTA.rux"}},
            {"NT line", QUIB_GUEST_OS_ANY, 0x8, {"vista.rux", "caps/VISTA.rux", "net.rux"}},
            {"Server 2003", QUIB_GUEST_OS_ANY, 0x40, {"net.rux"}},
            {"Unix-like", QUIB_GUEST_OS_ANY, 0x1, {"linux.rux"}},
            {"both", 20490, 0x8, {"net.rux"}},
            {"type and family apart", 20494, 0x40, {}},
            {"64-bit server", 20491, 0, {"net64.rux"}},
        };
        for (const Case &c : cases) {
            QuibHandle criteria = DirectoryCriteria(tree.path(), c.type, c.family);
            Outcome out = RunFind(engine.host, QUIB_FIND_VMS_IN_DIRECTORY, criteria);
            Quib_ReleaseHandle(criteria);
            std::set<std::string> expected;
            for (const std::string &name : c.expected) {
                expected.insert(tree.file(name));
            }
            if (out.error != QUIB_OK || out.records != 1 ||
                std::set<std::string>(out.results.begin(), out.results.end()) != expected) {
                fprintf(stderr, "case %s: error %d, %zu found\n", c.name, (int)out.error,
                        out.results.size());
                _exit(1);
            }
        }
    });
}

TEST(CastrelFindVMsTest, GuestOSTableKeysAndFamilies)
{
    struct Case {
        const char *key;
        int32 type;
        int32 family;  // -1: no row
    } cases[] = {
        {"dos", 20481, 0},
        {"WinXPPro", 20488, 0x2a},
        {"winNetDatacenter-64", 20491, -1},
        {"winServer2008SmallBusinessPremium-32", 20492, 0xa},
        {"winServer2008Web-64", 20493, 0xa},
        {"asianux4-64", 20500, 0x1},
        {"netware6", 20508 + 2, 0x80},
        {"windows7srv-64", 20530, 0xa},
        {"win", -1, -1},
        {"", -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        int32 type = CastrelGuestOSTypeOfKey(c.key);
        EXPECT_EQ(c.type, type);
        uint32 mask = 0;
        Bool has = CastrelGuestOSFamilyOfType(type, &mask);
        EXPECT_EQ(c.family >= 0, (bool)has);
        if (has) {
            EXPECT_EQ((uint32)c.family, mask);
        }
    }
}

// Searches that cannot run end their job with an error and no item.
TEST(CastrelFindVMsTest, SearchesThatCannotRunFinishTheirJob)
{
    InChild([] {
        InlineEngine engine;
        QuibHandle predicate = 0;
        CHILD_CHECK(QuibPropertyList_AllocPropertyList(0, &predicate,
                                                       QUIB_PROPERTY_FIND_HOST_PREDICATE,
                                                       "name == 'x'", 0) == QUIB_OK);
        QuibHandle noDirectory = 0;
        CHILD_CHECK(QuibPropertyList_AllocPropertyList(
                        0, &noDirectory, QUIB_PROPERTY_FIND_VM_GUEST_OS_TYPE, 20494, 0) == QUIB_OK);
        QuibHandle missing = DirectoryCriteria("/nonexistent/folder");
        struct Case {
            const char *name;
            QuibHandle host;
            int32 type;
            QuibHandle criteria;
            QuibError error;
        } cases[] = {
            {"predicate", engine.host, QUIB_FIND_BY_PREDICATE, predicate, QUIB_E_NOT_SUPPORTED},
            {"passed on", engine.host, QUIB_FIND_PASSED_ON, 0, QUIB_E_NOT_SUPPORTED},
            {"unknown type", engine.host, 9, 0, QUIB_E_INVALID_ARG},
            {"no directory", engine.host, QUIB_FIND_VMS_IN_DIRECTORY, noDirectory,
             QUIB_E_INVALID_ARG},
            {"no criteria", engine.host, QUIB_FIND_VMS_IN_DIRECTORY, 0, QUIB_E_INVALID_ARG},
            {"not a host", predicate, QUIB_FIND_RUNNING_VMS, 0, QUIB_E_INVALID_ARG},
            {"missing folder", engine.host, QUIB_FIND_VMS_IN_DIRECTORY, missing, QUIB_OK},
        };
        for (const Case &c : cases) {
            Outcome out = RunFind(c.host, c.type, c.criteria);
            if (out.error != c.error || !out.results.empty() || !out.events.empty()) {
                fprintf(stderr, "case %s: error %d\n", c.name, (int)out.error);
                _exit(1);
            }
        }
        Quib_ReleaseHandle(predicate);
        Quib_ReleaseHandle(noDirectory);
        Quib_ReleaseHandle(missing);
    });
}

namespace {

// A VM process stand-in for cfg, in the caller's sandbox; its ready byte is read, or, when
// the host gives up, nobody is left to read it.
pid_t StartStandIn(const ombrix::test::TempDir &dir, const std::string &cfg, int n,
                   bool hostGivesUp = false)
{
    int ready[2];
    CHILD_CHECK(pipe(ready) == 0);
    std::string pipeArg = "pipe=" + dir.file("p" + std::to_string(n) + ".sock") + ";readyEvent=3";
    std::vector<std::string> args = {OMBRIX_RUX, "-@", pipeArg, cfg};
    std::vector<char *> argv;
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(NULL);
    if (hostGivesUp) {
        close(ready[0]);
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(ready[1], 3);
        closefrom(4);
        execv(OMBRIX_RUX, argv.data());
        _exit(127);
    }
    close(ready[1]);
    if (!hostGivesUp) {
        char byte = 0;
        CHILD_CHECK(read(ready[0], &byte, 1) == 1);
        close(ready[0]);
    }
    return pid;
}

}  // namespace

// With no VM process running, one record with error 0; with two, both are found.
TEST(CastrelFindVMsTest, RunningStandInsAreFound)
{
    InChild([] {
        ombrix::test::SandboxHome home;
        InlineEngine engine;
        Outcome none = RunFind(engine.host, QUIB_FIND_RUNNING_VMS, 0);
        CHILD_CHECK(none.error == QUIB_OK);
        CHILD_CHECK(none.records == 1);
        CHILD_CHECK(none.results.empty() && none.events.empty());

        std::string first = home.dir().write("one/a.rux", Config("winVista"));
        std::string second = home.dir().write("two dir/b.rux", Config("ubuntu"));
        pid_t a = StartStandIn(home.dir(), first, 1);
        pid_t b = StartStandIn(home.dir(), second, 2);
        Outcome two = RunFind(engine.host, QUIB_FIND_RUNNING_VMS, 0);
        kill(a, SIGKILL);
        kill(b, SIGKILL);
        waitpid(a, NULL, 0);
        waitpid(b, NULL, 0);
        CHILD_CHECK(two.error == QUIB_OK);
        CHILD_CHECK(two.records == 1);
        std::set<std::string> expected = {first, second};
        CHILD_CHECK(std::set<std::string>(two.results.begin(), two.results.end()) == expected);
        CHILD_CHECK(std::set<std::string>(two.events.begin(), two.events.end()) == expected);
    });
}

// The folders of VM process stand-ins below P_tmpdir whose configuration is cfg.
std::vector<std::string> StandInFoldersOf(const std::string &cfg)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(P_tmpdir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code linkError;
        if (it->path().filename().string().rfind("ombrix-rux", 0) == 0 &&
            std::filesystem::read_symlink(it->path() / "configFile", linkError) == cfg) {
            found.push_back(it->path().string());
        }
    }
    return found;
}

// A start the host gave up on (nobody reads the ready byte any more) ends the stand-in
// without a socket folder left behind for a search to find.
TEST(CastrelFindVMsTest, AStartTheHostGaveUpOnLeavesNothingToFind)
{
    InChild([] {
        ombrix::test::SandboxHome home;
        InlineEngine engine;
        std::string cfg = home.dir().write("gone/c.rux", Config("winVista"));
        pid_t pid = StartStandIn(home.dir(), cfg, 3, true);
        int status = 0;
        CHILD_CHECK(waitpid(pid, &status, 0) == pid);
        CHILD_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 1);
        CHILD_CHECK(StandInFoldersOf(cfg).empty());
        Outcome none = RunFind(engine.host, QUIB_FIND_RUNNING_VMS, 0);
        CHILD_CHECK(none.error == QUIB_OK && none.results.empty());
    });
}

namespace {

std::vector<int32> handedOver;

// A back-end's find: one VM per search, reported as the local searches report theirs.
void FindOnBackEnd(CastrelAsyncOp *op)
{
    handedOver.push_back((int32)op->slots[1].word);
    RUXI_ReportFindVM("/backend/found.rux", NULL, op, op->jobHandle);
    CastrelAsyncOp_FinishAsyncOp(QUIB_OK, op);
}

}  // namespace

// A host whose table has the find slot hands every search to it, also the one passed on that
// the local search refuses; without the slot the local search runs.
TEST(CastrelFindVMsTest, AHostTableFindSlotTakesTheSearchOver)
{
    InChild([] {
        InlineEngine engine;
        ombrix::test::TempDir tree;
        tree.write("local.rux", "");
        QuibHandle criteria = DirectoryCriteria(tree.path());
        CastrelHandleState *record =
            CastrelSDKGetHandleState(engine.host, CASTREL_HANDLE_TYPE_HOST, NULL);
        const CastrelHandleOps *local = record->ops;
        CastrelHostOps withSlot = *(const CastrelHostOps *)local;
        withSlot.findItems = FindOnBackEnd;
        struct Case {
            bool withSlot;
            int32 type;
            QuibHandle criteria;
            QuibError error;
            std::vector<std::string> found;
        } cases[] = {
            {false, QUIB_FIND_PASSED_ON, 0, QUIB_E_NOT_SUPPORTED, {}},
            {true, QUIB_FIND_PASSED_ON, 0, QUIB_OK, {"/backend/found.rux"}},
            {true, QUIB_FIND_RUNNING_VMS, 0, QUIB_OK, {"/backend/found.rux"}},
            {true, QUIB_FIND_VMS_IN_DIRECTORY, criteria, QUIB_OK, {"/backend/found.rux"}},
            {false, QUIB_FIND_VMS_IN_DIRECTORY, criteria, QUIB_OK, {tree.file("local.rux")}},
        };
        for (const Case &c : cases) {
            handedOver.clear();
            record->ops = c.withSlot ? &withSlot.base : local;
            Outcome out = RunFind(engine.host, c.type, c.criteria);
            CHILD_CHECK(out.error == c.error);
            CHILD_CHECK(out.records == 1);
            CHILD_CHECK(out.results == c.found && out.events == c.found);
            CHILD_CHECK(handedOver ==
                        (c.withSlot ? std::vector<int32>{c.type} : std::vector<int32>{}));
        }
        record->ops = local;
        Quib_ReleaseHandle(criteria);
    });
}
