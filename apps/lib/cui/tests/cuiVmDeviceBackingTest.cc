// The backings over DUDO nodes of the configuration schema and over remote device objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cuiBackedTestDevice.h"
#include "cuiDeviceMgr.h"
#include "cuiText.h"
#include "cuiRemoteDeviceMgr.h"
#include "cuiTestDb.h"
#include "gmorelProperty.h"
#include "libgmorel.h"

namespace {

using cui::vmdevice::Device;
using ombrix::test::BackedTestDevice;

const std::string kDev = "/vm/#abc/rux/cfgState/val/dev/";

// Each class word has a node of its own.
std::string Element(const std::string &classWord)
{
    return kDev + (classWord == "floppy" ? "#1/" : "#0/");
}

struct Node {
    std::string rel;
    std::string value;
};

struct LoadCase {
    const char *name;
    const char *classWord;  // "serial" has no clientDevice node; "floppy" has one
    bool image;             // the file backing's word: "image" (drives) or "file" (ports)
    std::vector<Node> nodes;
    const char *kind;
    const char *member;  // the file, device or pipe name loaded
    int endPoint;
    int noRxLoss;
};

class CuiVmDeviceBackingTest : public ::testing::TestWithParam<LoadCase> {
protected:
    std::unique_ptr<BackedTestDevice> Make(const char *classWord)
    {
        return Make(classWord, std::string(classWord) == "floppy");
    }
    std::unique_ptr<BackedTestDevice> Make(const char *classWord, bool drive)
    {
        db.Set(Element(classWord) + "class", classWord);
        return std::make_unique<BackedTestDevice>(
            &mgr, drive, drive ? Device::TYPE_FLOPPY : Device::TYPE_SERIAL, true);
    }
    std::string P(const char *classWord) { return Element(classWord) + "class/" + classWord + "/"; }
    utf::string Path(const char *classWord) { return P(classWord).c_str(); }

