/*
 * Presents a virtual machine's processors, display and printers as settings items. The processor
 * and display items work on a model device found by a cast, while the printers item has none and
 * works on the editable itself, keeping its own dirty flag. Setters make their change between
 * startAutocommit and endAutocommit. Warnings and editability depend on the hardware version and,
 * for most settings, on the power or printer state. The items' own keys are announced by hand
 * through signals and on open and close, so they are excluded from automatic notification.
 */
#include "duiVMDeviceFixedProxies.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "cuiVMEditable.h"
#include "duiLocalized.h"
#include "duiModelKeyLists.h"
#include "duiOpenGLVersion.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "vmdeviceCpu.h"
#include "vmdeviceSvga.h"

using ns::String;

namespace {

const int kPoweredOff = 2;
constexpr const char *kCount = dui::DUIVMDeviceCPUProxyKeys::count;
constexpr const char *kCoresPerSocket = dui::DUIVMDeviceCPUProxyKeys::coresPerSocket;
constexpr const char *kAccel3D = dui::DUIVMDeviceDisplayProxyKeys::accel3D;
constexpr const char *kEnabled = dui::DUIVMDevicePrintersProxyKeys::enabled;
constexpr const char *kMatchDefault = dui::DUIVMDevicePrintersProxyKeys::matchDefault;

// Printer states of the editable.
const int kPrinterConnected = 1;
const int kPrinterNoFreeSerialPort = 3;
const int kPrinterNotPoweredOff = 4;

// One list serves the connections on open, the announcements on close and the exclusion from
// automatic notification. A key added to the list is therefore treated alike in all three places.
const std::vector<std::string> &CPUKeys()
{
    static const std::vector<std::string> keys(dui::DUIVMDeviceCPUProxyKeys::list.begin(),
                                               dui::DUIVMDeviceCPUProxyKeys::list.end());
    return keys;
}

bool IsOneOf(const std::string &key, const std::vector<std::string> &keys)
{
    for (const std::string &k : keys) {
        if (k == key) {
            return true;
        }
    }
    return false;
}

// The inherited reasons, then each text that is set; nil when none.
NSArray *Reasons(NSArray *inherited, const std::vector<NSString *> &more)
{
    // The inherited reasons come first and the new texts follow in the order given.
    NSMutableArray *reasons = DUIVMDeviceInheritedReasons(inherited);
    for (NSString *text : more) {
        // Skipping both null and empty texts lets callers list every candidate without first
        // testing which of them apply.
        if (text != nullptr && !text->UTF8String().empty()) {
            reasons->addObject(text);
        }
    }
    return reasons->count() > 0 ? reasons : nullptr;
}

// The text of the model's CPU check; nil when it passed or gave a result of no text.
NSString *CPUCheckText(int check)
{
    switch (check) {
        case cui::vmdevice::CPU::ErrorInvalidTotalCores:
            return DUILocalizedFormat(
                "@&!*@*@(msg.dui.devices.cpu.error.invalidVCPUs)The current CPU configuration is "
                "not supported. The virtual machine will not power on.");
        case cui::vmdevice::CPU::ErrorInvalidCoresPerSocket:
            return DUILocalizedFormat(
                "@&!*@*@(msg.dui.devices.cpu.error.invalidCoresPerSocket)The "
                "current CPU configuration is not supported.");
        case cui::vmdevice::CPU::ErrorMulticoreNotSupported:
            return DUILocalizedFormat(
                "@&!*@*@(msg.dui.devices.cpu.error.multicoreNotSupported)The current multi-core "
                "CPU configuration cannot be used unless the virtual hardware is upgraded. To "
                "upgrade the virtual hardware, select Virtual Machine > Upgrade Virtual "
                "Machine.");
        case cui::vmdevice::CPU::WarningMoreVCPUsThanHost:
            return DUILocalizedFormat(
                "@&!*@*@(msg.dui.devices.cpu.warning.moreVCPUsThanHost)The virtual machine is "
                "configured to have more virtual processor cores than the computer is able to "
                "support. The virtual machine will not power on.");
        case cui::vmdevice::CPU::WarningMoreVCPUsThanGuestSupports:
            return DUILocalizedFormat(
                "@&!*@*@(msg.dui.devices.cpu.warning.moreVCPUsThanGuestSupports)The virtual "
                "machine is configured to have more virtual processor cores than the operating "
                "system may be able to use.");
        case cui::vmdevice::CPU::WarningMoreSocketsThanGuestSupports:
            return DUILocalizedFormat(
                "@&!*@*@(msg.dui.devices.cpu.warning.moreSocketsThanGuestSupports)The virtual "
                "machine is configured to have more virtual processor sockets than the operating "
                "system may be able to use.");
        case cui::vmdevice::CPU::WarningMoreCoresPerSocketThanHost:
            return DUILocalizedFormat(
                "@&!*@*@(msg.dui.devices.cpu.warning.moreCoresPerSocketThanHost)The virtual "
                "machine is configured to have more virtual processor cores per socket than the "
                "computer has, which may violate some software licenses.");
        default:
            return nullptr;
    }
}

}  // namespace

