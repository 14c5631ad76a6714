/*
 * Checks the rules that decide which virtual machine options and devices a hardware version and
 * product mask allow, and the edits made to a configuration when it changes version. Plain tests
 * call the lookups directly with tables of cases. Fixture tests load configuration text into a
 * dictionary, ask for the unsupported options or the upgrade changes between two versions, and
 * compare the copied results in order. Some calls write to the dictionary as well as read it, so
 * the order of calls within a test matters.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "dictionary.h"
#include "hwversion.h"
#include "hwversionTables.h"
#include "logCapture.h"

using ombrix::test::LogCapture;

namespace {

// Pairs of option key and reason code, in the order the library returned them. Comparing whole
// vectors therefore also fixes that order.
typedef std::vector<std::pair<std::string, int>> Options;

// A configuration as a .rux file holds it.
class HWVersionConfigTest : public testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so every test starts from its own
    // empty dictionary and changes can't leak from one to the next.
    HWVersionConfigTest() : config(Dictionary_Create()) {}
    ~HWVersionConfigTest() override { Dictionary_Free(config); }

    // A failed ASSERT leaves just this helper, not the test that called it, so the test would go
    // on with whatever was loaded.
    void Load(const std::string &text)
    {
        // The loader is given a writable pointer, so it works on a copy and the caller's text
        // can't change.
        std::string buffer = text;
        ASSERT_TRUE(Dictionary_LoadFromBuffer(config, buffer.data(), 0, TRUE));
    }

    // Copies the library's list into plain pairs, so that tests can compare it with a literal. The
    // default mask 6 has the bits 2 and 4 set, which other cases here pass separately.
    Options List(uint32 current, uint32 target, uint32 mask = 6, Bool replay = FALSE)
    {
        HWVersionUnsupportedOption *list = NULL;
        int count = HWVersion_ListUnsupportedOptions(config, current, target, mask, replay, &list);
        Options out;
        for (int i = 0; i < count; i++) {
            EXPECT_TRUE(list[i].disable);
            out.emplace_back(list[i].key, list[i].reason);
            // Each key is a separate heap string owned by the caller. It is freed once copied, and
            // the array itself after the loop.
            free(list[i].key);
        }
        free(list);
        return out;
    }

    // Turns a missing key into "(unset)", so a test can tell it from an empty value and never
    // builds a string from NULL.
    std::string Text(const char *key)
    {
        const char *value = Dictionary_GetAsString(config, key);
        return value != NULL ? value : "(unset)";
    }

    Dictionary *config;
};

TEST(HWVersionTest, OptionsByVersionAndProduct)
{
    struct Case {
        uint32 version;
        const char *option;
        bool supported;
    } cases[] = {
        {6, "pciBridge.available", true}, {5, "pciBridge.available", false},
        {7, "svga.enableScreenObject", false}, {254, "svga.enableTracesReg", false},
        {7, "virtualHW.atleast7", true},   {6, "VIRTUALHW.ATLEAST7", false},
        {1, "virtualHW.atLeastTRQ20", true}, {8, "virtualHW.future", true},
        {7, "virtualHW.future", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        EXPECT_EQ(HWVersion_IsSupported(c.version, c.option), c.supported) << c.version;
    }
    struct ProductCase {
        uint32 mask;
        const char *option;
        bool supported;
    } products[] = {
        {HWVERSION_PRODUCT_SERVER, "ide.disk.available", false},
        {HWVERSION_PRODUCT_HOSTED, "ide.disk.available", true},
        {HWVERSION_PRODUCT_HOSTED, "ruxnet.alwaysEnhanced", false},
        {HWVERSION_PRODUCT_SERVER, "ruxnet.alwaysEnhanced", true},
        {HWVERSION_PRODUCT_SERVER, "multimon.available", false},
        {6, "usb.available", true},
        {0, "usb.available", false},
    };
    // Mask 0 names no product, so even usb.available, which mask 6 supports, comes out
    // unsupported.
    for (const ProductCase &c : products) {
        EXPECT_EQ(HWVersion_IsSupportedByProduct(c.mask, c.option), c.supported) << c.option;
    }
}

TEST(HWVersionTest, TableSizes)
{
    // The counts are fixed on purpose: adding or removing a table entry means changing the number
    // here too.
    EXPECT_EQ(hwVersionNumOptions, 62);
    EXPECT_EQ(hwVersionNumDevices, 15);
    for (int i = 0; i < hwVersionNumOptions; i++) {
        // Version 255 has to reach each listed option. An entry that needed more would fail here.
        EXPECT_TRUE(HWVersion_IsSupported(255, hwVersionOptions[i].name));
    }
}

TEST(HWVersionTest, UnknownOptionsWarnAndAreUnsupported)
{
    LogCapture log;
    EXPECT_FALSE(HWVersion_IsSupported(99, "no.such.option"));
    // This message carries the prefix twice, while the one from the product lookup below carries
    // it once. Code that matches the log text depends on the difference.
    EXPECT_TRUE(log.contains("HWVersion: HWVersion: No table entry for option: no.such.option\n"));
    log.clear();
    EXPECT_FALSE(HWVersion_IsSupportedByProduct(6, "other.option"));
    // Compares the whole log, so a second message would fail as well. That works because the log
    // was cleared after the first lookup.
    EXPECT_EQ(log.text(), "HWVersion: No table entry for option: other.option\n");
}

TEST(HWVersionTest, EntryApplies)
{
    // An entry applies when the version is at least its minimum and the masks share a bit: 7
    // against minimum 7 passes, while mask 2 against entry mask 4 fails since 2 & 4 is 0. The
    // large values pin down an unsigned comparison: 0x80000000 must count as above 0x7FFFFFFF, and
    // 0x7FFFFFFF as below 0xFFFFFFFF, both of which a signed comparison would turn round.
    struct Case {
        uint32 version, mask, minVersion, entryMask;
        bool applies;
    } cases[] = {
        {7, 2, 7, 6, true},             {6, 2, 7, 6, false},
        {8, 4, 7, 4, true},             {8, 2, 7, 4, false},
        {8, 0, 1, 6, false},            {0xFFFFFFFF, 0, 0, 0xFFFFFFFF, false},
        {8, 6, 0xFFFFFFFF, 6, false},   {0x7FFFFFFF, 6, 0xFFFFFFFF, 6, false},
        {0x80000000, 6, 0x7FFFFFFF, 2, true},
    };
    for (const Case &c : cases) {
        HWVersionEntry entry = {c.minVersion, c.entryMask};
        EXPECT_EQ(HWVersion_EntryApplies(c.version, c.mask, &entry), c.applies)
            << c.version << " " << c.mask << " " << c.minVersion << " " << c.entryMask;
    }
}

TEST(HWVersionTest, Maxima)
{
    // With both product bits set the smaller limits win: version 8 with mask 6 gives 4 CPUs and
    // 32768 MB, the figures version 7 has for mask 2, not the 8 CPUs and 261120 MB it has for mask
    // 4.
    struct Case {
        uint32 version, mask;
        int vcpus;
        uint32 memoryMB;
    } cases[] = {
        {3, 4, 4, 16384}, {4, 4, 4, 65532},  {6, 4, 4, 65532},  {7, 4, 8, 261120},
        {3, 2, 1, 3600},  {4, 2, 2, 3600},   {5, 6, 2, 8192},   {6, 2, 2, 8192},
        {7, 2, 4, 32768}, {8, 6, 4, 32768},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(HWVersion_GetMaxVCPUs(c.version, c.mask), c.vcpus) << c.version << "/" << c.mask;
        EXPECT_EQ(HWVersion_GetMaxMemoryMB(c.version, c.mask), c.memoryMB)
            << c.version << "/" << c.mask;
    }
}

TEST(HWVersionTest, FromConfigVersion)
{
    // Several config versions share one hardware version, and the part after the dot doesn't
    // count: "7.5" gives 3 just as "7" does. Text that isn't a number falls back to 1, like "4".
    std::pair<const char *, uint32> cases[] = {
        {"8", 7}, {"9", 7}, {"7", 3}, {"7.5", 3}, {"6", 2}, {"5", 2}, {"4", 1}, {"junk", 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(HWVersion_FromConfigVersion(c.first), c.second) << c.first;
    }
}

TEST_F(HWVersionConfigTest, EthernetInstancesBeyondTheTargetsCount)
{
    Load("ethernet4.present = \"TRUE\"\nethernet2.present = \"TRUE\"\n");
    LogCapture log;
    // Instance numbers start at 0. Version 5 has no room for number 4 but still takes number 2, so
    // just the former is listed.
    EXPECT_EQ(List(6, 5), (Options{{"ethernet4.present", 1}}));
    EXPECT_TRUE(log.contains("HWVersion: Instance #4 of ethernet is not supported.\n"));
    EXPECT_EQ(List(6, 6), Options{});
}

TEST_F(HWVersionConfigTest, ModelsOfTheTarget)
{
    Load("ethernet0.present = \"TRUE\"\nethernet0.virtualDev = \"ruxnet3\"\n"
         "scsi0.present = \"TRUE\"\nscsi0.virtualDev = \"ruxlsilogic\"\n"
         "scsi0:1.present = \"TRUE\"\n"
         "scsi1.present = \"TRUE\"\nscsi1.virtualDev = \"nosuchcard\"\n");
    // scsi0:1 has no fault of its own. It is listed because its adapter scsi0 uses a model that
    // version 4 lacks, and a disk can't stay without its adapter. The adapters come before the
    // network card although the text names the card first.
    EXPECT_EQ(List(7, 4, HWVERSION_PRODUCT_HOSTED), (Options{{"scsi0.present", 1},
                                   {"scsi0:1.present", 1},
                                   {"scsi1.present", 1},
                                   {"ethernet0.present", 1}}));
    // The server product has the server models.
    EXPECT_EQ(List(7, 7, HWVERSION_PRODUCT_SERVER), (Options{{"scsi1.present", 1}}));
}

TEST_F(HWVersionConfigTest, DefaultModelComesFromTheCurrentVersion)
{
    // Without virtualDev a version-3 configuration has es1371 sound, a version-1 one sb16.
    Load("sound.present = \"TRUE\"\nusb.present = \"FALSE\"\n");
    // usb.present is set to FALSE in the text because a version 3 configuration without that key
    // counts as having USB, which would add a second entry here.
    EXPECT_EQ(List(3, 2), (Options{{"sound.present", 1}}));
    EXPECT_EQ(List(1, 2), Options{});
}

TEST_F(HWVersionConfigTest, SubDeviceTypes)
{
    Load("ide0:0.present = \"TRUE\"\nide0:0.deviceType = \"disk\"\n"
         "ide1:1.present = \"TRUE\"\nide1:1.deviceType = \"cdrom-image\"\n"
         "ide1:0.present = \"FALSE\"\nide1:0.deviceType = \"bogus\"\n"
         "scsi0.present = \"TRUE\"\nscsi0.virtualDev = \"buslogic\"\n"
         "scsi0:2.present = \"TRUE\"\nscsi0:2.deviceType = \"scsi-passThru-rdm\"\n");
    // Reason 2 marks a device whose own type is refused, as opposed to reason 1 for one lost with
    // its model or adapter. The buslogic adapter is accepted, so scsi0:2 is listed for its
    // deviceType alone. ide1:0 has a bogus type but isn't present, so it is passed over.
    EXPECT_EQ(List(7, 3, HWVERSION_PRODUCT_HOSTED),
              (Options{{"ide0:0.present", 2}, {"scsi0:2.present", 2}}));
    EXPECT_EQ(List(7, 4, HWVERSION_PRODUCT_SERVER),
              (Options{{"ide0:0.present", 2}}));  // IDE disks are hosted only
}

TEST_F(HWVersionConfigTest, ReplayCheck)
{
    Load("numvcpus = \"2\"\nsound.present = \"TRUE\"\nsound.virtualDev = \"hdaudio\"\n"
         "ethernet0.present = \"TRUE\"\nethernet0.virtualDev = \"e1000\"\n");
    // Current and target are both 7, so nothing is lost by version. The two entries come from the
    // replay flag alone, with reason 4, and the e1000 card passes.
    EXPECT_EQ(List(7, 7, 6, TRUE), (Options{{"sound.present", 4}, {"numvcpus", 4}}));
    EXPECT_EQ(List(7, 7, 6, FALSE), Options{});
}

TEST_F(HWVersionConfigTest, UsbOfAVersion3ConfigurationIsPresentByDefault)
{
    Load("usb:1.present = \"TRUE\"\n");
    // The text never mentions usb.present, yet it is listed: version 3 implies it, and the port
    // usb:1 goes with it.
    EXPECT_EQ(List(3, 2), (Options{{"usb.present", 1}, {"usb:1.present", 1}}));
    // Listing has a side effect: the implied default is now written into the dictionary.
    EXPECT_EQ(Text("usb.present"), "true");

    // Removes what the first call wrote. Otherwise the version 4 check would see an explicit
    // setting instead of a missing one.
    Dictionary_Unset(config, "usb.present");
    EXPECT_EQ(List(4, 2), Options{});  // only version 3 had USB by default
    EXPECT_EQ(Text("usb.present"), "(unset)");
}

TEST_F(HWVersionConfigTest, SettingsTheTargetCannotCarry)
{
    Load("serial1.present = \"TRUE\"\nserial1.fileType = \"ThinPrint\"\n"
         "serial2.present = \"TRUE\"\nserial2.fileType = \"file\"\n"
         "vcpu.hotadd = \"TRUE\"\nmem.hotadd = \"FALSE\"\n"
         "svga.autodetect = \"TRUE\"\nsvga.numDisplays = \"2\"\nsvga.maxWidth = \"1024\"\n"
         "svga.vramSize = \"100\"\n");
    // What counts is the value, not just the key: mem.hotadd is FALSE and serial2 has a plain file
    // type, so neither is listed.
    EXPECT_EQ(List(7, 5), (Options{{"serial1.present", 2},
                                   {"vcpu.hotadd", 2},
                                   {"svga.autodetect", 2},
                                   {"svga.numDisplays", 2},
                                   {"svga.maxWidth", 2},
                                   {"svga.vramSize", 2}}));
    // Version 6 already takes the svga settings, which leaves the ThinPrint port and CPU hot-add.
    EXPECT_EQ(List(7, 6), (Options{{"serial1.present", 2}, {"vcpu.hotadd", 2}}));
    EXPECT_EQ(List(7, 7), Options{});
}

TEST_F(HWVersionConfigTest, ApplyOptionChangesSwitchesKeysOff)
{
    Load("ethernet4.present = \"TRUE\"\nsvga.numDisplays = \"2\"\nnumvcpus = \"2\"\n");
    // The keys are string literals, so this list must not go through the freeing done in List().
    HWVersionUnsupportedOption list[] = {
        {(char *)"ethernet4.present", 1, TRUE},
        {(char *)"svga.numDisplays", 2, TRUE},
        {(char *)"numvcpus", 4, TRUE},
        {(char *)"ide0.present", 1, TRUE},
    };
    LogCapture log;
    // Keys ending in .present are set to "false", while other keys are removed. A listed key that
    // the dictionary lacks is reported and not created.
    HWVersion_ApplyOptionChanges(config, list, 4);
    EXPECT_EQ(Text("ethernet4.present"), "false");
    EXPECT_EQ(Text("svga.numDisplays"), "(unset)");
    EXPECT_EQ(Text("numvcpus"), "(unset)");
    EXPECT_TRUE(log.contains("HWVersion: Option 'ide0.present' is not present in the dictionary.\n"));
}

typedef std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>
    Groups;

// Copies the change groups into comparable values. The copy and the optional apply both have to
// come before the groups are freed, since their strings belong to them.
Groups UpgradeGroups(Dictionary *config, uint32 current, uint32 target, Bool apply)
{
    HWVersionChangeGroup *groups = NULL;
    int count = HWVersion_GetUpgradeChanges(config, current, target, 6, &groups);
    Groups out;
    for (int g = 0; g < count; g++) {
        out.emplace_back(groups[g].name, std::vector<std::pair<std::string, std::string>>{});
        for (int p = 0; p < groups[g].numPairs; p++) {
            const HWVersionKeyValue &pair = groups[g].pairs[p];
            // A null value asks for the key to be removed, and the copy shows it as "(remove)".
            out.back().second.emplace_back(pair.key, pair.value ? pair.value : "(remove)");
        }
    }
    if (apply) {
        HWVersion_ApplyUpgradeChanges(config, groups, count);
    }
    HWVersion_FreeOptionTable(groups, count);
    return out;
}

TEST_F(HWVersionConfigTest, UpgradeToVersion7AddsPciExpressPortsAndVmci)
{
    Load("guestOS = \"winXPPro\"\npciBridge5.present = \"TRUE\"\n");
    // pciBridge5 is already present, so it gets no group and the others keep their own slots. The
    // slot is 17 plus the bridge number: 21 for 4, 23 for 6 and 24 for 7.
    Groups expected = {
        {"pciBridge4", {{"pciBridge4.present", "TRUE"}, {"pciBridge4.virtualDev", "pcieRootPort"},
                        {"pciBridge4.pciSlotNumber", "21"}, {"pciBridge4.functions", "8"}}},
        {"pciBridge6", {{"pciBridge6.present", "TRUE"}, {"pciBridge6.virtualDev", "pcieRootPort"},
                        {"pciBridge6.pciSlotNumber", "23"}, {"pciBridge6.functions", "8"}}},
        {"pciBridge7", {{"pciBridge7.present", "TRUE"}, {"pciBridge7.virtualDev", "pcieRootPort"},
                        {"pciBridge7.pciSlotNumber", "24"}, {"pciBridge7.functions", "8"}}},
        {"VMCI", {{"vmci0.present", "TRUE"}}},
    };
    EXPECT_EQ(UpgradeGroups(config, 6, 7, TRUE), expected);
    EXPECT_EQ(Text("pciBridge7.pciSlotNumber"), "24");
    EXPECT_EQ(Text("vmci0.present"), "TRUE");
    // Once applied there is nothing left to add.
    EXPECT_EQ(UpgradeGroups(config, 6, 7, FALSE), Groups{});
    EXPECT_EQ(UpgradeGroups(config, 7, 8, FALSE), Groups{});
}

TEST_F(HWVersionConfigTest, UpgradeFromVersion3AddsBridgeAndEhciForDefaultUsb)
{
    Load("hint.guestOS = \"solaris10\"\npciBridge0.virtualDev = \"old\"\n");
    // The old pciBridge0.virtualDev has to go when the bridge is switched on, hence a removal
    // inside the same group.
    Groups expected = {
        {"pciBridge0", {{"pciBridge0.present", "TRUE"}, {"pciBridge0.virtualDev", "(remove)"}}},
        {"ehci", {{"ehci.present", "TRUE"}}},
    };
    EXPECT_EQ(UpgradeGroups(config, 3, 6, TRUE), expected);
    // No group above names usb.present, yet it is written, because version 3 implies USB. The ehci
    // group depends on that default.
    EXPECT_EQ(Text("usb.present"), "true");
    EXPECT_EQ(Text("pciBridge0.virtualDev"), "(unset)");
    EXPECT_EQ(Text("ehci.present"), "TRUE");

    Groups toSeven = UpgradeGroups(config, 6, 7, FALSE);
    // Stops the test here when there are no groups, since back() on an empty vector is undefined.
    ASSERT_FALSE(toSeven.empty());
    EXPECT_EQ(toSeven.back(),
              (Groups::value_type{"LSILogic compatibility", {{"lsilogic.useSubsysID", "FALSE"}}}));
}

}  // namespace
