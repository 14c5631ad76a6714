// The USB device policy of a template made by the host services: stored arrays loaded into
// device rules, family rules and the default, the editing operations with their warnings, the
// summaries, and saves through "savePolicySet" read back from the VM's tree.
#include <string>
#include <vector>

#include "cuiGlobal.h"
#include "cuiManagedVMFixture.h"
#include "cuiPolicySet.h"
#include "cuiUSBDevicePolicy.h"
#include "logCapture.h"

namespace {

using cui::policy::USBDevicePolicy;
using DeviceRule = USBDevicePolicy::DeviceRule;
using FamilyRule = USBDevicePolicy::FamilyRule;

const char kUSB[] = "policyState/val/policySet/usbDevices/";

std::string S(const utf::string &s)
{
    return s.c_str();
}

// One stored element: family, allow, and for device rules vendor, product and name (null
// leaves them out).
struct Element {
    const char *family;
    const char *allow;
    const char *vendor = nullptr;
    const char *product = nullptr;
    const char *name = nullptr;
};

// The rules as text: "d vendor/product name +|-", "f family +|-", then "default +|-".
std::string Describe(const USBDevicePolicy &usb)
{
    std::string text;
    for (const DeviceRule &r : usb.GetDeviceRules()) {
        text += "d " + std::to_string(r.vendorID) + "/" + std::to_string(r.productID) + " " +
                S(r.name) + (r.allow ? " +; " : " -; ");
    }
    for (const FamilyRule &r : usb.GetFamilyRules()) {
        text += "f " + std::to_string(r.family) + (r.allow ? " +; " : " -; ");
    }
    return text + (usb.GetDefaultAllow() ? "default +" : "default -");
}

class CuiUSBDevicePolicyTest : public CuiManagedVMTest {
protected:
    void SetUp() override
    {
        CuiManagedVMTest::SetUp();
        MakeTemplate();
        set = std::make_unique<cui::policy::MVMTPolicySet>(vm.get());
    }
    void TearDown() override
    {
        set.reset();
        CuiManagedVMTest::TearDown();
    }
    std::string Stored() const { return vmRoot + "mvmt/policy/" + kUSB; }

    // Replaces the stored array by elements, through the host's save.
    void Store(const std::vector<Element> &elements)
    {
        ASSERT_EQ("", SavePolicies([&](dudoLayout::rpc::Cmd &cmd) {
                      cmd.In(kUSB).Unset();
                      int n = 0;
                      for (const Element &e : elements) {
                          const std::string at =
                              std::string(kUSB) + "#" + std::to_string(++n) + "/";
                          cmd.In((at + "family/").c_str()) = e.family;
                          cmd.In((at + "allow/").c_str()) = e.allow;
                          if (e.vendor != nullptr) {
                              cmd.In((at + "vendorID/").c_str()) = e.vendor;
                          }
                          if (e.product != nullptr) {
                              cmd.In((at + "productID/").c_str()) = e.product;
                          }
                          if (e.name != nullptr) {
                              cmd.In((at + "name/").c_str()) = e.name;
                          }
                      }
                  }));
    }
    // The stored elements in the tree's order, as "family allow [vendor product name]", the
    // family read as unsigned.
    std::string StoredElements()
    {
        dudo::Ctx c = cui::NewCtx();
        c->SetCurrentPath(Stored().c_str());
        std::string text;
        for (dudo::ChildIterator it(c, "#/"); it.IsValid(); ++it) {
            const std::string e = S(c->GetAbsPath(*it));
            text += std::to_string(static_cast<unsigned int>(c[(e + "family/").c_str()])) + " " +
                    S(utf::string(c[(e + "allow/").c_str()]));
            if (static_cast<unsigned int>(c[(e + "family/").c_str()]) == 0) {
                text += " " + S(utf::string(c[(e + "vendorID/").c_str()])) + " " +
                        S(utf::string(c[(e + "productID/").c_str()])) + " " +
                        S(utf::string(c[(e + "name/").c_str()]));
            }
            text += "; ";
        }
        return text;
    }
    std::string SaveAndReadBack(USBDevicePolicy *usb)
    {
        EXPECT_EQ("", SavePolicies([&](dudoLayout::rpc::Cmd &cmd) { usb->Save(cmd, kUSB); }));
        return StoredElements();
    }