// DUIVMDeviceCPUProxy

const NSClassInfo &DUIVMDeviceCPUProxy::Class()
{
    // setCount has two overloads, so its address alone does not tell the compiler which one is
    // meant. Naming the class as template argument fixes the setter's type and picks the one that
    // takes a single int. The form with three arguments is not reachable through this table.
    static const NSClassInfo info(
        "DUIVMDeviceCPUProxy", &DUIVMDeviceProxy::Class(),
        {DUIVMDeviceIntGetter("count", &DUIVMDeviceCPUProxy::count),
         DUIVMDeviceIntSetter<DUIVMDeviceCPUProxy>("setCount:", &DUIVMDeviceCPUProxy::setCount),
         DUIVMDeviceIntGetter("coresPerSocket", &DUIVMDeviceCPUProxy::coresPerSocket),
         DUIVMDeviceIntSetter("setCoresPerSocket:", &DUIVMDeviceCPUProxy::setCoresPerSocket),
         DUIVMDeviceObjectGetter("supportedCountsAndCoresPerSocket",
                                 &DUIVMDeviceCPUProxy::supportedCountsAndCoresPerSocket)});
    return info;
}

NS_REGISTER_CLASS(DUIVMDeviceCPUProxy);

// Null when there is no device or when it is not a CPU. The callers turn that into 0, an empty
// list, no check text or no change.
cui::vmdevice::CPU *DUIVMDeviceCPUProxy::deviceCPU()
{
    return dynamic_cast<cui::vmdevice::CPU *>(device());
}

int DUIVMDeviceCPUProxy::count()
{
    cui::vmdevice::CPU *cpu = deviceCPU();
    return cpu != nullptr ? cpu->GetCount() : 0;
}

// The bracket is closed even when there is no CPU to change, which keeps starts and ends in
// balance. An early return between the two would break that.
void DUIVMDeviceCPUProxy::setCount(int count)
{
    startAutocommit();
    if (cui::vmdevice::CPU *cpu = deviceCPU()) {
        cpu->SetCount(count);
    }
    endAutocommit();
}

int DUIVMDeviceCPUProxy::coresPerSocket()
{
    cui::vmdevice::CPU *cpu = deviceCPU();
    return cpu != nullptr ? cpu->GetCoresPerSocket() : 0;
}

void DUIVMDeviceCPUProxy::setCoresPerSocket(int coresPerSocket)
{
    startAutocommit();
    if (cui::vmdevice::CPU *cpu = deviceCPU()) {
        cpu->SetCoresPerSocket(coresPerSocket);
    }
    endAutocommit();
}

// Hands both numbers to the model in one call within one bracket. Calling setCount and then
// setCoresPerSocket would end two brackets, the first of them before the new cores value had been
// requested.
void DUIVMDeviceCPUProxy::setCount(int count, int coresPerSocket, bool tryDefaultCPS)
{
    startAutocommit();
    if (cui::vmdevice::CPU *cpu = deviceCPU()) {
        cpu->SetCount(count, coresPerSocket, tryDefaultCPS);
    }
    endAutocommit();
}

// Turns the model's table into objects, one dictionary for each count. A count of 4 with the list
// 1, 2, 4 becomes "supportedCount" 4 and "supportedCPS" with those three numbers. Without a CPU
// the array is empty, not nil.
NSArray *DUIVMDeviceCPUProxy::supportedCountsAndCoresPerSocket()
{
    NSMutableArray *list = NSMutableArray::array();
    cui::vmdevice::CPU *cpu = deviceCPU();
    if (cpu == nullptr) {
        return list;
    }
    for (const auto &[supportedCount, coresPerSocketList] :
         cpu->GetSupportedCountsAndCoresPerSocket()) {
        NSMutableArray *cores = NSMutableArray::array();
        for (int cps : coresPerSocketList) {
            cores->addObject(NSNumber::numberWithInt(cps));
        }
        NSMutableDictionary *entry = NSMutableDictionary::dictionary();
        entry->setObject(NSNumber::numberWithInt(supportedCount), "supportedCount");
        entry->setObject(cores, "supportedCPS");
        list->addObject(entry);
    }
    return list;
}

