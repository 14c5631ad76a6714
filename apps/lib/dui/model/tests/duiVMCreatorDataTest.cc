// The new-VM assistant's answers: the validity flags its buttons follow, whether Glide Start
// is offered, and what a change of guest resets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cuiGuestOSTable.h"
#include "duiHost.h"
#include "duiVMCreatorData.h"
#include "foundationText.h"
#include "nsTextOrNil.h"

using ns::String;
using ombrix::test::TextOrNil;

namespace {

class CreatorDataTest : public ::testing::Test {
protected:
    // Each test gets a new record from init(), so the flags start from their defaults.
    void SetUp() override { data = (new DUIVMCreatorData)->init(); }
    void TearDown() override
    {
        // The test's own reference is released while the pool still exists; the guest records made
        // by Guest() go when the pool is drained.
        NSRelease(data);
        pool.drain();
    }
    // The default size is 8LL << 30, or 8,589,934,592 bytes, which the record shows as 8.0 GB.
    // Mirrored folders are always marked as supported, so canMirrorSharedFolders() turns on the
    // other settings alone. The result is autoreleased and not the caller's to release.
    static DUIGuestOSInfo *Guest(const char *key, const char *family, int64 diskBytes = 8LL << 30,
                                 bool scsi = false)
    {
        cui::GuestOSInfo info;
        info.key = key;
        info.family = family;
        info.defaultDiskSize = diskBytes;
        info.defaultScsiDisk = scsi;
        info.mirroredSharedFoldersSupported = true;
        return static_cast<DUIGuestOSInfo *>(
            (new DUIGuestOSInfo)->initWithCUIGuestOSInfo(info)->autorelease());
    }

