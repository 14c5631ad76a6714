#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hgFileCopy.h"
#include "hgFileCopyRequests.h"
#include "hgfsServer.h"
#include "preference.h"
#include "msg.h"
#include "testSupport.h"

using ombrix::test::HgfsTestServer;
using ombrix::test::ReadFile;
using ombrix::test::TempDir;

namespace {

/*
 * Requests.
 */

TEST(HgFileCopyRequests, NameLimitsAndLengths)
{
    std::vector<char> buf(HGFC_REQUEST_BUF_SIZE);
    std::string name(6200, 'n');
    HGFileCopyAttr attr = {};
    struct Case {
        const char *what;
        size_t limit;
        size_t extra;  // request length minus name length
        std::function<size_t(size_t)> build;
    } cases[] = {
        {"open", 6121, 22,
         [&](size_t n) { return HGFC_BuildOpen(buf.data(), 0, 0, name.data(), n); }},
        {"getattr v2", 6120, 25,
         [&](size_t n) {
             return HGFC_BuildGetAttr(buf.data(), HGFC_OP_GETATTR_V2, name.data(), n);
         }},
        {"getattr v1", 6132, 13,
         [&](size_t n) { return HGFC_BuildGetAttr(buf.data(), HGFC_OP_GETATTR, name.data(), n); }},
        {"setattr v2", 6016, 129,
         [&](size_t n) {
             return HGFC_BuildSetAttr(buf.data(), HGFC_OP_SETATTR_V2, &attr, name.data(), n);
         }},
        {"setattr v1", 6086, 59,
         [&](size_t n) {
             return HGFC_BuildSetAttr(buf.data(), HGFC_OP_SETATTR, &attr, name.data(), n);
         }},
        {"create dir", 6129, 14,
         [&](size_t n) { return HGFC_BuildCreateDir(buf.data(), name.data(), n); }},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.build(c.limit), c.limit + c.extra) << c.what;
        EXPECT_EQ(c.build(c.limit + 1), 0u) << c.what;
    }
    EXPECT_EQ(HGFC_BuildOpen(buf.data(), 0, 0, name.data(), 6121), 6143u);
    EXPECT_EQ(HGFC_BuildCreateSymlink(buf.data(), name.data(), 100, name.data(), 6027), 0u);
    EXPECT_EQ(HGFC_BuildCreateSymlink(buf.data(), name.data(), 100, name.data(), 6026), 6144u);
}

TEST(HgFileCopyRequests, RepliesAreCheckedAgainstWhatTheyAnnounce)
{
    auto reply = [](uint32_t actual, size_t total) {
        std::string r(total, '\0');
        memcpy(&r[8], &actual, 4);
        return r;
    };
    const char *data;
    uint32 n;
    std::string big = reply(70000, 20 + 70000);
    ASSERT_TRUE(HGFC_ParseRead(HGFC_OP_READ_V3, big.data(), big.size(), &data, &n));
    EXPECT_EQ(n, 61440u);
    std::string lying = reply(70000, 20 + 100);
    EXPECT_FALSE(HGFC_ParseRead(HGFC_OP_READ_V3, lying.data(), lying.size(), &data, &n));
    std::string v1 = reply(5000, 12 + 5000);
    ASSERT_TRUE(HGFC_ParseRead(HGFC_OP_READ, v1.data(), v1.size(), &data, &n));
    EXPECT_EQ(n, 4096u);

    HGFileCopyAttr attr;
    const char *name;
    uint32 nameLen;
    std::string search = reply(0, 116);
    EXPECT_FALSE(HGFC_ParseSearchRead(HGFC_OP_SEARCH_READ_V2, search.data(), search.size(), &attr,
                                      &name, &nameLen));
    search = reply(0, 117);
    uint32 hugeName = 5000;
    memcpy(&search[112], &hugeName, 4);
    EXPECT_FALSE(HGFC_ParseSearchRead(HGFC_OP_SEARCH_READ_V2, search.data(), search.size(), &attr,
                                      &name, &nameLen));
    uint32 badType = 3;
    search = reply(0, 117);
    memcpy(&search[16], &badType, 4);
    EXPECT_FALSE(HGFC_ParseSearchRead(HGFC_OP_SEARCH_READ_V2, search.data(), search.size(), &attr,
                                      &name, &nameLen));
    uint32 status;
    EXPECT_FALSE(HGFC_ParseHeader("\x00\x00\x00\x80\x00\x00\x00", 7, &status));
    EXPECT_FALSE(HGFC_ParseHeader("\x01\x00\x00\x80\x00\x00\x00\x00", 8, &status));
}

