// Host services started on a fresh database in a sandboxed home, with the main loop turned by
// the test itself and an issuer context that writes commands as a client would.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fileLockHolder.h"
#include "onPoll.h"
#include "pollDefault.h"
#include "pollLoopPass.h"
#include "pollTestLoop.h"
#include "testSupport.h"
#include "vmhs.h"
#include "vmhsInt.h"

// The test program's shared default loop.
inline IDudoPoll *MainPoll()
{
    return ombrix::test::SharedPollLoop();
}

class VMHSTest : public ::testing::Test {
protected:
    void StartWith(uint32 flags)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
        poll = MainPoll();
        ASSERT_NE(nullptr, poll);
        char *error = NULL;
        ASSERT_EQ(DUDO_S_OK, VMHSStartUp(db, poll, NULL, NULL, flags, &state, &error))
            << (error != NULL ? error : "");
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
        char root[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_GetHostPath(state, root));
        hostRoot = root;
    }
    void TearDown() override
    {
        if (state != NULL) {
            VMHS_Shutdown(state, FALSE);
        }
        if (ctx != NULL) {
            Dudo_FreeCtx(ctx);
        }
        if (db != NULL) {
            Dudo_ReleaseDb(db);
        }
        if (poll != NULL) {
            poll->Release(poll);
        }
    }
    // Turns the loop until done holds; the limit only ends a hung test, early enough that its
    // failure is reported before the test's own time runs out (disk work on a loaded machine
    // under the sanitizers can take tens of seconds).
    bool RunUntil(const std::function<bool()> &done)
    {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!done() && std::chrono::steady_clock::now() < limit) {
            Bool exit = FALSE;
            Poll_LoopTimeout(FALSE, &exit, POLL_CLASS_MAIN, 10);
        }
        return done();
    }
    // Returns once the main loop has run a callback queued now: it has made a full pass over
    // what was ready before the call.
    void AwaitLoopPass()
    {
        bool turned = false;
        ASSERT_TRUE(ombrix::test::MarkLoopPass(&turned));
        ASSERT_TRUE(RunUntil([&] { return turned; }));
    }
    // Hands the VM process of cfgPath one "-s" setting per switch ("name=value").
    DudoRet SetVMSwitches(const std::string &cfgPath, const std::vector<std::string> &switches)
    {
        std::vector<std::string> args;
        for (const std::string &s : switches) {
            args.push_back("-s");
            args.push_back(s);
        }
        std::vector<const char *> argv;
        for (const std::string &a : args) {
            argv.push_back(a.c_str());
        }
        argv.push_back(NULL);
        return VMHS_SetVMArgs(state, cfgPath.c_str(), NULL, argv.data());
    }
    std::string Get(const std::string &path)
    {
        char buf[1024];
        DudoRet ret = Dudo_Get(ctx, path.c_str(), buf, sizeof buf);
        return ret < 0 ? "<" + std::to_string(ret) + ">" : std::string(buf);
    }
    // A new element of the array below tree ("<tree>" ends in "/"); its absolute path.
    std::string NewElement(const std::string &tree, const char *array)
    {
        char rel[DUDO_PATH_BUF_SIZE];
        char abs[DUDO_PATH_BUF_SIZE];
        EXPECT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, tree.c_str()));
        EXPECT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, array, rel));
        EXPECT_EQ(DUDO_S_OK, Dudo_GetAbsPath(ctx, rel, abs));
        Dudo_SetCurrentPath(ctx, "/");
        return abs;
    }
    // A new command element of the table at tree.
    std::string NewCmd(const std::string &tree) { return NewElement(tree, "cmd/##"); }
    // A master data request below base ("…/mvmtConfigState/") with the two values given,
    // the second being the remote-join password; base's new names it. Its path when it ended.
    std::string MasterDataRequest(const std::string &base, const std::string &command,
                                  const std::string &password)
    {
        std::string r = NewElement(base, "req/#");
        const std::string cust = r + "val/pkgSettings/instanceCust/";
        EXPECT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (cust + "remoteJoinCommand").c_str(), command.c_str()));
        EXPECT_EQ(DUDO_S_OK,
                  Dudo_Set(ctx, (cust + "remoteJoinPassword").c_str(), password.c_str()));
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (base + "new").c_str(), r.c_str()));
        EXPECT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
        EXPECT_TRUE(RunUntil([&] {
            std::string status = Get(r + "status");
            return status == "done" || status == "error";
        }));
        return r;
    }
    // A command of tree with its inputs (name below op/<op>/in/, value), written at once.
    std::string Command(const std::string &tree, const std::string &op,
                        const std::vector<std::pair<std::string, std::string>> &inputs = {})
    {
        std::string cmd = NewCmd(tree);
        EXPECT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (cmd + "op").c_str(), op.c_str()));
        for (const auto &[name, value] : inputs) {
            std::string path = cmd + "op/" + op + "/in/" + name;
            EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, path.c_str(), value.c_str())) << path;
        }
        EXPECT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
        return cmd;
    }
    bool Finished(const std::string &cmd)
    {
        std::string status = Get(cmd + "status");
        return status == "done" || status == "error";
    }
    std::string Issue(const std::string &tree, const std::string &op)
    {
        std::string cmd = NewCmd(tree);
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, (cmd + "op").c_str(), op.c_str()));
        return cmd;
    }
    // Returns once the release sweep has run over every record marked before the call: a
    // throwaway VM is unmanaged, and its record goes in that sweep or a later one.
    void AwaitSweep()
    {
        std::string cfg = home.dir().write("sweep/" + std::to_string(++sweepMarkers) + "/m.rux",
                                           "config.version = \"8\"\n");
        char root[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfg.c_str(), 0, 0, NULL, root));
        ASSERT_EQ(DUDO_S_OK, VMHS_UnmanageVM(state, root, TRUE));
        const std::string marker = root;
        ASSERT_TRUE(RunUntil([&] {
            SyncRecMutex_Lock(&state->vmLock);
            bool gone = state->vms.count(marker) == 0;
            SyncRecMutex_Unlock(&state->vmLock);
            return gone;
        }));
    }
    // Returns once the VM's context has handled every change it was told of before the call:
    // a command of its own table, refused at once, is delivered after them. An unmount
    // suspends that delivery, so it ends the wait too.
    void AwaitVMContext(const std::string &vmRoot)
    {
        std::string marker = Command(vmRoot, "answerMsg", {{"msgPath", hostRoot + "setup/"}});
        ASSERT_TRUE(RunUntil(
            [&] { return Finished(marker) || Get(vmRoot + "vmstate") != "online"; }));
    }

    ombrix::test::SandboxHome home;
    // The host services' temporary files, the sockets of VM processes among them, stay in the
    // sandbox: one of a VM process a test kills goes with it, not left in the shared folder.
    ombrix::test::ScopedEnv tmpdir{"TMPDIR", home.path().c_str()};
    DudoDbH db = NULL;
    IDudoPoll *poll = NULL;
    VMHSState *state = NULL;
    DudoCtxH ctx = NULL;
    std::string hostRoot;
    int sweepMarkers = 0;
};
