// The guest memory of a VM being edited: its size in MB, the guest's recommendations and the
// host's limits for the memory slider, a size outside the limits refused, and the size saved
// as a multiple of 4 MB.
#pragma once

#include "duiVMDeviceProxy.h"

namespace cui::vmdevice {
class Memory;
}

// The largest size a VM may have: the smaller limit, down to a multiple of 4.
unsigned DUIVMMemoryMaximumLimit(int hostMaximumMB, int perVMLimitMB);
// The size a commit saves: down to a multiple of 4, at least 4.
int DUIVMMemoryCommittedSize(int sizeMB);

class DUIVMDeviceMemoryProxy : public DUIVMDeviceProxy {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // 0 without the device.
    int sizeMB();
    void setSizeMB(int sizeMB);
    cui::vmdevice::Memory *deviceMemory();

    // Any pointer may be null; untouched without the editable.
    void guestMemoryDefaultsMinimum(int *minimum, int *recommended, int *defaultSize);
    int defaultSizeMB();
    int recommendedMinimumSizeMB();
    // The local host's answers; untouched without it.
    void memoryLimitsMinimum(int *minimum, int *maximum, int *recommended, int *hostMaximum,
                             int *vmMaximum);
    int minimumLimit();
    int maximumLimit();
    int recommendedMaximumSizeMB() { return maximumLimit(); }

    NSString *imageName() override;
    bool isEditableProperty(const std::string &key) override;
    NSArray *warningReasons() override;
    bool validate(NSMutableArray **errors) override;

    void editableWillCommit(cui::VMEditable *editable) override;
    void editableDidOpen(cui::VMEditable *editable) override;
    void editableDidClose() override;

    std::vector<std::string> keyPathsForValuesAffectingValueForKey(
        const std::string &key) const override;

protected:
    ~DUIVMDeviceMemoryProxy() override = default;
};