/*
 * The copy against the stand-in server.
 */

struct Outcome {
    int calls = 0;
    bool success = false;
    int status = -1;
    bool answer = true;
};

Bool Done(Bool success, int status, void *, void *data)
{
    Outcome *o = static_cast<Outcome *>(data);
    o->calls++;
    o->success = success;
    o->status = status;
    return o->answer;
}

// What the message hooks saw and answer.
struct Ui {
    std::vector<int> answers;  // question answers in order; Stop when exhausted
    int questions = 0;
    int posts = 0;
    std::string lastPost;
    int progress = 0;
    int cancelAtProgress = -1;
    std::vector<int> modalPercents;
} ui;

int Question(char const **, int, const char *, const char *)
{
    ui.questions++;
    if (ui.answers.empty()) {
        return 3;
    }
    int a = ui.answers.front();
    ui.answers.erase(ui.answers.begin());
    return a;
}
void Post(MsgSeverity, const char *id, const char *)
{
    ui.posts++;
    ui.lastPost = id;
}
void *LazyStart(const char *, const char *, Bool)
{
    return &ui;
}
Bool LazyProgress(void *, const char *, const char *, Bool, int)
{
    return ++ui.progress == ui.cancelAtProgress;
}
void LazyEnd(void *) {}
int ModalProgress(const char *, const char *, int percent, Bool)
{
    ui.modalPercents.push_back(percent);
    return ++ui.progress == ui.cancelAtProgress;
}

// path -> "F:bytes", "D", "L:target" of everything below root.
std::map<std::string, std::string> Tree(const std::string &root, const std::string &rel = "")
{
    std::map<std::string, std::string> out;
    DIR *d = opendir((root + rel).c_str());
    if (d == nullptr) {
        return out;
    }
    for (struct dirent *e; (e = readdir(d)) != nullptr;) {
        std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::string r = rel + "/" + name;
        struct stat st;
        lstat((root + r).c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            out[r] = "D";
            auto sub = Tree(root, r);
            out.insert(sub.begin(), sub.end());
        } else if (S_ISLNK(st.st_mode)) {
            char buf[512];
            ssize_t n = readlink((root + r).c_str(), buf, sizeof buf);
            out[r] = "L:" + std::string(buf, n > 0 ? (size_t)n : 0);
        } else {
            out[r] = "F:" + ReadFile(root + r);
        }
    }
    closedir(d);
    return out;
}

std::string Bytes(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        s[i] = (char)(i * 31 + i / 251);
    }
    return s;
}

