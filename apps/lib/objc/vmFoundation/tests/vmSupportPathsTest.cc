// The product's support folders under the user's Library, and which paths lie in a folder
// (the Boot Camp folder above all).
#include <gtest/gtest.h>

#include <string>

#include "foundationText.h"
#include "foundationValues.h"
#include "nsTextOrNil.h"
#include "productState.h"
#include "testSupport.h"
#include "vmFoundationAdditions.h"
#include "vmSupportPaths.h"

using ns::String;
using ombrix::test::TextOrNil;

namespace {

}  // namespace

TEST(VMSupportPaths, FoldersBelowTheUsersLibrary)
{
    NSAutoreleasePool pool;
    ombrix::test::SandboxHome home;
    ProductState_Set(PRODUCT_GENERIC, "Test Product", nullptr, 0, 0);
    const std::string support = home.path() + "/Library/Application Support/Test Product";
    EXPECT_EQ(TextOrNil(VMApplicationSupportPath(NSUserDomainMask)), support);
    EXPECT_EQ(TextOrNil(VMVirtualMachinesSupportPath()), support + "/Virtual Machines");
    EXPECT_EQ(TextOrNil(VMBootCampSupportPath()), support + "/Virtual Machines/Boot Camp");
    EXPECT_EQ(TextOrNil(VMHelperSupportPath()), support + "/Virtual Machines/Helper");
    // No Library folder in another domain.
    EXPECT_EQ(VMApplicationSupportPath((NSSearchPathDomainMask)2), nullptr);
    ProductState_Reset();
}

TEST(VMSupportPaths, PathInDirectory)
{
    NSAutoreleasePool pool;
    ombrix::test::SandboxHome home;
    const std::string h = home.path();
    const std::string hVMs = h + "/VMs", hVMsX = h + "/VMs/x";
    struct {
        const char *path;
        const char *folder;
        bool in;
    } cases[] = {
        {"/a/bc", "/a/b", false},  // a longer name is no child
        {"/a/b/c", "/a/b/", true},
        {"/a/b", "/a/b", true},  // the folder itself
        {"/a/b/", "/a//b", true},
        {"/a", "/a/b", false},
        {"/a/b/../c", "/a/b", false},
        {"/a/x/../b/c", "/a/b", true},
        {"/a/./b/c", "/a/b", true},
        {"/A/b/c", "/a/b", false},  // case counts
        {"~/VMs/x", hVMs.c_str(), true},
        {hVMsX.c_str(), "~/VMs", true},
        {"/a/b", nullptr, false},
        {nullptr, "/a", false},
        {"/a/b", "", false},
        {"relative/x", "relative", true},
        {"relative/x", "/relative", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(
            NSStringVMFoundationAdditions::isPathInDirectory(String(c.path), String(c.folder)),
            c.in)
            << (c.path ? c.path : "(nil)") << " in " << (c.folder ? c.folder : "(nil)");
    }
}

TEST(VMSupportPaths, StandardizedPath)
{
    NSAutoreleasePool pool;
    ombrix::test::SandboxHome home;
    const struct {
        const char *path;
        std::string standard;
    } cases[] = {
        {"/a//b/./c/", "/a/b/c"}, {"/a/b/../../..", "/"}, {"/", "/"},
        {"~/x/", home.path() + "/x"}, {"a/../../b", "../b"}, {"", ""}, {nullptr, ""},
        {"~user/x", "~user/x"},  // only the own home is expanded
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VMStandardizedPath(String(c.path)), c.standard) << (c.path ? c.path : "(nil)");
    }
}

TEST(VMSupportPaths, BootCampPath)
{
    NSAutoreleasePool pool;
    ombrix::test::SandboxHome home;
    const std::string vms = TextOrNil(VMVirtualMachinesSupportPath());
    struct {
        std::string path;
        bool bootCamp;
    } cases[] = {
        {vms + "/Boot Camp/Partition.ombrixvm", true},
        {vms + "/Boot Camp", true},
        {vms + "/Boot Campus/x.ombrixvm", false},
        {vms + "/Helper/tamsel-1.0.ombrixvm", false},
        {home.path() + "/Documents/Boot Camp/x.ombrixvm", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VMIsBootCampPath(String(c.path.c_str())), c.bootCamp) << c.path;
    }
    EXPECT_FALSE(VMIsBootCampPath(nullptr));
}
