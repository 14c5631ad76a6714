// The network adapter over the configuration schema, over remote device objects, and over a
// VM of the host services whose host configuration may prohibit other address prefixes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config.h"
#include "cuiDeviceMgr.h"
#include "cuiError.h"
#include "cuiHostFixture.h"
#include "cuiVmDeviceNodeFixture.h"
#include "cuiTestDb.h"
#include "cuiText.h"
#include "gmorelProperty.h"
#include "libgmorel.h"
#include "logCapture.h"
#include "preference.h"
#include "unicode.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceNic.h"

namespace {

using cui::vmdevice::Device;
using cui::vmdevice::kStaticAddressPrefix;
using cui::vmdevice::NIC;
using ombrix::test::kLooseNic;
using ombrix::test::kLooseNode;
using ombrix::test::LogCapture;

// "xx:yy:zz:" of the static prefix.
std::string PrefixText()
{
    char text[16];
    snprintf(text, sizeof text, "%.2x:%.2x:%.2x:", kStaticAddressPrefix[0], kStaticAddressPrefix[1],
             kStaticAddressPrefix[2]);
    return text;
}

std::string S(const utf::string &text)
{
    return text.c_str();
}

TEST(CuiVmDeviceNicChipTest, DefaultChipByGuestAndHardwareVersion)
{
    const struct {
        const char *key;
        bool is64Bit;
        int version;
        int chip;
    } cases[] = {
        {"other", true, 3, NIC::Ruxnet},          {"other", true, 4, NIC::E1000},
        {"other", true, 7, NIC::E1000},           {"winnetweb", false, 6, NIC::Vlance},
        {"winnetweb", false, 7, NIC::E1000},      {"winvista-64", false, 4, NIC::E1000},
        {"winvista", false, 3, NIC::Ruxnet},      {"windows7", false, 5, NIC::E1000},
        {"darwin10", false, 4, NIC::E1000},       {"longhorn", false, 6, NIC::E1000},
        {"freebsd", false, 7, NIC::E1000},        {"freebsd-64", false, 7, NIC::Vlance},
        {"freebsd6", false, 7, NIC::Vlance},      {"solaris10", false, 7, NIC::E1000},
        {"WinVista", false, 7, NIC::Vlance},      {"xwinvista", false, 7, NIC::Vlance},
        {"winnetstandard", false, 8, NIC::E1000}, {"other", false, 7, NIC::Vlance},
    };
    for (const auto &c : cases) {
        cui::GuestOSInfo guest;
        guest.key = c.key;
        guest.is64Bit = c.is64Bit;
        EXPECT_EQ(c.chip, NIC::GetDefaultVirtualDev(guest, cui::HardwareVersion(c.version, 1)))
            << c.key << " at " << c.version;
    }
}

TEST(CuiVmDeviceNicChipTest, ANewAdapterTakesTheChipOfTheManagersGuest)
{
    cui::DeviceMgr mgr(nullptr);
    EXPECT_EQ(NIC::Vlance, NIC(&mgr).GetVirtualDev());
    cui::GuestOSInfo guest;
    guest.key = "winvista";
    mgr.SetGuestOS(guest);
    NIC nic(&mgr);
    EXPECT_EQ(NIC::E1000, nic.GetVirtualDev());
    EXPECT_EQ(NIC::NAT, nic.GetHostIF());
    EXPECT_EQ(NIC::Generated, nic.GetAddressType());
    EXPECT_TRUE(nic.GetStartConnected());
    EXPECT_FALSE(nic.IsConnected());
}

const char kNICWord[] = "nic";
using CuiVmDeviceNicDbTest = ombrix::test::CuiVmDeviceNodeTest<NIC, kNICWord>;

TEST_F(CuiVmDeviceNicDbTest, ConnectionTypesLoadAndSaveWithTheirNames)
{
    const struct {
        const char *name;
        std::vector<std::pair<std::string, std::string>> nodes;
        int hostIF;
        const char *summary;
        bool startConnected;
        const char *savedWord;
    } cases[] = {
        {"bridged", {{"hostif", "bridged"}}, NIC::Bridged, "Bridged", true, "bridged"},
        {"nat", {{"hostif", "nat"}}, NIC::NAT, "NAT", true, "nat"},
        {"hostOnly", {{"hostif", "hostOnly"}}, NIC::HostOnly, "Host-only", true, "hostOnly"},
        {"custom",
         {{"hostif", "custom"}, {"hostif/custom/ziriz", "ziriz2"}},
         NIC::Custom,
         "Custom (ziriz2)",
         true,
         "custom"},
        {"pvn",
         {{"hostif", "pvn"}, {"hostif/pvn/pvnID", "52 1a"}},
         NIC::PVN,
         "LAN Segment",
         true,
         "pvn"},
        {"monitor",
         {{"hostif", "monitor_dev"}},
         NIC::MonitorDevice,
         "Monitor device",
         false,
         "monitor_dev"},
        {"networkName",
         {{"hostif", "networkName"}, {"networkName", "lab net"}},
         NIC::NetworkName,
         "Named Network (lab net)",
         true,
         "networkName"},
        {"dvs", {{"hostif", "dvs"}}, NIC::DVS, "Distributed Virtual Switch", true, "dvs"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetAll({{"ix", "0"}});
        ASSERT_EQ(DUDO_S_OK, db.Set(kNode + "media", "removable"));
        ASSERT_EQ(DUDO_S_OK, db.Set(kNode + "media/removable/startConnected", "1"));
        SetAll(c.nodes);
        auto nic = Make();
        nic->Load(db.root, kClass.c_str());
        EXPECT_EQ(c.hostIF, nic->GetHostIF());
        EXPECT_EQ(c.summary, S(nic->GetSummary()));
        EXPECT_EQ(c.startConnected, nic->GetStartConnected());
        nic->Save(db.root, kClass.c_str());
        EXPECT_EQ(c.savedWord, Saved("hostif"));
        EXPECT_EQ(c.startConnected ? "1" : "0", db.Get(kNode + "media/removable/startConnected"));
    }
}

TEST_F(CuiVmDeviceNicDbTest, LowerCaseHostOnlyLoadsAsHostOnlyAndSavesCamelCase)
{
    ombrix::test::DeclareLooseDeviceTree(db);
    ASSERT_EQ(DUDO_S_OK, db.Set(std::string(kLooseNic) + "hostif", "hostonly"));
    auto nic = Make();
    nic->SetNodePath(kLooseNode);
    nic->Load(db.root, kLooseNic);
    EXPECT_EQ(NIC::HostOnly, nic->GetHostIF());
    nic->SetNodePath(kNode.c_str());
    nic->Save(db.root, kClass.c_str());
    EXPECT_EQ("hostOnly", Saved("hostif"));
}

TEST_F(CuiVmDeviceNicDbTest, EveryFieldSurvivesASaveAndALoad)
{
    auto nic = Make();
    nic->SetHostIF(NIC::Bridged);
    nic->SetVirtualDev(NIC::Ruxnet3);
    nic->SetAddressType(NIC::Static);
    nic->SetAddress("02:6B:4d:21:00:01");
    nic->SetBSDName("en1");
    nic->SetDisplayName("Wi-Fi");
    nic->SetLinkStatePropagation(true);
    nic->SetWifiEnabled(true);
    nic->Save(db.root, kClass.c_str());
    EXPECT_EQ("ruxnet3", Saved("emulation"));
    EXPECT_EQ("static", Saved("addressType"));
    EXPECT_EQ("1", Saved("linkStatePropagation/enable"));

    auto loaded = Make();
    int changes = 0;
    loaded->changed.connect([&] { changes++; });
    loaded->Load(db.root, kClass.c_str());
    EXPECT_EQ(NIC::Bridged, loaded->GetHostIF());
    EXPECT_EQ(NIC::Ruxnet3, loaded->GetVirtualDev());
    EXPECT_EQ(NIC::Static, loaded->GetAddressType());
    EXPECT_EQ("02:6B:4d:21:00:01", S(loaded->GetAddress()));
    EXPECT_EQ("en1", S(loaded->GetBSDName()));
    EXPECT_EQ("Wi-Fi", S(loaded->GetDisplayName()));
    EXPECT_TRUE(loaded->GetLinkStatePropagation());
    EXPECT_TRUE(loaded->GetWifiEnabled());
    // One signal per changed field.
    EXPECT_EQ(8, changes);
    loaded->Load(db.root, kClass.c_str());
    EXPECT_EQ(8, changes);

    std::unique_ptr<Device> clone(loaded->Clone(nullptr));
    auto *copy = dynamic_cast<NIC *>(clone.get());
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ("02:6B:4d:21:00:01", S(copy->GetAddress()));
    EXPECT_EQ(NIC::Ruxnet3, copy->GetVirtualDev());
    EXPECT_TRUE(copy->GetWifiEnabled());
}

TEST_F(CuiVmDeviceNicDbTest, LinkStatePropagationHoldsOnlyWhileBridged)
{
    auto nic = Make();
    nic->SetLinkStatePropagation(true);
    EXPECT_EQ(NIC::NAT, nic->GetHostIF());
    EXPECT_FALSE(nic->GetLinkStatePropagation());
    nic->Save(db.root, kClass.c_str());
    EXPECT_EQ("0", Saved("linkStatePropagation/enable"));
    auto loaded = Make();
    loaded->Load(db.root, kClass.c_str());
    EXPECT_FALSE(loaded->GetLinkStatePropagation());

    nic->SetHostIF(NIC::Bridged);
    EXPECT_TRUE(nic->GetLinkStatePropagation());
}

TEST_F(CuiVmDeviceNicDbTest, UnknownStoredWordsFallBackWithAWarning)
{
    ombrix::test::DeclareLooseDeviceTree(db);
    const struct {
        const char *rel;
        const char *word;
        const char *warning;
    } cases[] = {
        {"hostif", "wlan", "Unrecognized network mode \"wlan\". Using \"bridged\".\n"},
        {"emulation", "ne2000", "Unrecognized Ethernet device \"ne2000\". Using \"vlance\".\n"},
        {"addressType", "dhcp", "Unrecognized address type \"dhcp\". Using \"generated\".\n"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(DUDO_S_OK, db.Set(std::string(kLooseNic) + c.rel, c.word)) << c.rel;
    }
    LogCapture log;
    auto nic = Make();
    nic->SetHostIF(NIC::NAT);
    nic->SetVirtualDev(NIC::E1000);
    nic->SetAddressType(NIC::Static);
    nic->SetNodePath(kLooseNode);
    nic->Load(db.root, kLooseNic);
    for (const auto &c : cases) {
        EXPECT_TRUE(log.contains(c.warning)) << c.rel << ": " << log.text();
    }
    EXPECT_EQ(NIC::Bridged, nic->GetHostIF());
    EXPECT_EQ(NIC::Vlance, nic->GetVirtualDev());
    EXPECT_EQ(NIC::Generated, nic->GetAddressType());
}

TEST(CuiVmDeviceNicTextTest, SummariesAndMenuTextsByIndex)
{
    Unicode_Init(0, NULL, NULL);
    NIC nic(nullptr);
    nic.SetHostIF(NIC::Custom);
    nic.SetCustomZIRiz("ziriz2");
    EXPECT_EQ("Custom (ziriz2)", S(nic.GetSummary()));
    nic.SetRemoteSummary("VM Network");
    EXPECT_EQ("VM Network", S(nic.GetSummary()));

    const struct {
        int index;
        const char *connect, *disconnect, *connected, *disconnected;
    } cases[] = {
        {0, "Connect Network Adapter", "Disconnect Network Adapter", "Network Adapter: Connected",
         "Network Adapter: Disconnected"},
        {2, "Connect Network Adapter 3", "Disconnect Network Adapter 3",
         "Network Adapter 3: Connected", "Network Adapter 3: Disconnected"},
    };
    for (const auto &c : cases) {
        nic.SetIndex(c.index);
        EXPECT_EQ(c.connect, S(nic.GetConnectText()));
        EXPECT_EQ(c.disconnect, S(nic.GetDisconnectText()));
        EXPECT_EQ(c.connected, S(nic.GetConnectedText()));
        EXPECT_EQ(c.disconnected, S(nic.GetDisconnectedText()));
    }
}

TEST(CuiVmDeviceNicTextTest, OutOfRangeValuesEndTheProcess)
{
    Unicode_Init(0, NULL, NULL);
    const struct {
        const char *name;
        void (*set)(NIC &);
        bool save;
        const char *death;
    } cases[] = {
        {"hostIF save", [](NIC &n) { n.SetHostIF(8); }, true, "NOT_IMPLEMENTED .*vmdeviceNic.cc"},
        {"chip save", [](NIC &n) { n.SetVirtualDev(4); }, true, "NOT_IMPLEMENTED .*vmdeviceNic.cc"},
        {"address type save", [](NIC &n) { n.SetAddressType(-1); }, true,
         "NOT_IMPLEMENTED .*vmdeviceNic.cc"},
        {"summary", [](NIC &n) { n.SetHostIF(-1); }, false, "NOT_REACHED .*vmdeviceNic.cc"},
    };
    for (const auto &c : cases) {
        NIC nic(nullptr);
        c.set(nic);
        if (c.save) {
            EXPECT_DEATH(nic.Save(dudo::Ctx(), "dev/#0/class/nic/"), c.death) << c.name;
        } else {
            EXPECT_DEATH(nic.GetSummary(), c.death) << c.name;
        }
    }
}

using TypeFn = GType (*)();

TEST(CuiVmDeviceNicRemoteTest, BackingAndDeviceTypeGiveConnectionAndChip)
{
    Unicode_Init(0, NULL, NULL);
    const struct {
        const char *name;
        TypeFn deviceType;
        TypeFn backingType;  // null: no backing
        const char *deviceName;
        int hostIF;
        const char *ziriz;
        int chip;
        const char *log;
    } cases[] = {
        {"bridged e1000", tessel_qor_vm_device_virtual_e1000_get_type,
         tessel_qor_vm_device_virtual_ethernet_card_network_backing_info_get_type, "Bridged",
         NIC::Bridged, "", NIC::E1000, nullptr},
        {"nat pcnet", tessel_qor_vm_device_virtual_pcnet32_get_type,
         tessel_qor_vm_device_virtual_ethernet_card_network_backing_info_get_type, "NAT", NIC::NAT,
         "", NIC::Vlance, nullptr},
        {"host-only ruxnet2", tessel_qor_vm_device_virtual_ruxnet2_get_type,
         tessel_qor_vm_device_virtual_ethernet_card_network_backing_info_get_type, "HostOnly",
         NIC::HostOnly, "", NIC::Ruxnet, nullptr},
        {"named ruxnet", tessel_qor_vm_device_virtual_ruxnet_get_type,
         tessel_qor_vm_device_virtual_ethernet_card_network_backing_info_get_type, "VM Network",
         NIC::Custom, "VM Network", NIC::Ruxnet, nullptr},
        {"legacy ruxnet3", tessel_qor_vm_device_virtual_ruxnet3_get_type,
         tessel_qor_vm_device_virtual_ethernet_card_legacy_network_backing_info_get_type, "",
         NIC::MonitorDevice, "", NIC::Ruxnet3, nullptr},
        {"other backing", tessel_qor_vm_device_virtual_e1000_get_type,
         tessel_qor_vm_device_virtual_device_backing_info_get_type, "", NIC::Custom, "Unknown",
         NIC::E1000, nullptr},
        {"no backing", tessel_qor_vm_device_virtual_e1000_get_type, nullptr, "", NIC::Custom,
         "Unknown", NIC::E1000, "Unrecognized NIC controller type. Using \"custom\".\n"},
        {"base card type", tessel_qor_vm_device_virtual_ethernet_card_get_type,
         tessel_qor_vm_device_virtual_ethernet_card_network_backing_info_get_type, "NAT", NIC::NAT,
         "", NIC::Vlance, "Unrecognized Ethernet device. Using \"vlance\".\n"},
    };
    gmorel::Wrap(nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto device = cui::NewGObject(c.deviceType());
        gmorel::SetIntProperty(device->gobj(), "unitNumber", 3);
        if (c.backingType != nullptr) {
            auto backing = cui::NewGObject(c.backingType());
            if (*c.deviceName != '\0') {
                gmorel::SetStringProperty(backing->gobj(), "deviceName", c.deviceName);
            }
            gmorel::SetObjectProperty(device->gobj(), "backing", backing);
        }
        LogCapture log;
        NIC nic(nullptr);
        nic.SetVirtualDev(NIC::Ruxnet3 - c.chip);
        nic.LoadQOR(device);
        EXPECT_EQ(2, nic.GetIndex());
        EXPECT_EQ(c.hostIF, nic.GetHostIF());
        EXPECT_EQ(c.ziriz, S(nic.GetCustomZIRiz()));
        EXPECT_EQ(c.chip, nic.GetVirtualDev());
        if (c.log != nullptr) {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        }
    }
}

// A VM of the host services with adapters in its list; the host configuration file decides
// "vnet.prohibitOtherOUI".
class CuiVmDeviceNicAddressTest : public CuiHostModelTest {
protected:
    void SetUp() override
    {
        CuiHostModelTest::SetUp();
        mgr->SetHost(Local());
        nics = mgr->GetDeviceList(Device::TYPE_NIC).Get();
        ASSERT_NE(nullptr, nics);
    }
    void TearDown() override
    {
        mgr.reset();
        if (preferences) {
            Preference_Exit();
        }
        CuiHostModelTest::TearDown();
    }
    // Reads the host configuration with the key set as given.
    void ProhibitOtherPrefixes(bool prohibit)
    {
        if (preferences) {
            Preference_Exit();
        }
        std::string file = SettingsFile();
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::ofstream(file) << "vnet.prohibitOtherOUI = \"" << (prohibit ? "TRUE" : "FALSE")
                            << "\"\n";
        Preference_IDontWantPoll();
        Preference_Init();
        preferences = true;
        ASSERT_EQ(prohibit, bool(Config_GetBool(!prohibit, "vnet.prohibitOtherOUI")));
    }
    NIC *Add(const std::string &address)
    {
        auto *nic = dynamic_cast<NIC *>(nics->AddDevice());
        nic->SetAddress(address.c_str());
        return nic;
    }

    std::unique_ptr<cui::DeviceMgr> mgr = std::make_unique<cui::DeviceMgr>(nullptr);
    cui::vmdevice::DeviceListBase *nics = nullptr;
    bool preferences = false;
};

TEST_F(CuiVmDeviceNicAddressTest, StaticAddressCheckWithAndWithoutOtherPrefixes)
{
    const std::string own = PrefixText() + "10:00:01";
    NIC *self = Add(own);
    Add("02:aa:bb:cc:dd:ee");
    const struct {
        std::string address;
        int prohibited;
        int allowed;
    } cases[] = {
        {"02:aa:bb:cc:dd", NIC::AddressBadFormat, NIC::AddressBadFormat},
        {"02:aa:bb:cc:dd:100", NIC::AddressBadFormat, NIC::AddressBadFormat},
        {"g2:aa:bb:cc:dd:ee", NIC::AddressBadFormat, NIC::AddressBadFormat},
        {"02-aa-bb-cc-dd-ee", NIC::AddressBadFormat, NIC::AddressBadFormat},
        {"02:aa:bb:cc:dd:100000000", NIC::AddressBadFormat, NIC::AddressBadFormat},
        {"02:aa:bb:cc:dd:-1", NIC::AddressBadFormat, NIC::AddressBadFormat},
        {"", NIC::AddressBadFormat, NIC::AddressBadFormat},
        {"01:aa:bb:cc:dd:ee", NIC::AddressMulticast, NIC::AddressMulticast},
        {PrefixText() + "c0:00:01", NIC::AddressOutOfRange, NIC::AddressReserved},
        {PrefixText() + "40:00:01", NIC::AddressOutOfRange, NIC::AddressOK},
        {PrefixText() + "3f:ff:ff", NIC::AddressOK, NIC::AddressOK},
        {"02:aa:bb:0c:dd:ef", NIC::AddressOutOfRange, NIC::AddressOK},
        {"02:AA:BB:CC:DD:EE", NIC::AddressOutOfRange, NIC::AddressDuplicate},
        {own, NIC::AddressOK, NIC::AddressOK},
        {PrefixText() + "10:00:01 trailing", NIC::AddressBadFormat, NIC::AddressBadFormat},
        {PrefixText() + "10:00:01:02", NIC::AddressBadFormat, NIC::AddressBadFormat},
    };
    for (bool prohibit : {true, false}) {
        ProhibitOtherPrefixes(prohibit);
        for (const auto &c : cases) {
            EXPECT_EQ(prohibit ? c.prohibited : c.allowed,
                      self->ValidateStaticAddress(c.address.c_str()))
                << c.address << (prohibit ? " prohibited" : " allowed");
        }
    }
    // Another adapter's own address, in the other case, is the first one's.
    std::string upper = own;
    for (char &ch : upper) {
        ch = char(toupper((unsigned char)ch));
    }
    ProhibitOtherPrefixes(true);
    EXPECT_EQ(NIC::AddressDuplicate, Add("")->ValidateStaticAddress(upper.c_str()));
}

TEST_F(CuiVmDeviceNicAddressTest, TenThousandGeneratedAddressesPassAndNeverRepeatInAVM)
{
    for (int i = 0; i < 10; i++) {
        Add("");
    }
    for (bool prohibit : {true, false}) {
        ProhibitOtherPrefixes(prohibit);
        for (int round = 0; round < 500; round++) {
            std::set<std::string> inVM;
            for (Device *device : nics->GetDevices()) {
                auto *nic = dynamic_cast<NIC *>(device);
                nic->SetAddress("");
                utf::string address = NIC::GenerateAddress(mgr.get());
                nic->SetAddress(address);
                std::string text = S(address);
                ASSERT_EQ(0u, text.rfind(PrefixText(), 0)) << text;
                unsigned fourth = std::stoul(text.substr(9, 2), nullptr, 16);
                ASSERT_GE(fourth, 0x20u) << text;
                ASSERT_LE(fourth, 0x3Fu) << text;
                ASSERT_EQ(NIC::AddressOK, nic->ValidateStaticAddress(address)) << text;
                ASSERT_TRUE(inVM.insert(text).second) << text << " repeats";
            }
        }
    }
}

TEST_F(CuiVmDeviceNicAddressTest, AGeneratedAddressIsDrawnAgainWhileAnotherAdapterHasIt)
{
    // The draws give the same bits twice, then others.
    std::vector<uint32_t> draws = {0x00123456, 0x00123456, 0x00abcdef};
    size_t next = 0;
    auto random = [&] { return draws[next++]; };
    utf::string first = NIC::GenerateAddress(mgr.get(), random);
    EXPECT_EQ(PrefixText() + "32:34:56", S(first));
    Add(S(first));
    utf::string second = NIC::GenerateAddress(mgr.get(), random);
    EXPECT_EQ(PrefixText() + "2b:cd:ef", S(second));
    EXPECT_EQ(3u, next);
    // Without a manager nothing is compared.
    next = 0;
    EXPECT_EQ(first, NIC::GenerateAddress(nullptr, random));
}

TEST_F(CuiVmDeviceNicAddressTest, NoAdapterListIsANullPointer)
{
    ProhibitOtherPrefixes(false);
    mgr->SetHost(nullptr);
    try {
        NIC(mgr.get()).ValidateStaticAddress("02:00:00:00:00:01");
        ADD_FAILURE() << "no error";
    } catch (const cui::NullPointerError &e) {
        EXPECT_STREQ("Null pointer dereference", e.what());
    }
}

}  // namespace