mode_t ModeOf(const std::string &path)
{
    struct stat st = {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

time_t MtimeOf(const std::string &path)
{
    struct stat st = {};
    lstat(path.c_str(), &st);
    return st.st_mtime;
}

bool IsRoot()
{
    return geteuid() == 0;
}

class HgFileCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui = Ui();
        MsgCallback cb = {};
        cb.question = Question;
        cb.post = Post;
        cb.lazyProgressStart = LazyStart;
        cb.lazyProgress = LazyProgress;
        cb.lazyProgressEnd = LazyEnd;
        cb.progress = ModalProgress;
        Msg_SetCallback(&cb);
    }
    void TearDown() override
    {
        MsgCallback none = {};
        Msg_SetCallback(&none);
        Msg_Reset(FALSE);
    }

    // Guest tree: a/ with x, big (several reads), sub/z, and the link l -> x.
    void GuestTree(bool withLink = true)
    {
        guest.write("a/x", "ex");
        guest.write("a/big", Bytes(150000));
        guest.write("a/sub/z", "zed");
        chmod(guest.file("a/x").c_str(), 0640);
        struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        utimensat(AT_FDCWD, guest.file("a/x").c_str(), old, 0);
        if (withLink) {
            symlink("x", guest.file("a/l").c_str());
        }
    }

    void Get(const std::string &local, const std::string &guestPath, uint32 options)
    {
        HGFileCopy_GetFile(local.c_str(), guestPath.c_str(), HgfsTestServer::Send, &server, Done,
                           &outcome, options);
        server.RunQueued();
    }
    void Put(const std::string &local, const std::string &guestPath, uint32 options)
    {
        HGFileCopy_PutFile(local.c_str(), guestPath.c_str(), HgfsTestServer::Send, &server, Done,
                           &outcome, options);
        server.RunQueued();
    }

    TempDir guest;
    TempDir host;
    HgfsTestServer server{guest.path()};
    Outcome outcome;
};

TEST_F(HgFileCopy, GuestToHostCopiesTreesWithAttributes)
{
    struct Case {
        const char *what;
        bool v1Only, oversize, async;
    } cases[] = {
        {"newest requests", false, false, false},
        {"version 1 only", true, false, false},
        {"oversize reads", false, true, false},
        {"replies after the send returned", false, false, true},
    };
    for (const Case &c : cases) {
        TempDir g, h;
        HgfsTestServer srv(g.path());
        srv.sw.version1Only = c.v1Only;
        srv.sw.oversizeReads = c.oversize;
        srv.async = c.async;
        guest.write("unused", "");
        g.write("a/x", "ex");
        g.write("a/big", Bytes(150000));
        g.write("a/sub/z", "zed");
        chmod(g.file("a/x").c_str(), 0640);
        struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        utimensat(AT_FDCWD, g.file("a/x").c_str(), old, 0);
        if (!c.v1Only) {
            symlink("x", g.file("a/l").c_str());  // version 1 has no link targets
        }
        Outcome o;
        HGFileCopy_GetFile(h.file("a").c_str(), "/a", HgfsTestServer::Send, &srv, Done, &o, 0x0B);
        srv.RunQueued();
        ASSERT_EQ(o.calls, 1) << c.what;
        EXPECT_TRUE(o.success) << c.what << " status " << o.status;
        EXPECT_EQ(Tree(h.path()), Tree(g.path())) << c.what;
        EXPECT_EQ(MtimeOf(h.file("a/x")), 1000000000) << c.what;
        EXPECT_EQ(ModeOf(h.file("a/x")) & 0700, 0600u) << c.what;
        if (!c.v1Only) {
            EXPECT_EQ(ModeOf(h.file("a/x")), 0640u) << c.what;
        } else {
            // After the first status 7 of a kind, only its older request is sent.
            for (uint32 newer : {15u, 17u, 25u}) {
                EXPECT_EQ(std::count(srv.ops.begin(), srv.ops.end(), newer), 1) << newer;
            }
        }
    }
}

