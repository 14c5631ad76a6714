/*
 * Exercises the policy that decides, session by session, which database paths may be read, written
 * or unset. A publisher instance holds the sessions and VMs and writes them below /access/vmuser/;
 * a mirror instance takes that tree in, either by an explicit load or through changes delivered on
 * a poll loop, and must reach the same decisions. The command tests place requests in the
 * publisher's queue and run the loop so that it answers. The last test checks password matching
 * alone, without a database.
 */
#include <crypt.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "logCapture.h"
#include "policyTestSupport.h"
#include "testPoll.h"
#include "vmuserSecPolicy.h"

namespace {

using namespace policytest;

const char kPassword[] = "pw-7f3a9c";

// Accepts one account with one password.
Bool FakeVerify(const char *userName, const char *password, void *)
{
    // An accepted password with another name is refused, so a test can vary the name alone and
    // still expect a refusal.
    return strcmp(userName, "nobody") == 0 && strcmp(password, kPassword) == 0;
}

// One database with a policy installed on it and a privileged context for the test's writes.
struct Instance {
    // The location is set before a test adds any state, because a policy that is not the publisher
    // writes nothing to its tree.
    explicit Instance(Bool publisher)
    {
        EXPECT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
        policytest::DeclareVmuserTrees(db);
        EXPECT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
        Dudo_SetCtxParam(ctx, DUDO_P_PRIV, 1);
        policy = VmuserSecPolicy_Create(db);
        iface = VmuserSecPolicy_Interface(policy);
        // Holds a reference across the installation, and the Release below gives it back. From
        // then on the database keeps the policy alive, so policy and iface are usable until db is
        // released.
        iface->AddRef(iface);
        VmuserSecPolicy_SetInstanceLocation(policy, publisher);
        EXPECT_EQ(DUDO_S_OK, Dudo_SetSecPolicy(db, iface));
        iface->Release(iface);
    }
    ~Instance()
    {
        Dudo_FreeCtx(ctx);
        Dudo_ReleaseDb(db);
    }

    // Asks the policy directly instead of going through ctx, which is privileged and therefore not
    // subject to the policy. The principal is a session number as text. No value is passed, so
    // rules that look at a written value see NULL.
    DudoRet Check(const std::string &principal, const char *path, DudoAction op)
    {
        return iface->GetSecAccess(iface, principal.c_str(), path, op, NULL, NULL, NULL);
    }
    // Keeps failure, a missing node and a stored text apart, so a test can tell an unset path from
    // one that holds an empty value.
    std::string Get(const std::string &path)
    {
        char value[256] = "";
        DudoRet ret = Dudo_Get(ctx, path.c_str(), value, sizeof value);
        return ret < 0 ? "<error>" : ret == DUDO_S_FALSE ? "<unset>" : value;
    }
    // Commits the values (an empty value unsets the path) in one transaction.
    void Commit(const std::vector<std::pair<std::string, std::string>> &values)
    {
        // The values arrive as one change, so a listening mirror gets a whole VM or session and
        // not one whose fields are still being written.
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        for (const auto &[path, value] : values) {
            ASSERT_LE(0, value.empty() ? Dudo_Unset(ctx, path.c_str())
                                       : Dudo_Set(ctx, path.c_str(), value.c_str()))
                << path;
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    }
    // The policy returns an array ended by NULL in which the array and each string are separate
    // allocations, so both kinds are freed here.
    std::vector<std::string> UserVMs(int32 session)
    {
        std::vector<std::string> cfgs;
        char **list = VmuserSecPolicy_GetUserVMs(policy, session);
        for (char **c = list; *c != NULL; c++) {
            cfgs.push_back(*c);
            free(*c);
        }
        free(list);
        return cfgs;
    }
    // A single -1 stands for a NULL list, which means an unknown VM; an empty vector means a known
    // VM that no session may read. Session numbers are not negative, so the marker cannot be
    // mistaken for one.
    std::vector<int32> VMUsers(const std::string &cfg)
    {
        int32 count = -1;
        int32 *list = VmuserSecPolicy_GetVMUsers(policy, cfg.c_str(), &count);
        if (list == NULL) {
            return {-1};
        }
        std::vector<int32> sessions(list, list + count);
        free(list);
        return sessions;
    }

    DudoDbH db = NULL;
    DudoCtxH ctx = NULL;
    VmuserSecPolicy *policy = NULL;
    IDudoSecPolicy *iface = NULL;
};

class VmuserTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/vmutreeXXXXXX";
        // mkdtemp replaces the six X characters in place, so dir holds the real name afterwards.
        // It creates the directory with mode 0700, which would keep other accounts away from the
        // files inside.
        ASSERT_NE(nullptr, mkdtemp(dir.data()));
        // Readable by every account, whether or not the policy acts as the account.
        chmod(dir.c_str(), 0755);
    }
    void TearDown() override
    {
        // rmdir removes only an empty directory, so the files have to go first.
        for (const std::string &f : files) {
            unlink(f.c_str());
        }
        rmdir(dir.c_str());
    }
    // The policy derives VM rights from the access an account really has to this file, so it must
    // exist with a known mode. 0644 is set whatever the umask is: the owner may write and other
    // ordinary accounts may only read. The stream is a temporary, closed before chmod runs.
    std::string CfgFile(const char *name)
    {
        std::string path = dir + "/" + name;
        std::ofstream(path) << "config.version = \"8\"\n";
        chmod(path.c_str(), 0644);
        files.push_back(path);
        return path;
    }

