/*
 * Presents a VM's memory size as an editable setting: it reads and writes the size on the
 * underlying memory device, checks it against the local host's limits and offers guest-dependent
 * defaults. Edits go to the device inside an autocommit pair, and validation compares the stored
 * size with the limits without altering it. Rounding to a multiple of 4 MB waits until the
 * editable is about to commit. Change notices are posted under the size key, on which the sizeMB
 * property depends.
 */
#include "duiVMDeviceMemoryProxy.h"

#include <algorithm>
#include <string>

#include "cuiGuestOSTable.h"
#include "cuiHost.h"
#include "cuiVMEditable.h"
#include "duiController.h"
#include "duiHost.h"
#include "duiLocalized.h"
#include "duiModelKeyLists.h"
#include "vmErrorAlert.h"
#include "vmdeviceMemory.h"

namespace {

const int kPoweredOff = 2;
constexpr const char *kSizeKey = dui::DUIVMDeviceMemoryProxyKeys::size;
const char kMemoryErrorDomain[] = "com.ombrix.halvar.dui.devices.memory";

}  // namespace

// The smaller limit wins and is rounded down to a multiple of 4, so the result never exceeds
// either: 4095 and 65536 give 4092. The comparison is unsigned, so a negative argument counts as a
// huge limit and the other one decides.
unsigned DUIVMMemoryMaximumLimit(int hostMaximumMB, int perVMLimitMB)
{
    unsigned limit = std::min((unsigned)hostMaximumMB, (unsigned)perVMLimitMB);
    return limit / 4 * 4;
}

// Integer division drops the remainder, and the floor of 4 keeps tiny sizes from becoming zero:
// 1023 gives 1020, while 3 gives 4.
int DUIVMMemoryCommittedSize(int sizeMB)
{
    return std::max(4, sizeMB / 4 * 4);
}

const NSClassInfo &DUIVMDeviceMemoryProxy::Class()
{
    static const NSClassInfo info(
        "DUIVMDeviceMemoryProxy", &DUIVMDeviceProxy::Class(),
        {DUIVMDeviceIntGetter("sizeMB", &DUIVMDeviceMemoryProxy::sizeMB),
         DUIVMDeviceIntSetter("setSizeMB:", &DUIVMDeviceMemoryProxy::setSizeMB)});
    return info;
}

NS_REGISTER_CLASS(DUIVMDeviceMemoryProxy);

cui::vmdevice::Memory *DUIVMDeviceMemoryProxy::deviceMemory()
{
    // Null when there is no device or it is of another type, so callers check the result before
    // using it.
    return dynamic_cast<cui::vmdevice::Memory *>(device());
}

int DUIVMDeviceMemoryProxy::sizeMB()
{
    cui::vmdevice::Memory *memory = deviceMemory();
    return memory != nullptr ? (int)memory->GetSizeMB() : 0;
}

void DUIVMDeviceMemoryProxy::setSizeMB(int sizeMB)
{
    startAutocommit();
    if (cui::vmdevice::Memory *memory = deviceMemory()) {
        memory->SetSizeMB((unsigned)sizeMB);
    }
    endAutocommit();
}

// Each output pointer may be null when the caller doesn't want that value. Without an editable,
// host or guest table nothing is written, which is why the callers start their variables at 0.
void DUIVMDeviceMemoryProxy::guestMemoryDefaultsMinimum(int *minimum, int *recommended,
                                                        int *defaultSize)
{
    cui::VMEditable *edited = editable();
    cui::Host *host = edited != nullptr ? edited->GetHost() : nullptr;
    const cui::GuestOSTable *table = host != nullptr ? host->GetGuestOSTable() : nullptr;
    if (table == nullptr) {
        return;
    }
    int min = 0, rec = 0, def = 0;
    table->GetMemoryDefaults(edited->GetGuestOSInfo(), &min, &rec, &def);
    for (auto [out, value] : {std::pair{minimum, min}, {recommended, rec}, {defaultSize, def}}) {
        if (out != nullptr) {
            *out = value;
        }
    }
}

int DUIVMDeviceMemoryProxy::defaultSizeMB()
{
    int size = 0;
    guestMemoryDefaultsMinimum(nullptr, nullptr, &size);
    return size;
}

int DUIVMDeviceMemoryProxy::recommendedMinimumSizeMB()
{
    int size = 0;
    guestMemoryDefaultsMinimum(&size, nullptr, nullptr);
    return size;
}