TEST_F(HgFileCopy, HostToGuestCopiesTreesWithAttributes)
{
    for (bool v1Only : {false, true}) {
        TempDir g, h;
        HgfsTestServer srv(g.path());
        srv.sw.version1Only = v1Only;
        h.write("t/f", Bytes(70000));
        h.write("t/d/e", "e");
        symlink("d/e", h.file("t/l").c_str());
        struct timespec old[2] = {{1200000000, 0}, {1200000000, 0}};
        utimensat(AT_FDCWD, h.file("t/f").c_str(), old, 0);
        chmod(h.file("t/f").c_str(), 0604);
        mkdir(g.file("in").c_str(), 0755);
        Outcome o;
        HGFileCopy_PutFile(h.file("t").c_str(), "/in/t", HgfsTestServer::Send, &srv, Done, &o,
                           0x03);
        ASSERT_EQ(o.calls, 1);
        EXPECT_TRUE(o.success) << "status " << o.status;
        EXPECT_EQ(Tree(g.path() + "/in"), Tree(h.path())) << v1Only;
        EXPECT_EQ(MtimeOf(g.file("in/t/f")), 1200000000) << v1Only;
        if (!v1Only) {
            EXPECT_EQ(ModeOf(g.file("in/t/f")), 0604u);
        }
        EXPECT_EQ(std::count(srv.ops.begin(), srv.ops.end(), 26u), v1Only ? 1 : 3);
        if (v1Only) {
            EXPECT_EQ(std::count(srv.ops.begin(), srv.ops.end(), 16u), 1);
            EXPECT_GT(std::count(srv.ops.begin(), srv.ops.end(), 8u), 1);
        }
        ASSERT_EQ(srv.ops.size(), srv.timeouts.size());
        for (size_t i = 0; i < srv.ops.size(); i++) {
            bool waits = srv.ops[i] == 0 || srv.ops[i] == 7 || srv.ops[i] == 15 ||
                         srv.ops[i] == 8 || srv.ops[i] == 16 || srv.ops[i] == 18;
            EXPECT_EQ(srv.timeouts[i], waits ? HGFC_TIMEOUT : 0u) << srv.ops[i];
        }
    }
}

TEST_F(HgFileCopy, OverwriteAnswers)
{
    struct Case {
        const char *what;
        std::vector<int> answers;
        bool success;
        int questions;
        std::string x;  // local a/x afterwards
        bool yCopied;
    } cases[] = {
        {"yes", {0, 0}, true, 2, "F:ex", true},
        {"yes to all", {1}, true, 1, "F:ex", true},
        {"no skips the directory", {2}, true, 1, "F:old", false},
        {"stop", {3}, false, 1, "F:old", false},
        {"unknown answer", {7}, false, 1, "F:old", false},
    };
    guest.write("a/x", "ex");
    guest.write("a/y", "why");
    for (const Case &c : cases) {
        TempDir h;
        h.write("a/x", "old");
        ui.answers = c.answers;
        ui.questions = 0;
        Outcome o;
        HGFileCopy_GetFile(h.file("a").c_str(), "/a", HgfsTestServer::Send, &server, Done, &o, 0);
        EXPECT_EQ(o.success, c.success) << c.what;
        if (!c.success) {
            EXPECT_EQ(o.status, HGFC_E_EXISTS) << c.what;
        }
        EXPECT_EQ(ui.questions, c.questions) << c.what;
        EXPECT_EQ(Tree(h.path())["/a/x"], c.x) << c.what;
        EXPECT_EQ(access(h.file("a/y").c_str(), F_OK) == 0, c.yCopied) << c.what;
    }
}

TEST_F(HgFileCopy, ExistingTargetsWithoutQuestions)
{
    guest.write("a/x", "ex");
    guest.write("a/y", "why");
    host.write("a/x", "old");
    Get(host.file("a"), "/a", HGFC_OPT_SILENT);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.status, HGFC_E_EXISTS);
    EXPECT_EQ(ui.questions, 0);
    EXPECT_EQ(ui.posts, 0);

    outcome = Outcome();
    Get(host.file("a/x"), "/a/x", HGFC_OPT_SILENT | HGFC_OPT_SKIP);
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(ReadFile(host.file("a/x")), "old");
    EXPECT_EQ(ui.questions, 0);
}

TEST_F(HgFileCopy, CleanUpAfterAFailure)
{
    struct Case {
        uint32 option;
        std::map<std::string, std::string> left;
    } cases[] = {
        {HGFC_OPT_REMOVE_ALL, {{"/a", "D"}}},
        {HGFC_OPT_REMOVE_CURRENT, {{"/a", "D"}, {"/a/x", "F:ex"}}},
        {0, {{"/a", "D"}, {"/a/x", "F:ex"}, {"/a/y", "F:"}}},
    };
    guest.write("a/x", "ex");
    guest.write("a/y", "why");
    server.sw.failReadsOf = "y";
    for (const Case &c : cases) {
        TempDir h;
        Outcome o;
        HGFileCopy_GetFile(h.file("a").c_str(), "/a", HgfsTestServer::Send, &server, Done, &o,
                           HGFC_OPT_SILENT | c.option);
        EXPECT_FALSE(o.success);
        EXPECT_EQ(o.status, 5);
        EXPECT_EQ(Tree(h.path()), c.left) << c.option;
    }
}

