#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "cfPropertyList.h"
#include "foundationPropertyListFile.h"
#include "logCapture.h"
#include "nsTextOrNil.h"
#include "testSupport.h"
#include "vmipcDocker.h"

using ombrix::test::TextOrNil;

using ombrix::test::LogCapture;
using ombrix::test::ReadFile;
using ombrix::test::TempDir;

namespace {

const char kProxyInfo[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\"><dict>\n"
    "<key>DOVMUUID</key><string>564d1a2b-0c3d-4e5f-8a9b-0c1d2e3f4a5b</string>\n"
    "<key>DOGuestVMConfigPath</key><string>/home/user/VMs/Guest.rux</string>\n"
    "<key>DOGuestAppURI</key><string>guest:///apps/notepad</string>\n"
    "<key>CFBundleDisplayName</key><string>Notepad</string>\n"
    "<key>VM_DOCKER_DEFAULT_GUEST_APP</key><true/>\n"
    "<key>PAFileHandlers</key><array><string>txt</string><string>log</string></array>\n"
    "<key>PAURLHandlers</key><array><string>notes</string></array>\n"
    "</dict></plist>\n";

class Docker : public ::testing::Test {
protected:
    std::string Bundle(const std::string &info)
    {
        dir_.write("Notepad.app/Contents/Info.plist", info);
        return dir_.file("Notepad.app");
    }
    static VMDocker *Open(const std::string &path)
    {
        VMDocker *docker = (new VMDocker)->initWithDockerAtPath(path.c_str());
        if (docker != nullptr) {
            docker->autorelease();
        }
        return docker;
    }

    TempDir dir_;
    NSAutoreleasePool pool_;
};

TEST_F(Docker, TheBundleKeysAreRead)
{
    VMDocker *docker = Open(Bundle(kProxyInfo));
    ASSERT_NE(docker, nullptr);
    EXPECT_EQ(TextOrNil(docker->vmUUID()), "564d1a2b-0c3d-4e5f-8a9b-0c1d2e3f4a5b");
    EXPECT_EQ(TextOrNil(docker->vmConfigPath()), "/home/user/VMs/Guest.rux");
    EXPECT_EQ(TextOrNil(docker->guestAppURI()), "guest:///apps/notepad");
    EXPECT_EQ(TextOrNil(docker->guestAppName()), "Notepad");
    EXPECT_TRUE(docker->isDefaultGuestApp());
    ASSERT_NE(docker->fileHandlers(), nullptr);
    EXPECT_EQ(docker->fileHandlers()->count(), 2);
    ASSERT_NE(docker->urlHandlers(), nullptr);
    EXPECT_EQ(docker->urlHandlers()->count(), 1);
    EXPECT_TRUE(docker->hasUI());  // no "LSUIElement"
}

TEST_F(Docker, MissingOrMistypedKeysReadAsNothing)
{
    VMDocker *docker =
        Open(Bundle("<plist version=\"1.0\"><dict>"
                    "<key>DOVMUUID</key><integer>7</integer>"
                    "<key>PAFileHandlers</key><string>txt</string>"
                    "<key>VM_DOCKER_DEFAULT_GUEST_APP</key><string>1</string>"
                    "</dict></plist>"));
    ASSERT_NE(docker, nullptr);
    EXPECT_EQ(docker->vmUUID(), nullptr);
    EXPECT_EQ(docker->fileHandlers(), nullptr);
    EXPECT_EQ(docker->guestAppName(), nullptr);
    EXPECT_FALSE(docker->isDefaultGuestApp());
}

TEST_F(Docker, HidingTheInterfaceIsWrittenAtOnceInTheFormRead)
{
    std::string path = Bundle(kProxyInfo);
    VMDocker *docker = Open(path);
    ASSERT_NE(docker, nullptr);
    docker->setHasUI(false);
    EXPECT_FALSE(docker->hasUI());
    std::string written = ReadFile(path + "/Contents/Info.plist");
    EXPECT_NE(written.find("<key>LSUIElement</key>"), std::string::npos);
    VMDocker *again = Open(path);
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->hasUI());
    EXPECT_EQ(TextOrNil(again->guestAppName()), "Notepad");  // the other keys stay

    again->setHasUI(true);
    EXPECT_TRUE(Open(path)->hasUI());
}

TEST_F(Docker, ABinaryInfoPlistStaysBinary)
{
    std::string path = Bundle(kProxyInfo);
    CFMutableDictionaryRef plist =
        PropertyListFile_CopyDictionary((path + "/Contents/Info.plist").c_str(), NULL);
    ASSERT_NE(plist, nullptr);
    ASSERT_TRUE(PropertyListFile_Write((path + "/Contents/Info.plist").c_str(), plist,
                                       kCFPropertyListBinaryFormat_v1_0));
    CFRelease(plist);
    VMDocker *docker = Open(path);
    ASSERT_NE(docker, nullptr);
    docker->setHasUI(false);
    EXPECT_EQ(ReadFile(path + "/Contents/Info.plist").substr(0, 8), "bplist00");
    EXPECT_FALSE(Open(path)->hasUI());
}

TEST_F(Docker, AFailedWriteIsLoggedAndTheValueKept)
{
    std::string path = Bundle(kProxyInfo);
    VMDocker *docker = Open(path);
    ASSERT_NE(docker, nullptr);
    ASSERT_EQ(unlink((path + "/Contents/Info.plist").c_str()), 0);
    ASSERT_EQ(rmdir((path + "/Contents").c_str()), 0);
    LogCapture log;
    docker->setHasUI(false);
    EXPECT_TRUE(log.contains("-[VMDocker(Private) writeInfoPlistToDisk]: error, writing to " +
                             path + "/Contents/Info.plist failed"));
    EXPECT_FALSE(docker->hasUI());
}

TEST_F(Docker, AnUnreadableBundleGivesNoObject)
{
    const struct {
        const char *what;
        const char *info;
    } cases[] = {
        {"missing", nullptr},
        {"not a property list", "#!/bin/sh\n"},
        {"an array", "<plist version=\"1.0\"><array/></plist>"},
        {"empty", ""},
    };
    for (const auto &c : cases) {
        TempDir dir;
        if (c.info != nullptr) {
            dir.write("X.app/Contents/Info.plist", c.info);
        }
        LogCapture log;
        EXPECT_EQ(Open(dir.file("X.app")), nullptr) << c.what;
    }
    EXPECT_EQ((new VMDocker)->initWithDockerAtPath(nullptr), nullptr);
}

}  // namespace