    NSAutoreleasePool pool;
    DUIVMCreatorData *data = nullptr;
};

TEST_F(CreatorDataTest, ANewRecordWaitsForADisc)
{
    EXPECT_TRUE(data->diskSettingsAreValid());
    // The host's drive is the default source, but no disc has been reported in it yet. Reporting
    // one is all that is needed to turn this flag.
    EXPECT_FALSE(data->installSourceSettingsAreValid());
    EXPECT_TRUE(data->usePhysicalCdrom());
    EXPECT_TRUE(data->shouldPowerOnAfterCreating());
    EXPECT_DOUBLE_EQ(20.0, data->defaultDiskGB());
    data->setOpticalMediaPresent(true);
    EXPECT_TRUE(data->installSourceSettingsAreValid());
}

TEST_F(CreatorDataTest, TheFlagsFollowTheDiskAndTheSource)
{
    // An empty image goes back to the host's drive.
    data->setUsePhysicalCdrom(false);
    EXPECT_FALSE(data->installSourceSettingsAreValid());
    data->setCdromBacking(String("/images/install.iso"));
    EXPECT_TRUE(data->installSourceSettingsAreValid());
    // An empty path and a null one act alike: either clears the image and switches the source back
    // to the drive.
    data->setCdromBacking(String(""));
    EXPECT_TRUE(data->usePhysicalCdrom());
    data->setUsePhysicalCdrom(false);
    data->setCdromBacking(nullptr);
    EXPECT_TRUE(data->usePhysicalCdrom());

    // An existing disk needs its path; the source no longer matters while powering on.
    data->setUseExistingDisk(true);
    EXPECT_FALSE(data->diskSettingsAreValid());
    // The source is the empty drive here, which was not valid for a new disk. Choosing an existing
    // disk alone makes it acceptable.
    EXPECT_TRUE(data->installSourceSettingsAreValid());
    data->setVirtualDiskPath(String("/disks/old.vmdk"));
    EXPECT_TRUE(data->diskSettingsAreValid());
    data->setVirtualDiskPath(String(""));
    EXPECT_FALSE(data->diskSettingsAreValid());
}

TEST_F(CreatorDataTest, PathsComeFromTheNameAndFolder)
{
    data->setName(String("My VM"));
    // The trailing "/" must not be doubled in the bundle path. The next test gives the folder
    // without one and expects the same prefix.
    data->setParentDirectory(String("/Users/jane/VMs/"));
    EXPECT_EQ("/Users/jane/VMs/My VM.ombrixvm", TextOrNil(data->bundlePath()));
    EXPECT_EQ("/Users/jane/VMs/My VM.ombrixvm/My VM.rux", TextOrNil(data->configPath()));
    // Key-value lookup has to give the same path as the direct call.
    EXPECT_EQ("/Users/jane/VMs/My VM.ombrixvm/My VM.rux",
              TextOrNil(static_cast<NSString *>(data->valueForKey("configPath"))));
}

// The name stands as one file name: a "/" in it never reaches another folder.
TEST_F(CreatorDataTest, ANameWithSlashesStaysOneFileName)
{
    data->setParentDirectory(String("/Users/jane/VMs"));
    for (const char *name : {"../up", "a/b", ".."}) {
        data->setName(String(name));
        const std::string bundle = TextOrNil(data->bundlePath());
        EXPECT_EQ(0u, bundle.find("/Users/jane/VMs/")) << name;
        // The search starts just after the folder's final "/", so any slash found would mean that
        // the name had become more than one path component. The prefix check alone would let
        // "/Users/jane/VMs/../up" through.
        EXPECT_EQ(std::string::npos, bundle.find('/', strlen("/Users/jane/VMs/"))) << bundle;
        const std::string config = TextOrNil(data->configPath());
        // The configuration must sit directly in the bundle: the bundle path, one "/", and then a
        // name with no further slash.
        EXPECT_EQ(bundle + "/", config.substr(0, bundle.size() + 1)) << name;
        EXPECT_EQ(std::string::npos, config.find('/', bundle.size() + 1)) << config;
    }
}

// Glide Start is offered only for a served guest, a new disk, installing now, and with the
// install disc mounted when the guest's Glide Start needs it.
TEST_F(CreatorDataTest, SupportsExpressInstall)
{
    DUIGuessGuestInfo ubuntu;
    ubuntu.osKey = "ubuntu";
    ubuntu.sub = 2;
    struct Row {
        const char *what;
        const char *key;
        const char *family;
        DUIGuessGuestInfo guess;
        bool existingDisk;
        bool installLater;
        bool physical;
        const char *volume;
        bool offered;
    };
    // The Linux rows differ by one setting at a time. From the drive, the offer depends on the
    // volume path: null refuses it and "/media/cd" allows it. From an image no mounted volume is
    // needed. With an empty guess, as when the guest was picked by hand, the same image setup is
    // refused.
    const Row rows[] = {
        {"Windows from the drive", "winxppro", "windows", {}, false, false, true, nullptr, true},
        {"existing disk", "winxppro", "windows", {}, true, false, true, nullptr, false},
        {"install later", "winxppro", "windows", {}, false, true, true, nullptr, false},
        {"Linux disc not mounted", "ubuntu", "linux", ubuntu, false, false, true, nullptr, false},
        {"Linux disc mounted", "ubuntu", "linux", ubuntu, false, false, true, "/media/cd", true},
        {"Linux from an image", "ubuntu", "linux", ubuntu, false, false, false, nullptr, true},
        {"Linux picked by hand", "ubuntu", "linux", {}, false, false, false, nullptr, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from a new record so that no setting carries over. The old one is
        // released here and the last one by TearDown().
        NSRelease(data);
        data = (new DUIVMCreatorData)->init();
        data->setGuessInfo(row.guess);
        data->setGosInfo(Guest(row.key, row.family));
        data->setUseExistingDisk(row.existingDisk);
        data->setInstallLater(row.installLater);
        data->setUsePhysicalCdrom(row.physical);
        data->setCdromVolumePath(row.volume != nullptr ? String(row.volume) : nullptr);
        EXPECT_EQ(row.offered, data->supportsExpressInstall());
        // This follows the offer in each row because Guest() marks the folders as supported; only
        // the offer is left to decide.
        EXPECT_EQ(row.offered, data->canMirrorSharedFolders());
        // The same answer is read by key and, below, through the integration pane's key path, so
        // that lookups by name agree with the method.
        auto *number = static_cast<NSNumber *>(data->valueForKey("supportsExpressInstall"));
        EXPECT_EQ(row.offered, number->boolValue());
        EXPECT_EQ(
            row.offered,
            static_cast<NSNumber *>(data->valueForKeyPath("showIntegrationPane"))->boolValue());
    }
}

// With the drive chosen and a guest whose Glide Start needs the disc, not powering on is
// refused until Glide Start is given up.
TEST_F(CreatorDataTest, NotPoweringOnNeedsNoDiscUnlessGlideStartReadsIt)
{
    DUIGuessGuestInfo ubuntu;
    ubuntu.osKey = "ubuntu";
    ubuntu.sub = 2;
    data->setGuessInfo(ubuntu);
    data->setGosInfo(Guest("ubuntu", "linux"));
    data->setCdromVolumePath(String("/media/cd"));
    data->setShouldPowerOnAfterCreating(false);
    // A disc path is set, yet the source is refused: the guest's Glide Start would read the disc,
    // and that needs the VM to be powered on.
    EXPECT_FALSE(data->installSourceSettingsAreValid());
    data->windowsExpress()->setUseExpressInstall(false);
    // The choice is changed on the windowsExpress() object and not on the record, so the record is
    // told to check again before its flag is read.
    data->validateInstallSourceSettings();
    EXPECT_TRUE(data->installSourceSettingsAreValid());
}

TEST_F(CreatorDataTest, AnotherGuestResetsTheDiskSizeAndBus)
{
    struct Observer : NSObject {
        int heard = 0;
        // Counts each notification whatever its path; it is registered for one key path only.
        void observeValueForKeyPath(const std::string &, id) override { heard++; }
    };
    Observer *observer = new Observer;
    data->addObserver(observer, "canMirrorSharedFolders");
    DUIGuestOSInfo *xp = Guest("winxppro", "windows", 8LL << 30, false);
    // The guest's 8 GB default replaces the 20 GB of a new record. The bus is 0 here because the
    // guest does not ask for SCSI, and becomes 1 below for one that does.
    data->setGosInfo(xp);
    EXPECT_DOUBLE_EQ(8.0, data->diskGB());
    EXPECT_EQ(0, data->diskBusType());
    EXPECT_EQ(1, observer->heard);
    data->setDiskGB(33.5);
    // The very same object is set again. It must neither undo the typed 33.5 nor notify the
    // observer a second time.
    data->setGosInfo(xp);
    EXPECT_DOUBLE_EQ(33.5, data->diskGB()) << "the same record changes nothing";
    EXPECT_EQ(1, observer->heard);

    data->setGosInfo(Guest("rhel5", "linux", 16LL << 30, true));
    EXPECT_DOUBLE_EQ(16.0, data->diskGB()) << "a typed size gives way to the guest's";
    EXPECT_EQ(1, data->diskBusType());
    EXPECT_EQ(2, observer->heard);
    EXPECT_EQ("Linux Glide Start", TextOrNil(data->windowsExpress()->glideStartTabViewLabel()));

    // With an existing disk the bus stays as it is.
    data->setUseExistingDisk(true);
    // This guest's default is the non-SCSI bus, which would give 0 for a new disk; the value stays
    // 1 from the guest before.
    data->setGosInfo(Guest("winxppro", "windows"));
    EXPECT_EQ(1, data->diskBusType());
    // The observer is unregistered before its reference is released, so the record never holds a
    // registration for an object that is gone.
    data->removeObserver(observer, "canMirrorSharedFolders");
    observer->release();
}

}  // namespace