TEST_F(HgFileCopy, ACompletionThatRefusesSuccessCleansUp)
{
    guest.write("a/x", "ex");
    outcome.answer = false;
    guest.write("a/y", "why");
    Get(host.file("a"), "/a", HGFC_OPT_SILENT | HGFC_OPT_REMOVE_ALL);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.success);
    // Removed in the order of creation: "a" still holds files when its turn comes.
    EXPECT_EQ(Tree(host.path()), (std::map<std::string, std::string>{{"/a", "D"}}));
}

TEST_F(HgFileCopy, MalformedRepliesEndTheCopyAndLeaveNothing)
{
    struct Case {
        const char *what;
        uint32 op;
        size_t length;
        int status;
    } cases[] = {
        {"search read of 116 bytes", 17, 116, HGFC_E_BAD_REPLY},
        {"short attributes", 15, 100, HGFC_E_BAD_REPLY},
        {"open without handle", 0, 11, HGFC_E_BAD_REPLY},
        {"read without data", 25, 30, HGFC_E_BAD_REPLY},
        {"search open without handle", 4, 9, HGFC_E_BAD_REPLY},
        {"header cut", 3, 7, HGFC_E_TRANSPORT},
    };
    guest.write("a/x", Bytes(100));
    for (const Case &c : cases) {
        TempDir h;
        HgfsTestServer srv(guest.path());
        srv.sw.cutReplies[c.op] = c.length;
        Outcome o;
        HGFileCopy_GetFile(h.file("a").c_str(), "/a", HgfsTestServer::Send, &srv, Done, &o,
                           HGFC_OPT_SILENT | HGFC_OPT_REMOVE_ALL);
        EXPECT_EQ(o.calls, 1) << c.what;
        EXPECT_FALSE(o.success) << c.what;
        EXPECT_EQ(o.status, c.status) << c.what;
        EXPECT_TRUE(Tree(h.path()).empty()) << c.what;
    }
    server.sw.transportFailure = true;
    Get(host.file("a"), "/a", HGFC_OPT_SILENT);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.status, HGFC_E_TRANSPORT);
}

TEST_F(HgFileCopy, AWriteOfZeroBytesEndsTheCopy)
{
    host.write("f", "data");
    server.sw.zeroWrites = true;
    Put(host.file("f"), "/f", HGFC_OPT_SILENT);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.status, HGFC_E_INTERNAL);
}

TEST_F(HgFileCopy, GuestNamesStayInsideTheDestination)
{
    guest.write("a/x", "ex");
    server.sw.extraEntries["a"] = {{"..", 1, 0}, {"../evil", 0, 0}};
    mkdir(host.file("d").c_str(), 0755);
    Get(host.file("d/a"), "/a", HGFC_OPT_SILENT);
    // The escaped name is created (its guest file does not exist, so the open fails).
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(access(host.file("d/a/..!%evil").c_str(), F_OK), 0);
    EXPECT_NE(access(host.file("d/evil").c_str(), F_OK), 0);

    outcome = Outcome();
    server.sw.extraEntries["a"] = {{std::string("x\0y", 3), 0, 0}};
    TempDir h;
    HGFileCopy_GetFile(h.file("a").c_str(), "/a", HgfsTestServer::Send, &server, Done, &outcome,
                       HGFC_OPT_SILENT);
    EXPECT_EQ(outcome.status, HGFC_E_NAME);
}

