// Serial and parallel ports: their backings and own setting in the configuration schema and in
// remote objects, the summaries and menu texts, and the host port a new port starts with.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "cuiDeviceMgr.h"
#include "cuiHostFixture.h"
#include "cuiTestDb.h"
#include "cuiText.h"
#include "gmorelProperty.h"
#include "libgmorel.h"
#include "logCapture.h"
#include "vmdeviceParallelPort.h"
#include "vmdeviceSerialPort.h"

namespace {

using cui::vmdevice::Parallel;
using cui::vmdevice::Serial;

const std::string kElement = "/vm/#abc/rux/cfgState/val/dev/#0/";

std::string Str(const utf::string &text)
{
    return text.c_str();
}

// Ports on the configuration schema, with no host.
class CuiVmDevicePortTest : public testing::Test {
protected:
    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        gmorel::Wrap(nullptr);
    }
    // The port's node of class word; the port's node path is the element.
    utf::string Node(cui::vmdevice::Device &port)
    {
        std::string word = Str(port.GetTypeKey());
        db.Set(kElement + "class", word);
        port.SetNodePath(kElement.c_str());
        return (kElement + "class/" + word + "/").c_str();
    }
    std::string Get(const char *rel) { return db.Get(kElement + "class/serial/" + rel); }
    void Set(const char *rel, const char *value)
    {
        db.Set(kElement + "class/serial/" + rel, value);
    }

    ombrix::test::CuiTestDb db;
    cui::DeviceMgr mgr{nullptr};
};

TEST_F(CuiVmDevicePortTest, SerialWritesYieldOnPollAlsoWithoutABacking)
{
    Serial port(&mgr);
    utf::string path = Node(port);
    port.SetYieldOnPoll(true);
    port.Save(db.root, path);
    EXPECT_EQ("1", Get("yieldCpuOnPoll"));
    EXPECT_EQ("", Get("hostif"));
    EXPECT_EQ("1", db.Get(kElement + "media/removable/startConnected"));

    // Loaded, the value arrives without a change signal.
    Serial loaded(&mgr);
    Node(loaded);
    loaded.ResetDefaultName();
    int emitted = 0;
    loaded.changed.connect([&] { emitted++; });
    loaded.Load(db.root, path);
    EXPECT_TRUE(loaded.GetYieldOnPoll());
    EXPECT_EQ(0, emitted);
    // Set, it signals once.
    loaded.SetYieldOnPoll(false);
    loaded.SetYieldOnPoll(false);
    EXPECT_EQ(1, emitted);
}

TEST_F(CuiVmDevicePortTest, SerialFileBackingIsSavedAsFileNotImage)
{
    Serial port(&mgr);
    utf::string path = Node(port);
    port.UseFileBackend();
    port.SetFileName("/tmp/com1.log");
    port.Save(db.root, path);
    EXPECT_EQ("file", Get("hostif"));
    EXPECT_EQ("/tmp/com1.log", Get("hostif/file/filePath"));

    Serial loaded(&mgr);
    loaded.Load(db.root, Node(loaded));
    EXPECT_TRUE(loaded.UsesFileBackend());
    EXPECT_EQ("/tmp/com1.log", Str(loaded.GetFileName()));
}

