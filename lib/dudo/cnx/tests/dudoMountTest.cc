// Mount and unmount requests written under a connection's entry; the test answers them in
// place of the connection code, from the wait function.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dudoMount.h"
#include "dudoTestSupport.h"

namespace {

// Both paths spell out key #1 and the sub branch, so they hold only while SetUp gives the
// connection's type the value sub.
const char kCnx[] = "/db/connection/#1/";
const char kNew[] = "/db/connection/#1/type/sub/mountState/new";

// Two contexts share one db: ctx makes the calls under test and peer plays the connection. It all
// runs on one thread, with the peer's side acting inside the wait callback.
class MountTest : public DudoTest {
protected:
    void SetUp() override
    {
        DudoTest::SetUp();
        // The wait callback gets only waitArg, so it finds the fixture through this static. It has
        // to be set before a test can wait.
        current = this;
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &peer));
        ASSERT_EQ(DUDO_S_OK, Dudo_SetCtxParam(ctx, DUDO_P_WAIT_CB_FN, (uintptr_t)OnWait));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(peer, "/db/connection/#1/type", "sub"));
        // A path that is neither the root nor the connection's lets the tests see that a call put
        // the current path back.
        ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/db/"));
    }
    void TearDown() override
    {
        current = NULL;
        // peer was allocated on db, so it goes before the base fixture is torn down.
        Dudo_FreeCtx(peer);
        DudoTest::TearDown();
    }

    // The request the connection was handed, with its entries as "local remote present doUnset".
    // Its list reads through to the current mounts where the request sets nothing.
    struct Request {
        std::string path;
        std::vector<std::string> entries;
    };
    Request Submitted()
    {
        Request r;
        char value[DUDO_PATH_BUF_SIZE] = "";
        // The value at kNew is the path of the request itself. With no request pending the Request
        // comes back with an empty path, which callers test for.
        if (Dudo_Get(peer, kNew, value, sizeof value) != DUDO_S_OK) {
            return r;
        }
        r.path = value;  // absolute
        // Keys 1 to 7 are probed in turn, so an entry under a higher key would not be seen and
        // gaps are skipped.
        for (int key = 1; key < 8; key++) {
            std::string e = r.path + "val/path/#" + std::to_string(key) + "/";
            std::string local = Get((e + "local").c_str(), peer);
            if (local == "<unset>") {
                continue;
            }
            // Preset to TRUE, so a flag that Dudo_GetBool does not fill in shows as 1 in the entry
            // string.
            Bool present = TRUE, doUnset = TRUE;
            Dudo_GetBool(peer, (e + "present").c_str(), &present);
            Dudo_GetBool(peer, (e + "doUnset").c_str(), &doUnset);
            r.entries.push_back(Get((e + "local").c_str(), peer) + " " +
                                Get((e + "remote").c_str(), peer) + " " + std::to_string(present) +
                                " " + std::to_string(doUnset));
        }
        return r;
    }

    // What the connection code does: answer, list the mount, take the request back.
    void Answer(DudoRet code, bool asError = false)
    {
        // The path is read first because the last step unsets kNew, after which the request could
        // not be found.
        Request r = Submitted();
        ASSERT_FALSE(r.path.empty());
        if (code == DUDO_S_OK && !asError) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(peer, (r.path + "status").c_str(), "done"));
        } else {
            // The transaction makes the status and its error code appear together, so the caller
            // cannot see an error without its code.
            ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(peer));
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(peer, (r.path + "status").c_str(), "error"));
            ASSERT_EQ(DUDO_S_OK, Dudo_SetInt(peer, (r.path + "status/error").c_str(), code));
            ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(peer, TRUE));
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(peer, kNew));
    }

    void AddMount(int key, const char *local, const char *remote)
    {
        std::string e =
            std::string(kCnx) + "type/sub/mountState/val/path/#" + std::to_string(key) + "/";
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(peer, (e + "local").c_str(), local));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(peer, (e + "remote").c_str(), remote));
    }

    static void OnWait(uintptr_t *waitArg)
    {
        // waitArg points to the count of waits left. Each call takes one off, so a limit of 3
        // gives three calls, while -1 wraps to a huge count and in effect never runs out.
        current->waits++;
        if (current->onWait) {
            current->onWait();
        }
        (*waitArg)--;  // an answer that did not come in time ends the wait
    }

    std::string CurrentPath()
    {
        char buf[DUDO_PATH_BUF_SIZE];
        Dudo_GetCurrentPath(ctx, buf);
        return buf;
    }

    static inline MountTest *current = NULL;
    DudoCtxH peer = NULL;
    int waits = 0;
    // Left empty, nothing answers and the wait runs to its limit.
    std::function<void()> onWait;
    // Copies taken during the wait, because the request is gone once the call returns.
    std::vector<Request> seen;
};

