// A clone of a template made by the host services taking the template's settings and
// resources: the commands it sends, the resources folder it swaps in (links planted in the
// clone's folder are not followed), its use in the VM manager, and VMs closing on the way.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cuiKoruServerMgr.h"
#include "cuiManagedVMFixture.h"
#include "cuiVMKoru.h"
#include "cuiVMMgr.h"
#include "cuiVMStatus.h"
#include "dudoError.h"
#include "koruServerFixture.h"
#include "testSupport.h"

namespace {

using ombrix::test::ReadFile;

const char kNoOriginal[] =
    "The virtual machine closed before the cloning process could be completed.";
const char kNoClone[] =
    "The newly cloned virtual machine closed before the cloning process could be completed.";

// A VM manager whose entries are the VMs the test opened: each held with a count of uses.
class HeldVMMgr : public cui::VMMgr {
public:
    HeldVMMgr() : VMMgr(nullptr) {}
    ~HeldVMMgr() override
    {
        for (auto &[key, item] : mItems) {
            delete item;
        }
    }
    cui::VM *CreateVM(const cui::VMConstructParams &) override { return nullptr; }
    void Hold(const std::string &cfgPath, cui::VM *vm)
    {
        auto *item = new Item(nullptr, vm->GetDUDOPath());
        item->mVM = vm;
        item->mUseCount = 1;
        mItems[vm->GetDUDOPath()] = item;
        mItemsByCfgPath[cfgPath.c_str()] = item;
    }
    unsigned Uses(const std::string &dudoPath) { return mItems.at(dudoPath.c_str())->mUseCount; }
};

class CuiVMKoruDUDOCloneTest : public CuiManagedVMTest {
protected:
    void SetUp() override
    {
        CuiManagedVMTest::SetUp();
        held = std::make_unique<HeldVMMgr>();
        cui::SetVMMgr(held.get());
        MakeTemplate();
        templateDir = dir;
        templateRoot = vmRoot;
        std::ofstream(templateDir + "/KORU Resources/readme.txt") << "resources";
        MakeClone();
        watcher = cui::NewCtx();
        for (const std::string &path : {templateRoot, cloneRoot}) {
            watcher[(path + "cmd/").c_str()].Register([this, path] { Record(path); }, true);
        }
    }
    void TearDown() override
    {
        watcher = dudo::Ctx();
        vm.reset();
        clone.reset();
        cui::SetVMMgr(nullptr);
        held.reset();
        CuiManagedVMTest::TearDown();
    }

    // A plain VM of the host services, as a clone is before it takes the settings, held once.
    void MakeClone()
    {
        cloneDir = home.dir().file("vms/clone");
        ASSERT_EQ(0, mkdir(cloneDir.c_str(), 0755));
        cloneCfg = cloneDir + "/clone.rux";
        ombrix::test::WriteDictionary(
            cloneCfg, {{"config.version", "8"}, {"virtualHW.version", "7"}, {"displayName", "C"}},
            NULL);
        std::string cmd = Command(hostRoot + "util/vm/", "manageVM", {{"cfgPath", cloneCfg}});
        ASSERT_TRUE(RunUntil([&] { return Finished(cmd); }));
        ASSERT_EQ("done", Get(cmd + "status")) << Get(cmd + "status/error/errMsg");
        cloneRoot = Get(cmd + "op/manageVM/out/vmPath");
        cui::VMConstructParams params;
        params.dudoPath = cloneRoot.c_str();
        params.dlgMgr = &dialogs;
        clone = std::make_unique<cui::VM>(params);
        held->Hold(cloneCfg, clone.get());
    }
    // Every command the host is sent on either VM, "<op>@template" or "<op>@clone".
    void Record(const std::string &vmPath)
    {
        try {
            utf::string array = (vmPath + "cmd/").c_str();
            for (utf::string e = watcher->GetFirstChild(array); !e.empty();
                 e = watcher->GetNextSibling(e)) {
                utf::string element = e[0] == '/' ? e : "/" + e;
                element = element[element.size() - 1] == '/' ? element : element + "/";
                utf::string op = watcher[element + "op/"];
                if (op.empty() || !seen.insert(element.c_str()).second) {
                    continue;
                }
                sent.push_back(std::string(op.c_str()) +
                               (vmPath == templateRoot ? "@template" : "@clone"));
            }
        } catch (const dudo::Error &) {
            // An element unset while it was read.
        }
    }
    void Clone(Outcome &o)
    {
        vm->GetKoru()->CloneKORUSettings(cui::WeakPtr<cui::VM>(vm.get()), cloneCfg.c_str(),
                                         AbortInto(o), DoneInto(o));
    }
    bool Sent(const std::string &op)
    {
        return std::find(sent.begin(), sent.end(), op) != sent.end();
    }
    bool IsLink(const std::string &path)
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    std::string Resources() { return cloneDir + "/KORU Resources"; }
    std::string Update() { return cloneDir + "/KORU Resources-update"; }

