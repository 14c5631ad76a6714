// Automatic snapshots as the settings window shows them (on or off, a frequency preset, the
// number kept), derived from and written back to the rolling tiers flagged as the feature's.
#include "cuiVMEditable.h"

#include "cuiDeviceMgr.h"
#include "cuiText.h"
#include "cuiVMShared.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceMemory.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace cui {

namespace {

const int kFeatureTierFlag = 8;
const int kCustomFrequency = 3;
const int kIntervals[] = {1800, 3600, 86400, 604800, 2419200};
const int kBaseIntervals[] = {30, 2, 24, 7, 4};

bool IsFeatureTier(const RollingSnapshotTier &tier)
{
    return (tier.clientFlags & kFeatureTierFlag) != 0;
}

const utf::string &DefaultTierName()
{
    static const utf::string name =
        GetLocalString("@&!*@*@(msg.cui.snapshot.snapwarden)SnapWarden Snapshot");
    return name;
}

// The preset whose first intervals the sorted list matches, else custom.
int FrequencyOf(const std::vector<int> &sortedIntervals)
{
    size_t count = sortedIntervals.size();
    if (count < 1 || count > 3) {
        return kCustomFrequency;
    }
    for (int preset = 0; preset < 3; preset++) {
        bool matches = true;
        for (size_t i = 0; i < count; i++) {
            matches = matches && sortedIntervals[i] == kIntervals[preset + i];
        }
        if (matches) {
            return preset;
        }
    }
    return kCustomFrequency;
}

// The custom frequency: a new maximum spread over the tiers, all of them switched on.
void ApplyCustomTiers(std::vector<RollingSnapshotTier> &feature, int maximum, int oldMaximum,
                      bool wasEnabled)
{
    if (maximum != oldMaximum) {
        int count = int(feature.size());
        for (int j = 0; j < count; j++) {
            int share = maximum / (count - j) + maximum % (count - j);
            feature[j].maximum = share;
            maximum -= share;
        }
    }
    if (!wasEnabled) {
        for (RollingSnapshotTier &tier : feature) {
            tier.live = true;
        }
    }
}

// A preset: exactly three tiers with its intervals, the maximum spread over them.
void ApplyPresetTiers(std::vector<RollingSnapshotTier> &feature, int preset, int maximum,
                      int lastUid)
{
    // Presets beyond the table would read past it; the window offers 0-2 only.
    preset = std::clamp(preset, 0, 2);
    if (feature.size() > 3) {
        feature.resize(3);
    }
    while (feature.size() < 3) {
        RollingSnapshotTier tier;
        tier.uid = ++lastUid;
        tier.clientFlags = kFeatureTierFlag;
        tier.displayName = DefaultTierName();
        feature.push_back(tier);
    }
    for (int j = 0; j < 3; j++) {
        RollingSnapshotTier &tier = feature[j];
        tier.interval = kIntervals[preset + j];
        int share = maximum / (3 - j) + maximum % (3 - j);
        tier.maximum = share;
        tier.live = share != 0;
        maximum -= share;
    }
    feature[0].baseTier = 0;
    feature[0].baseTierInterval = 0;
    feature[1].baseTier = feature[2].baseTier = feature[0].uid;
    feature[1].baseTierInterval = kBaseIntervals[preset + 1];
    feature[2].baseTierInterval = kBaseIntervals[preset + 2] * kBaseIntervals[preset + 1];
    for (RollingSnapshotTier &tier : feature) {
        if (tier.displayName.empty()) {
            tier.displayName = DefaultTierName();
        }
    }
}

vmdevice::DeviceListBase *MemoryList(VMEditable &editable)
{
    return DerefOrThrow(editable.GetDeviceMgr()->GetDeviceList(vmdevice::Device::TYPE_MEMORY));
}

}  // namespace

void VMEditable::SetAutoSnapshotEnabled(bool enabled)
{
    if (enabled != mAutoSnapshotEnabled) {
        ApplyAutoSnapshotSettings(enabled, mAutoSnapshotFrequency, mAutoSnapshotMaximum);
    }
}

void VMEditable::SetAutoSnapshotFrequency(int32 frequency)
{
    if (frequency != mAutoSnapshotFrequency) {
        ApplyAutoSnapshotSettings(mAutoSnapshotEnabled, frequency, mAutoSnapshotMaximum);
    }
}

void VMEditable::SetAutoSnapshotMaximum(int32 maximum)
{
    if (maximum != mAutoSnapshotMaximum) {
        ApplyAutoSnapshotSettings(mAutoSnapshotEnabled, mAutoSnapshotFrequency, maximum);
    }
}

void VMEditable::SetRollingSnapshotTiers(const std::vector<RollingSnapshotTier> &tiers)
{
    mRollingTiers = tiers;
    rollingTiersChanged.emit();
}

