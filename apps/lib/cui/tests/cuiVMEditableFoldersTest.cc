// Shared folders and their switches, redirected shell folders, the two boot orders and the
// virtual printer of an editable.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "cuiEditableFixture.h"
#include "cuiError.h"
#include "vmdeviceSerialPort.h"

namespace {

using cui::SharedFolder;
using cui::vmdevice::Device;
using cui::vmdevice::Serial;
using Boot = cui::VMEditable::BootDevice;

const char kNoName[] = "You must enter a shared folder name";
const char kNoHostPath[] = "You must enter a host path";
const char kDuplicate[] = "There is already a shared folder with this name";

SharedFolder Folder(const std::string &name, const std::string &path)
{
    SharedFolder folder;
    folder.guestName = utf::string(name);
    folder.hostPath = utf::string(path);
    return folder;
}

class CuiVMEditableFoldersTest : public CuiEditableTest {
protected:
    // The abort message, or "done" when done was called.
    std::string Set(const std::string &oldName, const SharedFolder &folder)
    {
        std::string outcome = "nothing";
        editable->SetSharedFolder(
            utf::string(oldName), folder,
            [&outcome](bool cancelled, const cui::Error &error) {
                EXPECT_FALSE(cancelled);
                outcome = error.what();
            },
            [&outcome] { outcome = "done"; });
        return outcome;
    }
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (const SharedFolder &folder : editable->GetSharedFolders()) {
            names.push_back(std::string(folder.guestName.c_str()) + "=" + folder.hostPath.c_str());
        }
        return names;
    }
    Serial *AddSerial(bool thinPrint, bool connected, bool startConnected)
    {
        auto *port = dynamic_cast<Serial *>(List(Device::TYPE_SERIAL).AddDevice());
        if (thinPrint) {
            port->UseThinPrintBackend();
        }
        port->SetConnected(connected);
        port->SetStartConnected(startConnected);
        return port;
    }
};