    std::unique_ptr<HeldVMMgr> held;
    std::unique_ptr<cui::VM> clone;
    std::string templateDir, templateRoot, cloneDir, cloneCfg, cloneRoot;
    dudo::Ctx watcher;
    std::set<std::string> seen;
    std::vector<std::string> sent;
};

// Without a server only "enableKORU" and "packageResources" are sent; the clone becomes a
// template with the template's policies and configuration, its resources in place without
// the signature, and its use given back.
TEST_F(CuiVMKoruDUDOCloneTest, ALocalTemplatesCloneTakesItsSettingsAndResources)
{
    ASSERT_EQ("", SavePolicies([](dudoLayout::rpc::Cmd &cmd) {
                  cmd.In("policyState/val/policySet/clientVersion/drover/") = "9.8.7";
              }));
    sent.clear();
    Outcome o;
    Clone(o);
    EXPECT_EQ(2u, held->Uses(cloneRoot));
    ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
    ASSERT_EQ(1, o.dones) << o.error;
    EXPECT_EQ((std::vector<std::string>{"enableKORU@clone", "packageResources@template"}), sent);
    EXPECT_EQ(1u, held->Uses(cloneRoot));
    EXPECT_TRUE(clone->GetStatus()->IsManagedVMTemplate());
    EXPECT_EQ("9.8.7",
              Get(cloneRoot + "mvmt/policy/policyState/val/policySet/clientVersion/drover"));
    EXPECT_EQ("resources", ReadFile(Resources() + "/readme.txt"));
    EXPECT_NE(0, access((Resources() + "/koru.sig").c_str(), F_OK));
    EXPECT_NE(0, access(Update().c_str(), F_OK));
}

// What stands in the clone's folder before the swap: an old resources folder goes, a link
// named as it goes by itself, and neither a link nor a file is followed or moved in.
TEST_F(CuiVMKoruDUDOCloneTest, TheResourcesSwapFollowsNoLink)
{
    const std::string victim = home.dir().file("victim");
    const struct Case {
        const char *name;
        std::function<void()> plant;
        // Planted once the clone is a template: its own switch writes in the folder.
        bool late;
        std::string error;  // empty: done
    } cases[] = {
        {"an old resources folder",
         [&] {
             mkdir(Resources().c_str(), 0755);
             std::ofstream(Resources() + "/old.txt") << "old";
         },
         false, ""},
        {"a link as the resources folder",
         [&] { ASSERT_EQ(0, symlink(victim.c_str(), Resources().c_str())); }, false, ""},
        {"a file as the resources folder",
         [&] {
             ASSERT_EQ(0, std::system(("rm -rf '" + Resources() + "'").c_str()));
             std::ofstream(Resources()) << "file";
         },
         true, "Failed to delete the KORU Resources directory."},
        {"a link as the update folder",
         // Refused already by the packaging of the resources into it.
         [&] { ASSERT_EQ(0, symlink(victim.c_str(), Update().c_str())); }, false,
         "Could not create directory '" + Update() + "'."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(
            0, std::system(
                   ("rm -rf '" + Resources() + "' '" + Update() + "' '" + victim + "'").c_str()));
        ASSERT_EQ(0, mkdir(victim.c_str(), 0755));
        std::ofstream(victim + "/keep.txt") << "keep";
        std::ofstream(victim + "/koru.sig") << "sig";
        if (!c.late) {
            c.plant();
        }
        sent.clear();
        Outcome o;
        Clone(o);
        if (c.late) {
            ASSERT_TRUE(RunUntil([&] { return Sent("packageResources@template"); }));
            ASSERT_FALSE(o.Ended());
            c.plant();
        }
        ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
        // The use taken for the operation is given back either way.
        EXPECT_EQ(1u, held->Uses(cloneRoot));
        // Nothing is deleted through a link.
        EXPECT_EQ("keep", ReadFile(victim + "/keep.txt"));
        EXPECT_EQ(0, access((victim + "/koru.sig").c_str(), F_OK));
        if (c.error.empty()) {
            ASSERT_EQ(1, o.dones) << o.error;
            EXPECT_FALSE(IsLink(Resources()));
            EXPECT_EQ("resources", ReadFile(Resources() + "/readme.txt"));
            EXPECT_NE(0, access((Resources() + "/old.txt").c_str(), F_OK));
        } else {
            ASSERT_EQ(1, o.aborts);
            EXPECT_FALSE(o.cancelled);
            EXPECT_EQ(c.error, o.error);
        }
    }
}

// A clone closed while "packageResources" runs is noticed at the next step; a template closed
// on the way ends the caller with a cancellation, once, and gives the clone's use back.
TEST_F(CuiVMKoruDUDOCloneTest, VMsClosedOnTheWayEndTheCloneOnce)
{
    {
        Outcome o;
        vm->GetKoru()->CloneKORUSettings(cui::WeakPtr<cui::VM>(), cloneCfg.c_str(), AbortInto(o),
                                         DoneInto(o));
        ASSERT_EQ(1, o.aborts);
        EXPECT_EQ(kNoOriginal, o.error);
        EXPECT_EQ(1u, held->Uses(cloneRoot));
    }
    {
        Outcome o;
        Clone(o);
        ASSERT_TRUE(RunUntil([&] { return Sent("enableKORU@clone"); }));
        vm.reset();
        ASSERT_EQ(1, o.aborts);
        EXPECT_TRUE(o.cancelled);
        EXPECT_EQ(kNoOriginal, o.error);
        EXPECT_EQ(1u, held->Uses(cloneRoot));
        // The pending command's end reaches nobody.
        ASSERT_TRUE(RunUntil([&] { return rpc->GetPendingCmdCount() == 0; }));
        EXPECT_EQ(1, o.aborts);
        EXPECT_EQ(0, o.dones);
    }
    {
        cui::VMConstructParams params;
        params.dudoPath = templateRoot.c_str();
        params.dlgMgr = &dialogs;
        vm = std::make_unique<cui::VM>(params);
        Outcome o;
        Clone(o);
        ASSERT_TRUE(RunUntil([&] { return Sent("packageResources@template"); }));
        clone.reset();
        ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
        ASSERT_EQ(1, o.aborts);
        EXPECT_FALSE(o.cancelled);
        EXPECT_EQ(kNoClone, o.error);
    }
}

// The same template registered with the stand-in server over TLS, its session opened by the
// test.
class CuiVMKoruDUDOServerCloneTest : public CuiVMKoruDUDOCloneTest {
protected:
    void SetUp() override
    {
        CuiVMKoruDUDOCloneTest::SetUp();
        // The host services keep the pinned certificate beside the process.
        ASSERT_NE(nullptr, getcwd(oldCwd, sizeof oldCwd));
        ASSERT_EQ(0, chdir(home.path().c_str()));
        servers = cui::KORUServerMgr::Get();
        korutest::MakeCertificate(home.dir(), "server");
        peer = std::make_unique<korutest::KoruServer>(
            home.dir(),
            "<fixture>" + korutest::ServerInfo() + "<account><value><struct>" +
                korutest::Member("name", "admin") + korutest::Member("pwd", "secret") +
                korutest::Member("domain", "corp") + "</struct></value></account></fixture>",
            std::vector<std::string>{"--tls", home.dir().file("server.pem"),
                                     home.dir().file("server.key")});
        Outcome enabled;
        vm->GetKoru()->EnableKoru(true, AbortInto(enabled), DoneInto(enabled));
        ASSERT_TRUE(RunUntil([&] { return enabled.Ended(); }));
        ASSERT_EQ(1, enabled.dones) << enabled.error;
        ASSERT_EQ("", SavePolicies([](dudoLayout::rpc::Cmd &cmd) {
                      cmd.In("policyState/val/policySet/authentication/auth/") = "none";
                  }));
        dialogs.Script({{.password = "secret"}});
        Outcome connected;
        servers->Connect(("localhost:" + std::to_string(peer->port())).c_str(), 8443, true,
                         &dialogs, AbortInto(connected),
                         [&](cui::KORUServer *s, bool) {
                             session = s;
                             ++connected.dones;
                         },
                         "test");
        ASSERT_TRUE(RunUntil([&] { return connected.Ended(); }));
        ASSERT_EQ(1, connected.dones) << connected.error;
        Outcome registered;
        vm->GetKoru()->RegisterWithServer(session, AbortInto(registered), DoneInto(registered));
        ASSERT_TRUE(RunUntil([&] { return registered.Ended(); }));
        ASSERT_EQ(1, registered.dones) << registered.error;
        sent.clear();
    }
    void TearDown() override
    {
        vm.reset();
        clone.reset();
        Outcome closing;
        servers->CloseAll(AbortInto(closing), DoneInto(closing));
        delete servers;
        peer.reset();
        EXPECT_EQ(0, chdir(oldCwd));
        CuiVMKoruDUDOCloneTest::TearDown();
    }
    // type, name, data of each entry of vmPath's access list.
    std::vector<std::vector<std::string>> AccessList(const std::string &vmPath)
    {
        std::vector<std::vector<std::string>> entries;
        const std::string list = vmPath + "mvmt/policy/serverPolicyState/accessList/#/";
        for (dudo::ChildIterator it(root, list.c_str()); it.IsValid(); ++it) {
            const std::string e = root->GetAbsPath(*it).c_str();
            entries.push_back({Get(e + "type"), Get(e + "name"), Get(e + "data")});
        }
        return entries;
    }

    cui::KORUServerMgr *servers = nullptr;
    std::unique_ptr<korutest::KoruServer> peer;
    cui::KORUServer *session = nullptr;
    char oldCwd[4096];
};

// The clone is registered with the session of the secure key even when the template's header
// says otherwise, and takes the template's three access entries as additions.
TEST_F(CuiVMKoruDUDOServerCloneTest, AServerTemplatesCloneIsRegisteredAndTakesTheAccessList)
{
    const std::vector<std::vector<std::string>> entries = {{"user", "Ann", "S-1-5-21-1"},
                                                           {"group", "Staff", "S-1-5-21-2"},
                                                           {"user", "Bo", "S-1-5-21-3"}};
    ASSERT_EQ("", SavePolicies([&](dudoLayout::rpc::Cmd &cmd) {
                  for (const auto &e : entries) {
                      utf::string d =
                          cmd.In("serverPolicyState/accessListDelta/#/").NewArrayIndex();
                      cmd.In(d + "add/") = true;
                      cmd.In(d + "type/") = e[0].c_str();
                      cmd.In(d + "name/") = e[1].c_str();
                      cmd.In(d + "data/") = e[2].c_str();
                  }
              }));
    ASSERT_EQ(entries, AccessList(templateRoot));
    ASSERT_EQ("", SavePolicies([](dudoLayout::rpc::Cmd &cmd) {
                  cmd.In("policyState/val/header/policyServer/secure/") = false;
              }));
    sent.clear();
    Outcome o;
    Clone(o);
    ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
    ASSERT_EQ(1, o.dones) << o.error;
    EXPECT_EQ(session, clone->GetKoru()->GetServer());
    EXPECT_EQ(entries, AccessList(cloneRoot));
    EXPECT_TRUE(Sent("registerWithKORUServer@clone"));
    EXPECT_TRUE(Sent("savePolicySet@clone"));
    EXPECT_EQ("packageResources@template", sent.back());
    EXPECT_EQ(1u, held->Uses(cloneRoot));
}

// Without a session under the template's key the registration is refused, and the clone's
// use is given back.
TEST_F(CuiVMKoruDUDOServerCloneTest, NoSessionForTheTemplatesServerAbortsTheClone)
{
    // A new VM object holds no session; the test gives up its own.
    cui::VMConstructParams params;
    params.dudoPath = templateRoot.c_str();
    params.dlgMgr = &dialogs;
    vm = std::make_unique<cui::VM>(params);
    Outcome closed;
    servers->Close(session, AbortInto(closed), DoneInto(closed));
    ASSERT_EQ(1, closed.dones) << closed.error;
    ASSERT_TRUE(vm->GetKoru()->GetUseServer());
    Outcome o;
    Clone(o);
    ASSERT_TRUE(RunUntil([&] { return o.Ended(); }));
    ASSERT_EQ(1, o.aborts);
    EXPECT_FALSE(o.cancelled);
    EXPECT_EQ("You must connect to the KORU Management Server first.", o.error);
    EXPECT_EQ((std::vector<std::string>{"enableKORU@clone"}), sent);
    EXPECT_EQ(1u, held->Uses(cloneRoot));
}

}  // namespace
