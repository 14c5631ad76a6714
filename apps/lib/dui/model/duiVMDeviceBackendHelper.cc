/*
 * Works out which host side a device item uses and switches between the choices, mostly through
 * two casts. One, on the item, asks whether its kind declares a backing and allows it; the other,
 * on the model device, reaches the interface that holds the state. A read that fails either test
 * gives false or empty text, and a write does nothing. A switch makes a round trip: setBackend
 * calls the item, whose setter can forward to the matching one here, which then changes the
 * device. Opening and closing an editable announces the backing keys so that observers read them
 * again.
 */
#include "duiVMDeviceBackendHelper.h"

#include "cuiVMEditable.h"
#include "duiGlue.h"
#include "duiHost.h"
#include "duiModelKeyLists.h"
#include "duiVMDeviceProxy.h"
#include "vm_assert.h"
#include "vmdeviceBacking.h"

const char DUIVMDeviceAutoDetectPath[] = "Auto Detect";

namespace {

// A null conversion result becomes the empty string, so the getters that use this return an object
// even when the device has no such backing.
NSString *Text(const utf::string &text)
{
    NSString *s = DUINSStringFromUtf(text);
    return s != nullptr ? s : NSString::stringWithUTF8String("");
}

// The two host classes offer their face through different accessors, so each is tried in turn. A
// null host fails both casts and, like a host of another class, gives null.
DUIHost *FaceOfHost(cui::Host *host)
{
    if (auto *h = dynamic_cast<dui::Host *>(host)) {
        return h->GetDUIHost();
    }
    if (auto *c = dynamic_cast<dui::ClientHost *>(host)) {
        return c->GetDUIClientHost();
    }
    return nullptr;
}

}  // namespace

// Casts across from the device to one of its backing interfaces. The result is null when there is
// no device or when its class lacks that interface, so callers test it. The device is fetched anew
// on each call and no pointer to it is kept here.
template <typename Backing>
Backing *DUIVMDeviceBackendHelper::backing()
{
    return dynamic_cast<Backing *>(dev->device());
}

// Two conditions must hold: the item's class derives from the interface, and its own answer is
// true. The floppy item derives from it but answers false, so a host drive is refused there, while
// the CD/DVD item answers true.
bool DUIVMDeviceBackendHelper::canUsePhysicalBackend()
{
    auto *p = dynamic_cast<DUIVMDevicePhysicalBackend *>(dev);
    return p != nullptr && p->canUsePhysicalBackend();
}

bool DUIVMDeviceBackendHelper::canUseFileBackend()
{
    auto *p = dynamic_cast<DUIVMDeviceFileBackend *>(dev);
    return p != nullptr && p->canUseFileBackend();
}

bool DUIVMDeviceBackendHelper::canUsePipeBackend()
{
    auto *p = dynamic_cast<DUIVMDevicePipeBackend *>(dev);
    return p != nullptr && p->canUsePipeBackend();
}

bool DUIVMDeviceBackendHelper::canUseThinPrintBackend()
{
    auto *p = dynamic_cast<DUIVMDeviceThinPrintBackend *>(dev);
    return p != nullptr && p->canUseThinPrintBackend();
}

// Automatic detection (4) and no backing (6) fall to the default, so neither can be selected
// through setBackend.
bool DUIVMDeviceBackendHelper::canUseBackend(int type)
{
    switch (type) {
        case DUIVMDeviceBackendPhysical:
            return canUsePhysicalBackend();
        case DUIVMDeviceBackendFile:
            return canUseFileBackend();
        case DUIVMDeviceBackendPipe:
            return canUsePipeBackend();
        case DUIVMDeviceBackendThinPrint:
            return canUseThinPrintBackend();
        default:
            return false;
    }
}

// The first backing that is both allowed and in use wins, so the order of the tests matters if a
// device reports more than one. A floppy drive on an image skips the first test, because its item
// refuses the host device, and gives 2. With nothing in use the result is 6.
int DUIVMDeviceBackendHelper::backend()
{
    if (canUsePhysicalBackend() && usesPhysicalBackend()) {
        return DUIVMDeviceBackendPhysical;
    }
    if (canUseFileBackend() && usesFileBackend()) {
        return DUIVMDeviceBackendFile;
    }
    if (canUsePipeBackend() && usesPipeBackend()) {
        return DUIVMDeviceBackendPipe;
    }
    if (canUseThinPrintBackend() && usesThinPrintBackend()) {
        return DUIVMDeviceBackendThinPrint;
    }
    return DUIVMDeviceBackendNone;
}

void DUIVMDeviceBackendHelper::setBackend(int type)
{
    if (!canUseBackend(type)) {
        return;
    }
    // The casts below are used without a null test: canUseBackend has just made the same cast on
    // the same item and found it not null. Keep that check in front of the switch.
    switch (type) {
        case DUIVMDeviceBackendPhysical:
            dynamic_cast<DUIVMDevicePhysicalBackend *>(dev)->setUsesPhysicalBackend(true);
            break;
        case DUIVMDeviceBackendFile:
            dynamic_cast<DUIVMDeviceFileBackend *>(dev)->setUsesFileBackend(true);
            break;
        case DUIVMDeviceBackendPipe:
            dynamic_cast<DUIVMDevicePipeBackend *>(dev)->setUsesPipeBackend(true);
            break;
        case DUIVMDeviceBackendThinPrint:
            dynamic_cast<DUIVMDeviceThinPrintBackend *>(dev)->setUsesThinPrintBackend(true);
            break;
        default:
            // Types without a case were already turned away by canUseBackend. A new type needs a
            // case in both switches.
            NOT_REACHED();
    }
}

