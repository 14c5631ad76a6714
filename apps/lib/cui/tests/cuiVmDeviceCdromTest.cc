// The CD/DVD drive: names and menu texts by its place among the VM's drives, its first host
// drive, hot-plugging, its configuration keys per backing and its remote objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cuiVmDriveFixture.h"
#include "libgmorel.h"
#include "logLineCapture.h"
#include "vmdeviceCdrom.h"

namespace {

using cui::vmdevice::CDROM;
using cui::vmdevice::Controller;
using cui::vmdevice::IDECtlr;
using cui::vmdevice::SCSICtlr;

struct Texts {
    std::string name, connect, disconnect, connected, disconnected;
};

Texts TextsOf(CDROM &drive)
{
    drive.ResetDefaultName();
    return {drive.GetDefaultName().c_str(), drive.GetConnectText().c_str(),
            drive.GetDisconnectText().c_str(), drive.GetConnectedText().c_str(),
            drive.GetDisconnectedText().c_str()};
}

void ExpectTexts(const Texts &expected, const Texts &actual)
{
    EXPECT_EQ(expected.name, actual.name);
    EXPECT_EQ(expected.connect, actual.connect);
    EXPECT_EQ(expected.disconnect, actual.disconnect);
    EXPECT_EQ(expected.connected, actual.connected);
    EXPECT_EQ(expected.disconnected, actual.disconnected);
}

const Texts kFirstIde = {"CD/DVD (IDE)", "Connect CD/DVD", "Disconnect CD/DVD", "CD/DVD: Connected",
                         "CD/DVD: Disconnected"};

using CuiVmDeviceCdromTest = CuiVmDriveTest;

TEST_F(CuiVmDeviceCdromTest, TheOnlyDriveOnIdeZeroHasThePlainTexts)
{
    MakeMgr(7, "linux");
    IDECtlr *ide = AddController<IDECtlr>(0);
    CDROM *drive = Attach(ide, new CDROM(ide), 0);
    ExpectTexts(kFirstIde, TextsOf(*drive));
}

TEST_F(CuiVmDeviceCdromTest, IdeDrivesCountBeforeScsiDrivesWhateverTheirOrder)
{
    MakeMgr(7, "linux");
    SCSICtlr *scsi = AddController<SCSICtlr>(0);
    IDECtlr *ide = AddController<IDECtlr>(1);
    CDROM *onScsi = Attach(scsi, new CDROM(scsi), 0);
    CDROM *onIde = Attach(ide, new CDROM(ide), 0);
    ExpectTexts(kFirstIde, TextsOf(*onIde));
    ExpectTexts({"CD/DVD 2 (SCSI)", "Connect CD/DVD 2", "Disconnect CD/DVD 2",
                 "CD/DVD 2: Connected", "CD/DVD 2: Disconnected"},
                TextsOf(*onScsi));
}

TEST_F(CuiVmDeviceCdromTest, ADriveNotYetCommittedIsNamedNewAfterItsBus)
{
    MakeMgr(7, "linux");
    const struct {
        bool scsi;
        const char *name;
    } cases[] = {{true, "New CD/DVD (SCSI)"}, {false, "New CD/DVD (IDE)"}};
    for (const auto &c : cases) {
        Controller *controller = c.scsi ? static_cast<Controller *>(AddController<SCSICtlr>(0))
                                        : AddController<IDECtlr>(0);
        CDROM *drive = Attach(controller, new CDROM(controller), 1);
        drive->SetIsNew(true);
        drive->ResetDefaultName();
        EXPECT_EQ(c.name, drive->GetDefaultName());
    }
}

// A drive the ordinal does not reach (not in any list) keeps its name; its menu texts count 0.
TEST_F(CuiVmDeviceCdromTest, ADriveOutsideTheListsKeepsItsName)
{
    MakeMgr(7, "linux");
    IDECtlr *ide = AddController<IDECtlr>(0);
    CDROM loose(ide);
    loose.SetKey("nowhere");
    loose.SetDefaultName("kept");
    loose.ResetDefaultName();
    EXPECT_EQ("kept", loose.GetDefaultName());
    EXPECT_EQ("Connect CD/DVD 0", loose.GetConnectText());
}

TEST_F(CuiVmDeviceCdromTest, FileChoiceTextsNameTheImagesLastComponent)
{
    MakeMgr(7, "linux");
    IDECtlr *ide = AddController<IDECtlr>(0);
    CDROM drive(ide);
    EXPECT_EQ("Choose Disk Image...", drive.GetChooseImageString());
    EXPECT_EQ("Not Using Disk Image", drive.GetNoImageString());
    EXPECT_EQ("", drive.GetCurrentImageString());
    drive.SetFileName("/home/user/iso/disc.iso");
    EXPECT_EQ("Using Disk Image (disc.iso)", drive.GetCurrentImageString());
}

}  // namespace