// The backing a stored "hostif/" gives, and the summary without a host (a socket, not a pipe).
TEST_F(CuiVmDevicePortTest, SerialSummaryFollowsTheLoadedBacking)
{
    const struct {
        const char *name;
        std::vector<std::pair<const char *, const char *>> nodes;
        const char *summary;
    } cases[] = {
        {"hostPort",
         {{"hostif", "device"}, {"hostif/device/hostdev", "/dev/ttyS1"}},
         "Using port /dev/ttyS1"},
        {"autoDetect", {{"hostif", "device"}, {"hostif/device/autodetect", "1"}}, "Auto detect"},
        {"file", {{"hostif", "file"}, {"hostif/file/filePath", "/tmp/out"}}, "Using file /tmp/out"},
        {"pipe",
         {{"hostif", "pipe"}, {"hostif/pipe/filePath", "/tmp/sock"}},
         "Using socket /tmp/sock"},
        {"virtualPrinter", {{"hostif", "thinprint"}}, "Present"},
        {"noBacking", {}, "UI-unsupported serial backend"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        db.root->Unset((kElement + "class/").c_str());
        Serial port(&mgr);
        utf::string path = Node(port);
        for (const auto &n : c.nodes) {
            Set(n.first, n.second);
        }
        port.Load(db.root, path);
        EXPECT_EQ(c.summary, Str(port.GetSummary()));
    }
}

TEST_F(CuiVmDevicePortTest, ParallelSummaryIsTheFileUnlessAHostPortIsUsed)
{
    Parallel port(&mgr);
    EXPECT_EQ("Using file ", Str(port.GetSummary()));
    // A new port at hardware version 7 auto-detects.
    port.UsePhysicalBackend();
    EXPECT_EQ("Auto detect", Str(port.GetSummary()));
    port.SetAutoDetect(false);
    port.SetDeviceName("/dev/parport0");
    EXPECT_EQ("Using port /dev/parport0", Str(port.GetSummary()));

    // Saved and loaded, the host port comes back.
    utf::string path = Node(port);
    port.Save(db.root, path);
    Parallel loaded(&mgr);
    loaded.Load(db.root, Node(loaded));
    EXPECT_TRUE(loaded.UsesPhysicalBackend());
    EXPECT_FALSE(loaded.GetAutoDetect());
    EXPECT_EQ("/dev/parport0", Str(loaded.GetDeviceName()));
}

TEST_F(CuiVmDevicePortTest, AClonedSerialPortKeepsItsBackingAndYieldOnPoll)
{
    Serial port(&mgr);
    port.UsePipeBackend();
    port.SetPipeName("/tmp/sock");
    port.SetEndPoint(1);
    port.SetYieldOnPoll(true);
    port.SetStartConnected(false);
    std::unique_ptr<cui::vmdevice::Device> copy(port.Clone(nullptr));
    auto *serial = dynamic_cast<Serial *>(copy.get());
    ASSERT_NE(nullptr, serial);
    EXPECT_TRUE(serial->UsesPipeBackend());
    EXPECT_EQ("/tmp/sock", Str(serial->GetPipeName()));
    EXPECT_EQ(1, serial->GetEndPoint());
    EXPECT_TRUE(serial->GetYieldOnPoll());
    EXPECT_FALSE(serial->GetStartConnected());
}

TEST_F(CuiVmDevicePortTest, RemoteSerialPortLoadsYieldOnPollWithoutChanged)
{
    Serial port(&mgr);
    auto object = cui::NewGObject(tessel_qor_vm_device_virtual_serial_port_get_type());
    auto backing =
        cui::NewGObject(tessel_qor_vm_device_virtual_device_device_backing_info_get_type());
    gmorel::SetStringProperty(backing->gobj(), "deviceName", "/dev/ttyS2");
    gmorel::SetObjectProperty(object->gobj(), "backing", backing);
    gmorel::SetBoolProperty(object->gobj(), "yieldOnPoll", true);
    port.LoadQOR(object);
    EXPECT_TRUE(port.UsesPhysicalBackend());
    EXPECT_EQ("/dev/ttyS2", Str(port.GetDeviceName()));
    EXPECT_TRUE(port.GetYieldOnPoll());

    // Loading the same object again changes nothing.
    int emitted = 0;
    port.changed.connect([&] { emitted++; });
    port.LoadQOR(object);
    EXPECT_EQ(0, emitted);
}

TEST_F(CuiVmDevicePortTest, RemotePortWithoutBackingHasNoHostPort)
{
    const struct {
        const char *name;
        std::function<cui::vmdevice::PhysicalBackend *()> make;
        GType (*type)();
    } cases[] = {
        {"serial", [this] { return new Serial(&mgr); },
         tessel_qor_vm_device_virtual_serial_port_get_type},
        {"parallel", [this] { return new Parallel(&mgr); },
         tessel_qor_vm_device_virtual_parallel_port_get_type},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<cui::vmdevice::PhysicalBackend> port(c.make());
        port->UsePhysicalBackend();
        port->SetDeviceName("/dev/earlier");
        ombrix::test::LogCapture log;
        port->LoadQOR(cui::NewGObject(c.type()));
        EXPECT_EQ("", Str(port->GetDeviceName()));
        EXPECT_FALSE(port->UsesPhysicalBackend());
        EXPECT_TRUE(log.contains(std::string("A remote ") + c.name + " port has no backing"));
    }
}

// Ports on the host services' local host: its ports, its OS type and its path syntax.
class CuiVmDevicePortHostTest : public CuiHostModelTest {
protected:
    void SetUp() override
    {
        CuiHostModelTest::SetUp();
        mgr.SetHost(Local());
        // Only the ports a case adds.
        Dudo_Unset(ctx, (hostRoot + "dev").c_str());
    }
    void TearDown() override
    {
        mgr.SetHost(nullptr);
        CuiHostModelTest::TearDown();
    }
    void AddHostPort(const char *cls, const char *name, const char *path)
    {
        std::string dev = NewElement(hostRoot, "dev/#");
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        Dudo_Set(ctx, (dev + "class").c_str(), cls);
        Dudo_Set(ctx, (dev + "name").c_str(), name);
        Dudo_Set(ctx, (dev + "path").c_str(), path);
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    }

    cui::DeviceMgr mgr{nullptr};
};

TEST_F(CuiVmDevicePortHostTest, PipeSummaryFollowsTheHostOSType)
{
    const struct {
        const char *osType;
        const char *summary;
    } cases[] = {
        {"win32", "Using named pipe \\\\.\\pipe\\com_1"},
        {"linux", "Using socket \\\\.\\pipe\\com_1"},
        {"unknown", "Using socket \\\\.\\pipe\\com_1"},
    };
    Serial port(&mgr);
    port.UsePipeBackend();
    port.SetPipeName("\\\\.\\pipe\\com_1");
    for (const auto &c : cases) {
        SetHostNode("info/os/type", c.osType);
        EXPECT_EQ(c.summary, Str(port.GetSummary())) << c.osType;
    }
}

TEST_F(CuiVmDevicePortHostTest, ANewPortAutoDetectsFromVersion6ElseTakesTheFirstHostPort)
{
    AddHostPort("parallel", "LPT1", "/dev/parport0");
    AddHostPort("parallel", "LPT2", "/dev/parport1");
    const struct {
        int version;
        bool serialAuto;
        const char *serialPort;
        bool parallelAuto;
        const char *parallelPort;
    } cases[] = {
        {6, true, "", true, ""},
        {7, true, "", true, ""},
        // The host reports no serial port.
        {5, false, "", false, "/dev/parport0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        mgr.SetHardwareVersion(cui::HardwareVersion(c.version, 1));
        Serial serial(&mgr);
        EXPECT_EQ(c.serialAuto, serial.GetAutoDetect());
        EXPECT_EQ(c.serialPort, Str(serial.GetDeviceName()));
        Parallel parallel(&mgr);
        EXPECT_EQ(c.parallelAuto, parallel.GetAutoDetect());
        EXPECT_EQ(c.parallelPort, Str(parallel.GetDeviceName()));
    }
}

TEST_F(CuiVmDevicePortHostTest, NamesAndMenuTextsCountFromOne)
{
    Serial serial(&mgr);
    serial.SetIndex(2);
    EXPECT_EQ("Serial Port 3", Str(serial.GetName()));
    EXPECT_EQ("Connect Serial Port 3", Str(serial.GetConnectText()));
    EXPECT_EQ("Disconnect Serial Port 3", Str(serial.GetDisconnectText()));
    EXPECT_EQ("Serial Port 3: Connected", Str(serial.GetConnectedText()));
    EXPECT_EQ("Serial Port 3: Disconnected", Str(serial.GetDisconnectedText()));
    serial.SetIndex(0);
    EXPECT_EQ("Serial Port", Str(serial.GetName()));
    EXPECT_EQ("Connect Serial Port", Str(serial.GetConnectText()));
    EXPECT_EQ("Serial Port: Disconnected", Str(serial.GetDisconnectedText()));

    Parallel parallel(&mgr);
    parallel.ResetDefaultName();
    EXPECT_EQ("Parallel Port", Str(parallel.GetName()));
    EXPECT_EQ("Parallel Port: Connected", Str(parallel.GetConnectedText()));
    parallel.SetIndex(1);
    EXPECT_EQ("Parallel Port 2", Str(parallel.GetName()));
    EXPECT_EQ("Connect Parallel Port 2", Str(parallel.GetConnectText()));
    EXPECT_EQ("Disconnect Parallel Port 2", Str(parallel.GetDisconnectText()));
    EXPECT_EQ("Parallel Port 2: Disconnected", Str(parallel.GetDisconnectedText()));
}

TEST_F(CuiVmDevicePortHostTest, FileChoiceTextsNameTheLastComponent)
{
    Serial serial(&mgr);
    Parallel parallel(&mgr);
    EXPECT_EQ("Choose Serial Port Output File...", Str(serial.GetChooseImageString()));
    EXPECT_EQ("Not Using Serial Port Output File", Str(serial.GetNoImageString()));
    EXPECT_EQ("Choose Parallel Port Output File...", Str(parallel.GetChooseImageString()));
    EXPECT_EQ("Not Using Parallel Port Output File", Str(parallel.GetNoImageString()));
    EXPECT_EQ("", Str(serial.GetCurrentImageString()));
    EXPECT_EQ("", Str(parallel.GetCurrentImageString()));
    serial.SetFileName("/var/log/vm/com1.log");
    parallel.SetFileName("/var/log/vm/lpt1.out");
    EXPECT_EQ("Using Serial Port Output File (com1.log)", Str(serial.GetCurrentImageString()));
    EXPECT_EQ("Using Parallel Port Output File (lpt1.out)", Str(parallel.GetCurrentImageString()));
}

}  // namespace