    // Two VMs, the second private to another account, and sessions for the administrator
    // and an ordinary account: the ordinary one may open only the first VM.
    void Populate(Instance &publisher)
    {
        one = CfgFile("one.rux");
        two = CfgFile("two.rux");
        VmuserSecPolicy_SetHostId(publisher.policy, "/host2/#h/");
        // The VM does not exist yet, so the name waits in the pending list until AddVM picks it
        // up. The sessions come last and compute their rights with the private user in place; they
        // get the numbers 0 and 1 in order of creation.
        VmuserSecPolicy_SetPrivateUser(publisher.policy, two.c_str(), "alice");
        ASSERT_EQ(OK, VmuserSecPolicy_AddVM(publisher.policy, one.c_str(), "/vm/#1/", NULL, "1"));
        ASSERT_EQ(OK, VmuserSecPolicy_AddVM(publisher.policy, two.c_str(), "/vm/#2", "r2", "2"));
        admin = VmuserSecPolicy_CreateLocalSession(publisher.policy, "root");
        user = VmuserSecPolicy_CreateLocalSession(publisher.policy, "nobody");
    }

    // The publisher serves session commands on loop, with the fake account check.
    void ServeSessions(Instance &publisher, TestPoll &loop)
    {
        VmuserSecPolicy_SetHostId(publisher.policy, "/host2/#h/");
        VmuserSecPolicy_SetPasswordVerifier(publisher.policy, FakeVerify, NULL);
        // Registration comes last, so the loop finds the host id and the verifier already set when
        // it handles its first command.
        ASSERT_EQ(DUDO_S_OK, VmuserSecPolicy_PollRegister(publisher.policy, loop.poll()));
    }

    std::string dir;
    std::vector<std::string> files;
    std::string one, two;
    int32 admin = -1, user = -1;
};

