// The Mac guest application manager's choices for the guest's requests to open locations on
// the host: what is refused, which application opens what (never a proxy of this VM), and one
// request per application; with files of a share on disk and applications registered with
// launch services.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cuiVMGuest.h"
#include "duiGuestAppMgr.h"
#include "duiSettingsFixture.h"
#include "foundationObject.h"
#include "launchServices.h"
#include "testSupport.h"

namespace {

// The two ids differ in the part after "proxyApp.". The predicate in Plan claims ids that begin
// with "com.ombrix.halvar.proxyApp.564d12.", so this one counts as a proxy of the VM under test
// and the one ending in 99.1 does not.
const char kThisVM[] = "com.ombrix.halvar.proxyApp.564d12.1";
const char kOtherVM[] = "com.ombrix.halvar.proxyApp.99.1";

class DuiHostShellPlanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registrations outlive a fixture object, so they are cleared here and again in TearDown;
        // otherwise one test's handlers would change which application another test's plan picks.
        LaunchServices_ForgetApplications();
        share = dir.file("share");
        dir.write("share/notes.txt", "n\n");
        dir.write("share/report.txt", "r\n");
        dir.write("share/photo.jpg", "j\n");
        std::string tool = dir.write("share/tool.sh", "#!/bin/sh\n");
        chmod(tool.c_str(), 0755);
        dir.write("share/Evil.app/Contents/Info.plist", "<plist/>\n");
        dir.write("outside/secret.txt", "s\n");
        // The link's name lies inside the share but its target does not. realpath follows it, so
        // the containment check in Plan sees the outside path.
        symlink(dir.file("outside/secret.txt").c_str(), dir.file("share/link.txt").c_str());
        LaunchServices_RegisterApplication("org.example.editor", "/Applications/Editor.app");
        LaunchServices_RegisterDocumentExtension("txt", "org.example.editor");
        LaunchServices_RegisterApplication(kThisVM, "/x/Viewer — VM.app");
        LaunchServices_RegisterApplication(kOtherVM, "/y/Viewer — Other.app");
        // Both proxies claim jpg, this VM's being registered first, and no ordinary application
        // does. The plan therefore has to pass over one candidate to reach the other.
        LaunchServices_RegisterDocumentExtension("jpg", kThisVM);
        LaunchServices_RegisterDocumentExtension("jpg", kOtherVM);
        LaunchServices_RegisterApplication("org.example.browser", "/Applications/Browser.app");
        // ftp and javascript get a handler too, so when RefusedLocations expects them to fail, a
        // missing application cannot be the reason.
        for (const char *scheme : {"http", "https", "mailto", "ftp", "javascript"}) {
            LaunchServices_RegisterURLHandler(scheme, "org.example.browser");
        }
    }
    void TearDown() override { LaunchServices_ForgetApplications(); }
    // Share URLs name a path below the share; the real path must stay inside it.
    dui::HostShellPlan Plan(const std::list<utf::string> &locations)
    {
        // The first callback turns a share URL into a host path, with an empty string meaning no
        // acceptable file; the second tells whether an application id belongs to this VM.
        return dui::PlanHostShellOpen(
            locations,
            [this](const std::string &url) {
                const std::string prefix = "x-ombrix-share:///share/";
                if (url.compare(0, prefix.size(), prefix) != 0) {
                    return std::string();
                }
                char real[4096];
                std::string path = share + "/" + url.substr(prefix.size());
                // Resolving removes ".." and links before the comparison, and fails for a path
                // that does not exist. For "share/../outside/secret.txt" the result lies in the
                // sibling folder outside, which the prefix test below rejects.
                if (realpath(path.c_str(), real) == nullptr) {
                    return std::string();
                }
                char base[4096];
                // The share's own path is resolved as well, because a temporary folder may itself
                // be reached through a link and the two paths would then never match.
                realpath(share.c_str(), base);
                std::string r(real);
                // The comparison includes the slash after the base, hence the length plus one.
                // Without it, a sibling such as "share2" would pass as being inside "share".
                return r.compare(0, strlen(base) + 1, std::string(base) + "/") == 0 ? r
                                                                                    : std::string();
            },
            [](const std::string &id) {
                // The closing dot matters: without it, an id containing 564d123 would also be
                // taken for this VM's.
                return id.rfind("com.ombrix.halvar.proxyApp.564d12.", 0) == 0;
            });
    }
    NSAutoreleasePool pool;
    ombrix::test::TempDir dir;
    std::string share;
};

TEST_F(DuiHostShellPlanTest, RefusedLocations)
{
    // No case may produce an open; the flag tells whether the refusal is also reported in failed.
    // The share paths marked true do resolve, so they are refused for what they are and not for
    // where they lie.
    struct Case {
        const char *location;
        bool listedAsFailed;
    } cases[] = {
        {"file:///etc/passwd", false},
        {"not a url", false},
        {"x-ombrix-guestapp://default", false},
        {"x-ombrix-share:///share/../outside/secret.txt", false},
        {"x-ombrix-share:///share/link.txt", false},
        {"x-ombrix-share:///share/tool.sh", true},
        {"x-ombrix-share:///share/Evil.app", true},
        {"javascript:alert(1)", true},
        {"ftp://server.example/file", true},
    };
    for (const Case &c : cases) {
        dui::HostShellPlan plan = Plan({c.location});
        EXPECT_TRUE(plan.opens.empty()) << c.location;
        EXPECT_EQ(c.listedAsFailed ? 1u : 0u, plan.failed.size()) << c.location;
    }
}