TEST_F(CuiVMEditableFoldersTest, SettingAFolderValidatesThenAddsOrChangesInPlace)
{
    const std::string longName(4096, 'n');
    const std::string withNul("a\0b", 3);
    const struct {
        const char *what;
        std::string oldName;
        SharedFolder folder;
        std::string outcome;
        std::vector<std::string> after;
    } cases[] = {
        {"no name and no path: the name", "", Folder("", ""), kNoName, {"a=/a", "b=/b"}},
        {"no path", "", Folder("c", ""), kNoHostPath, {"a=/a", "b=/b"}},
        {"new under a taken name", "", Folder("a", "/x"), kDuplicate, {"a=/a", "b=/b"}},
        {"rename onto another", "a", Folder("b", "/x"), kDuplicate, {"a=/a", "b=/b"}},
        {"same name passes", "a", Folder("a", "/x"), "done", {"a=/x", "b=/b"}},
        {"rename keeps the place", "a", Folder("z", "/a"), "done", {"z=/a", "b=/b"}},
        {"unknown old name appends", "gone", Folder("c", "/c"), "done", {"a=/a", "b=/b", "c=/c"}},
        {"case differs: another folder", "", Folder("A", "/A"), "done", {"a=/a", "b=/b", "A=/A"}},
        {"dots kept as given",
         "",
         Folder("..", "/a/../.."),
         "done",
         {"a=/a", "b=/b", "..=/a/../.."}},
        {"long name", "", Folder(longName, "/l"), "done", {"a=/a", "b=/b", longName + "=/l"}},
        {"long path", "", Folder("l", "/" + longName), "done", {"a=/a", "b=/b", "l=/" + longName}},
        {"a NUL ends the path",
         "",
         Folder("n", std::string("/x\0y", 4)),
         "done",
         {"a=/a", "b=/b", "n=/x"}},
        {"a path that is only a NUL: none",
         "",
         Folder("n", std::string("\0", 1)),
         kNoHostPath,
         {"a=/a", "b=/b"}},
        {"a NUL ends the name: taken", "", Folder(withNul, "/n"), kDuplicate, {"a=/a", "b=/b"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        editable = std::make_unique<TestEditable>(Local(), devices.get());
        ASSERT_EQ("done", Set("", Folder("a", "/a")));
        ASSERT_EQ("done", Set("", Folder("b", "/b")));
        int *changes = Count(editable->sharedFoldersChanged);
        std::string outcome = Set(c.oldName, c.folder);
        EXPECT_EQ(c.outcome, outcome);
        EXPECT_EQ(c.after, Names());
        EXPECT_EQ(c.outcome == "done" ? 1 : 0, *changes);
    }
}

TEST_F(CuiVMEditableFoldersTest, AnUnknownFolderIsANewOneAndRemovingItDoesNothing)
{
    SharedFolder fresh = editable->GetSharedFolder("none");
    EXPECT_TRUE(fresh.guestName.empty());
    EXPECT_TRUE(fresh.hostPath.empty());
    EXPECT_TRUE(fresh.enabled);
    EXPECT_TRUE(fresh.readAccess);
    EXPECT_TRUE(fresh.writeAccess);
    EXPECT_TRUE(fresh.shareTags.empty());
    EXPECT_FALSE(fresh.expiresWithSession);

    SharedFolder stored = Folder("a", "/a");
    stored.writeAccess = false;
    stored.shareTags = {"t1", "t2"};
    stored.expiresWithSession = true;
    ASSERT_EQ("done", Set("", stored));
    SharedFolder copy = editable->GetSharedFolder("a");
    EXPECT_FALSE(copy.writeAccess);
    EXPECT_EQ(stored.shareTags, copy.shareTags);
    EXPECT_TRUE(copy.expiresWithSession);

    int *changes = Count(editable->sharedFoldersChanged);
    editable->RemoveSharedFolder("none");
    EXPECT_EQ(0, *changes);
    EXPECT_EQ(std::vector<std::string>{"a=/a"}, Names());
    editable->RemoveSharedFolder("a");
    EXPECT_EQ(1, *changes);
    EXPECT_TRUE(Names().empty());
}

TEST_F(CuiVMEditableFoldersTest, MappingsAppendOrUpdateAndAlwaysSignal)
{
    int *changes = Count(editable->sharedFoldersChanged);
    EXPECT_FALSE(editable->IsSharedFolderMappingEnabled("desktop"));
    editable->SetSharedFolderMapping("desktop", true);
    editable->SetSharedFolderMapping("music", false);
    editable->SetSharedFolderMapping("desktop", true);
    EXPECT_EQ(3, *changes);
    EXPECT_TRUE(editable->IsSharedFolderMappingEnabled("desktop"));
    editable->SetSharedFolderMapping("desktop", false);
    EXPECT_FALSE(editable->IsSharedFolderMappingEnabled("desktop"));
    ASSERT_EQ(2u, editable->GetSharedFolderMappings().size());
    EXPECT_EQ(utf::string("music"), editable->GetSharedFolderMappings().back().name);
    EXPECT_EQ(editable->GetSharedFolderMappings().end(),
              editable->FindSharedFolderMapping("Desktop"));
}

TEST_F(CuiVMEditableFoldersTest, SwitchesSignalOnlyWhenTheyChange)
{
    int *folders = Count(editable->sharedFoldersChanged);
    int *printers = Count(editable->printersChanged);
    editable->SetSharedFoldersEnabled(false);
    editable->SetSharedFoldersState("disabled");
    editable->SetLinkRootShare(false);
    editable->SetMapRootShare(false);
    editable->SetPrintersMatchDefault(true);
    EXPECT_EQ(0, *folders);
    EXPECT_EQ(0, *printers);
    editable->SetSharedFoldersEnabled(true);
    editable->SetSharedFoldersState("onetimeEnabled");
    editable->SetLinkRootShare(true);
    editable->SetMapRootShare(true);
    editable->SetPrintersMatchDefault(false);
    EXPECT_EQ(4, *folders);
    EXPECT_EQ(1, *printers);
    EXPECT_TRUE(editable->GetSharedFoldersEnabled());
    EXPECT_EQ(utf::string("onetimeEnabled"), editable->GetSharedFoldersState());
    EXPECT_TRUE(editable->GetLinkRootShare());
    EXPECT_TRUE(editable->GetMapRootShare());
    EXPECT_FALSE(editable->GetPrintersMatchDefault());
}

TEST_F(CuiVMEditableFoldersTest, BootOrderTextsBecomeEntriesAndBackWithoutASignal)
{
    const struct {
        const char *text;
        std::vector<std::pair<int, std::string>> entries;
    } cases[] = {
        {"CDROM,HDD,ethernet0", {{2, ""}, {1, ""}, {0, "ethernet0"}}},
        {"", {{0, ""}}},
        {"hdd,FLOPPY", {{0, "hdd"}, {3, ""}}},
        {"HDD,,", {{1, ""}, {0, ""}, {0, ""}}},
        {",Cdrom", {{0, ""}, {0, "Cdrom"}}},
    };
    int *changes = Count(editable->bootOrderChanged);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        editable->LoadBootOrder(c.text);
        std::vector<std::pair<int, std::string>> entries;
        for (const Boot &entry : editable->GetBootOrder()) {
            entries.emplace_back(entry.kind, entry.key.c_str());
        }
        EXPECT_EQ(c.entries, entries);
        editable->SetBootOrder(editable->GetBootOrder());
        EXPECT_EQ(0, *changes);
    }
    editable->SetBootOrder({Boot{3, ""}, Boot{0, "sata0:1"}, Boot{1, "ignored"}});
    EXPECT_EQ(1, *changes);
    EXPECT_EQ(3u, editable->GetBootOrder().size());
    EXPECT_EQ(utf::string("sata0:1"), editable->GetBootOrder()[1].key);
    EXPECT_EQ(utf::string(), editable->GetBootOrder()[2].key);
    editable->SetBootOrder({});
    EXPECT_EQ(2, *changes);
    EXPECT_EQ(1u, editable->GetBootOrder().size());
}

TEST_F(CuiVMEditableFoldersTest, HardDiskOrderSplitsAndSignalsOnChange)
{
    int *changes = Count(editable->hardDiskOrderChanged);
    editable->LoadHardDiskOrder("scsi0:0,ide0:1,");
    EXPECT_EQ((std::vector<utf::string>{"scsi0:0", "ide0:1", ""}), editable->GetHardDiskOrder());
    editable->SetHardDiskOrder({"scsi0:0", "ide0:1", ""});
    EXPECT_EQ(0, *changes);
    editable->SetHardDiskOrder({"ide0:1"});
    EXPECT_EQ(1, *changes);
    EXPECT_EQ((std::vector<utf::string>{"ide0:1"}), editable->GetHardDiskOrder());
}

TEST_F(CuiVMEditableFoldersTest, PrinterStateFollowsThePortThePowerStateAndFreeSlots)
{
    enum Port { NONE, OTHER_PORT, OFF, ON_NOW, ON_AT_POWER_ON };
    const struct {
        int powerState;
        Port port;
        bool full;
        int state;
    } cases[] = {
        {2, NONE, false, 2},           {2, OTHER_PORT, false, 2}, {2, NONE, true, 3},
        {1, NONE, false, 4},           {3, NONE, true, 4},        {2, OFF, false, 0},
        {2, ON_AT_POWER_ON, false, 1}, {2, ON_NOW, false, 0},     {1, ON_NOW, false, 1},
        {1, ON_AT_POWER_ON, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.powerState << " " << c.port << " " << c.full);
        devices->SetHost(nullptr);
        devices->SetHost(Local());
        editable->LoadPowerState(c.powerState);
        if (c.port == OTHER_PORT) {
            AddSerial(false, true, true);
        } else if (c.port != NONE) {
            AddSerial(true, c.port == ON_NOW, c.port == ON_AT_POWER_ON);
        }
        while (c.full && List(Device::TYPE_SERIAL).CanAddDevice()) {
            AddSerial(false, false, false);
        }
        EXPECT_EQ(c.state, editable->GetPrinterState());
    }
}

TEST_F(CuiVMEditableFoldersTest, EnablingThePrinterAddsAPortOnlyWhenOneMayBeAdded)
{
    int *changes = Count(editable->printersChanged);
    editable->LoadPowerState(1);
    ASSERT_EQ(4, editable->GetPrinterState());
    editable->SetPrinterState(true);
    EXPECT_EQ(0, *changes);
    EXPECT_TRUE(List(Device::TYPE_SERIAL).GetDevices().empty());

    editable->LoadPowerState(2);
    editable->SetPrinterState(false);
    EXPECT_EQ(0, *changes);
    editable->SetPrinterState(true);
    EXPECT_EQ(1, *changes);
    Serial *port = editable->FindThinPrintPort();
    ASSERT_NE(nullptr, port);
    EXPECT_TRUE(port->IsConnected());
    EXPECT_TRUE(port->GetStartConnected());
    EXPECT_EQ(1, editable->GetPrinterState());
    editable->SetPrinterState(true);
    EXPECT_EQ(1, *changes);

    editable->SetPrinterState(false);
    EXPECT_EQ(2, *changes);
    EXPECT_FALSE(port->IsConnected());
    EXPECT_FALSE(port->GetStartConnected());
    EXPECT_EQ(1u, List(Device::TYPE_SERIAL).GetDevices().size());
}

TEST_F(CuiVMEditableFoldersTest, PrinterCallsWithoutASerialListThrowAndChangeNothing)
{
    int *changes = Count(editable->printersChanged);
    devices->SetHost(nullptr);
    EXPECT_THROW(editable->FindThinPrintPort(), cui::NullPointerError);
    EXPECT_THROW(editable->GetPrinterState(), cui::NullPointerError);
    EXPECT_THROW(editable->SetPrinterState(true), cui::NullPointerError);
    EXPECT_EQ(0, *changes);
}

}  // namespace
