// The workspace's select-file operation against a file manager on a private session bus: the
// file's URI as the bus delivers it (escaped by the URI rules), no reply asked for, and the
// paths and buses it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appKitWorkspace.h"
#include "fileManagerPeer.h"
#include "logLineCapture.h"
#include "privateBus.h"
#include "testSupport.h"

namespace {

using ombrix::test::FileManagerPeer;
using ombrix::test::LogLineCapture;
using ombrix::test::PrivateBus;
using ombrix::test::ScopedEnv;

const char kCall[] = "org.freedesktop.FileManager1.ShowItems /org/freedesktop/FileManager1 ";

// The lines about the request; the workspace's session events log lines of their own.
size_t FileManagerLines(LogLineCapture &log)
{
    return log.Count("file manager");
}

TEST(AppKitWorkspaceSelectFileTest, TheFilesURIGoesToTheFileManagerOfTheSessionBus)
{
    PrivateBus bus;
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
    FileManagerPeer peer(bus.address());
    NSWorkspace *workspace = NSWorkspace::sharedWorkspace();
    const struct {
        const char *path;
        const char *uri;  // null: refused, nothing sent
    } cases[] = {
        {"/vms/Windows XP.ombrixvm", "file:///vms/Windows%20XP.ombrixvm"},
        {"/vms/50% #1/\xc3\xa9t\xc3\xa9.ombrixvm",
         "file:///vms/50%25%20%231/%C3%A9t%C3%A9.ombrixvm"},
        {"vms/relative.ombrixvm", nullptr},
        {"", nullptr},
    };
    std::vector<std::string> want;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        LogLineCapture log;
        EXPECT_EQ(c.uri != nullptr, workspace->selectFile(c.path));
        if (c.uri != nullptr) {
            want.push_back(std::string(kCall) + "(['" + c.uri + "'], '') no-reply");
        }
        EXPECT_EQ(c.uri != nullptr ? 0u : 1u, FileManagerLines(log));
        EXPECT_EQ(want, peer.waitForCalls(want.size()));
    }
}

TEST(AppKitWorkspaceSelectFileTest, WithoutASessionBusNothingIsShownAndOneLineSaysWhy)
{
    ombrix::test::TempDir dir;
    const std::string gone = "unix:path=" + dir.file("no-bus");
    NSWorkspace *workspace = NSWorkspace::sharedWorkspace();
    for (const char *address : {gone.c_str(), (const char *)nullptr}) {
        SCOPED_TRACE(address != nullptr ? address : "(unset)");
        ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", address);
        ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
        LogLineCapture log;
        EXPECT_FALSE(workspace->selectFile("/vms/a.ombrixvm"));
        EXPECT_EQ(1u, FileManagerLines(log));
    }
}

}  // namespace