TEST_F(HgFileCopy, LinksAreReplacedNeverWrittenThrough)
{
    if (!IsRoot()) {
        GTEST_SKIP() << "link and permission tests run as root";
    }
    TempDir outside;
    outside.write("victim", "precious");
    guest.write("a/x", "ex");
    host.write("a/keep", "");
    symlink(outside.file("victim").c_str(), host.file("a/x").c_str());
    Get(host.file("a"), "/a", HGFC_OPT_SILENT | HGFC_OPT_REPLACE);
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(ReadFile(outside.file("victim")), "precious");
    EXPECT_EQ(Tree(host.path())["/a/x"], "F:ex");

    // A guest that lists a name first as a link to a host directory, then as a directory.
    TempDir g2, h2;
    HgfsTestServer srv(g2.path());
    g2.write("b/.keep", "");
    g2.write("b/l/f", "through");
    srv.sw.linkTargets["b/l"] = outside.path();
    srv.sw.extraEntries["b"] = {{"l", 1, 0}};
    Outcome o;
    HGFileCopy_GetFile(h2.file("b").c_str(), "/b", HgfsTestServer::Send, &srv, Done, &o,
                       HGFC_OPT_SILENT | HGFC_OPT_REPLACE);
    EXPECT_FALSE(o.success);
    EXPECT_EQ(o.status, HGFC_E_EXISTS);
    EXPECT_EQ(Tree(outside.path()),
              (std::map<std::string, std::string>{{"/victim", "F:precious"}}));
}

TEST_F(HgFileCopy, SetIdBitsFromTheGuestAreNotApplied)
{
    if (!IsRoot()) {
        GTEST_SKIP() << "link and permission tests run as root";
    }
    guest.write("tool", "#!/bin/sh\n");
    chmod(guest.file("tool").c_str(), 06755);
    mkdir(guest.file("shared").c_str(), 01777);
    chmod(guest.file("shared").c_str(), 01777);
    Get(host.file("tool"), "/tool", HGFC_OPT_SILENT);
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(ModeOf(host.file("tool")), 0755u);
    outcome = Outcome();
    Get(host.file("shared"), "/shared", HGFC_OPT_SILENT);
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(ModeOf(host.file("shared")), 01777u);
}

TEST_F(HgFileCopy, LinksRefusedByTheGuest)
{
    host.write("t/f", "f");
    symlink("f", host.file("t/l").c_str());
    server.sw.linkStatus = HGFC_STATUS_OPERATION_NOT_SUPPORTED;
    Put(host.file("t"), "/t", HGFC_OPT_SKIP_LINKS);
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(Tree(guest.path()),
              (std::map<std::string, std::string>{{"/t", "D"}, {"/t/f", "F:f"}}));
    EXPECT_EQ(ui.posts, 0);

    outcome = Outcome();
    Put(host.file("t"), "/t2", 0);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.status, HGFC_STATUS_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(ui.posts, 1);
    EXPECT_EQ(ui.lastPost, "msg.HGFileCopy.symLinkNotSupported");
}

TEST_F(HgFileCopy, ProgressCanCancel)
{
    guest.write("a/x", Bytes(200000));
    ui.cancelAtProgress = 2;
    Get(host.file("a"), "/a", HGFC_OPT_REMOVE_ALL);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.status, HGFC_E_INTERNAL);
    EXPECT_GE(ui.progress, 2);
    EXPECT_TRUE(Tree(host.path()).empty());

    outcome = Outcome();
    ui.progress = 0;
    ui.cancelAtProgress = -1;
    TempDir h;
    HGFileCopy_GetFile(h.file("a").c_str(), "/a", HgfsTestServer::Send, &server, Done, &outcome, 0);
    EXPECT_TRUE(outcome.success);
    EXPECT_GE(ui.progress, 1);
    EXPECT_TRUE(ui.modalPercents.empty());

    // "dnd.modalui" selects the modal progress, which ends by showing 101.
    ombrix::test::SandboxHome sandbox;
    Preference_Init();
    Preference_SetFromString("dnd.modalui=TRUE", TRUE);
    for (int cancelAt : {-1, 3}) {
        TempDir m;
        outcome = Outcome();
        ui.progress = 0;
        ui.cancelAtProgress = cancelAt;
        ui.modalPercents.clear();
        HGFileCopy_GetFile(m.file("a").c_str(), "/a", HgfsTestServer::Send, &server, Done, &outcome,
                           0);
        EXPECT_EQ(outcome.success, cancelAt < 0);
        ASSERT_GE(ui.modalPercents.size(), 2u);
        EXPECT_EQ(ui.modalPercents.front(), -1);
        EXPECT_EQ(ui.modalPercents.back(), 101);
    }
    Preference_Exit();
}