TEST_F(MountTest, AMountIsAskedForAndAnswered)
{
    onWait = [&] {
        seen.push_back(Submitted());
        Answer(DUDO_S_OK);
    };
    EXPECT_EQ(DudoMnt_Mount(ctx, kCnx, "/dev/", "/vm/dev/", -1), DUDO_S_OK);
    ASSERT_EQ(seen.size(), 1u);
    // DudoMnt_Mount takes the remote path first, while the entry string starts with the local one:
    // local /vm/dev/, remote /dev/, present 1, doUnset 1.
    EXPECT_EQ(seen[0].entries, (std::vector<std::string>{"/vm/dev/ /dev/ 1 1"}));
    EXPECT_EQ(Dudo_IsUnset(ctx, seen[0].path.c_str()), DUDO_S_FALSE);  // request removed
    EXPECT_EQ(CurrentPath(), "/db/");
}

TEST_F(MountTest, TheConnectionsRefusalIsTheResult)
{
    onWait = [&] { Answer(DUDO_E_ALREADY_SUBSCRIBED); };
    EXPECT_EQ(DudoMnt_Mount(ctx, kCnx, "/dev/", "/vm/dev/", -1), DUDO_E_ALREADY_SUBSCRIBED);
    EXPECT_EQ(CurrentPath(), "/db/");
    // An error that names no failure code is still a failure.
    for (DudoRet code : {0, 3}) {
        // Passing true forces the error branch even for a code equal to DUDO_S_OK, which would
        // otherwise be written as done.
        onWait = [&] { Answer(code, true); };
        EXPECT_EQ(DudoMnt_Mount(ctx, kCnx, "/dev/", "/vm/dev/", -1), DUDO_E_FAIL) << code;
    }
}

TEST_F(MountTest, AConnectionThatNeverAnswersTimesOutAndTheRequestIsRemoved)
{
    EXPECT_EQ(DudoMnt_Mount(ctx, kCnx, "/dev/", "/vm/dev/", 3), DUDO_E_TIMEOUT);
    EXPECT_EQ(waits, 3);
    // Only Answer unsets kNew, so after a timeout it still gives the path, but no entry can be
    // read below it.
    Request r = Submitted();
    ASSERT_FALSE(r.path.empty());
    EXPECT_TRUE(r.entries.empty());
    EXPECT_EQ(Dudo_IsUnset(ctx, (r.path + "val/path/#1/local").c_str()), DUDO_S_FALSE);
}

TEST_F(MountTest, ABusyLocalPathOrAMountedRemotePathIsRefused)
{
    AddMount(1, "/vm/dev/", "/dev/");
    LogCapture log;
    // Here only the local path collides; the next call collides only on the remote path. Each has
    // its own message.
    EXPECT_EQ(DudoMnt_Mount(ctx, kCnx, "/other/", "/vm/dev/", -1), DUDO_E_FAIL);
    EXPECT_TRUE(log.contains(
        "The local path /vm/dev/ is busy. Remote path /dev/ is already mounted there.\n"));
    EXPECT_EQ(DudoMnt_Mount(ctx, kCnx, "/dev/", "/vm/dev2/", -1), DUDO_E_FAIL);
    EXPECT_TRUE(log.contains(
        "Remote path /dev/ is already mounted at /vm/dev/. Multiple mounts not supported.\n"));
    // Both refusals come from looking at the current mounts, before a request is waited on.
    EXPECT_EQ(waits, 0);
    EXPECT_EQ(CurrentPath(), "/db/");
}

TEST_F(MountTest, AnUnmountRequestNamesTheMountsItRemoves)
{
    AddMount(1, "/vm/a/", "/a/");
    AddMount(2, "/vm/b/", "/b/");
    onWait = [&] {
        seen.push_back(Submitted());
        Answer(DUDO_S_OK);
    };
    EXPECT_EQ(DudoMnt_Unmount(ctx, kCnx, "/vm/b/", FALSE), DUDO_S_OK);
    // NULL for the local path selects all mounts.
    EXPECT_EQ(DudoMnt_Unmount(ctx, kCnx, NULL, TRUE), DUDO_S_OK);
    ASSERT_EQ(seen.size(), 2u);
    // The first request touches only /vm/b/, giving present 0 and doUnset 0, while /vm/a/ reads
    // through as 1 1.
    EXPECT_EQ(seen[0].entries, (std::vector<std::string>{"/vm/a/ /a/ 1 1", "/vm/b/ /b/ 0 0"}));
    // Answer does not take mounts off the list, so /vm/b/ is still there for the second call and
    // both entries get present 0, doUnset 1.
    EXPECT_EQ(seen[1].entries, (std::vector<std::string>{"/vm/a/ /a/ 0 1", "/vm/b/ /b/ 0 1"}));
    EXPECT_EQ(Dudo_IsUnset(ctx, seen[1].path.c_str()), DUDO_S_FALSE);  // removed with doUnset

    seen.clear();
    EXPECT_EQ(DudoMnt_Unmount(ctx, kCnx, "/vm/none/", TRUE), DUDO_S_OK);
    EXPECT_TRUE(seen.empty());  // nothing mounted there, nothing asked
    EXPECT_EQ(CurrentPath(), "/db/");
}

}  // namespace
