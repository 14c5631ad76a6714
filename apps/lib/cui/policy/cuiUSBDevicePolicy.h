// Which USB devices a managed VM may use: a default permission, rules naming single devices
// by vendor and product id, and rules naming whole device families; and the table of the
// families with their localised names and descriptions.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "cuiPolicy.h"

namespace cui::policy {

class USBDevicePolicy : public Policy {
public:
    // Same rule: equal vendor and product id; the name does not count.
    struct DeviceRule {
        int vendorID = 0;
        int productID = 0;
        utf::string name;
        bool allow = false;
    };
    // Same rule: equal family.
    struct FamilyRule {
        unsigned int family = 0;
        bool allow = false;
    };
    using Families = std::map<int, std::pair<utf::string, utf::string>>;

    // Stored family of the default element; 0 marks a device rule.
    static const unsigned int kAllFamilies = 0xffffffffu;

    // path ends in "usbDevices/". Loads.
    USBDevicePolicy(PolicySet *set, const utf::string &path);
    ~USBDevicePolicy() override;

    // Stored duplicates load as they are; the last default element wins.
    void Load() override;
    // Device rules, then family rules, then the default as the last element.
    void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) override;
    utf::string GetSummary() override;

    void SetDeviceRule(const DeviceRule &rule);
    void SetFamilyRule(const FamilyRule &rule);
    void RemoveDeviceRule(const DeviceRule &rule);
    void RemoveFamilyRule(const FamilyRule &rule);
    void RemoveDeviceRuleAt(unsigned int index);
    void RemoveFamilyRuleAt(unsigned int index);

    bool GetDefaultAllow() const { return mDefaultAllow; }
    void SetDefaultAllow(bool allow) { mDefaultAllow = allow; }
    const std::vector<DeviceRule> &GetDeviceRules() const { return mDeviceRules; }
    const std::vector<FamilyRule> &GetFamilyRules() const { return mFamilyRules; }
    // Id to (name, description).
    const Families &GetFamilies() const { return mFamilies; }

private:
    void BuildFamilyTable();

    bool mDefaultAllow = true;
    std::vector<DeviceRule> mDeviceRules;
    std::vector<FamilyRule> mFamilyRules;
    Families mFamilies;
};

}  // namespace cui::policy