// A device with the physical interface gives the final answer, even when that is false. The client
// interface is asked only when the physical one is absent.
bool DUIVMDeviceBackendHelper::usesPhysicalBackend()
{
    if (!canUsePhysicalBackend()) {
        return false;
    }
    if (auto *physical = backing<cui::vmdevice::PhysicalBackend>()) {
        return physical->UsesPhysicalBackend();
    }
    auto *client = backing<cui::vmdevice::ClientBackend>();
    return client != nullptr && client->UsesClientBackend();
}

// Passing false changes nothing: a device leaves a backing only by being switched to another one.
// The other setUses methods here follow the same rule.
void DUIVMDeviceBackendHelper::setUsesPhysicalBackend(bool on)
{
    auto *physical = canUsePhysicalBackend() ? backing<cui::vmdevice::PhysicalBackend>() : nullptr;
    if (on && physical != nullptr) {
        physical->UsePhysicalBackend();
    }
}

NSString *DUIVMDeviceBackendHelper::physicalBackend()
{
    auto *physical = canUsePhysicalBackend() ? backing<cui::vmdevice::PhysicalBackend>() : nullptr;
    return Text(physical != nullptr ? physical->GetDeviceName() : utf::string());
}

void DUIVMDeviceBackendHelper::setPhysicalBackend(NSString *name)
{
    auto *physical = canUsePhysicalBackend() ? backing<cui::vmdevice::PhysicalBackend>() : nullptr;
    if (physical != nullptr) {
        physical->SetDeviceName(DUIUtfFromNSString(name));
    }
}

void DUIVMDeviceBackendHelper::resetDefaultPhysicalBackend()
{
    auto *physical = canUsePhysicalBackend() ? backing<cui::vmdevice::PhysicalBackend>() : nullptr;
    if (physical != nullptr) {
        physical->SetDefaultHostDevice();
    }
}

// Follows the chain from the item's editable to its host, the host's face and that face's device
// list. A null at any link ends in an empty array, so callers can walk the result without a test.
NSArray *DUIVMDeviceBackendHelper::physicalBackendDevices()
{
    cui::VMEditable *editable = dev->editable();
    DUIHost *host = editable != nullptr ? FaceOfHost(editable->GetHost()) : nullptr;
    NSArray *devices = host != nullptr ? host->devices(dev->deviceType()) : nullptr;
    return devices != nullptr ? devices : NSMutableArray::array();
}

bool DUIVMDeviceBackendHelper::usesFileBackend()
{
    auto *file = canUseFileBackend() ? backing<cui::vmdevice::FileBackend>() : nullptr;
    return file != nullptr && file->UsesFileBackend();
}

void DUIVMDeviceBackendHelper::setUsesFileBackend(bool on)
{
    auto *file = canUseFileBackend() ? backing<cui::vmdevice::FileBackend>() : nullptr;
    if (on && file != nullptr) {
        file->UseFileBackend();
    }
}

NSString *DUIVMDeviceBackendHelper::fileBackend()
{
    auto *file = canUseFileBackend() ? backing<cui::vmdevice::FileBackend>() : nullptr;
    return Text(file != nullptr ? file->GetFileName() : utf::string());
}

void DUIVMDeviceBackendHelper::setFileBackend(NSString *name)
{
    auto *file = canUseFileBackend() ? backing<cui::vmdevice::FileBackend>() : nullptr;
    if (file != nullptr) {
        file->SetFileName(DUIUtfFromNSString(name));
    }
}

// Unlike fileBackend, this and the next two texts do not ask whether the item allows a file
// backing; a device with the file interface is enough.
NSString *DUIVMDeviceBackendHelper::chooseImageString()
{
    auto *file = backing<cui::vmdevice::FileBackend>();
    return Text(file != nullptr ? file->GetChooseImageString() : utf::string());
}

NSString *DUIVMDeviceBackendHelper::currentImageString()
{
    auto *file = backing<cui::vmdevice::FileBackend>();
    return Text(file != nullptr ? file->GetCurrentImageString() : utf::string());
}

NSString *DUIVMDeviceBackendHelper::noImageString()
{
    auto *file = backing<cui::vmdevice::FileBackend>();
    return Text(file != nullptr ? file->GetNoImageString() : utf::string());
}

bool DUIVMDeviceBackendHelper::usesPipeBackend()
{
    auto *pipe = canUsePipeBackend() ? backing<cui::vmdevice::PipeBackend>() : nullptr;
    return pipe != nullptr && pipe->UsesPipeBackend();
}

