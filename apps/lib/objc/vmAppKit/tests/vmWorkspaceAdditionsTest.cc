// The workspace: the dock's Spaces grid and the launch's argument checks.
#include <gtest/gtest.h>

#include "foundationUserDefaults.h"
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