    std::unique_ptr<cui::policy::MVMTPolicySet> set;
};

TEST_F(CuiUSBDevicePolicyTest, StoredArraysLoadIntoRulesAndADefault)
{
    struct Row {
        const char *what;
        std::vector<Element> stored;
        const char *rules;
        const char *summary;
    };
    const Row rows[] = {
        {"empty", {}, "default +", "Allow all"},
        {"the three-element example",
         {{"0", "0", "1133", "50475", "Receiver"}, {"-1", "1"}, {"1024", "0"}},
         "d 1133/50475 Receiver -; f 1024 -; default +",
         "Allow all with 2 exceptions"},
        {"disallow all with one allowed device",
         {{"4294967295", "0"}, {"0", "1", "1", "2", "Pen"}},
         "d 1/2 Pen +; default -",
         "Disallow all with 1 exception"},
        {"the last default wins", {{"-1", "0"}, {"-1", "1"}}, "default +", "Allow all"},
        {"the last default wins, the other way",
         {{"-1", "1"}, {"-1", "0"}},
         "default -",
         "Disallow all"},
        {"family 0 without ids is a device rule",
         {{"0", "0"}},
         "d 0/0  -; default +",
         "Allow all with 1 exception"},
        {"duplicates stay",
         {{"8", "0"}, {"8", "0"}, {"32", "1"}},
         "f 8 -; f 8 -; f 32 +; default +",
         "Allow all with 2 exceptions"},
        {"disallowed several",
         {{"-1", "0"}, {"8", "1"}, {"0", "1", "5", "6", "A"}, {"0", "0", "5", "7", "B"}},
         "d 5/6 A +; d 5/7 B -; f 8 +; default -",
         "Disallow all with 2 exceptions"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Store(row.stored);
        USBDevicePolicy usb(set.get(), set->GetPolicySetPath() + "usbDevices/");
        EXPECT_EQ(row.rules, Describe(usb));
        EXPECT_EQ(row.summary, S(usb.GetSummary()));
    }
}

// The set's policy reloads with the set: both lists rebuilt, the default kept unless stored.
TEST_F(CuiUSBDevicePolicyTest, TheSetsPolicyReloadsWithTheSet)
{
    USBDevicePolicy *usb = set->GetUSBDevicePolicy();
    ASSERT_NE(nullptr, usb);
    EXPECT_EQ(usb, set->GetUSBDevicePolicy());
    EXPECT_EQ("default +", Describe(*usb));
    Store({{"0", "0", "1133", "50475", "Receiver"}, {"1024", "0"}, {"-1", "0"}});
    EXPECT_EQ("default +", Describe(*usb));
    set->Load();
    EXPECT_EQ("d 1133/50475 Receiver -; f 1024 -; default -", Describe(*usb));
}

TEST_F(CuiUSBDevicePolicyTest, AnEmptyPolicySavesOnlyTheDefault)
{
    EXPECT_EQ("4294967295 1; ", SaveAndReadBack(set->GetUSBDevicePolicy()));
    set->Load();
    EXPECT_EQ("default +", Describe(*set->GetUSBDevicePolicy()));
}

// Whatever the stored order, a save writes device rules, family rules, then the default; a
// longer stored list leaves nothing behind.
TEST_F(CuiUSBDevicePolicyTest, SaveWritesDeviceRulesThenFamilyRulesThenTheDefault)
{
    Store({{"1024", "0"},
           {"-1", "0"},
           {"0", "1", "1133", "50475", "Receiver"},
           {"8", "1"},
           {"0", "0", "1", "2", "Pen"}});
    set->Load();
    USBDevicePolicy *usb = set->GetUSBDevicePolicy();
    EXPECT_EQ("0 1 1133 50475 Receiver; 0 0 1 2 Pen; 1024 0; 8 1; 4294967295 0; ",
              SaveAndReadBack(usb));
    usb->RemoveFamilyRuleAt(0);
    usb->RemoveDeviceRule({1133, 50475, "", true});
    EXPECT_EQ("0 0 1 2 Pen; 8 1; 4294967295 0; ", SaveAndReadBack(usb));
    set->Load();
    EXPECT_EQ("d 1/2 Pen -; f 8 +; default -", Describe(*usb));
}

TEST_F(CuiUSBDevicePolicyTest, SettingARuleChangesItInPlaceOrAppendsIt)
{
    USBDevicePolicy *usb = set->GetUSBDevicePolicy();
    usb->SetDeviceRule({0x46d, 0xc52b, "Receiver", false});
    usb->SetDeviceRule({1, 2, "Pen", false});
    usb->SetDeviceRule({0x46d, 0xc52b, "Unifying", true});
    EXPECT_EQ("d 1133/50475 Unifying +; d 1/2 Pen -; default +", Describe(*usb));
    usb->SetDeviceRule({0x46d, 0xc52c, "Other", false});
    EXPECT_EQ("d 1133/50475 Unifying +; d 1/2 Pen -; d 1133/50476 Other -; default +",
              Describe(*usb));
    usb->SetFamilyRule({1024, false});
    usb->SetFamilyRule({8, false});
    usb->SetFamilyRule({1024, true});
    EXPECT_EQ(
        "d 1133/50475 Unifying +; d 1/2 Pen -; d 1133/50476 Other -; f 1024 +; f 8 -; "
        "default +",
        Describe(*usb));
}

TEST_F(CuiUSBDevicePolicyTest, RemovingWhatIsNotThereWarnsAndChangesNothing)
{
    USBDevicePolicy *usb = set->GetUSBDevicePolicy();
    for (int i = 0; i < 5; i++) {
        usb->SetDeviceRule({1, i, "d", false});
    }
    usb->SetFamilyRule({8, false});
    usb->SetFamilyRule({32, false});
    const std::string before = Describe(*usb);
    struct Row {
        std::function<void()> remove;
        const char *warning;
    };
    const Row rows[] = {
        {[&] {
             usb->RemoveDeviceRule({0x46d, 0xc52b, "", false});
         },
         "Attempted to remove nonexistent USB device rule for VID 46d and PID c52b"},
        {[&] {
             usb->RemoveFamilyRule({1024, false});
         },
         "Attempted to remove nonexistent USB family rule for family 1024\n"},
        {[&] { usb->RemoveFamilyRuleAt(2); }, "Invalid USB family rule index 2.  Array size: 2\n"},
        {[&] { usb->RemoveDeviceRuleAt(5); }, "Invalid USB device rule index 5.  Array size: 5\n"},
    };
    for (const Row &row : rows) {
        ombrix::test::LogCapture log;
        row.remove();
        EXPECT_TRUE(log.contains(row.warning)) << log.text();
        EXPECT_EQ(before, Describe(*usb));
    }
    // A match removes one rule and keeps the others' order.
    usb->RemoveDeviceRuleAt(1);
    usb->RemoveDeviceRule({1, 3, "", true});
    usb->RemoveFamilyRule({8, true});
    EXPECT_EQ("d 1/0 d -; d 1/2 d -; d 1/4 d -; f 32 -; default +", Describe(*usb));
}

TEST_F(CuiUSBDevicePolicyTest, TheFamilyTableNamesEveryFamily)
{
    const auto &families = set->GetUSBDevicePolicy()->GetFamilies();
    EXPECT_EQ(17u, families.size());
    EXPECT_EQ(0u, families.count(0x800));
    EXPECT_EQ(0u, families.count(0x20000));
    EXPECT_EQ("Mass Storage", S(families.at(0x400).first));
    EXPECT_EQ("Devices with a hard drive or memory stick", S(families.at(0x400).second));
    EXPECT_EQ("PDAs", S(families.at(0x40000).first));
    EXPECT_EQ("(None)", S(families.at(0x40000).second));
}

}  // namespace