void VMEditable::RecomputeAutoSnapshotSettings()
{
    bool enabled = false;
    int64_t maximum = 0;
    std::vector<int> intervals;
    for (const RollingSnapshotTier &tier : mRollingTiers) {
        if (IsFeatureTier(tier)) {
            maximum += tier.maximum;
            intervals.push_back(tier.interval);
            enabled = enabled || tier.live;
        }
    }
    std::sort(intervals.begin(), intervals.end());
    int frequency = FrequencyOf(intervals);
    if (maximum == 0) {
        maximum = 10;
        frequency = 1;
        enabled = false;
    }
    mAutoSnapshotEnabled = enabled;
    mAutoSnapshotFrequency = frequency;
    // Stored tiers may add up beyond what the setting can hold.
    mAutoSnapshotMaximum = int(std::clamp<int64_t>(maximum, INT_MIN, INT_MAX));
}

void VMEditable::OnRollingTiersChanged()
{
    bool oldEnabled = mAutoSnapshotEnabled;
    int oldFrequency = mAutoSnapshotFrequency;
    int oldMaximum = mAutoSnapshotMaximum;
    RecomputeAutoSnapshotSettings();
    if (oldEnabled != mAutoSnapshotEnabled) {
        autoSnapshotEnabledChanged.emit();
    }
    if (oldFrequency != mAutoSnapshotFrequency) {
        autoSnapshotFrequencyChanged.emit();
    }
    if (oldMaximum != mAutoSnapshotMaximum) {
        autoSnapshotMaximumChanged.emit();
    }
}

void VMEditable::ApplyAutoSnapshotSettings(bool enabled, int32 frequency, int32 maximum)
{
    // The window offers positive numbers only; anything below keeps no snapshots.
    int remaining = std::max(maximum, 0);
    std::vector<RollingSnapshotTier> others;
    std::vector<RollingSnapshotTier> feature;
    int lastUid = 0;
    for (const RollingSnapshotTier &tier : mRollingTiers) {
        (IsFeatureTier(tier) ? feature : others).push_back(tier);
        lastUid = std::max(lastUid, tier.uid);
    }
    if (!enabled) {
        for (RollingSnapshotTier &tier : feature) {
            tier.live = false;
        }
    } else {
        std::sort(feature.begin(), feature.end(),
                  [](const RollingSnapshotTier &a, const RollingSnapshotTier &b) {
                      return a.interval < b.interval;
                  });
        if (frequency == kCustomFrequency) {
            ApplyCustomTiers(feature, remaining, mAutoSnapshotMaximum, mAutoSnapshotEnabled);
        } else {
            ApplyPresetTiers(feature, frequency, remaining, lastUid);
        }
    }
    others.insert(others.end(), feature.begin(), feature.end());
    SetRollingSnapshotTiers(others);
}

uint64 VMEditable::GetAutoSnapshotMinimumMB()
{
    uint64_t memoryMB = 0;
    for (vmdevice::Device *device : MemoryList(*this)->GetDevices()) {
        if (auto *memory = dynamic_cast<vmdevice::Memory *>(device)) {
            memoryMB += memory->GetSizeMB();
        }
    }
    return memoryMB * uint64_t(int64_t(mAutoSnapshotMaximum));
}

std::vector<utf::string> VMEditable::GetAutoSnapshotTiersDescription() const
{
    std::vector<RollingSnapshotTier> feature;
    std::copy_if(mRollingTiers.begin(), mRollingTiers.end(), std::back_inserter(feature),
                 IsFeatureTier);
    std::stable_sort(feature.begin(), feature.end(),
                     [](const RollingSnapshotTier &a, const RollingSnapshotTier &b) {
                         return a.interval < b.interval;
                     });
    std::vector<utf::string> lines;
    for (const RollingSnapshotTier &tier : feature) {
        lines.push_back(GetRollingTierText(tier));
    }
    return lines;
}

void VMEditable::ConnectAutoSnapshotTracking()
{
    RecomputeAutoSnapshotSettings();
    rollingTiersChanged.connect(sigc::mem_fun(*this, &VMEditable::OnRollingTiersChanged));
    autoSnapshotMaximumChanged.connect(autoSnapshotSpaceChanged.make_slot());
    MemoryList(*this)->changed.connect(sigc::mem_fun(*this, &VMEditable::OnMemoryDevicesChanged));
    OnMemoryDevicesChanged();
}

void VMEditable::OnMemoryDevicesChanged()
{
    mMemoryConnection.disconnect();
    const std::vector<vmdevice::Device *> &devices = MemoryList(*this)->GetDevices();
    if (!devices.empty() && devices.front() != nullptr) {
        mMemoryConnection = devices.front()->changed.connect(autoSnapshotSpaceChanged.make_slot());
    }
    autoSnapshotSpaceChanged.emit();
}

}  // namespace cui