TEST_F(VmuserTreeTest, SessionAndVmListsFollowTheRights)
{
    Instance publisher(TRUE);
    Populate(publisher);
    // Ordinary sessions are listed before administrators: root was created first and is session 0,
    // nobody is session 1, so the expected order is 1, 0.
    EXPECT_EQ((std::vector<int32>{user, admin}), publisher.VMUsers(one));
    EXPECT_EQ((std::vector<int32>{admin}), publisher.VMUsers(two));
    EXPECT_EQ((std::vector<int32>{-1}), publisher.VMUsers(dir + "/none.rux"));
    EXPECT_EQ((std::vector<std::string>{one, two}), publisher.UserVMs(admin));
    EXPECT_EQ((std::vector<std::string>{one}), publisher.UserVMs(user));
    // An unknown session gives an empty list, unlike an unknown VM, which gives NULL.
    EXPECT_EQ((std::vector<std::string>{}), publisher.UserVMs(77));
    // A VM's places must be its own element and single keys.
    for (const char *vmPath : {"/access", "/vm/#", "/", "vm/#3"}) {
        // Trailing slashes are cut before the test: "/" becomes empty, "/vm/#" has nothing after
        // its "#", the last component of "/access" has no "#", and "vm/#3" lacks the leading
        // slash.
        EXPECT_EQ(DUDO_E_INVALID_ARG,
                  VmuserSecPolicy_AddVM(publisher.policy, one.c_str(), vmPath, NULL, "1"))
            << vmPath;
    }
    EXPECT_EQ(DUDO_E_INVALID_ARG,
              VmuserSecPolicy_AddVM(publisher.policy, one.c_str(), "/vm/#3", "a/b", NULL));
}

// A mirror loads what the publisher wrote and then decides as the publisher does.
TEST_F(VmuserTreeTest, MirrorLoadsThePublishersStateAndDecidesAlike)
{
    Instance publisher(TRUE);
    Populate(publisher);
    VmuserSecPolicy_SetZorvUser(publisher.policy, "svc");
    Instance mirror(FALSE);
    ASSERT_LE(0, Dudo_CopyTree(publisher.ctx, mirror.ctx, "/access/vmuser/", "/access/vmuser/"));
    // This mirror is not registered with a loop, so the copied tree counts only after the explicit
    // load. The host id follows the load on purpose: it must move the registration and list
    // entries that are already there.
    ASSERT_EQ(DUDO_S_OK, VmuserSecPolicy_LoadAccessRules(mirror.policy));
    VmuserSecPolicy_SetHostId(mirror.policy, "/host2/#h/");

    int allowed = 0;
    for (const std::string &principal :
         {std::to_string(admin), std::to_string(user), std::string("9")}) {
        // None of these paths meets a row with a value check, which only the publisher runs, so
        // both instances can be compared on equal terms. Session 9 does not exist and has to be
        // refused by both.
        for (const char *path : {"/vm/#1/x/", "/vm/#2/x/", "/vm/#2/rux/rawCfgState/",
                                 "/host2/#h/vms/list/#2/", "/host2/#h/vms/registeredvms/#r2/",
                                 "/stats/vm/#2/", "/db/info/", "/user/x/", "/access/vmuser/"}) {
            for (DudoAction op : {R, W, U}) {
                DudoRet expected = publisher.Check(principal, path, op);
                EXPECT_EQ(expected, mirror.Check(principal, path, op))
                    << principal << " " << op << " " << path;
                allowed += expected == OK;
            }
        }
    }
    // Two instances that refuse everything would agree as well; the count shows that grants were
    // compared too.
    EXPECT_GT(allowed, 10);
    EXPECT_EQ(NO, mirror.Check(std::to_string(user), "/vm/#2/x/", R));
    EXPECT_EQ(publisher.UserVMs(user), mirror.UserVMs(user));
    char *owner = VmuserSecPolicy_FindVM(mirror.policy, two.c_str());
    EXPECT_STREQ("alice", owner);
    free(owner);
    // The account's name travels in the tree but the switch that enables it does not, so each
    // instance turns it on for itself.
    VmuserSecPolicy_EnableZorvUser(mirror.policy, TRUE);
    EXPECT_TRUE(VmuserSecPolicy_IsAdministrator(mirror.policy, "svc"));
    // The mirror writes nothing back.
    VmuserSecPolicy_SetHostId(mirror.policy, "/host2/#other/");
    EXPECT_EQ("/host2/#h/", mirror.Get("/access/vmuser/hostId"));
}