void DUIVMDeviceBackendHelper::setUsesPipeBackend(bool on)
{
    auto *pipe = canUsePipeBackend() ? backing<cui::vmdevice::PipeBackend>() : nullptr;
    if (on && pipe != nullptr) {
        pipe->UsePipeBackend();
    }
}

NSString *DUIVMDeviceBackendHelper::pipeBackend()
{
    auto *pipe = canUsePipeBackend() ? backing<cui::vmdevice::PipeBackend>() : nullptr;
    return Text(pipe != nullptr ? pipe->GetPipeName() : utf::string());
}

void DUIVMDeviceBackendHelper::setPipeBackend(NSString *name)
{
    auto *pipe = canUsePipeBackend() ? backing<cui::vmdevice::PipeBackend>() : nullptr;
    if (pipe != nullptr) {
        pipe->SetPipeName(DUIUtfFromNSString(name));
    }
}

bool DUIVMDeviceBackendHelper::usesThinPrintBackend()
{
    auto *thinPrint =
        canUseThinPrintBackend() ? backing<cui::vmdevice::ThinPrintBackend>() : nullptr;
    return thinPrint != nullptr && thinPrint->UsesThinPrintBackend();
}

void DUIVMDeviceBackendHelper::setUsesThinPrintBackend(bool on)
{
    auto *thinPrint =
        canUseThinPrintBackend() ? backing<cui::vmdevice::ThinPrintBackend>() : nullptr;
    if (on && thinPrint != nullptr) {
        thinPrint->UseThinPrintBackend();
    }
}

// Built from the generated-style key list on the first call and kept for the life of the program,
// so the returned reference stays valid.
const std::vector<std::string> &DUIVMDeviceBackendHelper::deviceBackendPropertyKeys()
{
    static const std::vector<std::string> keys(dui::DUIVMDeviceBackendHelperKeys::list.begin(),
                                               dui::DUIVMDeviceBackendHelperKeys::list.end());
    return keys;
}

bool DUIVMDeviceBackendHelper::isBackendKey(const std::string &key)
{
    for (const std::string &k : deviceBackendPropertyKeys()) {
        if (k == key) {
            return true;
        }
    }
    return false;
}

// The host device, file and pipe names can be edited when the kind allows that backing, whether or
// not it is the one in use. False here also covers keys that are not backing keys.
bool DUIVMDeviceBackendHelper::isEditableProperty(const std::string &key)
{
    if (key == "backend") {
        return true;
    }
    if (key == "physicalBackend") {
        return canUsePhysicalBackend();
    }
    if (key == "fileBackend") {
        return canUseFileBackend();
    }
    if (key == "pipeBackend") {
        return canUsePipeBackend();
    }
    return false;
}

id DUIVMDeviceBackendHelper::valueForKeyPath(const std::string &keyPath)
{
    const std::string head = "@canUseBackend";
    // The size test comes before the index, so a bare "@canUseBackend" is refused without reading
    // past its end. The dot test refuses longer words that merely begin the same way.
    if (keyPath.compare(0, head.size(), head) != 0 || keyPath.size() <= head.size() ||
        keyPath[head.size()] != '.') {
        return nullptr;
    }
    std::string rest = keyPath.substr(head.size() + 1);
    size_t dot = rest.find('.');
    if (dot == std::string::npos) {
        // The position plus one is the backing type, so the order must match the enum:
        // "@canUseBackend.fileBackend" leaves "fileBackend" at position 1 and asks
        // canUseBackend(2).
        static const char *const kKeys[] = {"physicalBackend", "fileBackend", "pipeBackend"};
        for (int i = 0; i < 3; i++) {
            if (rest == kKeys[i]) {
                return NSNumber::numberWithBool(canUseBackend(i + 1));
            }
        }
        return nullptr;
    }
    // A longer path moves the operator behind its first key. "@canUseBackend.a.pipeBackend" reads
    // "a" from the item and asks that object for "@canUseBackend.pipeBackend"; a nil object gives
    // nil.
    id value = dev->valueForKey(rest.substr(0, dot));
    return value != nullptr ? value->valueForKeyPath(head + "." + rest.substr(dot + 1)) : nullptr;
}

void DUIVMDeviceBackendHelper::editableDidOpen(cui::VMEditable *)
{
    cui::vmdevice::Device *device = dev->device();
    // Each key gets its own slot on the device's one change signal, so a single change announces
    // them all. The empty will/did pair makes observers read the newly opened values, and it runs
    // even without a device or tracker.
    for (const std::string &key : deviceBackendPropertyKeys()) {
        if (device != nullptr && mTracker != nullptr) {
            device->changed.connect(DUIMakeKVOChangeSlot(dev, *mTracker, key));
        }
        dev->willChangeValueForKey(key);
        dev->didChangeValueForKey(key);
    }
}

// Nothing is disconnected here; the keys are only announced, so that observers drop the values of
// the closed editable.
void DUIVMDeviceBackendHelper::editableDidClose()
{
    for (const std::string &key : deviceBackendPropertyKeys()) {
        dev->willChangeValueForKey(key);
        dev->didChangeValueForKey(key);
    }
}
