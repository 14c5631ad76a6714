/*
 * Reads and writes a VM's automatic-snapshot settings through short-lived editable copies made by
 * the retained factory. Getters pass a lambda to withLoadedEditable, which loads, reads and
 * destroys a copy; setters go through edit, which loads a copy, changes it and hands it to
 * commitEditable. A commit silences the three tier listeners, starts the save, and lets refresh
 * reconnect them and announce the keys once the save ends either way. The three connection objects
 * are the state shared by setup, commit, refresh and destruction, so they must exist before the
 * first connect.
 */
#include "duiVMAutosaveSnapshots.h"

#include <memory>

#include "cuiDeviceMgr.h"
#include "cuiVMEditable.h"
#include "cuiVMStatus.h"
#include "duiLocalized.h"
#include "duiSnapshotTree.h"
#include "duiVM.h"
#include "duiVMDeviceProxy.h"
#include "foundationText.h"
#include "log.h"
#include "vmdeviceDevice.h"

using ns::String;

namespace {

// The order matches the connections array in connectSnapWardenSnapshotListeners, which pairs the
// two by index. A key listed here is also excluded from automatic notification and announced by
// refresh, so a change to the list affects all three places.
const char *const kListenedKeys[] = {"enabled", "frequency", "maximum"};

}  // namespace

const NSClassInfo &DUIVMAutosaveSnapshots::Class()
{
    static const NSClassInfo info(
        "DUIVMAutosaveSnapshots", &DUIVMItem::Class(),
        {DUIVMDeviceBoolGetter("enabled", &DUIVMAutosaveSnapshots::isEnabled),
         DUIVMDeviceBoolGetter("isEnabled", &DUIVMAutosaveSnapshots::isEnabled),
         DUIVMDeviceIntGetter("frequency", &DUIVMAutosaveSnapshots::frequency),
         DUIVMDeviceIntGetter("maximum", &DUIVMAutosaveSnapshots::maximum),
         {"minimumMB", "@@:",
          [](id self, NSInvocation &) {
              // The unsigned size is boxed as a signed 64-bit number object, which is why this
              // entry has its own lambda and an object return type in its signature.
              uint64 mb = static_cast<DUIVMAutosaveSnapshots *>(self)->minimumMB();
              return NSArgument::Object(NSNumber::numberWithLongLong(int64(mb)));
          }},
         DUIVMDeviceObjectGetter("tiersDescription", &DUIVMAutosaveSnapshots::tiersDescription),
         DUIVMDeviceObjectGetter("warnings", &DUIVMAutosaveSnapshots::warnings),
         DUIVMDeviceBoolSetter("setEnabled:", &DUIVMAutosaveSnapshots::setEnabled),
         DUIVMDeviceIntSetter("setFrequency:", &DUIVMAutosaveSnapshots::setFrequency),
         DUIVMDeviceIntSetter("setMaximum:", &DUIVMAutosaveSnapshots::setMaximum)});
    return info;
}

NS_REGISTER_CLASS(DUIVMAutosaveSnapshots);

DUIVMAutosaveSnapshots *DUIVMAutosaveSnapshots::initWithEditableFactory(DUIVM *factory)
{
    editableFactory.reset(factory);
    enabledConnection = new sigc::connection;
    frequencyConnection = new sigc::connection;
    maximumConnection = new sigc::connection;
    connectSnapWardenSnapshotListeners();
    return this;
}

DUIVMAutosaveSnapshots::~DUIVMAutosaveSnapshots()
{
    invalidateTrackableProxy();
    // The listeners would end with the VM model; an item released first must not hear them.
    disconnectSnapWardenSnapshotListeners();
    // Deleting a sigc::connection does not disconnect its slot, so the disconnect above has to
    // come before these deletes.
    delete enabledConnection;
    delete frequencyConnection;
    delete maximumConnection;
}

NSString *DUIVMAutosaveSnapshots::key()
{
    return String("autosaveSnapshots");
}

NSString *DUIVMAutosaveSnapshots::name()
{
    return String("autosaveSnapshots");
}

NSString *DUIVMAutosaveSnapshots::objectType()
{
    return String("autosaveSnapshots");
}

