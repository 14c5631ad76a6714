#include "cuiUSBDevicePolicy.h"

#include <algorithm>

#include "cuiText.h"
#include "dudoProxy.h"
#include "log.h"

namespace cui::policy {

namespace {

#define FAMILY(id, suffix, name, desc)                                           \
    {                                                                            \
        id, "@&!*@*@(msg.cui.policy.usbDevicePolicy.familyName" suffix ")" name, \
            "@&!*@*@(msg.cui.policy.usbDevicePolicy.familyDesc" suffix ")" desc  \
    }

const struct {
    int id;
    const char *name;
    const char *description;
} kFamilies[] = {
    FAMILY(0x1, "Vendor", "Vendor-Specific", "Non-standard interfaces"),
    FAMILY(0x2, "Unknown", "Unknown", "Interfaces we failed to recognize"),
    FAMILY(0x4, "Other", "Other", "New USB interfaces"),
    FAMILY(0x8, "Audio", "Audio Devices", "Headphones, sound cards, and webcams"),
    FAMILY(0x10, "Communications", "Communications", "Modems and cell phones"),
    FAMILY(0x20, "HID", "HID", "Mice, keyboards, and joysticks"),
    FAMILY(0x40, "HIDBootable", "HID-Bootable", "HID devices loaded on boot"),
    FAMILY(0x80, "Physical", "Physical", "Force-feedback devices"),
    FAMILY(0x100, "Imaging", "Imaging", "Digital cameras"),
    FAMILY(0x200, "Printers", "Printers", "(None)"),
    FAMILY(0x400, "MassStorage", "Mass Storage", "Devices with a hard drive or memory stick"),
    FAMILY(0x1000, "SmartCardReaders", "Smart Card Readers", "Smart Card Readers"),
    FAMILY(0x2000, "ContentSecurity", "Content Security", "Digital rights management devices"),
    FAMILY(0x4000, "Video", "Video Devices", "Webcams, TV tuners, and projectors"),
    FAMILY(0x8000, "Wireless", "Wireless Adapters", "Bluetooth and wireless USB devices"),
    FAMILY(0x10000, "BlueTooth", "Bluetooth Adapters", "(None)"),
    FAMILY(0x40000, "PDA", "PDAs", "(None)"),
};

#undef FAMILY

bool SameDevice(const USBDevicePolicy::DeviceRule &a, const USBDevicePolicy::DeviceRule &b)
{
    return a.vendorID == b.vendorID && a.productID == b.productID;
}

template <class Rule, class Same>
typename std::vector<Rule>::iterator Find(std::vector<Rule> &rules, const Rule &rule, Same same)
{
    return std::find_if(rules.begin(), rules.end(),
                        [&](const Rule &other) { return same(other, rule); });
}

bool SameFamily(const USBDevicePolicy::FamilyRule &a, const USBDevicePolicy::FamilyRule &b)
{
    return a.family == b.family;
}

}  // namespace

USBDevicePolicy::USBDevicePolicy(PolicySet *set, const utf::string &path) : Policy(set, path)
{
    BuildFamilyTable();
    Load();
}

USBDevicePolicy::~USBDevicePolicy() = default;

void USBDevicePolicy::BuildFamilyTable()
{
    for (const auto &row : kFamilies) {
        mFamilies[row.id] = {cui::GetLocalString(row.name), cui::GetLocalString(row.description)};
    }
}

void USBDevicePolicy::Load()
{
    mDeviceRules.clear();
    mFamilyRules.clear();
    for (dudo::ChildIterator it(mCtx, "#/"); it.IsValid(); ++it) {
        const utf::string element = mCtx->GetAbsPath(*it);
        const bool allow = mCtx[element + "allow/"];
        const unsigned int family = mCtx[element + "family/"];
        if (family == kAllFamilies) {
            mDefaultAllow = allow;
        } else if (family != 0) {
            mFamilyRules.push_back({family, allow});
        } else {
            DeviceRule rule;
            rule.name = mCtx[element + "name/"];
            rule.productID = mCtx[element + "productID/"];
            rule.vendorID = mCtx[element + "vendorID/"];
            rule.allow = allow;
            mDeviceRules.push_back(rule);
        }
    }
}

void USBDevicePolicy::Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix)
{
    cmd.In(prefix).Unset();
    auto next = [&]() {
        utf::string element = cmd.In(prefix + "#/").NewArrayIndex();
        return element.endsWith("/") ? element : element + "/";
    };
    for (const DeviceRule &rule : mDeviceRules) {
        const utf::string element = next();
        cmd.In(element + "vendorID/") = rule.vendorID;
        cmd.In(element + "productID/") = rule.productID;
        cmd.In(element + "name/") = rule.name;
        cmd.In(element + "allow/") = rule.allow ? 1 : 0;
    }
    // The stored node is a signed int: the family's bits are kept, 4294967295 reads back.
    for (const FamilyRule &rule : mFamilyRules) {
        const utf::string element = next();
        cmd.In(element + "family/") = static_cast<int>(rule.family);
        cmd.In(element + "allow/") = rule.allow ? 1 : 0;
    }
    const utf::string element = next();
    cmd.In(element + "family/") = static_cast<int>(kAllFamilies);
    cmd.In(element + "allow/") = mDefaultAllow ? 1 : 0;
}