    ombrix::test::CuiTestDb db;
    cui::DeviceMgr mgr{nullptr};
};

TEST_P(CuiVmDeviceBackingTest, LoadsOneBackingByTheHostInterface)
{
    const LoadCase &c = GetParam();
    auto device = Make(c.classWord, c.image);
    for (const Node &n : c.nodes) {
        ASSERT_EQ(DUDO_S_OK, db.Set(std::string(Path(c.classWord).c_str()) + n.rel, n.value))
            << n.rel;
    }
    device->Load(db.root, Path(c.classWord));
    EXPECT_EQ(c.kind, std::string(device->Kind().c_str()));
    std::string kind = c.kind;
    std::string member = kind == "file"       ? device->GetFileName().c_str()
                         : kind == "physical" ? device->GetDeviceName().c_str()
                         : kind == "pipe"     ? device->GetPipeName().c_str()
                                              : "";
    EXPECT_EQ(c.member, member);
    EXPECT_EQ(c.endPoint, device->GetEndPoint());
    EXPECT_EQ(c.noRxLoss, device->GetNoRxLoss());
    EXPECT_FALSE(device->IsConnectedHere());

    // Loading the same node again changes nothing and emits nothing.
    int emitted = 0;
    device->changed.connect([&] { emitted++; });
    device->Load(db.root, Path(c.classWord));
    EXPECT_EQ(0, emitted);
}

INSTANTIATE_TEST_SUITE_P(
    KindsAndHostInterfaces, CuiVmDeviceBackingTest,
    ::testing::Values(
        LoadCase{"portFile",
                 "serial",
                 false,
                 {{"hostif", "file"}, {"hostif/file/filePath", "/tmp/out.txt"}},
                 "file",
                 "/tmp/out.txt",
                 0,
                 0},
        LoadCase{"portImageIsNoFile", "floppy", false, {{"hostif", "image"}}, "", "", 0, 0},
        LoadCase{"driveImage",
                 "floppy",
                 true,
                 {{"hostif", "image"}, {"hostif/image/filePath", "/vm/a.flp"}},
                 "file",
                 "/vm/a.flp",
                 0,
                 0},
        LoadCase{"driveFileIsNoImage", "serial", true, {{"hostif", "file"}}, "", "", 0, 0},
        // The serial schema declares no clientDevice: a host device.
        LoadCase{"portDeviceUndeclaredClient",
                 "serial",
                 false,
                 {{"hostif", "device"}, {"hostif/device/hostdev", "/dev/ttyS1"}},
                 "physical",
                 "/dev/ttyS1",
                 0,
                 0},
        LoadCase{"driveDeviceClientFalse",
                 "floppy",
                 true,
                 {{"hostif", "device"}, {"hostif/device/hostdev", "/dev/fd0"}},
                 "physical",
                 "/dev/fd0",
                 0,
                 0},
        LoadCase{"driveClient",
                 "floppy",
                 true,
                 {{"hostif", "device"}, {"hostif/device/clientDevice", "1"}},
                 "client",
                 "",
                 0,
                 0},
        LoadCase{"pipeClient",
                 "serial",
                 false,
                 {{"hostif", "pipe"},
                  {"hostif/pipe/filePath", "/tmp/sock"},
                  {"hostif/pipe/endPoint", "client"},
                  {"hostif/pipe/tryNoRxLoss", "1"}},
                 "pipe",
                 "/tmp/sock",
                 1,
                 1},
        LoadCase{"pipeServer",
                 "serial",
                 false,
                 {{"hostif", "pipe"}, {"hostif/pipe/endPoint", "server"}},
                 "pipe",
                 "",
                 0,
                 0},
        LoadCase{"thinprint", "serial", false, {{"hostif", "thinprint"}}, "thinprint", "", 0, 0},
        LoadCase{"noHostInterface", "serial", false, {}, "", "", 0, 0}),
    [](const ::testing::TestParamInfo<LoadCase> &info) { return info.param.name; });

TEST_F(CuiVmDeviceBackingTest, SavesOnlyTheBackingInUse)
{
    auto port = Make("serial");
    port->SetFileName("/tmp/out.txt");
    port->SetPipeName("/tmp/p");
    port->Save(db.root, Path("serial"));
    EXPECT_FALSE(db.root->IsSet(Path("serial") + "hostif/"));

    auto drive = Make("floppy");
    drive->UseFileBackend();
    drive->SetFileName("/vm/b.flp");
    drive->Save(db.root, Path("floppy"));
    EXPECT_EQ("image", db.Get(P("floppy") + "hostif"));
    EXPECT_EQ("/vm/b.flp", db.Get(P("floppy") + "hostif/image/filePath"));

    // A pipe end point other than 1 is the server; a load gives 0 back.
    port->UsePipeBackend();
    port->SetEndPoint(2);
    port->SetNoRxLoss(1);
    port->Save(db.root, Path("serial"));
    EXPECT_EQ("server", db.Get(P("serial") + "hostif/pipe/endPoint"));
    EXPECT_EQ("1", db.Get(P("serial") + "hostif/pipe/tryNoRxLoss"));
    auto reloaded = Make("serial");
    reloaded->SetEndPoint(5);
    reloaded->Load(db.root, Path("serial"));
    EXPECT_EQ(0, reloaded->GetEndPoint());
    EXPECT_EQ("/tmp/p", std::string(reloaded->GetPipeName().c_str()));

    // Switching back keeps the earlier file name.
    port->UseFileBackend();
    EXPECT_EQ("/tmp/out.txt", std::string(port->GetFileName().c_str()));
}

TEST_F(CuiVmDeviceBackingTest, NeverLoadedPipeIsTheServerWithoutRxLossAndPhysicalHasNoVM)
{
    auto port = Make("serial");
    EXPECT_EQ(0, port->GetEndPoint());
    EXPECT_EQ(0, port->GetNoRxLoss());
    db.Set(P("serial") + "hostif", "device");
    db.Set(P("serial") + "hostif/device/autodetect", "1");
    port->Load(db.root, Path("serial"));
    EXPECT_TRUE(port->GetAutoDetect());
    EXPECT_EQ("", std::string(port->GetAutoDetectedDevice().c_str()));
}

class HeldConnections : public cui::RemoteDeviceMgr {
public:
    HeldConnections() : RemoteDeviceMgr(nullptr) {}
    bool HasDevice(const utf::string &key) const override { return key == "floppy0"; }
    DeviceInfo GetDeviceInfo(const utf::string &) const override { return {"/client/a.img", true}; }
};

TEST_F(CuiVmDeviceBackingTest, AClientDriveIsConnectedHereOnlyWhenThisConsoleHoldsIt)
{
    auto mine = Make("floppy");
    db.Set(P("floppy") + "hostif", "device");
    db.Set(P("floppy") + "hostif/device/clientDevice", "1");
    HeldConnections held;
    mgr.SetRemoteDeviceMgr(&held);
    mine->SetKey("floppy0");
    mine->Load(db.root, Path("floppy"));
    EXPECT_TRUE(mine->IsConnectedHere());
    EXPECT_EQ("/client/a.img", std::string(mine->GetClientPath().c_str()));
    EXPECT_TRUE(mine->IsClientFile());

    auto other = Make("floppy");
    other->SetKey("floppy1");
    other->Load(db.root, Path("floppy"));
    EXPECT_FALSE(other->IsConnectedHere());

    // Without a remote-device manager the drive is not connected here.
    mgr.SetRemoteDeviceMgr(nullptr);
    mine->Load(db.root, Path("floppy"));
    EXPECT_FALSE(mine->IsConnectedHere());
}

struct RemoteCase {
    const char *name;
    GType (*type)();
    std::vector<std::pair<const char *, const char *>> strings;
    std::vector<std::pair<const char *, bool>> bools;
    const char *kind;
    const char *member;
    int endPoint;
    bool autoDetect;
};

TEST_F(CuiVmDeviceBackingTest, RemoteBackingsByType)
{
    const RemoteCase cases[] = {
        {"none", nullptr, {}, {}, "", "", 0, true},
        {"serialPipe",
         tessel_qor_vm_device_virtual_serial_port_pipe_backing_info_get_type,
         {{"pipeName", "/tmp/r"}, {"endPoint", "client"}},
         {{"noRxLoss", true}},
         "pipe",
         "/tmp/r",
         1,
         true},
        {"plainPipe",
         tessel_qor_vm_device_virtual_device_pipe_backing_info_get_type,
         {{"pipeName", "/tmp/q"}},
         {},
         "pipe",
         "/tmp/q",
         0,
         true},
        {"deviceWithoutAutoDetect",
         tessel_qor_vm_device_virtual_device_device_backing_info_get_type,
         {{"deviceName", "/dev/ttyS0"}},
         {},
         "physical",
         "/dev/ttyS0",
         0,
         false},
        {"deviceWithAutoDetect",
         tessel_qor_vm_device_virtual_device_device_backing_info_get_type,
         {{"deviceName", "/dev/ttyS0"}},
         {{"useAutoDetect", true}},
         "physical",
         "/dev/ttyS0",
         0,
         true},
        {"file",
         tessel_qor_vm_device_virtual_device_file_backing_info_get_type,
         {{"fileName", "/tmp/f"}},
         {},
         "file",
         "/tmp/f",
         0,
         true},
        {"remote",
         tessel_qor_vm_device_virtual_device_remote_device_backing_info_get_type,
         {},
         {},
         "client",
         "",
         0,
         true},
    };
    // Registers the library's wrappers before the first object is made (NewGObject's own
    // fallback wrapper is never freed).
    gmorel::Wrap(nullptr);
    for (const RemoteCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto port = Make("serial");
        port->SetAutoDetect(true);
        auto object = cui::NewGObject(tessel_qor_vm_device_virtual_serial_port_get_type());
        if (c.type != nullptr) {
            auto backing = cui::NewGObject(c.type());
            for (const auto &p : c.strings) {
                gmorel::SetStringProperty(backing->gobj(), p.first, p.second);
            }
            for (const auto &p : c.bools) {
                gmorel::SetBoolProperty(backing->gobj(), p.first, p.second);
            }
            gmorel::SetObjectProperty(object->gobj(), "backing", backing);
        }
        port->LoadQOR(object);
        std::string kind = c.kind;
        EXPECT_EQ(kind, std::string(port->Kind().c_str()));
        std::string member = kind == "file"       ? port->GetFileName().c_str()
                             : kind == "physical" ? port->GetDeviceName().c_str()
                             : kind == "pipe"     ? port->GetPipeName().c_str()
                                                  : "";
        EXPECT_EQ(c.member, member);
        EXPECT_EQ(c.endPoint, port->GetEndPoint());
        EXPECT_EQ(c.endPoint, port->GetNoRxLoss());
        EXPECT_EQ(c.autoDetect, port->GetAutoDetect());
    }
}

TEST_F(CuiVmDeviceBackingTest, DefaultHostDeviceWithoutHostDevicesOnVersion5)
{
    mgr.SetHardwareVersion(cui::HardwareVersion(5, 1));
    auto port = Make("serial");
    port->SetAutoDetect(true);
    port->SetDeviceName("/dev/old");
    port->SetDefaultHostDevice();
    EXPECT_FALSE(port->GetAutoDetect());
    EXPECT_EQ("", std::string(port->GetDeviceName().c_str()));

    mgr.SetHardwareVersion(cui::HardwareVersion(7, 1));
    port->SetDeviceName("/dev/kept");
    port->SetDefaultHostDevice();
    EXPECT_TRUE(port->GetAutoDetect());
    EXPECT_EQ("/dev/kept", std::string(port->GetDeviceName().c_str()));
}

}  // namespace
