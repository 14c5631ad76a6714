// The RPC layer against the real executors: the host services (their worker threads report
// a disk's progress, their preference owner answers hints) and a VM process they start.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../../../../lib/vmhostsvcs/tests/vmhsFixture.h"
#include "rpcFixture.h"

namespace {

utf::string U(const std::string &s)
{
    return utf::string(s.c_str());
}

class ExecutorsTest : public VMHSTest {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        Unicode_Init(0, NULL, NULL);
        // Own init and exit of the loop, as the responder's tests in this program do.
        Poll_InitDefaultLocked();
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
        poll = DudoPoll_Alloc(PollClassSet_Singleton(POLL_CLASS_MAIN));
        ASSERT_NE(nullptr, poll);
        char *error = NULL;
        ASSERT_EQ(DUDO_S_OK,
                  VMHSStartUp(db, poll, NULL, NULL, VMHS_FLAG_SINGLE_USER, &state, &error))
            << (error != NULL ? error : "");
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
        char root[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_GetHostPath(state, root));
        hostRoot = root;
        rootCtx = Glib::RefPtr<dudo::Context>(new dudo::Context(db, poll, nullptr));
        mgr = std::make_unique<rpc::Mgr>(rootCtx, nullptr);
    }
    void TearDown() override
    {
        mgr.reset();
        rootCtx.reset();
        VMHSTest::TearDown();
        Poll_Exit();
    }
    // Turns the loop until the operation has completed.
    bool RunToEnd(const Events &events)
    {
        return RunUntil([&] { return events.Completed(); });
    }
    // A VM powered on and online, its process started with the given switches.
    void RunVM(const std::vector<std::string> &switches = {})
    {
        cfgPath = home.dir().write("vms/vm1/vm1.rux", "config.version = \"8\"\n");
        char rootPath[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, rootPath));
        vmRoot = rootPath;
        ASSERT_EQ(DUDO_S_OK, SetVMSwitches(cfgPath, switches));
        std::string cmd = Command(vmRoot, "powerOn");
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
        ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
        ASSERT_TRUE(RunUntil([&] { return Get(vmRoot + "vmstate") == "online"; }));
    }
    static std::string FileText(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    ombrix::test::ScopedEnv rux{"OMBRIX_RUX_FULLPATH", OMBRIX_RUX};
    Glib::RefPtr<dudo::Context> rootCtx;
    std::unique_ptr<rpc::Mgr> mgr;
    std::string cfgPath;
    std::string vmRoot;
};

// The disk is made on a worker thread, whose progress reports reach the slots on the loop's
// (how many of them is the loop's timing: a later status replaces an unread one).
TEST_F(ExecutorsTest, AHostCommandReportsItsWorkersProgressAndEnds)
{
    std::string file = home.dir().file("disks/new.vmdk");
    rpc::Cmd cmd = mgr->NewCmd(U(hostRoot + "util/disk/cmd/##/"), "createDisk");
    cmd.In("file") = U(file);
    cmd.In("hostif") = utf::string("file");
    cmd.In("hostif/file/size") = 64 * 1024 * 1024;
    cmd.In("hostif/file/flat") = true;
    Events events;
    events.Watch(*cmd.operator->());
    cmd->Invoke();
    ASSERT_TRUE(RunToEnd(events));
    ASSERT_GE(events.seen.size(), 2u);
    EXPECT_EQ((std::vector<std::string>{"done", "completed"}),
              std::vector<std::string>(events.seen.end() - 2, events.seen.end()));
    int last = -1;
    for (size_t i = 0; i + 2 < events.seen.size(); i++) {
        int percent = -1;
        ASSERT_EQ(1, sscanf(events.seen[i].c_str(), "progress %d", &percent)) << events.seen[i];
        EXPECT_TRUE(percent >= last && percent <= 100) << events.seen[i];
        last = percent;
    }
    EXPECT_EQ(0, events.offThread);
    EXPECT_EQ(0, access(file.c_str(), F_OK));
}

// When the preferences file cannot be written the owner's text ends the request; once it
// can, the hints are kept.
TEST_F(ExecutorsTest, TheHostServicesAnswerAHintsRequest)
{
    // A plain file where the preferences folder belongs (start-up made the folder).
    std::filesystem::remove_all(home.dir().file("Library/Preferences"));
    const std::string blocker = home.dir().write("Library/Preferences", "");
    for (bool withFile : {false, true}) {
        if (withFile) {
            ASSERT_EQ(0, unlink(blocker.c_str()));
        }
        rpc::Req req = mgr->NewReq("/user/hintsState/req/#/");
        req.In("val/hideAll") = true;
        Events events;
        events.Watch(*req.operator->());
        req->Invoke();
        ASSERT_TRUE(RunToEnd(events)) << withFile;
        ASSERT_EQ(2u, events.seen.size()) << withFile;
        EXPECT_EQ(0, events.offThread);
        EXPECT_EQ(1, Dudo_IsUnset(ctx, "/user/hintsState/new"));
        if (!withFile) {
            EXPECT_NE(std::string::npos,
                      events.seen[0].find("abort -1 Cannot create folder"))
                << events.seen[0];
            EXPECT_EQ("0", Get("/user/hintsState/val/hideAll"));
            continue;
        }
        EXPECT_EQ("done", events.seen[0]);
        EXPECT_EQ("1", Get("/user/hintsState/val/hideAll"));
    }
}

TEST_F(ExecutorsTest, TheVMProcessAnswersAConfigurationRequestAndRunsAnUpgradeJob)
{
    RunVM();
    rpc::Req req = mgr->NewReq(U(vmRoot + "rux/cfgState/req/#/"));
    req.In("val/name") = utf::string("Renamed");
    Events reqEvents;
    reqEvents.Watch(*req.operator->());
    req->Invoke();
    ASSERT_TRUE(RunToEnd(reqEvents));
    EXPECT_EQ((std::vector<std::string>{"done", "completed"}), reqEvents.seen);
    EXPECT_EQ("Renamed", Get(vmRoot + "rux/cfgState/val/name"));
    EXPECT_NE(std::string::npos, FileText(cfgPath).find("Renamed")) << FileText(cfgPath);

    rpc::Job job = mgr->NewJob(U(vmRoot + "rux/upgradeJob/#/"));
    Events jobEvents;
    jobEvents.Watch(*job.operator->());
    job->Invoke();
    ASSERT_TRUE(RunToEnd(jobEvents));
    ASSERT_GE(jobEvents.seen.size(), 2u);
    EXPECT_EQ((std::vector<std::string>{"done", "completed"}),
              std::vector<std::string>(jobEvents.seen.end() - 2, jobEvents.seen.end()));
    EXPECT_EQ(0, reqEvents.offThread + jobEvents.offThread);
}

TEST_F(ExecutorsTest, AnUpgradeJobHeldByTheVMProcessEndsCancelledOnCancel)
{
    RunVM({"ombrix.test.upgradeHold=1"});
    rpc::Job job = mgr->NewJob(U(vmRoot + "rux/upgradeJob/#/"));
    Events events;
    events.Watch(*job.operator->());
    job->Invoke();
    ASSERT_TRUE(RunUntil([&] { return !events.seen.empty(); }));
    EXPECT_TRUE(job->CanCancel());
    EXPECT_TRUE(job->Cancel());
    ASSERT_TRUE(RunToEnd(events));
    EXPECT_EQ((std::vector<std::string>{"progress 50", "abort cancelled -48 Operation cancelled",
                                        "completed"}),
              events.seen);
}

}  // namespace
