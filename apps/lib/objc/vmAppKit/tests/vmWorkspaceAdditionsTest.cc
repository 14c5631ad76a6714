// The workspace: the dock's Spaces grid and the launch's argument checks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "foundationPropertyListFile.h"
#include "foundationUserDefaults.h"
#include "launchServices.h"
#include "testSupport.h"
#include "vmProcess.h"
#include "vmWorkspaceAdditions.h"

namespace {

using ombrix::test::SandboxHome;

TEST(VMWorkspaceAdditionsTest, TheSpacesGridComesFromTheDockDomain)
{
    SandboxHome home;
    NSAutoreleasePool pool;
    const struct {
        const char *name;
        bool write;
        int spaces, cols, rows;  // -1: key left out
        int wantCols, wantRows;
    } cases[] = {
        {"no dock domain", false, 0, 0, 0, 1, 1},      {"Spaces off", true, 0, 3, 4, 1, 1},
        {"Spaces on, no grid", true, 1, -1, -1, 2, 2}, {"Spaces on, 3 by 4", true, 1, 3, 4, 3, 4},
        {"Spaces on, bad grid", true, 1, 0, -3, 2, 2},
    };
    NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
    for (const auto &c : cases) {
        defaults->removePersistentDomainForName("com.apple.dock");
        if (c.write) {
            NSMutableDictionary *dock = NSMutableDictionary::dictionary();
            dock->setObject(NSNumber::numberWithBool(c.spaces != 0), "workspaces");
            if (c.cols != -1) {
                dock->setObject(NSNumber::numberWithInt(c.cols), "workspaces-cols");
            }
            if (c.rows != -1) {
                dock->setObject(NSNumber::numberWithInt(c.rows), "workspaces-rows");
            }
            ASSERT_TRUE(defaults->setPersistentDomain(dock, "com.apple.dock"));
        }
        int cols = 0, rows = 0;
        NSWorkspaceVMAppKitAdditions::currentWorkspaceLayoutColumns(&cols, &rows);
        EXPECT_EQ(c.wantCols, cols) << c.name;
        EXPECT_EQ(c.wantRows, rows) << c.name;
    }
}

TEST(VMWorkspaceAdditionsTest, ALaunchWithoutAUsablePathFailsAndClearsTheProcess)
{
    NSAutoreleasePool pool;
    const struct {
        const char *path;
        OSStatus status;
    } cases[] = {{"", -50}, {"relative/App.app", -37}};
    for (const auto &c : cases) {
        VMProcess *process = VMProcess::currentProcess();
        EXPECT_EQ(c.status, NSWorkspaceVMAppKitAdditions::launchAppWithPath(
                                NSString::stringWithUTF8String(c.path), true, false, nullptr,
                                nullptr, &process))
            << c.path;
        EXPECT_EQ(nullptr, process) << c.path;
    }
    EXPECT_EQ(-50, NSWorkspaceVMAppKitAdditions::launchAppWithPath(nullptr, true, false, nullptr,
                                                                   nullptr, nullptr));
}

}  // namespace

namespace {

class VMLaunchServicesTest : public testing::Test {
protected:
    void TearDown() override { LaunchServices_ForgetApplications(); }
    ombrix::test::SandboxHome home;
    NSAutoreleasePool pool;
};

using Names = std::vector<std::string>;
using Workspace = NSWorkspaceVMAppKitAdditions;

TEST_F(VMLaunchServicesTest, HandlersOfSchemesAndDocumentsComeDefaultFirst)
{
    LaunchServices_RegisterURLHandler("vnc", "com.example.viewer");
    LaunchServices_RegisterURLHandler("VNC", "com.example.other");
    LaunchServices_RegisterDocumentExtension("rux", "com.example.halvar");
    EXPECT_EQ("com.example.viewer",
              Workspace::bundleIdentifierOfDefaultApplicationForURLScheme("vnc"));
    EXPECT_EQ((Names{"com.example.viewer", "com.example.other"}),
              Workspace::bundleIdentifiersOfApplicationsForURLScheme("Vnc"));
    EXPECT_EQ(0, Workspace::setDefaultHandlerForURLScheme("vnc", "com.example.other"));
    EXPECT_EQ((Names{"com.example.other", "com.example.viewer"}),
              Workspace::bundleIdentifiersOfApplicationsForURLScheme("vnc"));
    EXPECT_EQ(kLSApplicationNotFoundErr,
              Workspace::setDefaultHandlerForURLScheme("vnc", "com.example.stranger"));
    EXPECT_EQ("", Workspace::bundleIdentifierOfDefaultApplicationForURLScheme("ftp"));

    const struct {
        const char *path, *app;
    } files[] = {
        {"/vms/Win.rux", "com.example.halvar"},
        {"/vms/Win.RUX", "com.example.halvar"},
        {"/vms/rux", ""},
        {"/vms.rux/Win", ""},
        {"/vms/.rux", ""},
    };
    for (const auto &f : files) {
        EXPECT_EQ(f.app, Workspace::bundleIdentifierOfAssignedApplicationForFileOrURL(f.path))
            << f.path;
    }
    EXPECT_EQ("com.example.halvar",
              Workspace::bundleIdentifierOfDefaultApplicationForFileExtension("rux"));
}

TEST_F(VMLaunchServicesTest, BundleInfoIsReadOnlyFromApplications)
{
    const std::string app = home.path() + "/Viewer.app";
    ASSERT_EQ(0, mkdir(app.c_str(), 0755));
    ASSERT_EQ(0, mkdir((app + "/Contents").c_str(), 0755));
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    info->setObject(NSString::stringWithUTF8String("com.example.viewer"), "CFBundleIdentifier");
    CFPropertyListRef plist = NSPropertyListFromObject(info);
    ASSERT_TRUE(PropertyListFile_Write((app + "/Contents/Info.plist").c_str(), plist,
                                       kCFPropertyListXMLFormat_v1_0));
    EXPECT_EQ("com.example.viewer", Workspace::bundleIdentifierOfApplicationAtURL(app));
    EXPECT_EQ("com.example.viewer", Workspace::bundleIdentifierOfApplicationAtURL(app + "/"));
    // The same bundle under another name is no application.
    const std::string folder = home.path() + "/Viewer";
    ASSERT_EQ(0, rename(app.c_str(), folder.c_str()));
    EXPECT_EQ(nullptr, Workspace::bundleInfoDictionaryOfApplicationAtURL(folder));
    EXPECT_EQ("", Workspace::bundleIdentifierOfApplicationAtURL(home.path() + "/None.app"));
}

TEST_F(VMLaunchServicesTest, ASettingsPaneIsAskedForByItsIdentifierAsAValue)
{
    Workspace::openSystemPreferencesPane("com.apple.preference.sound");
    Workspace::openSystemPreferencesPane("x\"\nend tell\ndo shell script \"id");
    EXPECT_EQ((Names{"com.apple.preference.sound", "x\"\nend tell\ndo shell script \"id"}),
              LaunchServices_SettingsPaneRequests());
}

}  // namespace