TEST_F(HgFileCopy, ListVariants)
{
    guest.write("g/one", "1");
    guest.write("g/dir/two", "2");
    DynBufArray names;
    DynBufArray_Init(&names, 0, sizeof(DynBuf));
    for (const std::string &cp :
         {std::string("root\0g\0one", 10), std::string("root\0g\0dir", 10)}) {
        DynBuf b;
        DynBuf_Init(&b);
        DynBuf_Append(&b, cp.data(), cp.size());
        size_t n = DynBufArray_Count(&names);
        DynBufArray_SetCount(&names, n + 1);
        reinterpret_cast<DynBuf *>(names.buf.data)[n] = b;
    }
    HGFileCopy_GetList(host.file("drop").c_str(), &names, HgfsTestServer::Send, &server, Done,
                       &outcome, HGFC_OPT_SILENT);
    EXPECT_TRUE(outcome.success) << outcome.status;
    EXPECT_EQ(Tree(host.file("drop")), (std::map<std::string, std::string>{
                                           {"/one", "F:1"}, {"/dir", "D"}, {"/dir/two", "F:2"}}));
    for (size_t i = 0; i < DynBufArray_Count(&names); i++) {
        DynBuf_Destroy(&reinterpret_cast<DynBuf *>(names.buf.data)[i]);
    }
    DynBufArray_SetCount(&names, 0);
    outcome = Outcome();
    HGFileCopy_GetList(host.file("drop").c_str(), &names, HgfsTestServer::Send, &server, Done,
                       &outcome, HGFC_OPT_SILENT);
    EXPECT_EQ(outcome.status, HGFC_E_NAME);
    DynBufArray_Destroy(&names);

    host.write("p/a", "A");
    host.write("p/b", "B");
    mkdir(guest.file("in").c_str(), 0755);
    std::string local = host.file("p/a") + '\0' + host.file("p/b") + '\0';
    std::string remote = std::string("first\0sub/second\0", 17);
    mkdir(guest.file("in/sub").c_str(), 0755);
    outcome = Outcome();
    HGFileCopy_PutList(local.data(), local.size(), remote.data(), remote.size(), "root\0in", 7,
                       HgfsTestServer::Send, &server, Done, &outcome, HGFC_OPT_SILENT);
    EXPECT_TRUE(outcome.success) << outcome.status;
    EXPECT_EQ(ReadFile(guest.file("in/first")), "A");
    EXPECT_EQ(ReadFile(guest.file("in/sub/second")), "B");

    outcome = Outcome();
    HGFileCopy_PutList(local.data(), local.size(), "first", 6, "root\0in", 7, HgfsTestServer::Send,
                       &server, Done, &outcome, HGFC_OPT_SILENT);
    EXPECT_EQ(outcome.status, HGFC_E_NAME);
}