// Changes that reach a mirror's tree change its decisions; broken elements are skipped.
TEST_F(VmuserTreeTest, MirrorFollowsChangesOfTheTree)
{
    TestPoll loop;  // outlives the policy registered with it
    Instance mirror(FALSE);
    VmuserSecPolicy_SetHostId(mirror.policy, "/host2/#h/");
    ASSERT_EQ(DUDO_S_OK, VmuserSecPolicy_PollRegister(mirror.policy, loop.poll()));
    std::string cfg = CfgFile("four.rux");
    const std::string vm = "/access/vmuser/vm/#0/";
    const std::string session = "/access/vmuser/user/#3/";
    const std::string entry = session + "vmList/#0/";
    // The mirror takes a change in when the loop delivers it, so each commit is followed by a turn
    // of the loop before anything is checked.
    auto Deliver = [&] { EXPECT_LE(1, loop.RunOnce(5000)); };

    mirror.Commit({{vm + "cfg", cfg},
                   {vm + "vmPath", "/vm/#4/"},
                   {vm + "pos", "0"},
                   {vm + "listIndex", "4"}});
    Deliver();
    mirror.Commit({{session + "username", "nobody"},
                   {session + "hostRights", "1"},
                   {session + "userId", "3"},
                   {session + "isLocalUser", "0"},
                   {entry + "pos", "0"},
                   {entry + "vmRights", "3"},
                   {entry + "getsAdmin", "1"}});
    Deliver();
    struct Case {
        const char *path;
        DudoAction op;
        DudoRet expected;
    };
    // The session has VM rights 3 and host rights 1. Writing x meets mask 6 (3 & 6 = 2) and
    // passes, while writing rawCfgState meets mask 4 (3 & 4 = 0) and fails. For "/vm/#40" the
    // host's "/" row applies: reading passes with 1 & 5 = 1, writing has mask 0.
    const std::vector<Case> granted = {
        {"/vm/#4/x/", R, OK},
        {"/vm/#4/x/", W, OK},
        {"/vm/#4/rux/rawCfgState/", W, NO},
        {"/host2/#h/vms/list/#4/", R, OK},
        {"/vm/#40/x/", R, OK},  // no VM there: the host's rows
        {"/vm/#40/x/", W, NO},
    };
    for (const Case &c : granted) {
        EXPECT_EQ(c.expected, mirror.Check("3", c.path, c.op)) << c.op << " " << c.path;
    }
    EXPECT_EQ((std::vector<std::string>{cfg}), mirror.UserVMs(3));

    mirror.Commit({{vm + "privateUser", "alice"}, {"/access/vmuser/zorvuser", "svc"}});
    Deliver();
    char *owner = VmuserSecPolicy_FindVM(mirror.policy, cfg.c_str());
    EXPECT_STREQ("alice", owner);
    free(owner);
    VmuserSecPolicy_EnableZorvUser(mirror.policy, TRUE);
    EXPECT_TRUE(VmuserSecPolicy_IsAdministrator(mirror.policy, "svc"));

    // Without its entry the session loses the VM altogether. The path still belongs to the VM, so
    // the check does not fall back to the host's rows, which would have granted this read.
    mirror.Commit({{entry, ""}});
    Deliver();
    EXPECT_EQ(NO, mirror.Check("3", "/vm/#4/x/", R));
    mirror.Commit({{session, ""}});
    Deliver();
    EXPECT_EQ(nullptr, VmuserSecPolicy_GetUserName(mirror.policy, "3"));
    mirror.Commit({{vm, ""}});
    Deliver();
    EXPECT_EQ((std::vector<int32>{-1}), mirror.VMUsers(cfg));

    // A VM whose tree is no element and a user without number are not taken.
    const std::string bad = "/access/vmuser/vm/#1/";
    const std::string noId = "/access/vmuser/user/#5/";
    ombrix::test::LogCapture log;
    mirror.Commit({{bad + "cfg", cfg}, {bad + "vmPath", "/access"}, {bad + "pos", "1"}});
    Deliver();
    mirror.Commit({{noId + "username", "nobody"}, {noId + "userId", "-1"}});
    Deliver();
    // The VM that used cfg was removed above, so -1 shows that the bad element did not bring the
    // file back.
    EXPECT_EQ((std::vector<int32>{-1}), mirror.VMUsers(cfg));
    EXPECT_EQ(NO, mirror.Check("5", "/db/info/", R));
    EXPECT_TRUE(log.contains("SP: Failed to load VM: ")) << log.text();
    EXPECT_TRUE(log.contains("SP: Failed to create session from dudo: ")) << log.text();

    ASSERT_EQ(DUDO_S_OK, VmuserSecPolicy_PollUnregister(mirror.policy));
    EXPECT_EQ(0u, loop.registrations());
}

