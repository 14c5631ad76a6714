#include "cuiHardwareVersion.h"

#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "cuiText.h"
#include "dictionary.h"
#include "hwversion.h"
#include "log.h"
#include "msg.h"
#include "vm_assert.h"

namespace cui {

namespace {

// Sets *why to the localised message formatted with arg; false for the caller to return.
bool Refuse(utf::string *why, const char *message, const utf::string &arg)
{
    if (why != nullptr) {
        *why = Format(GetLocalString(message).c_str(), arg.c_str());
    }
    return false;
}

const utf::string &LegacyText()
{
    static const utf::string text =
        GetLocalString("@&!*@*@(msg.cui.hardwareVersion.vmLegacy)Legacy");
    return text;
}

// The descriptions, localised once per process.
const char *const kDescriptions[] = {
    "@&!*@*@(msg.cui.hardwareVersion.vmLegacyDesc)Legacy virtual machine",
    "@&!*@*@(msg.cui.hardwareVersion.vmTRQ4Desc)Trestle 4.x virtual machine",
    "@&!*@*@(msg.cui.hardwareVersion.vmTRQ4TarnDesc)Trestle 4.x virtual machine; Tarn 2.x "
    "compatible",
    "@&!*@*@(msg.cui.hardwareVersion.vmTRQ5Desc)Trestle 5.x virtual machine",
    "@&!*@*@(msg.cui.hardwareVersion.vmTRQ5TarnDesc)Trestle 5.x virtual machine; Tarn 3.x "
    "compatible",
    "@&!*@*@(msg.cui.hardwareVersion.vmTarn31TarnDesc)Tarn 3.5 virtual machine",
    "@&!*@*@(msg.cui.hardwareVersion.vmTRQ6Desc)Trestle 6.0 virtual machine",
    "@&!*@*@(msg.cui.hardwareVersion.vmHW7Desc)Trestle 6.5-7.0 virtual machine",
    "@&!*@*@(msg.cui.hardwareVersion.vmFutureDesc)Unrecognized virtual machine",
};
constexpr size_t kDescriptionCount = sizeof kDescriptions / sizeof kDescriptions[0];

const utf::string &DescriptionText(size_t index)
{
    static const std::vector<utf::string> texts = [] {
        std::vector<utf::string> out;
        for (const char *message : kDescriptions) {
            out.push_back(GetLocalString(message));
        }
        return out;
    }();
    return texts[index];
}

}  // namespace

HardwareVersion::HardwareVersion(int hwVersion, int productCompat)
    : mHwVersion(hwVersion), mProductCompat(hwVersion >= 6 ? 1 : productCompat)
{
}

HardwareVersion::~HardwareVersion() = default;

int HardwareVersion::GetConfigVersion() const
{
    return mHwVersion > 3 ? 8 : mHwVersion == 3 ? 7 : 6;
}

uint32 HardwareVersion::GetProductKind() const
{
    switch (mProductCompat) {
        case 0:
            return HWVERSION_PRODUCT_SERVER;
        case 1:
            return HWVERSION_PRODUCT_HOSTED;
        default:
            return HWVERSION_PRODUCT_SERVER | HWVERSION_PRODUCT_HOSTED;
    }
}

uint64 HardwareVersion::GetMaxMemory() const
{
    return HWVersion_GetMaxMemoryMB(TableVersion(), GetProductKind());
}

int HardwareVersion::GetMaxVCPUs() const
{
    return HWVersion_GetMaxVCPUs(TableVersion(), GetProductKind());
}

int HardwareVersion::GetMaxEthernetAdapters() const
{
    return mHwVersion < 6 ? 4 : 10;
}

const char *HardwareVersion::ServerNameA() const
{
    return mHwVersion <= 3 ? "Tarn 2.x" : "Tarn 3.x";
}

const char *HardwareVersion::ServerNameB() const
{
    return mHwVersion < 4 ? "Tarn 2.x" : mHwVersion == 4 ? "Tarn 3.x" : "Tarn 3.5";
}

bool HardwareVersion::SupportsIDE(utf::string *why) const
{
    return mHwVersion >= 6 || mProductCompat != 0 ||
           Refuse(why,
                  "@&!*@*@(msg.cui.hardwareversion.noide)%s compatible virtual machines do not "
                  "support IDE disks.",
                  ServerNameA());
}

bool HardwareVersion::SupportsUSB2(utf::string *why) const
{
    return mHwVersion >= 6 ||
           Refuse(why,
                  "@&!*@*@(msg.cui.hardwareversion.noehci)USB 2.0 is not supported on %s "
                  "virtual machines.",
                  GetCompatibleProductText());
}

bool HardwareVersion::SupportsUSB(utf::string *why) const
{
    return mProductCompat != 0 ||
           Refuse(why,
                  "@&!*@*@(msg.cui.hardwareversion.nousb)USB is not supported on %s virtual "
                  "machines.",
                  ServerNameB());
}

bool HardwareVersion::SupportsSound(utf::string *why) const
{
    return mProductCompat != 0 ||
           Refuse(why,
                  "@&!*@*@(msg.cui.hardwareversion.noaudioTarn)Sound adapter is not supported "
                  "on %s virtual machines.",
                  ServerNameB());
}

bool HardwareVersion::SupportsTeams(utf::string *why) const
{
    return mHwVersion >= 4 ||
           Refuse(why,
                  "@&!*@*@(msg.cui.hardwareversion.noteam)A %s virtual machine cannot be a "
                  "member of a team. To upgrade it, go to VM > Upgrade or Change Version.",
                  GetCompatibleProductText());
}

bool HardwareVersion::SupportsLsiSas() const
{
    return HWVersion_IsSupported(TableVersion(), "scsi.lsisas1068.available");
}

bool HardwareVersion::SupportsVMCI() const
{
    return HWVersion_IsSupported(TableVersion(), "vmci.available");
}

bool HardwareVersion::SupportsMulticore() const
{
    return HWVersion_IsSupported(TableVersion(), "cpuid.supportsMulticore");
}

utf::string HardwareVersion::GetCompatibleProductText() const
{
    switch (mHwVersion) {
        case 3:
            return "Trestle 4.x";
        case 4:
            return "Trestle 5.x";
        case 5:
            return "Tarn 3.5";
        case 6:
            return "Trestle 6.0";
        case 7:
            return "Trestle 6.5-7.0";
        default:
            return LegacyText();
    }
}

utf::string HardwareVersion::GetDescription() const
{
    size_t index;
    switch (mHwVersion) {
        case 3:
            index = mProductCompat != 0 ? 1 : 2;
            break;
        case 4:
            index = mProductCompat != 0 ? 3 : 4;
            break;
        case 5:
        case 6:
        case 7:
            index = mHwVersion;
            break;
        default:
            index = mHwVersion < 3 ? 0 : kDescriptionCount - 1;
            break;
    }
    return DescriptionText(index);
}

std::list<utf::string> HardwareVersion::GetLimits() const
{
    std::list<utf::string> lines;
    lines.push_back(
        Format(GetLocalString("@&!*@*@(msg.cui.hardwareVersion.memLimit)%s memory limit").c_str(),
               FormatSize(GetMaxMemory() * 1048576).c_str()));
    if (GetMaxVCPUs() > 0) {
        lines.push_back(Format(
            GetLocalString("@&!*@*@(msg.cui.hardwareVersion.vCPULimit)%d processor limit").c_str(),
            GetMaxVCPUs()));
    }
    lines.push_back(Format(
        GetLocalString("@&!*@*@(msg.cui.hardwareVersion.ethernetCount)%d network adapter limit")
            .c_str(),
        GetMaxEthernetAdapters()));
    const std::pair<bool, std::vector<const char *>> missing[] = {
        {SupportsUSB2(), {"@&!*@*@(msg.cui.hardwareVersion.noUSB2)No USB 2.0"}},
        {SupportsIDE(), {"@&!*@*@(msg.cui.hardwareVersion.noIDEDisks)No IDE disks"}},
        {SupportsSnapshots(), {"@&!*@*@(msg.cui.hardwareVersion.noSnapshots)No snapshots"}},
        {SupportsMultiMon(),
         {"@&!*@*@(msg.cui.hardwareVersion.noMultiMon)No multiple monitor display"}},
        {SupportsBattery(), {"@&!*@*@(msg.cui.hardwareVersion.noBattery)No battery status"}},
        {Supports64Bit(), {"@&!*@*@(msg.cui.hardwareVersion.no64bit)No 64-bit guests"}},
        {SupportsRecordReplay(), {"@&!*@*@(msg.cui.hardwareVersion.noReplay)No record and replay"}},
        {Supports3D(), {"@&!*@*@(msg.cui.hardwareVersion.no3D)No 3D graphics acceleration"}},
        {IsAtLeast7(),
         {"@&!*@*@(msg.cui.hardwareVersion.noVCPUHotPlug)No CPU hot plug",
          "@&!*@*@(msg.cui.hardwareVersion.noDeviceHotPlug)No device hot plug",
          "@&!*@*@(msg.cui.hardwareVersion.noMemoryHotPlug)No memory hot plug"}},
        {SupportsLsiSas(),
         {"@&!*@*@(msg.cui.hardwareVersion.nolsisas)No LSI Logic SAS SCSI adapter"}},
        {SupportsVMCI(), {"@&!*@*@(msg.cui.hardwareVersion.noVMCI)No VMCI support"}},
        {IsAtLeast7(), {"@&!*@*@(msg.cui.hardwareVersion.noThinPrint)No Virtual Printer"}},
    };
    for (const auto &[supported, messages] : missing) {
        for (size_t i = 0; !supported && i < messages.size(); i++) {
            lines.push_back(GetLocalString(messages[i]));
        }
    }
    return lines;
}

std::list<utf::string> HardwareVersion::GetCompatibleProducts() const
{
    if (mHwVersion < 3 || mHwVersion > 7) {
        Log("HardwareVersion: no compatible products for hardware version %d\n", mHwVersion);
        return {};
    }
    bool server = mProductCompat == 0;
    using Group = std::vector<const char *>;
    const Group group7 = {"Trestle 7.0", "Trestle 6.5", "KORU 2.5-2.6", "Halvar 3.0",
                          "Halvar 2.0",  "Bastide 2.0", "Tarn 4.0"};
    const Group group6 = {"Trestle 6.0", "KORU 2.0", "Halvar 1.1"};
    const Group group5 = server ? Group{"Tarn 3.5"} : Group{};
    const Group group4 = server ? Group{"Trestle 5.x", "Bastide 1.x", "Tarn 3.x"}
                                : Group{"Trestle 5.x", "Bastide 1.x"};
    const Group group3 = server ? Group{"Trestle 4.x", "KORU 1.x", "Hollin Server 3.x", "Tarn 2.x"}
                                : Group{"Trestle 4.x", "KORU 1.x", "Hollin Server 3.x"};
    std::vector<const Group *> joined;
    switch (mHwVersion) {
        case 3:
            joined = {&group3, &group4, &group6, &group7};
            break;
        case 4:
            joined = {&group4, &group6, &group7};
            break;
        case 5:
            joined = {&group7, &group6, &group5};
            break;
        case 6:
            joined = {&group6, &group7};
            break;
        default:
            joined = {&group7};
            break;
    }
    std::list<utf::string> products;
    for (const Group *group : joined) {
        products.insert(products.end(), group->begin(), group->end());
    }
    products.sort();
    return products;
}

bool HardwareVersion::CheckDisk(const DiskInfo &disk, utf::string *why) const
{
    if (disk.legacy) {
        return Refuse(why,
                      "@&!*@*@(msg.cui.hardwareVersion.tooOldVMDisk)The selected virtual disk is "
                      "too old to be used with this %s virtual machine.",
                      GetCompatibleProductText());
    }
    if (disk.kind == 1) {
        if (why != nullptr) {
            *why = GetLocalString(
                "@&!*@*@(msg.cui.hardwareVersion.existingPhysicalDisk)The existing disk file is "
                "for a physical disk. Please select \"Use a Physical Disk\" to reuse an existing "
                "physical disk.");
        }
        return false;
    }
    if (disk.kind != 0) {
        NOT_IMPLEMENTED();
    }
    if (disk.hwVersion > mHwVersion) {
        return Refuse(why,
                      "@&!*@*@(msg.cui.hardwareVersion.legacyVMDisk)The selected virtual disk is "
                      "incompatible with this %s virtual machine. Adding this disk will make "
                      "this virtual machine incompatible with older Ombrix products",
                      GetCompatibleProductText());
    }
    return disk.ctlrType != 0 || SupportsIDE(why);
}

bool HardwareVersion::GetConfigChanges(int sourceVersion, const utf::string &cfgPath,
                                       std::list<utf::string> &add,
                                       std::list<utf::string> &remove) const
{
    Dictionary *dict = Dictionary_Create();
    if (!Dictionary_Load(dict, cfgPath.c_str(), 0)) {
        Msg_Reset(FALSE);
        Dictionary_Free(dict);
        return false;
    }
    uint32 source = sourceVersion < 0 ? 0 : (uint32)sourceVersion;
    HWVersionUnsupportedOption *options = NULL;
    int count = HWVersion_ListUnsupportedOptions(dict, source, TableVersion(), GetProductKind(),
                                                 FALSE, &options);
    for (int i = 0; i < count; i++) {
        std::string key = options[i].key;
        remove.push_back(key.substr(0, key.find(".present")).c_str());
        free(options[i].key);
    }
    free(options);

    HWVersionChangeGroup *groups = NULL;
    count = HWVersion_GetUpgradeChanges(dict, source, TableVersion(), GetProductKind(), &groups);
    for (int i = 0; i < count; i++) {
        if (groups[i].name != NULL && groups[i].name[0] != '\0') {
            add.push_back(groups[i].name);
        }
    }
    HWVersion_FreeOptionTable(groups, count);
    Dictionary_Free(dict);
    return true;
}

}  // namespace cui