NSString *DUIVMDeviceCPUProxy::imageName()
{
    return String("cpu");
}

// The model's own check comes before the hardware text. The limit of 4 matches the one in
// isEditableProperty, so the version that makes the settings changeable also ends the request for
// the out-of-date warning; change both together.
NSArray *DUIVMDeviceCPUProxy::warningReasons()
{
    cui::vmdevice::CPU *cpu = deviceCPU();
    return Reasons(
        DUIVMDeviceProxy::warningReasons(),
        {cpu != nullptr ? CPUCheckText(cpu->GetWarning()) : nullptr,
         buildWarningForOutOfDateHardware(vmHardwareVersion() < 4, vmPowerState() == kPoweredOff)});
}

// From hardware version 4 the two CPU keys depend on the recorded power state alone: they can be
// edited while it is powered off and not otherwise. On version 3, and for other keys, the base
// class decides.
bool DUIVMDeviceCPUProxy::isEditableProperty(const std::string &key)
{
    if (vmHardwareVersion() >= 4 && (key == kCount || key == kCoresPerSocket)) {
        return recordedPowerState() == kPoweredOff;
    }
    return DUIVMDeviceProxy::isEditableProperty(key);
}

void DUIVMDeviceCPUProxy::editableDidOpen(cui::VMEditable *editable)
{
    connectKeys(CPUKeys());
    DUIVMDeviceProxy::editableDidOpen(editable);
}

void DUIVMDeviceCPUProxy::editableDidClose()
{
    announce(CPUKeys());
    DUIVMDeviceProxy::editableDidClose();
}

// These keys are announced by the connected signals and on close. Automatic notification as well
// would tell observers twice about a change made through a setter.
bool DUIVMDeviceCPUProxy::automaticallyNotifiesObserversForKey(const std::string &key) const
{
    return !IsOneOf(key, CPUKeys()) && DUIVMDeviceProxy::automaticallyNotifiesObserversForKey(key);
}

// DUIVMDeviceDisplayProxy

const NSClassInfo &DUIVMDeviceDisplayProxy::Class()
{
    static const NSClassInfo info(
        "DUIVMDeviceDisplayProxy", &DUIVMDeviceProxy::Class(),
        {DUIVMDeviceBoolGetter("accel3D", &DUIVMDeviceDisplayProxy::accel3D),
         DUIVMDeviceBoolSetter("setAccel3D:", &DUIVMDeviceDisplayProxy::setAccel3D)});
    return info;
}

NS_REGISTER_CLASS(DUIVMDeviceDisplayProxy);

cui::vmdevice::SVGA *DUIVMDeviceDisplayProxy::deviceSVGA()
{
    return dynamic_cast<cui::vmdevice::SVGA *>(device());
}

// A missing display device reads as acceleration off.
bool DUIVMDeviceDisplayProxy::accel3D()
{
    cui::vmdevice::SVGA *svga = deviceSVGA();
    return svga != nullptr && svga->GetAccel3D();
}

// Graphics support on the host is not checked here. An unsupported Mac leads to a warning in
// warningReasons, but the setting can still be turned on.
void DUIVMDeviceDisplayProxy::setAccel3D(bool on)
{
    startAutocommit();
    if (cui::vmdevice::SVGA *svga = deviceSVGA()) {
        svga->SetAccel3D(on);
    }
    endAutocommit();
}

// Judged from the host's OpenGL version string alone; neither the virtual machine nor its display
// device plays a part.
bool DUIVMDeviceDisplayProxy::hasSupportedHardwareAccelerated3D()
{
    return DUIOpenGLVersionSupports3D(DUIOpenGLVersionString());
}

NSString *DUIVMDeviceDisplayProxy::imageName()
{
    return String("display");
}

NSArray *DUIVMDeviceDisplayProxy::warningReasons()
{
    NSString *noAccel3D = nullptr;
    // The text depends on the Mac and not on the current setting, so it is also given while
    // acceleration is off, ahead of the user turning it on.
    if (!hasSupportedHardwareAccelerated3D()) {
        noAccel3D = DUILocalizedFormat(
            "@&!*@*@(msg.dui.devices.display.warning.gma950)3D acceleration requires features "
            "that are not present in your Mac's graphics processor.You can enable 3D "
            "acceleration, but some programs may not behave as expected, or your virtual "
            "machine might unexpectedly quit.  If you encounter problems, disable 3D "
            "acceleration.");
    }
    return Reasons(DUIVMDeviceProxy::warningReasons(),
                   {noAccel3D, buildWarningForOutOfDateHardware(vmHardwareVersion() < 5,
                                                                vmPowerState() == kPoweredOff)});
}