utf::string USBDevicePolicy::GetSummary()
{
    int exceptions = 0;
    for (const DeviceRule &rule : mDeviceRules) {
        exceptions += rule.allow != mDefaultAllow;
    }
    for (const FamilyRule &rule : mFamilyRules) {
        exceptions += rule.allow != mDefaultAllow;
    }
    if (exceptions == 0) {
        return mDefaultAllow
                   ? cui::GetLocalString(
                         "@&!*@*@(msg.cui.policy.usbDevicePolicy.allowAll)Allow all")
                   : cui::GetLocalString(
                         "@&!*@*@(msg.cui.policy.usbDevicePolicy.disallowAll)Disallow all");
    }
    if (exceptions == 1) {
        return mDefaultAllow ? cui::GetLocalString(
                                   "@&!*@*@(msg.cui.policy.usbDevicePolicy.allowAllOneException)"
                                   "Allow all with 1 exception")
                             : cui::GetLocalString(
                                   "@&!*@*@(msg.cui.policy.usbDevicePolicy."
                                   "disallowAllOneException)Disallow all with 1 exception");
    }
    const utf::string format =
        mDefaultAllow ? cui::GetLocalString(
                            "@&!*@*@(msg.cui.policy.usbDevicePolicy.allowAllMultiException)"
                            "Allow all with %d exceptions")
                      : cui::GetLocalString(
                            "@&!*@*@(msg.cui.policy.usbDevicePolicy.disallowAllMultiException)"
                            "Disallow all with %d exceptions");
    return cui::Format(format.c_str(), exceptions);
}

void USBDevicePolicy::SetDeviceRule(const DeviceRule &rule)
{
    auto found = Find(mDeviceRules, rule, SameDevice);
    if (found == mDeviceRules.end()) {
        mDeviceRules.push_back(rule);
        return;
    }
    found->name = rule.name;
    found->allow = rule.allow;
}

void USBDevicePolicy::SetFamilyRule(const FamilyRule &rule)
{
    auto found = Find(mFamilyRules, rule, SameFamily);
    if (found == mFamilyRules.end()) {
        mFamilyRules.push_back(rule);
        return;
    }
    found->allow = rule.allow;
}

void USBDevicePolicy::RemoveDeviceRule(const DeviceRule &rule)
{
    auto found = Find(mDeviceRules, rule, SameDevice);
    if (found == mDeviceRules.end()) {
        Warning("Attempted to remove nonexistent USB device rule for VID %x and PID %x",
                static_cast<unsigned int>(rule.vendorID),
                static_cast<unsigned int>(rule.productID));
        return;
    }
    mDeviceRules.erase(found);
}

void USBDevicePolicy::RemoveFamilyRule(const FamilyRule &rule)
{
    auto found = Find(mFamilyRules, rule, SameFamily);
    if (found == mFamilyRules.end()) {
        Warning("Attempted to remove nonexistent USB family rule for family %d\n",
                static_cast<int>(rule.family));
        return;
    }
    mFamilyRules.erase(found);
}

void USBDevicePolicy::RemoveDeviceRuleAt(unsigned int index)
{
    if (index >= mDeviceRules.size()) {
        Warning("Invalid USB device rule index %d.  Array size: %zd\n", static_cast<int>(index),
                static_cast<ssize_t>(mDeviceRules.size()));
        return;
    }
    mDeviceRules.erase(mDeviceRules.begin() + index);
}

void USBDevicePolicy::RemoveFamilyRuleAt(unsigned int index)
{
    if (index >= mFamilyRules.size()) {
        Warning("Invalid USB family rule index %d.  Array size: %zd\n", static_cast<int>(index),
                static_cast<ssize_t>(mFamilyRules.size()));
        return;
    }
    mFamilyRules.erase(mFamilyRules.begin() + index);
}

}  // namespace cui::policy