// The publisher serves session commands: a verified account gets a session, anything else
// gets -1, and the password never reaches the log.
TEST_F(VmuserTreeTest, PublisherServesSessionCommands)
{
    TestPoll loop;  // outlives the policy registered with it
    Instance publisher(TRUE);
    ServeSessions(publisher, loop);
    ombrix::test::LogCapture log;
    struct Case {
        const char *userName;
        const char *password;
        bool created;
    };
    // In order: an accepted request, a wrong password, an account the verifier refuses, and a
    // request without a user name.
    const std::vector<Case> cases = {
        {"nobody", kPassword, true},
        {"nobody", "pw-wrong", false},
        {"root", kPassword, false},
        {"", kPassword, false},
    };
    int key = 1;
    for (const Case &c : cases) {
        std::string cmd = "/access/vmuser/cmd/##" + std::to_string(key++) + "/";
        std::vector<std::pair<std::string, std::string>> values = {
            {cmd + "op", "createSession"}, {cmd + "op/createSession/in/passwd", c.password}};
        // Commit turns an empty value into an unset, so the nameless case leaves the node out.
        if (*c.userName != '\0') {
            values.push_back({cmd + "op/createSession/in/username", c.userName});
        }
        publisher.Commit(values);
        EXPECT_LE(1, loop.RunOnce(5000));
        // A refused request also ends as done; the refusal shows only in the missing out/id.
        EXPECT_EQ("done", publisher.Get(cmd + "status")) << c.userName << " " << c.password;
        EXPECT_EQ("<unset>", publisher.Get(cmd + "op/createSession/in/passwd"));
        std::string id = publisher.Get(cmd + "op/createSession/out/id");
        if (!c.created) {
            EXPECT_EQ("<unset>", id) << c.userName << " " << c.password;
            continue;
        }
        char *name = VmuserSecPolicy_GetUserName(publisher.policy, id.c_str());
        EXPECT_STREQ("nobody", name);
        free(name);
        EXPECT_EQ("0", publisher.Get("/access/vmuser/user/#" + id + "/isLocalUser"));

        std::string destroy = "/access/vmuser/cmd/##" + std::to_string(key++) + "/";
        publisher.Commit(
            {{destroy + "op", "destroySession"}, {destroy + "op/destroySession/in/id", id}});
        EXPECT_LE(1, loop.RunOnce(5000));
        EXPECT_EQ(nullptr, VmuserSecPolicy_GetUserName(publisher.policy, id.c_str()));
        EXPECT_EQ("<unset>", publisher.Get("/access/vmuser/user/#" + id + "/username"));
    }
    EXPECT_FALSE(log.contains(kPassword)) << log.text();
    EXPECT_FALSE(log.contains("pw-wrong")) << log.text();
    // Requests made in this database stay until their requester removes them.
    int32 count = -1;
    ASSERT_EQ(DUDO_S_OK, Dudo_GetArrayCount(publisher.ctx, "/access/vmuser/cmd/##/", &count));
    // Four create commands and one destroy command use the keys 1 to 5 and leave key at 6, so five
    // elements remain.
    EXPECT_EQ(key - 1, count);
}