// The setting needs hardware version 5, one more than the CPU keys. On version 4 the question goes
// to the base class; from 5 on, the recorded power state must be powered off.
bool DUIVMDeviceDisplayProxy::isEditableProperty(const std::string &key)
{
    if (vmHardwareVersion() >= 5 && key == kAccel3D) {
        return recordedPowerState() == kPoweredOff;
    }
    return DUIVMDeviceProxy::isEditableProperty(key);
}

void DUIVMDeviceDisplayProxy::editableDidOpen(cui::VMEditable *editable)
{
    connectKeys({kAccel3D});
    DUIVMDeviceProxy::editableDidOpen(editable);
}

// Announcing the key after the connections of the open phase makes observers read the setting
// again once the editable is gone.
void DUIVMDeviceDisplayProxy::editableDidClose()
{
    announce({kAccel3D});
    DUIVMDeviceProxy::editableDidClose();
}

bool DUIVMDeviceDisplayProxy::automaticallyNotifiesObserversForKey(const std::string &key) const
{
    return key != kAccel3D && DUIVMDeviceProxy::automaticallyNotifiesObserversForKey(key);
}

// DUIVMDevicePrintersProxy

const NSClassInfo &DUIVMDevicePrintersProxy::Class()
{
    static const NSClassInfo info(
        "DUIVMDevicePrintersProxy", &DUIVMDeviceProxy::Class(),
        {DUIVMDeviceBoolGetter("enabled", &DUIVMDevicePrintersProxy::enabled),
         DUIVMDeviceBoolSetter("setEnabled:", &DUIVMDevicePrintersProxy::setEnabled),
         DUIVMDeviceBoolGetter("matchDefault", &DUIVMDevicePrintersProxy::matchDefault),
         DUIVMDeviceBoolSetter("setMatchDefault:", &DUIVMDevicePrintersProxy::setMatchDefault)});
    return info;
}

NS_REGISTER_CLASS(DUIVMDevicePrintersProxy);

// Without an editable the state is reported as 4, not powered off. That one value makes enabled
// give false, keeps the enabled key from being edited and tells the hardware warning that the
// machine is not off.
int DUIVMDevicePrintersProxy::printerState()
{
    cui::VMEditable *edited = editable();
    return edited != nullptr ? edited->GetPrinterState() : kPrinterNotPoweredOff;
}

// Only state 1 counts as enabled. A machine that lacks a free serial port (3) or is not powered
// off (4) therefore reads as disabled.
bool DUIVMDevicePrintersProxy::enabled()
{
    return printerState() == kPrinterConnected;
}

void DUIVMDevicePrintersProxy::setEnabled(bool on)
{
    startAutocommit();
    if (cui::VMEditable *edited = editable()) {
        // The editable may not follow the request, so the state is read again afterwards and
        // compared. A request that leaves it at 3, for instance, does not mark the item dirty.
        int before = edited->GetPrinterState();
        edited->SetPrinterState(on);
        if (edited->GetPrinterState() != before) {
            setIsDirty(true);
        }
    }
    endAutocommit();
}

bool DUIVMDevicePrintersProxy::matchDefault()
{
    cui::VMEditable *edited = editable();
    return edited != nullptr && edited->GetPrintersMatchDefault();
}

void DUIVMDevicePrintersProxy::setMatchDefault(bool on)
{
    startAutocommit();
    if (cui::VMEditable *edited = editable()) {
        bool before = edited->GetPrintersMatchDefault();
        edited->SetPrintersMatchDefault(on);
        // Here the requested value is compared with the old one, so setting the same value again
        // leaves the dirty flag alone. Neither setter clears a flag that an earlier change raised.
        if (before != on) {
            setIsDirty(true);
        }
    }
    endAutocommit();
}

// The flag is announced only when it really changes, so the repeated resets on open, close and
// reload do not disturb observers. The assignment has to stand between the two calls for them to
// see the old and the new value.
void DUIVMDevicePrintersProxy::setIsDirty(bool isDirty)
{
    if (dirty != isDirty) {
        willChangeValueForKey("dirty");
        dirty = isDirty;
        didChangeValueForKey("dirty");
    }
}

NSString *DUIVMDevicePrintersProxy::imageName()
{
    return String("printers");
}