// The copy lives only for the duration of read, so read must take values out of it and keep no
// reference. When no copy can be made or the load throws, read is not called and the caller's
// preset default stands.
template <typename Read>
bool DUIVMAutosaveSnapshots::withLoadedEditable(Read read)
{
    std::unique_ptr<cui::VMEditable> editable(
        editableFactory != nullptr ? editableFactory->createEditable() : nullptr);
    if (editable == nullptr) {
        return false;
    }
    try {
        editable->Load();
    } catch (const cui::Error &error) {
        Warning("DUIVMAutosaveSnapshots: the settings could not be read: %s\n", error.what());
        return false;
    }
    read(*editable);
    return true;
}

bool DUIVMAutosaveSnapshots::isEnabled()
{
    bool enabled = false;
    withLoadedEditable([&](cui::VMEditable &e) { enabled = e.GetAutoSnapshotEnabled(); });
    return enabled;
}

int DUIVMAutosaveSnapshots::frequency()
{
    int frequency = 0;
    withLoadedEditable([&](cui::VMEditable &e) { frequency = e.GetAutoSnapshotFrequency(); });
    return frequency;
}

int DUIVMAutosaveSnapshots::maximum()
{
    int maximum = 0;
    withLoadedEditable([&](cui::VMEditable &e) { maximum = e.GetAutoSnapshotMaximum(); });
    return maximum;
}

uint64 DUIVMAutosaveSnapshots::minimumMB()
{
    uint64 minimum = 0;
    withLoadedEditable([&](cui::VMEditable &e) {
        // A negative maximum keeps nothing; a product with it would wrap to a huge size.
        bool hasMemory = e.GetDeviceMgr() != nullptr &&
                         bool(e.GetDeviceMgr()->GetDeviceList(cui::vmdevice::Device::TYPE_MEMORY));
        // A maximum of 0 skips the computation as well, leaving the result at 0.
        if (e.GetAutoSnapshotMaximum() > 0 && hasMemory) {
            minimum = e.GetAutoSnapshotMinimumMB();
        }
    });
    return minimum;
}

NSString *DUIVMAutosaveSnapshots::tiersDescription()
{
    // Stays nil when the settings cannot be loaded; a loaded but empty tier list gives an empty
    // string instead.
    NSString *description = nullptr;
    withLoadedEditable([&](cui::VMEditable &e) {
        std::string joined;
        for (const utf::string &line : e.GetAutoSnapshotTiersDescription()) {
            // The newline goes before a line only once some text has been gathered, so "a" and "b"
            // become "a\nb" with no trailing break.
            joined += (joined.empty() ? "" : "\n") + std::string(line.c_str());
        }
        description = NSString::stringWithUTF8String(joined.c_str());
    });
    return description;
}

template <typename Change>
void DUIVMAutosaveSnapshots::edit(Change change)
{
    // A raw pointer, because ownership passes to commitEditable at the end; the failure path
    // before that must delete the copy itself.
    cui::VMEditable *editable =
        editableFactory != nullptr ? editableFactory->createEditable() : nullptr;
    if (editable == nullptr) {
        return;
    }
    try {
        editable->Load();
    } catch (const cui::Error &error) {
        Warning("DUIVMAutosaveSnapshots: the settings could not be read: %s\n", error.what());
        delete editable;
        return;
    }
    // The change is made on a freshly loaded copy, so the other settings are saved with the values
    // just read. The early returns above leave the listeners connected and notify nobody.
    change(*editable);
    commitEditable(editable);
}

void DUIVMAutosaveSnapshots::setEnabled(bool enabled)
{
    edit([&](cui::VMEditable &e) { e.SetAutoSnapshotEnabled(enabled); });
}

void DUIVMAutosaveSnapshots::setFrequency(int frequency)
{
    edit([&](cui::VMEditable &e) { e.SetAutoSnapshotFrequency(frequency); });
}

void DUIVMAutosaveSnapshots::setMaximum(int maximum)
{
    edit([&](cui::VMEditable &e) { e.SetAutoSnapshotMaximum(maximum); });
}