void DUIVMDeviceMemoryProxy::memoryLimitsMinimum(int *minimum, int *maximum, int *recommended,
                                                 int *hostMaximum, int *vmMaximum)
{
    if (DUIClientHost *host = DUIGetLocalClientHost()) {
        host->memoryLimitsMin(minimum, maximum, recommended, hostMaximum, vmMaximum);
    }
}

int DUIVMDeviceMemoryProxy::minimumLimit()
{
    int minimum = 0;
    memoryLimitsMinimum(&minimum, nullptr, nullptr, nullptr, nullptr);
    return minimum;
}

// With no local host both values stay 0 and so does the limit; validate() then accepts only a size
// of 0.
int DUIVMDeviceMemoryProxy::maximumLimit()
{
    int maximum = 0, perVM = 0;
    memoryLimitsMinimum(nullptr, &maximum, nullptr, nullptr, &perVM);
    return (int)DUIVMMemoryMaximumLimit(maximum, perVM);
}

NSString *DUIVMDeviceMemoryProxy::imageName()
{
    return NSString::stringWithUTF8String("memory");
}

bool DUIVMDeviceMemoryProxy::isEditableProperty(const std::string &key)
{
    // Above hardware version 3 the size can be edited only while the recorded power state is off;
    // older hardware and other keys follow the base class's rule.
    if (vmHardwareVersion() > 3 && key == kSizeKey) {
        return recordedPowerState() == kPoweredOff;
    }
    return DUIVMDeviceProxy::isEditableProperty(key);
}

NSArray *DUIVMDeviceMemoryProxy::warningReasons()
{
    NSMutableArray *reasons = DUIVMDeviceInheritedReasons(DUIVMDeviceProxy::warningReasons());
    reasons->addObject(
        buildWarningForOutOfDateHardware(vmHardwareVersion() <= 3, vmPowerState() == kPoweredOff));
    // An empty list is reported as null, so callers must not expect an array.
    return reasons->count() > 0 ? reasons : nullptr;
}

bool DUIVMDeviceMemoryProxy::validate(NSMutableArray **errors)
{
    // The base check runs first so that its errors are collected too; its verdict stands only if
    // the size is in range.
    bool valid = DUIVMDeviceProxy::validate(errors);
    unsigned size = (unsigned)sizeMB();
    unsigned minimum = (unsigned)minimumLimit();
    unsigned maximum = (unsigned)maximumLimit();
    if (size >= minimum && size <= maximum) {
        return valid;
    }
    std::string sizeText = std::to_string(size);
    std::string minText = std::to_string(minimum);
    std::string maxText = std::to_string(maximum);
    NSError *error = VMErrorWithDescription(
        DUILocalizedFormat("@&!*@*@(msg.dui.memory.sizeInvalidErrorDescription)The memory size "
                           "(%s MB) is too small or too large.",
                           sizeText.c_str()),
        DUILocalizedFormat("@&!*@*@(msg.dui.memory.sizeInvalidErrorSuggestion)Choose a size "
                           "between %s MB and %s MB.",
                           minText.c_str(), maxText.c_str()),
        kMemoryErrorDomain, -10);
    // The caller may pass no list, or one not yet created; an existing list is extended, keeping
    // earlier errors.
    if (errors != nullptr) {
        if (*errors == nullptr) {
            *errors = NSMutableArray::array();
        }
        (*errors)->addObject(error);
    }
    return false;
}

void DUIVMDeviceMemoryProxy::editableWillCommit(cui::VMEditable *editable)
{
    if (deviceMemory() != nullptr) {
        willChangeValueForKey(kSizeKey);
        // Writes to the device directly, since setSizeMB() would start another autocommit in the
        // middle of a commit.
        deviceMemory()->SetSizeMB((unsigned)DUIVMMemoryCommittedSize(sizeMB()));
        didChangeValueForKey(kSizeKey);
    }
    DUIVMDeviceProxy::editableWillCommit(editable);
}

void DUIVMDeviceMemoryProxy::editableDidOpen(cui::VMEditable *editable)
{
    connectKeys({kSizeKey});
    DUIVMDeviceProxy::editableDidOpen(editable);
}

void DUIVMDeviceMemoryProxy::editableDidClose()
{
    // Nothing changes between the two calls; the pair makes observers read the size again.
    willChangeValueForKey(kSizeKey);
    didChangeValueForKey(kSizeKey);
    DUIVMDeviceProxy::editableDidClose();
}

std::vector<std::string> DUIVMDeviceMemoryProxy::keyPathsForValuesAffectingValueForKey(
    const std::string &key) const
{
    if (key == "sizeMB") {
        return {kSizeKey};
    }
    return DUIVMDeviceProxy::keyPathsForValuesAffectingValueForKey(key);
}