std::string DUIVMDevicePrintersProxy::description() const
{
    // The readers are not const, hence the cast. The fixed text with its two digits takes 60
    // characters, which leaves room in the 96 for a 64-bit pointer; snprintf would cut a longer
    // text instead of overrunning the buffer.
    auto *self = const_cast<DUIVMDevicePrintersProxy *>(this);
    char text[96];
    snprintf(text, sizeof text, "<DUIVMDevicePrintersProxy:%p> {Enabled = %d, Match default = %d}",
             (const void *)this, (int)self->enabled(), (int)self->matchDefault());
    return text;
}

NSArray *DUIVMDevicePrintersProxy::warningReasons()
{
    int state = printerState();
    // The power argument comes from the printer state here, where the CPU and display items use
    // vmPowerState.
    NSString *outOfDate =
        buildWarningForOutOfDateHardware(vmHardwareVersion() < 6, state != kPrinterNotPoweredOff);
    NSString *noFreePort = nullptr;
    // The hardware text takes precedence. State 3 adds the serial port text only when that one is
    // null or empty, so the user is not given both at once.
    if ((outOfDate == nullptr || outOfDate->UTF8String().empty()) &&
        state == kPrinterNoFreeSerialPort) {
        noFreePort = DUILocalizedFormat(
            "@&!*@*@(msg.dui.devices.warnings.printersFreeSerialPort)To enable automatic "
            "printers, the virtual machine needs to have a free serial port.");
    }
    return Reasons(DUIVMDeviceProxy::warningReasons(), {outOfDate, noFreePort});
}

// From hardware version 6 the default-printer choice can be edited in any power state. The enabled
// key needs a state from 0 to 2; with 3 or 4 the answer is false at once, without asking the base
// class. Below version 6 both keys go to the base class.
bool DUIVMDevicePrintersProxy::isEditableProperty(const std::string &key)
{
    if (vmHardwareVersion() >= 6) {
        if (key == kMatchDefault) {
            return true;
        }
        if (key == kEnabled) {
            int state = printerState();
            return state >= 0 && state <= 2;
        }
    }
    return DUIVMDeviceProxy::isEditableProperty(key);
}

// These replace the base messages, which need a device.
void DUIVMDevicePrintersProxy::editableDidOpen(cui::VMEditable *editable)
{
    // A newly opened editable carries no changes of this item yet, so the flag starts clear.
    setIsDirty(false);
    if (editable != nullptr && mTracker != nullptr) {
        // One signal feeds three slots: the general notification that the item changed, and one
        // key announcement for each of the two settings. Without an editable or tracker nothing is
        // connected, but the keys are still announced below.
        editable->printersChanged.connect(
            DUIMakePostNotificationSlot(this, *mTracker, DUIVMDeviceProxyChangedNotification));
        editable->printersChanged.connect(DUIMakeKVOChangeSlot(this, *mTracker, kEnabled));
        editable->printersChanged.connect(DUIMakeKVOChangeSlot(this, *mTracker, kMatchDefault));
    }
    announce({kEnabled, kMatchDefault});
}

// Also used by reloadCachedData and discard, so it must work while an editable is still open as
// well as after it has been dropped.
void DUIVMDevicePrintersProxy::editableDidClose()
{
    NSNotificationCenter::defaultCenter()->postNotificationName(DUIVMDeviceProxyChangedNotification,
                                                                this);
    setIsDirty(false);
    announce({kEnabled, kMatchDefault});
}

void DUIVMDevicePrintersProxy::reloadCachedData()
{
    // Tests the member instead of calling editable(), so a reload does not open an editable that
    // nobody has used yet. The close message afterwards clears the dirty flag and makes observers
    // read the loaded values, although the editable stays open.
    if (mEditable != nullptr) {
        mEditable->Load();
    }
    editableDidClose();
}

// Only closes: the next read opens a fresh editable.
void DUIVMDevicePrintersProxy::discard()
{
    // The flag is static and so shared by every object of this class. If one of the messages below
    // leads back here, the nested call returns at once instead of closing a second time.
    static bool discarding = false;
    if (mEditable == nullptr || discarding) {
        return;
    }
    discarding = true;
    // The order matters: the will-close message still gets a live editable, then it is dropped,
    // and only then are the keys announced. Observers that read in response find the old editable
    // gone and get fresh values.
    editableWillClose(mEditable);
    dropEditable();
    editableDidClose();
    discarding = false;
}

bool DUIVMDevicePrintersProxy::automaticallyNotifiesObserversForKey(const std::string &key) const
{
    return key != kEnabled && key != kMatchDefault &&
           DUIVMDeviceProxy::automaticallyNotifiesObserversForKey(key);
}