// A request is answered by the publisher on its loop; the requester then drops its copy of
// the request, so the password does not stay in the database.
TEST_F(VmuserTreeTest, RequestWaitsForTheAnswerAndLeavesNoPassword)
{
    TestPoll loop;  // outlives the policy registered with it
    Instance publisher(TRUE);
    ServeSessions(publisher, loop);
    std::atomic<bool> stop{false};
    // The request waits for its answer, so the loop has to turn on another thread meanwhile. The
    // flag is atomic because both threads use it.
    std::thread server([&] {
        while (!stop) {
            loop.RunOnce(100);
        }
    });
    ombrix::test::LogCapture log;
    int32 session = VmuserSecPolicy_RequestCreateSession(publisher.policy, "nobody", kPassword);
    int32 refused = VmuserSecPolicy_RequestCreateSession(publisher.policy, "nobody", "pw-wrong");
    // The thread is joined before the checks, and the later turn of the loop then runs on the
    // test's own thread.
    stop = true;
    server.join();
    EXPECT_LE(0, session);
    EXPECT_EQ(-1, refused);
    char *name = VmuserSecPolicy_GetUserName(publisher.policy, std::to_string(session).c_str());
    EXPECT_STREQ("nobody", name);
    free(name);
    int32 count = -1;
    ASSERT_EQ(DUDO_S_OK, Dudo_GetArrayCount(publisher.ctx, "/access/vmuser/cmd/##/", &count));
    EXPECT_EQ(0, count);
    EXPECT_FALSE(log.contains(kPassword)) << log.text();

    // No thread turns the loop at this point, so the call has to return before the command is
    // carried out; the session goes away in the turn that follows.
    EXPECT_TRUE(VmuserSecPolicy_RequestDestroySession(publisher.policy, session));
    EXPECT_LE(1, loop.RunOnce(5000));
    EXPECT_EQ(nullptr,
              VmuserSecPolicy_GetUserName(publisher.policy, std::to_string(session).c_str()));
}

TEST_F(VmuserTreeTest, DetachedPolicyStillDecides)
{
    Instance publisher(TRUE);
    VmuserSecPolicy_SetHostId(publisher.policy, "/host2/#h/");
    int32 session = VmuserSecPolicy_CreateLocalSession(publisher.policy, "nobody");
    VmuserSecPolicy_Detach(publisher.policy);
    // The second call finds the context already gone and returns at once.
    VmuserSecPolicy_Detach(publisher.policy);
    // Decisions rest on the records in memory, so they outlive the context; requests and loading
    // do not. Mask 5 of the /db/info/ row accepts an ordinary account's host rights even for a
    // write.
    EXPECT_EQ(OK, publisher.Check(std::to_string(session), "/db/info/", W));
    EXPECT_EQ(-1, VmuserSecPolicy_RequestCreateSession(publisher.policy, "nobody", kPassword));
    EXPECT_EQ(DUDO_E_INVALID_ARG, VmuserSecPolicy_LoadAccessRules(publisher.policy));
}

TEST(VmuserPassword, MatchesOnlyTheStoredHash)
{
    struct crypt_data data = {};
    const char *made = crypt_r("s3cret", "$6$saltsaltsalt$", &data);
    ASSERT_NE(nullptr, made);
    std::string hash = made;
    struct Case {
        const char *password;
        std::string stored;
        Bool match;
    };
    // The shortened hash still has a valid salt, so hashing succeeds and the comparison has to
    // notice the missing character. The empty, "!" and "*" forms are refused before any hashing,
    // even when a valid hash follows the "!".
    const std::vector<Case> cases = {
        {"s3cret", hash, TRUE}, {"s3creT", hash, FALSE},
        {"", hash, FALSE},      {"s3cret", "", FALSE},
        {"", "", FALSE},        {"s3cret", "!" + hash, FALSE},
        {"s3cret", "*", FALSE}, {"s3cret", hash.substr(0, hash.size() - 1), FALSE},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.match, VmuserPassword_Matches(c.password, c.stored.c_str()))
            << c.password << " " << c.stored;
    }
    EXPECT_FALSE(VmuserPassword_VerifyHostAccount("no-such-account-x", "s3cret", NULL));
    EXPECT_FALSE(VmuserPassword_VerifyHostAccount(NULL, "s3cret", NULL));
    EXPECT_FALSE(VmuserPassword_VerifyHostAccount("nobody", "", NULL));
}

}  // namespace