// The key is ignored: all properties of this item are editable or locked together. It takes a VM
// that is not Boot Camp, can take snapshots, and has a snapshot tree that allows multiple
// snapshots.
bool DUIVMAutosaveSnapshots::isEditableProperty(const std::string &)
{
    DUIVM *vm = editableFactory != nullptr ? editableFactory->vm() : nullptr;
    if (vm == nullptr || vm->isBootCamp() || !vm->canTakeSnapshot()) {
        return false;
    }
    DUISnapshotTree *tree = vm->snapshotTree();
    return tree != nullptr && tree->canDoMulti();
}

NSString *DUIVMAutosaveSnapshots::warnings()
{
    DUIVM *vm = editableFactory != nullptr ? editableFactory->vm() : nullptr;
    // Nil means there is nothing to warn about. The Boot Camp text is picked only after snapshots
    // are known to be unavailable, and it takes precedence over the general one.
    if (vm == nullptr || vm->canTakeSnapshot()) {
        return nullptr;
    }
    if (vm->isBootCamp()) {
        return DUILocalizedFormat(
            "@&!*@*@(msg.dui.devices.autosave.bootcamp)SnapWarden is not "
            "available for Boot Camp virtual machines.");
    }
    return DUILocalizedFormat(
        "@&!*@*@(msg.dui.devices.autosave.snapshotDisabled)SnapWarden is "
        "not available for this virtual machine because it cannot take "
        "snapshots.");
}

DUITrackableProxy *DUIVMAutosaveSnapshots::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl);
}

void DUIVMAutosaveSnapshots::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl);
}

bool DUIVMAutosaveSnapshots::automaticallyNotifiesObserversForKey(const std::string &key) const
{
    // These keys are announced by hand, from the tier signal or from refresh. Automatic
    // notification would add another announcement around each setter call, before the save has
    // ended.
    for (const char *listened : kListenedKeys) {
        if (key == listened) {
            return false;
        }
    }
    return DUIVMItem::automaticallyNotifiesObserversForKey(key);
}

void DUIVMAutosaveSnapshots::connectSnapWardenSnapshotListeners()
{
    dui::VM *model = editableFactory != nullptr ? editableFactory->adaptedVM() : nullptr;
    cui::VMStatus *status = model != nullptr ? model->GetStatus() : nullptr;
    if (status == nullptr) {
        return;
    }
    // One signal feeds three slots, one per key, since a tier change may alter any of the values.
    // Assigning to a sigc::connection does not end the slot it held before, so commitEditable
    // disconnects before refresh connects again.
    sigc::connection *connections[] = {enabledConnection, frequencyConnection, maximumConnection};
    for (size_t i = 0; i < 3; i++) {
        *connections[i] = status->rollingSnapshotTiersChanged.connect(
            DUIMakeKVOChangeSlot(this, *model, kListenedKeys[i]));
    }
}

void DUIVMAutosaveSnapshots::disconnectSnapWardenSnapshotListeners()
{
    for (sigc::connection *connection :
         {enabledConnection, frequencyConnection, maximumConnection}) {
        // A connection that was never made, as when the VM had no status, reports itself as not
        // connected and is passed over.
        if (connection != nullptr && connection->connected()) {
            connection->disconnect();
        }
    }
}

void DUIVMAutosaveSnapshots::refresh()
{
    // Listening resumes before the announcement. The will/did pairs enclose no assignment, because
    // the values live in the configuration and observers fetch them again through the getters.
    connectSnapWardenSnapshotListeners();
    for (const char *key : kListenedKeys) {
        willChangeValueForKey(key);
        didChangeValueForKey(key);
    }
}

void DUIVMAutosaveSnapshots::commitEditable(cui::VMEditable *editable)
{
    // The save's own tier changes would reach observers one by one.
    disconnectSnapWardenSnapshotListeners();
    // Both slots are tied to this item's trackable, so they do not call into the item once that
    // trackable has ended.
    const sigc::trackable &bound = DUITrackableOf(this);
    cui::DoneSlot done = sigc::track_obj([this] { refresh(); }, bound);
    // A failed save is not reported: the refresh makes observers read the stored values.
    cui::AbortSlot abort = sigc::track_obj([this](bool, const cui::Error &) { refresh(); }, bound);
    // Takes over the editable; it must not be touched after this call.
    editable->SaveAndDelete(abort, done);
}