TEST_F(DuiHostShellPlanTest, OneRequestPerApplication)
{
    // Files and URLs alternate on purpose: four locations must collapse into two requests, ordered
    // by each application's first appearance, with the locations inside each keeping their given
    // order.
    dui::HostShellPlan plan =
        Plan({"x-ombrix-share:///share/notes.txt", "https://server.example/a",
              "x-ombrix-share:///share/report.txt", "mailto:someone@server.example"});
    ASSERT_EQ(2u, plan.opens.size());
    char base[4096];
    // Files reach the plan as resolved paths, so the expected ones are built from the resolved
    // share; URLs are expected unchanged.
    ASSERT_NE(nullptr, realpath(share.c_str(), base));
    EXPECT_EQ("org.example.editor", plan.opens[0].first);
    EXPECT_EQ((std::vector<std::string>{std::string(base) + "/notes.txt",
                                        std::string(base) + "/report.txt"}),
              plan.opens[0].second);
    EXPECT_EQ("org.example.browser", plan.opens[1].first);
    EXPECT_EQ(
        (std::vector<std::string>{"https://server.example/a", "mailto:someone@server.example"}),
        plan.opens[1].second);
    EXPECT_TRUE(plan.failed.empty());
}

// A file only proxy applications open goes to another VM's, never to one of this VM.
TEST_F(DuiHostShellPlanTest, OnlyProxiesLeaveAnotherVMs)
{
    dui::HostShellPlan plan = Plan({"x-ombrix-share:///share/photo.jpg"});
    ASSERT_EQ(1u, plan.opens.size());
    EXPECT_EQ(kOtherVM, plan.opens[0].first);

    // With the other VM's proxy gone, this VM's is the sole candidate for jpg. The file must then
    // be reported as failed, not handed back to the guest it came from.
    LaunchServices_ForgetApplications();
    LaunchServices_RegisterApplication(kThisVM, "/x/Viewer — VM.app");
    LaunchServices_RegisterDocumentExtension("jpg", kThisVM);
    plan = Plan({"x-ombrix-share:///share/photo.jpg"});
    EXPECT_TRUE(plan.opens.empty());
    EXPECT_EQ(1u, plan.failed.size());
}

// Adds nothing to the settings fixture; it gives these tests a suite name of their own.
class DuiGuestAppMgrVMTest : public ombrix::test::SettingsTest {};

// The cache lies beside the configuration and is shared only where the folder is.
TEST_F(DuiGuestAppMgrVMTest, CacheBesideTheConfiguration)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    auto *mgr = dynamic_cast<dui::GuestAppMgr *>(vm->adaptedVM()->GetGuestAppMgr());
    ASSERT_NE(nullptr, mgr);
    EXPECT_FALSE(mgr->LaunchMenuIncludesFixedItems());
    EXPECT_TRUE(mgr->GetLaunchItemsFlag());
    EXPECT_EQ("Applications", std::string(mgr->GetDefaultPublishDirectoryName().c_str()));
    std::string folder = std::filesystem::path(bundle.cfgPath).parent_path().string();
    struct Case {
        mode_t folderMode;
        unsigned mode;
    } cases[] = {{0755, 0}, {0777, 0777}, {01777, 0}};
    // A folder writable by everyone yields mode 0777, but the same folder with the sticky bit,
    // 01777, yields 0, just as 0755 does.
    for (const Case &c : cases) {
        ASSERT_EQ(0, chmod(folder.c_str(), c.folderMode));
        // 99 is none of the expected modes, so a call that leaves the output unwritten fails the
        // check.
        unsigned mode = 99;
        EXPECT_EQ(folder + "/appListCache", std::string(mgr->GetCacheDirectory(&mode).c_str()));
        EXPECT_EQ(c.mode, mode) << std::oct << c.folderMode;
    }
    // The last case leaves the folder at 01777, so its ordinary mode is put back.
    ASSERT_EQ(0, chmod(folder.c_str(), 0755));
}

// With the guest-to-host switch off, setting a file or URL handler restores the guest's own
// instead.
TEST_F(DuiGuestAppMgrVMTest, SetHandlerFollowsTheGuestToHostSwitch)
{
    struct Case {
        const char *line;
        const char *sent;
        const char *notSent;
    } cases[] = {
        {"proxyApps.publishToGuest = \"FALSE\"\n", "ghi restoreDefaultGuestHandler",
         "ghi setGuestHandler"},
        {"proxyApps.publishToGuest = \"TRUE\"\n", "ghi setGuestHandler",
         "ghi restoreDefaultGuestHandler"},
    };
    int i = 0;
    for (const Case &c : cases) {
        // Each case opens a VM under a new name, vm1 and then vm2, with its own value of the
        // switch.
        ASSERT_NO_FATAL_FAILURE(
            Open(ombrix::test::kSettingsDevices + std::string(c.line),
                 {"ombrix.test.guestState1=guest/caps/ghiFeatures/setHandler=1"},
                 "vm" + std::to_string(++i)));
        ASSERT_NO_FATAL_FAILURE(PowerOn());
        // The guest's ability to set handlers is awaited after power on, so that neither call
        // below is made before it is known.
        ASSERT_TRUE(RunUntil([&] { return vm->canGuestSetHandler(); }));
        vm->guestAppMgr()->setHandler(String("org.example.editor"),
                                      DUIGuestAppMgr::ForFileType{String("txt")});
        vm->guestAppMgr()->setHandler(String("org.example.mail"),
                                      DUIGuestAppMgr::ForURLScheme{String("mailto")});
        // One command per kind.
        EXPECT_TRUE(RunUntil([&] { return LoggedStarting(bundle, c.sent) >= 2; })) << c.line;
        EXPECT_EQ(0u, LoggedStarting(bundle, c.notSent)) << c.line;
    }
}

}  // namespace