// With no destination the items land in a staging folder of the user's own: 0700, below the
// user's drag-and-drop root, itself the user's and 0700, so that no other user enters either.
TEST_F(HgFileCopy, ListWithoutDestinationStagesInTheUsersOwnFolder)
{
    ombrix::test::SandboxHome sandbox;
    ASSERT_EQ(mkdir((sandbox.path() + "/tmp").c_str(), 0777), 0);
    guest.write("g/one", "1");
    DynBufArray names;
    DynBufArray_Init(&names, 0, sizeof(DynBuf));
    DynBufArray_SetCount(&names, 1);
    DynBuf *name = reinterpret_cast<DynBuf *>(names.buf.data);
    DynBuf_Init(name);
    DynBuf_Append(name, "root\0g\0one", 10);
    mode_t oldMask = umask(022);
    HGFileCopy_GetList("", &names, HgfsTestServer::Send, &server, Done, &outcome,
                       HGFC_OPT_SILENT);
    umask(oldMask);
    DynBuf_Destroy(name);
    DynBufArray_Destroy(&names);
    ASSERT_TRUE(outcome.success) << outcome.status;

    std::string root = sandbox.path() + "/tmp/OmbrixDnD";
    std::vector<std::string> staged;
    for (const auto &[rel, kind] : Tree(root)) {
        if (kind == "D") {
            staged.push_back(root + rel);
        }
    }
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_EQ(ReadFile(staged[0] + "/one"), "1");
    for (const std::string &folder : {root, staged[0]}) {
        struct stat st;
        ASSERT_EQ(lstat(folder.c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
        EXPECT_EQ(st.st_uid, geteuid()) << folder;
    }
}

// Shrinks the local file named by shrinkPath to 1000 bytes when the first write goes out.
struct Shrinker {
    HgfsTestServer *server;
    std::string shrinkPath;
    bool done = false;
};

void ShrinkingSend(const char *request, size_t length, void *sendData, HGFileCopyReplyFn handler,
                   void *context, uint32 timeout)
{
    Shrinker *s = static_cast<Shrinker *>(sendData);
    uint32 op;
    memcpy(&op, request + 4, 4);
    if (op == HGFC_OP_WRITE_V3 && !s->done) {
        s->done = true;
        EXPECT_EQ(truncate(s->shrinkPath.c_str(), 1000), 0);
    }
    HgfsTestServer::Send(request, length, s->server, handler, context, timeout);
}

TEST_F(HgFileCopy, ALocalFileThatShrinksEndsItsTransferAtTheNewEnd)
{
    host.write("f", Bytes(200000));
    Shrinker shrinker{&server, host.file("f")};
    HGFileCopy_PutFile(host.file("f").c_str(), "/f", ShrinkingSend, &shrinker, Done, &outcome,
                       HGFC_OPT_SILENT);
    EXPECT_TRUE(outcome.success) << outcome.status;
    EXPECT_EQ(ReadFile(guest.file("f")), Bytes(200000).substr(0, 61440));
}

TEST_F(HgFileCopy, BadPathsAndMissingItems)
{
    struct Case {
        const char *what;
        bool put;
        std::string local, guestPath;
        uint32 options;
        int status;
    } cases[] = {
        {"relative guest path", false, "x", "a/x", HGFC_OPT_SILENT, HGFC_E_NAME},
        {"not a Windows path", false, "x", "/a/x", HGFC_OPT_SILENT | HGFC_OPT_WINDOWS_PATHS,
         HGFC_E_NAME},
        {"missing local item", true, "/nonexistent/item", "/x", HGFC_OPT_SILENT, HGFC_E_NOT_FOUND},
        {"missing guest item", false, "x", "/nothing", HGFC_OPT_SILENT, 1},
        {"drive path", false, "w", "C:\\w\\x", HGFC_OPT_SILENT | HGFC_OPT_WINDOWS_PATHS, 0},
        {"UNC path", false, "u", "\\\\srv\\share\\x", HGFC_OPT_SILENT | HGFC_OPT_WINDOWS_PATHS, 0},
        {"UNC path without share", false, "v", "\\\\srv\\x",
         HGFC_OPT_SILENT | HGFC_OPT_WINDOWS_PATHS, HGFC_E_NAME},
    };
    guest.write("drive/C/w/x", "wx");
    guest.write("unc/srv/share/x", "ux");
    for (const Case &c : cases) {
        Outcome o;
        std::string local = c.put ? c.local : host.file(c.local);
        (c.put ? HGFileCopy_PutFile : HGFileCopy_GetFile)(
            local.c_str(), c.guestPath.c_str(), HgfsTestServer::Send, &server, Done, &o, c.options);
        EXPECT_EQ(o.calls, 1) << c.what;
        EXPECT_EQ(o.status, c.status) << c.what;
    }
}

}  // namespace
