/*
 * Puts one virtual machine model behind an object the interface can observe. initWithParams builds
 * the model, hooks its signals up as key changes and notifications, and retains the face until the
 * model goes; invalidateAdaptation then clears the model pointer and gives that reference back.
 * Getters ask the model at call time and fall back to a fixed answer once the pointer is null,
 * while helper faces are mostly made on first request and kept. Setting changes that need an
 * editable copy of the configuration pass through a queue that saves them one after another. Slots
 * that capture the face are bound to mTracker, so it must exist before signals are connected.
 */
#include "duiVM.h"

#include <atomic>
#include <set>

#include "cuiCopyPaste.h"
#include "cuiGlobal.h"
#include "cuiGuestAppMgr.h"
#include "cuiMks.h"
#include "cuiProgress.h"
#include "cuiVMBackgroundJobMgr.h"
#include "cuiVMDeviceMgr.h"
#include "cuiVMEditable.h"
#include "cuiVMGuest.h"
#include "cuiVMPower.h"
#include "cuiVMStatus.h"
#include "duiController.h"
#include "duiCopyPaste.h"
#include "duiDlgMgr.h"
#include "duiDnD.h"
#include "duiGuestAppMgr.h"
#include "duiHost.h"
#include "duiLocalized.h"
#include "duiMKS.h"
#include "duiMKSScreenMgr.h"
#include "duiModelKeyLists.h"
#include "duiNotificationAreaMgr.h"
#include "duiProgress.h"
#include "duiSeamworkMgr.h"
#include "duiSnapshotTree.h"
#include "duiUpdateController.h"
#include "duiVMDevices.h"
#include "duiVMAutosaveSnapshots.h"
#include "duiVMBootOrder.h"
#include "duiVMFitGuestMgr.h"
#include "duiVMHardwareVersionManager.h"
#include "duiVMKeyboardMouseConnection.h"
#include "duiVMLed.h"
#include "duiVMScreenshot.h"
#include "duiVMUSBDevices.h"
#include "duiVMSharedFolders.h"
#include "foundationNotificationCenter.h"
#include "hostDeviceInfo.h"
#include "log.h"
#include "vm_assert.h"

const char DUIVMDidInvalidateDevicesNotification[] = "DUIVMDidInvalidateDevicesNotification";
const char DUIVMDidInvalidateSharedFoldersNotification[] =
    "DUIVMDidInvalidateSharedFoldersNotification";
const char DUIVMDidInvalidateUSBDevicesNotification[] = "DUIVMDidInvalidateUSBDevicesNotification";
const char DUIVMDidUpdateBackgroundJobNotification[] = "DUIVMDidUpdateBackgroundJobNotification";
const char DUIVMSeamworkNoWindowNotification[] = "DUIVMSeamworkNoWindowNotification";
const char DUIVMSharedFoldersUpdatedNotification[] = "DUIVMSharedFoldersUpdatedNotification";

namespace {

const int kPowerOff = 2;
const int kSuspended = 3;
// Passed as the option of a power operation. powerOption(request) also returns it for a closed VM,
// where it stays distinct from the 0 and 1 that an open VM answers.
const int kOptionConfigured = 2;
const int kToolsVersionUnknown = 5;
// Appended to the VM's DUDO path with nothing in between, so the path has to bring its own
// separator.
const char kSoundHostDevNode[] = "rux/autodetect/#_sound/hostdev";

// A state the VM process reported outside the table reads as powered off, logged once per
// process: it is outside input, not a programming error.
int PowerStateFromModel(int state)
{
    // States 1 to 6 pass through unchanged; 0 or 7, for example, falls through to the warning and
    // comes back as 2.
    if (state >= 1 && state <= 6) {
        return state;
    }
    static std::atomic<bool> logged{false};
    // exchange returns the previous value, so of several threads arriving together just one sees
    // false and logs.
    if (!logged.exchange(true)) {
        Warning("DUIVM: power state %d from the VM is not known; taken as powered off\n", state);
    }
    return kPowerOff;
}

// As above for the tools' version status: unknown.
int ToolsVersionFromModel(int status)
{
    if (status >= 0 && status <= 5) {
        return status;
    }
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) {
        Warning("DUIVM: tools version status %d is not known; taken as unknown\n", status);
    }
    return kToolsVersionUnknown;
}

// Folds both ends of the range into the unknown value: -1 and unknown + 1 each come back as
// unknown, while 0 up to unknown pass through. This works only while unknown is the highest value
// of the enumeration; a valid value placed above it would be swallowed.
int ClampedToolsValue(int value, int unknown)
{
    return value >= 0 && value <= unknown ? value : unknown;
}

// Keys whose changes are announced by hand through willChangeValueForKey and didChangeValueForKey.
// The list is copied into a set once, on first use, because automaticallyNotifiesObserversForKey
// looks a key up on each call.
const std::set<std::string> &ManualKeys()
{
    static const std::set<std::string> keys(dui::DUIVMKeys::list.begin(),
                                            dui::DUIVMKeys::list.end());
    return keys;
}

NSArgument ObjectResult(id object)
{
    return NSArgument::Object(object);
}

}  // namespace

// Requests share the numbering of the power states, which is why setPowerState can compare a
// request with the current state. A number outside 1 to 6 stops at NOT_REACHED here, whereas
// PowerStateFromModel turns such a state into powered off.
int DUIVMPowerOpFromState(int request)
{
    if (request < 1 || request > 6) {
        NOT_REACHED();
    }
    return request;
}

namespace dui {

// Runs inside the owner's initWithParams, before the owner has stored its pointer to this model.
// The owner is therefore just remembered here; calling its getters from the constructor would find
// no model.
VM::VM(const cui::VMConstructParams &params, DUIVM *owner) : cui::VM(params), mOwner(owner) {}

VM::~VM()
{
    // Observers of "destroyed" hear of it while the VM still answers.
    destroyed.emit();
    // Observers have now been told once. Emptying the signal keeps a further emission during the
    // teardown below from reaching them a second time.
    destroyed.clear();
    // A console model tells its VM that it goes: it cannot outlive the VM.
    if (auto *console = dynamic_cast<MKS *>(GetMKS())) {
        delete console;
    }
    mSeamworkFace.reset();
    mKeyboardMouseConnection.reset();
    // The reset gives up just this reference, and another holder may keep the manager alive. It is
    // told first that the VM is gone, so that it does not go on working for it.
    if (mFitGuestMgr != nullptr) {
        mFitGuestMgr->invalidate();
        mFitGuestMgr.reset();
    }
    mOwner = nullptr;
}

// Undoes what depends on the console before the base class lets go of it: the keyboard and mouse
// connection is dropped, so that GetKeyboardMouseConnection builds a new one for the next console,
// and seamwork is switched off. The base call has to stay last.
void VM::ClearMKS(cui::MKS *mks)
{
    mKeyboardMouseConnection.reset();
    if (mSeamworkFace != nullptr) {
        mSeamworkFace->off();
    }
    cui::VM::ClearMKS(mks);
}

// Makes the seamwork face on the first call and answers with the model object behind it. Without
// an owner and without an existing face the result is null.
cui::SeamworkMgr *VM::GetSeamworkMgr()
{
    if (mOwner != nullptr && mSeamworkFace == nullptr) {
        mSeamworkFace = NSHolder<DUISeamworkMgr>::Adopt((new DUISeamworkMgr)->initWithVM(mOwner));
        // The holder is filled before observers are told. One that reacts by asking for
        // seamworkMgr comes back into this method, finds the face and does not create a second
        // one.
        mOwner->onSeamworkMgrChanged();
    }
    return mSeamworkFace != nullptr ? mSeamworkFace->adaptedSeamworkMgr() : nullptr;
}

cui::GuestAppMgr *VM::CreateGuestAppMgr()
{
    return new GuestAppMgr(this);
}

// Built on demand, but not before the owner has a console. Until then the result is null and the
// next call tries again.
DUIVMKeyboardMouseConnection *VM::GetKeyboardMouseConnection()
{
    if (mKeyboardMouseConnection == nullptr && mOwner != nullptr && mOwner->mks() != nullptr) {
        mKeyboardMouseConnection = NSHolder<DUIVMKeyboardMouseConnection>::Adopt(
            (new DUIVMKeyboardMouseConnection)->initWithVM(mOwner));
    }
    return mKeyboardMouseConnection.get();
}

DUIVMFitGuestMgr *VM::GetFitGuestMgr()
{
    if (mFitGuestMgr == nullptr && mOwner != nullptr) {
        mFitGuestMgr =
            NSHolder<DUIVMFitGuestMgr>::Adopt((new DUIVMFitGuestMgr)->initWithVM(mOwner));
    }
    return mFitGuestMgr.get();
}

cui::progress::ProgressMgr *VM::CreateProgressMgr()
{
    return new ProgressMgr();
}

}  // namespace dui

// The table through which the runtime reaches this class by name. A selector given to
// sel_registerName in this class, such as "toolsFetchDone:", needs an entry here to be callable.
// The type strings follow the Objective-C encoding: "v@:@" returns nothing and takes self, the
// selector and one object, and that object is arguments()[0]. "c", "i" and a leading "@" stand for
// a bool, an int and an object result.
const NSClassInfo &DUIVM::Class()
{
    static const NSClassInfo info(
        "DUIVM", &NSObject::Class(),
        {
            {"invalidateAdaptation", "v@:",
             [](id self, NSInvocation &) {
                 static_cast<DUIVM *>(self)->invalidateAdaptation();
                 return NSArgument();
             }},
            {"onDefaultSoundDeviceChanged:", "v@:@",
             [](id self, NSInvocation &inv) {
                 static_cast<DUIVM *>(self)->onDefaultSoundDeviceChanged(
                     static_cast<NSNotification *>(inv.arguments()[0].object));
                 return NSArgument();
             }},
            {"updateOutlookTempFolder:", "v@:@",
             [](id self, NSInvocation &inv) {
                 static_cast<DUIVM *>(self)->updateOutlookTempFolder(inv.arguments()[0].object);
                 return NSArgument();
             }},
            {"toolsFetchDone:", "v@:@",
             [](id self, NSInvocation &inv) {
                 static_cast<DUIVM *>(self)->toolsFetchDone(
                     static_cast<NSMutableDictionary *>(inv.arguments()[0].object));
                 return NSArgument();
             }},
            {"toolsFetchAbort:", "v@:@",
             [](id self, NSInvocation &inv) {
                 static_cast<DUIVM *>(self)->toolsFetchAbort(
                     static_cast<NSMutableDictionary *>(inv.arguments()[0].object));
                 return NSArgument();
             }},
            {"onSetSkipAntivirusCheckAbort:", "v@:@",
             [](id self, NSInvocation &inv) {
                 static_cast<DUIVM *>(self)->onSetSkipAntivirusCheckAbort(
                     static_cast<NSMutableDictionary *>(inv.arguments()[0].object));
                 return NSArgument();
             }},
            {"destroyed", "c@:",
             [](id self, NSInvocation &) {
                 static_cast<DUIVM *>(self)->destroyed();
                 return NSArgument();
             }},
            {"action", "i@:",
             [](id self, NSInvocation &) {
                 static_cast<DUIVM *>(self)->action();
                 return NSArgument();
             }},
            {"powerOption", "i@:",
             [](id self, NSInvocation &) {
                 static_cast<DUIVM *>(self)->powerOption();
                 return NSArgument();
             }},
            {"name", "@@:",
             [](id self, NSInvocation &) {
                 return ObjectResult(static_cast<DUIVM *>(self)->name());
             }},
            {"mks", "@@:",
             [](id self, NSInvocation &) {
                 return ObjectResult(static_cast<DUIVM *>(self)->mks());
             }},
            {"ledMgr", "@@:",
             [](id self, NSInvocation &) {
                 return ObjectResult(static_cast<DUIVM *>(self)->ledMgr());
             }},
            {"screenshot", "@@:",
             [](id self, NSInvocation &) {
                 return ObjectResult(static_cast<DUIVM *>(self)->screenshot());
             }},
            {"copyPaste", "@@:",
             [](id self, NSInvocation &) {
                 return ObjectResult(static_cast<DUIVM *>(self)->copyPaste());
             }},
            {"progressMgr", "@@:",
             [](id self, NSInvocation &) {
                 return ObjectResult(static_cast<DUIVM *>(self)->progressMgr());
             }},
            {"mksScreenMgr", "@@:",
             [](id self, NSInvocation &) {
                 return ObjectResult(static_cast<DUIVM *>(self)->mksScreenMgr());
             }},
            {"fitGuestMgr", "@@:",
             [](id self, NSInvocation &) {
                 return ObjectResult(static_cast<DUIVM *>(self)->fitGuestMgr());
             }},
            {"seamworkMgr", "@@:",
             [](id self, NSInvocation &) {
                 return ObjectResult(static_cast<DUIVM *>(self)->seamworkMgr());
             }},
            {"bootOrderItem", "@@:",
             [](id self, NSInvocation &) {
                 return ObjectResult(static_cast<DUIVM *>(self)->bootOrderItem());
             }},
            {"autosaveSnapshots", "@@:",
             [](id self, NSInvocation &) {
                 return ObjectResult(static_cast<DUIVM *>(self)->autosaveSnapshots());
             }},
            {"hardwareVersionManager", "@@:",
             [](id self, NSInvocation &) {
                 return ObjectResult(static_cast<DUIVM *>(self)->hardwareVersionManager());
             }},
            {"guestAppMgr", "@@:",
             [](id self, NSInvocation &) {
                 return ObjectResult(static_cast<DUIVM *>(self)->guestAppMgr());
             }},
            // Device list and USB devices.
            {"devices", "@@:",
             [](id self, NSInvocation &) {
                 return ObjectResult(static_cast<DUIVM *>(self)->devices());
             }},
            {"usbDevices", "@@:",
             [](id self, NSInvocation &) {
                 return ObjectResult(static_cast<DUIVM *>(self)->usbDevices());
             }},
            {"sharedFolders", "@@:",
             [](id self, NSInvocation &) {
                 return ObjectResult(static_cast<DUIVM *>(self)->sharedFolders());
             }},
        });
    return info;
}

NS_REGISTER_CLASS(DUIVM);

// The result is autoreleased, yet a caller that does not retain it loses nothing while the model
// lives, because initWithParams takes a reference of its own.
DUIVM *DUIVM::vmWithParams(const cui::VMConstructParams &params)
{
    return static_cast<DUIVM *>((new DUIVM)->initWithParams(params)->autorelease());
}

// The order matters. The model comes first because setMks does nothing without it, the tracker has
// to exist before ConnectSignals binds slots to it, and the signals are connected after the
// console is in place, so the first console is not announced as a change of "mks".
DUIVM *DUIVM::initWithParams(const cui::VMConstructParams &params)
{
    setAdaptedVM(new dui::VM(params, this));
    // Names invalidateAdaptation as the selector to perform on this face when the tracked model
    // goes away, which is where the reference taken below is given back.
    mTracker = new Tracker(mAdaptedVM, this, sel_registerName("invalidateAdaptation"));
    // Dropped only by invalidateAdaptation: the face outlives its model object.
    retain();
    // Remembers that the extra reference is outstanding, so that invalidateAdaptation gives it
    // back once even if it is called again.
    mHoldsSelf = true;
    setMks(DUIMKS::mksWithVMClient(DUIController::vmClient(), this));
    mMksScreenMgr = NSHolder<DUIMKSScreenMgr>::Adopt(
        (new DUIMKSScreenMgr)->initWithCUIScreenMgr(mAdaptedVM->GetMKSScreenMgr()));
    ConnectSignals();
    // The two sound notifications are observed from whichever object posts them, the shared
    // folders one just for posts made by this face. Without that last argument a change in one VM
    // would make the others update as well.
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    SEL soundChanged = sel_registerName("onDefaultSoundDeviceChanged:");
    center->addObserver(this, soundChanged,
                        DUIControllerDefaultSoundOutputDeviceDidChangeNotification, nullptr);
    center->addObserver(this, soundChanged,
                        DUIControllerDefaultSoundInputDeviceDidChangeNotification, nullptr);
    center->addObserver(this, sel_registerName("updateOutlookTempFolder:"),
                        DUIVMSharedFoldersUpdatedNotification, this);
    // Called for its side effect: the fit manager is made on first request, and this makes it
    // exist from the start. The result is not needed here.
    mAdaptedVM->GetFitGuestMgr();
    // Guest shell: the Outlook folder follows the guest's capability from the start.
    updateOutlookTempFolder(nullptr);
    return this;
}

// The reference taken in initWithParams keeps the face alive until invalidateAdaptation has run,
// so the model pointer is normally null by now. The observations go first, so that no notification
// reaches a face whose members are already being released.
DUIVM::~DUIVM()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    invalidateTrackableProxy();
    // The screen manager goes before the tracker, the rest after it.
    mMksScreenMgr.reset();
    delete mTracker;
    mLedMgr.reset();
    mScreenshot.reset();
    // Copy and paste.
    mCopyPaste.reset();
    mSnapshotTree.reset();
    // Device list and USB devices.
    mDevices.reset();
    mUSBDevices.reset();
    mBootOrderItem.reset();
    mAutosaveSnapshots.reset();
    mHardwareVersionManager.reset();
    mSharedFolders.reset();
    // Drag and drop.
    mDnD.reset();
    // Guest notification area.
    mNotificationAreaMgr.reset();
}

// Tells observers of the key about every emission of the signal, with no look at the value. The
// slot is bound to mTracker and so ends together with this face. Use ConnectKeyOnChange where
// repeated emissions must stay silent.
void DUIVM::ConnectKey(sigc::signal<void> &signal, const char *key)
{
    signal.connect(DUIMakeKVOChangeSlot(this, *mTracker, key));
}

// The model signals these keys also when their value stays: observers hear each change once.
void DUIVM::ConnectKeyOnChange(sigc::signal<void> &signal, const char *key,
                               const std::function<int()> &read)
{
    // The starting value is read when the signal is connected. It lives behind a shared pointer
    // because copying a slot copies its lambda, and the copies have to agree on the last value.
    // Example: connected at state 1, an emission that still reads 1 says nothing, and one that
    // reads 3 announces a change and stores 3.
    auto last = std::make_shared<int>(read());
    signal.connect(sigc::track_obj(
        [this, key, read, last] {
            int now = read();
            if (now != *last) {
                // The model already holds the new value at this point, so an observer that calls
                // the getter now does not see the old one. The stored value is updated before
                // didChangeValueForKey, so a nested emission caused by an observer compares
                // against the new value and is not announced twice.
                willChangeValueForKey(key);
                *last = now;
                didChangeValueForKey(key);
            }
        },
        *mTracker));
}

void DUIVM::ConnectPost(sigc::signal<void> &signal, const char *name)
{
    signal.connect(DUIMakePostNotificationSlot(this, *mTracker, name));
}

// Run once, from initWithParams; a second run would make observers hear changes twice. The parts
// of the model are looked up here and skipped when null, and a part that appears later is not
// connected. One signal may serve several keys: stateChanged announces canGrab, canSendCtrlAltDel,
// canReset and action.
void DUIVM::ConnectSignals()
{
    dui::VM *vm = mAdaptedVM;
    cui::VMStatus *status = vm->GetStatus();
    cui::VMGuest *guest = vm->GetGuest();
    ConnectKey(vm->stateChanged, "canGrab");
    ConnectKey(vm->canEnterSeamworkChanged, "canGuestRunSeamwork");
    if (guest != nullptr) {
        ConnectKey(guest->seamworkTaskbarCapableChanged, "canGuestShowTaskbarInSeamworkMode");
        ConnectKey(guest->trayIconsCapableChanged, "canGuestDoNotificationArea");
    }
    if (status != nullptr) {
        ConnectKey(status->uuidChanged, "vmUUID");
        ConnectKey(status->seamworkShowTaskbarChanged, "guestShowsTaskbarInSeamworkMode");
        ConnectKey(status->notificationAreaEnabledChanged, "showsNotificationAreaInSeamworkMode");
    }
    ConnectKey(vm->stateChanged, "canSendCtrlAltDel");
    if (guest != nullptr) {
        ConnectKey(guest->setHandlerCapableChanged, "canGuestSetHandler");
        ConnectKey(guest->shellActionCapableChanged, "canGuestDoShellAction");
        ConnectKey(guest->shellActionBrowseCapableChanged, "canGuestUseShellActionVerbBrowse");
        ConnectKey(guest->shellActionRunCapableChanged, "canGuestUseShellActionVerbRun");
    }
    ConnectKey(vm->stateChanged, "canReset");
    ConnectKey(vm->destroyed, "destroyed");
    if (status != nullptr) {
        ConnectStatusSignals(status);
    }
    ConnectKey(vm->mksChanged, "mks");
    ConnectKeyOnChange(vm->powerStateChanged, "powerState", [this] { return powerState(); });
    // Every firing is told, also when the value stays: observers such as the suspend
    // hand-over act on the firing that ends a request.
    if (cui::VMPower *power = vm->GetPower()) {
        // Both keys are derived from the power object, the pending state from GetRequestedState
        // and the transition flag from IsChanging, so a change of the request has to announce the
        // two together.
        ConnectKey(power->requestedStateChanged, "pendingPowerState");
        ConnectKey(power->requestedStateChanged, "isPowerStateTransitioning");
    }
    ConnectKey(vm->stateChanged, "action");
    if (status != nullptr) {
        ConnectKey(status->powerTypeChanged, "powerOption");
    }
    if (guest != nullptr) {
        ConnectGuestSignals(guest);
    }
    if (status != nullptr) {
        // The device list is declared stale from three sources: a changed configuration, changed
        // devices and changed rolling snapshot tiers. One user action may fire more than one of
        // them, so observers have to cope with repeated notifications.
        ConnectPost(status->configChanged, DUIVMDidInvalidateDevicesNotification);
    }
    ConnectPost(vm->devicesChanged, DUIVMDidInvalidateDevicesNotification);
    if (status != nullptr) {
        ConnectPost(status->rollingSnapshotTiersChanged, DUIVMDidInvalidateDevicesNotification);
        ConnectPost(status->rollingSnapshotTiersChanged,
                    DUIVMDidInvalidateSharedFoldersNotification);
        ConnectPost(status->configChanged, DUIVMDidInvalidateSharedFoldersNotification);
        ConnectPost(status->usbDevicesChanged, DUIVMDidInvalidateUSBDevicesNotification);
        ConnectKey(status->keyboardAndMouseProfileChanged, "keyboardAndMouseProfile");
    }
    ConnectKey(vm->pausedChanged, "paused");
    if (cui::VMBackgroundJobMgr *jobs = vm->GetBackgroundJobMgr()) {
        ConnectPost(jobs->mJobsChanged, DUIVMDidUpdateBackgroundJobNotification);
    }
    // Asking for the manager also creates the seamwork face, since dui::VM makes it on first
    // request, and announces "seamworkMgr". The face therefore exists from initialization on.
    if (cui::SeamworkMgr *seamwork = vm->GetSeamworkMgr()) {
        ConnectKey(seamwork->onChanged, "inSeamwork");
        ConnectPost(seamwork->noWindows, DUIVMSeamworkNoWindowNotification);
    }
    if (guest != nullptr) {
        // The lambda captures this as a bare pointer. track_obj ties the slot to mTracker, so it
        // is disconnected when the tracker is deleted and cannot run on a destroyed face.
        guest->setOutlookTempFolderCapableChanged.connect(
            sigc::track_obj([this] { updateOutlookTempFolder(nullptr); }, *mTracker));
    }
}

// Expects a status that is not null; ConnectSignals checks it. The key is not always named after
// the signal: guestOSChanged announces guestOSName and viewModeAtPowerOnChanged announces
// lastViewMode.
void DUIVM::ConnectStatusSignals(cui::VMStatus *status)
{
    ConnectKey(status->wasGuestSeamworkCapableChanged, "wasGuestSeamworkCapable");
    ConnectKey(status->inVMTeamChanged, "inTeam");
    ConnectKey(status->fullScreenOnAllHostDisplaysChanged, "fullScreenOnAllHostDisplays");
    ConnectKey(status->guestOSChanged, "guestOSName");
    ConnectKey(status->viewModeAtPowerOnChanged, "lastViewMode");
    ConnectKey(status->nameChanged, "name");
    ConnectKey(status->annotationChanged, "notes");
}

void DUIVM::ConnectGuestSignals(cui::VMGuest *guest)
{
    ConnectKey(guest->toolsVersionStatusChanged, "toolsVersionStatus");
    ConnectKey(guest->toolsLastInstallStatusChanged, "toolsLastInstallStatus");
    // Running status and daemon state share one handler, because whether the tools count as active
    // depends on both and either signal may arrive first.
    guest->toolsRunningStatusChanged.connect(
        sigc::track_obj([this] { OnToolsStatusChanged("toolsRunningStatus"); }, *mTracker));
    guest->toolsDaemonRunningChanged.connect(
        sigc::track_obj([this] { OnToolsStatusChanged("toolsDaemonRunning"); }, *mTracker));
}

// Looks at both tools values afresh, whichever of them changed. Example: the daemon comes up while
// the status is still not running, and no branch applies; when the status then turns to running,
// the second call reaches onToolsActivate. A running script takes precedence and sets
// waitForNextToolsActivation, which is cleared here once daemon and tools are both down. Other
// mixtures leave the flag alone. The work sits between the two key calls, so observers hear of the
// change after it is done.
void DUIVM::OnToolsStatusChanged(const char *key)
{
    willChangeValueForKey(key);
    int running = toolsRunningStatus();
    if (running == cui::VMGuest::TOOLS_SCRIPT_EXECUTING) {
        waitForNextToolsActivation = true;
    } else if (isToolsDaemonRunning() && running == cui::VMGuest::TOOLS_RUNNING) {
        onToolsActivate();
    } else if (!isToolsDaemonRunning() && running == cui::VMGuest::TOOLS_NOT_RUNNING) {
        waitForNextToolsActivation = false;
    }
    didChangeValueForKey(key);
}

// Cuts the face off from its model while others may still hold the face. The pointer is cleared
// first: a getter called while the helpers below are released then answers as for a closed VM, and
// getters that check for the model do not build a new helper.
void DUIVM::invalidateAdaptation()
{
    mAdaptedVM = nullptr;
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    center->removeObserver(this, DUIControllerDefaultSoundOutputDeviceDidChangeNotification);
    center->removeObserver(this, DUIControllerDefaultSoundInputDeviceDidChangeNotification);
    center->removeObserver(this, DUIVMSharedFoldersUpdatedNotification, this);
    mLedMgr.reset();
    mScreenshot.reset();
    // Shared folders.
    mSharedFolders.reset();
    // The holder is reset directly, since setMks returns at once without a model. The console
    // model itself is deleted by the destructor of dui::VM.
    mMks.reset();
    // Device list and USB devices: they hold this face, and have nothing left to show.
    mDevices.reset();
    mUSBDevices.reset();
    mHardwareVersionManager.reset();
    // Guest notification area.
    mNotificationAreaMgr.reset();
    // Has to stay the last step: this may be the final reference, and then the release destroys
    // the object. The flag is cleared beforehand because it could not be written afterwards.
    if (mHoldsSelf) {
        mHoldsSelf = false;
        release();
    }
}

DUITrackableProxy *DUIVM::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl);
}

void DUIVM::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl);
}

// Automatic notification is refused for the keys in ManualKeys. They are announced by hand, and a
// setter that also announced them would make observers hear one change twice. For other keys the
// base class decides.
bool DUIVM::automaticallyNotifiesObserversForKey(const std::string &key) const
{
    return ManualKeys().count(key) == 0 && NSObject::automaticallyNotifiesObserversForKey(key);
}

// Null when the VM is closed or has no status, so callers have a single test to make. Guest and
// Power follow the same pattern, and the getters built on them supply their own fallback.
cui::VMStatus *DUIVM::Status()
{
    return mAdaptedVM != nullptr ? mAdaptedVM->GetStatus() : nullptr;
}

cui::VMGuest *DUIVM::Guest()
{
    return mAdaptedVM != nullptr ? mAdaptedVM->GetGuest() : nullptr;
}

cui::VMPower *DUIVM::Power()
{
    return mAdaptedVM != nullptr ? mAdaptedVM->GetPower() : nullptr;
}

int DUIVM::hardwareVersion()
{
    cui::VMStatus *status = Status();
    return status != nullptr ? status->GetHardwareVersion().GetVersion() : 0;
}

// A closed VM and one without a power object read as powered off, like a state outside the table.
// Callers thus get a number from 1 to 6.
int DUIVM::powerState()
{
    cui::VMPower *power = Power();
    return power != nullptr ? PowerStateFromModel(power->GetState()) : kPowerOff;
}

int DUIVM::pendingPowerState()
{
    cui::VMPower *power = Power();
    return power != nullptr ? PowerStateFromModel(power->GetRequestedState()) : kPowerOff;
}

bool DUIVM::isPowerStateTransitioning()
{
    cui::VMPower *power = Power();
    return power != nullptr && power->IsChanging();
}

bool DUIVM::busy()
{
    return adaptationIsValid() && mAdaptedVM->GetBusy(15, false);
}

int DUIVM::powerOnActionState()
{
    return adaptationIsValid() ? mAdaptedVM->GetPowerOnActionState() : 0;
}

int DUIVM::powerOffActionState()
{
    return adaptationIsValid() ? mAdaptedVM->GetPowerOffActionState() : 0;
}

int DUIVM::powerSuspendActionState()
{
    return adaptationIsValid() ? mAdaptedVM->GetSuspendActionState() : 0;
}

// Stricter than powerOnActionState: while an update is being installed the answer is false even if
// the VM itself could start. A missing controller or update controller counts as no installation
// in progress.
bool DUIVM::isPowerOnEnabled()
{
    if (!adaptationIsValid()) {
        return false;
    }
    DUIController *controller = DUIController::sharedController();
    DUIUpdateController *updates = controller != nullptr ? controller->updateController() : nullptr;
    if (updates != nullptr && updates->isInstallInProgress()) {
        return false;
    }
    return powerOnActionState() == cui::VM::ACTION_AVAILABLE;
}

// Turns the boolean power type into an option number: 1 when GetPowerType says true, 0 when it
// says false, and 2 for a VM without status. In that last case the request is not checked against
// the range 1 to 6.
int DUIVM::powerOption(int request)
{
    cui::VMStatus *status = Status();
    if (status == nullptr) {
        return kOptionConfigured;
    }
    return status->GetPowerType(DUIVMPowerOpFromState(request)) ? 1 : 0;
}

// Works for a closed VM too: a null model is then passed on together with option 0 in place of 2.
// The request has to lie within 1 to 6 in both cases, since the conversion runs either way.
// powerShortLabel behaves the same.
NSString *DUIVM::powerTooltip(int request)
{
    return DUINSStringFromUtf(cui::VM::GetPowerOpTooltip(
        mAdaptedVM, DUIVMPowerOpFromState(request), adaptationIsValid() ? kOptionConfigured : 0));
}

NSString *DUIVM::powerShortLabel(int request)
{
    return DUINSStringFromUtf(cui::VM::GetPowerOpShortLabel(
        mAdaptedVM, DUIVMPowerOpFromState(request), adaptationIsValid() ? kOptionConfigured : 0));
}

bool DUIVM::canReset()
{
    return adaptationIsValid() && mAdaptedVM->CanReset();
}

bool DUIVM::canGrab()
{
    return adaptationIsValid() && mAdaptedVM->GetMKS() != nullptr &&
           mAdaptedVM->GetMKS()->CanGrab();
}

bool DUIVM::canSendCtrlAltDel()
{
    return adaptationIsValid() && mAdaptedVM->CanSendCtrlAltDel();
}

bool DUIVM::canTakeSnapshot()
{
    return adaptationIsValid() && mAdaptedVM->CanTakeSnapshot(nullptr);
}

bool DUIVM::canToggleToolsInstall()
{
    return adaptationIsValid() && mAdaptedVM->CanToggleToolsInstall();
}

bool DUIVM::canGuestRunSeamwork()
{
    return adaptationIsValid() && mAdaptedVM->CanEnterSeamwork();
}

// Goes through seamworkMgr, so even this question creates the seamwork face if there is none yet.
bool DUIVM::isInSeamwork()
{
    DUISeamworkMgr *seamwork = seamworkMgr();
    return seamwork != nullptr && seamwork->isOn();
}

// No host here starts a VM from another system's partition.
bool DUIVM::isBootCamp()
{
    return false;
}

bool DUIVM::isPaused()
{
    return adaptationIsValid() && mAdaptedVM->GetIsPaused();
}

// Present so that "destroyed" exists as a key whose changes can be observed. Observers are told
// that something happened and must not read a value: the call ends in NOT_REACHED, and no return
// follows it. The same goes for action and for powerOption without an argument.
bool DUIVM::destroyed()
{
    NOT_REACHED();
}

int DUIVM::action()
{
    NOT_REACHED();
}

int DUIVM::powerOption()
{
    NOT_REACHED();
}

// -1 means that there is no job manager to ask, which keeps it apart from a job standing at 0.
int DUIVM::backgroundJobProgress()
{
    cui::VMBackgroundJobMgr *jobs =
        adaptationIsValid() ? mAdaptedVM->GetBackgroundJobMgr() : nullptr;
    return jobs != nullptr ? jobs->GetProgress() : -1;
}

NSString *DUIVM::backgroundJobDescription()
{
    cui::VMBackgroundJobMgr *jobs =
        adaptationIsValid() ? mAdaptedVM->GetBackgroundJobMgr() : nullptr;
    return jobs != nullptr ? DUINSStringFromUtf(jobs->GetDescription(true)) : nullptr;
}

NSString *DUIVM::filename()
{
    return adaptationIsValid() ? DUINSStringFromUtf(mAdaptedVM->GetCfgPath()) : nullptr;
}

NSString *DUIVM::vmPath()
{
    return adaptationIsValid() ? DUINSStringFromUtf(mAdaptedVM->GetDUDOPath()) : nullptr;
}

// Defines a text getter that asks the status object on each call and caches nothing. Nil means
// there is no status, for instance because the VM is closed; a text that is merely empty still
// goes through the conversion.
#define DUIVM_STATUS_STRING(getter, call)                                        \
    NSString *DUIVM::getter()                                                    \
    {                                                                            \
        cui::VMStatus *status = Status();                                        \
        return status != nullptr ? DUINSStringFromUtf(status->call()) : nullptr; \
    }

DUIVM_STATUS_STRING(vmUUID, GetUuidBios)
DUIVM_STATUS_STRING(name, GetName)
DUIVM_STATUS_STRING(notes, GetAnnotation)
DUIVM_STATUS_STRING(guestOS, GetGuestOS)
DUIVM_STATUS_STRING(keyboardAndMouseProfile, GetKeyboardAndMouseProfile)

#define DUIVM_STATUS_BOOL(getter, call)             \
    bool DUIVM::getter()                            \
    {                                               \
        cui::VMStatus *status = Status();           \
        return status != nullptr && status->call(); \
    }

DUIVM_STATUS_BOOL(hasRawDisk, HasRawDisks)
DUIVM_STATUS_BOOL(isSuspendDisabled, GetSuspendDisabled)
DUIVM_STATUS_BOOL(isInTeam, GetInVMTeam)
DUIVM_STATUS_BOOL(guestShowsTaskbarInSeamworkMode, GetSeamworkShowTaskbar)
DUIVM_STATUS_BOOL(fullScreenOnAllHostDisplays, GetFullScreenOnAllHostDisplays)
DUIVM_STATUS_BOOL(wasGuestSeamworkCapable, GetWasGuestSeamworkCapable)

NSString *DUIVM::guestOSName()
{
    return adaptationIsValid() ? DUINSStringFromUtf(mAdaptedVM->GetGuestOSName()) : nullptr;
}

// The host model comes in two unrelated kinds for this purpose, each with its own accessor for the
// interface object, hence the two casts. A host of another kind gives nil, as does a closed VM.
// The lookup key is guestOS(), not the display text from guestOSName().
DUIGuestOSInfo *DUIVM::guestOSInfo()
{
    if (!adaptationIsValid()) {
        return nullptr;
    }
    cui::Host *host = mAdaptedVM->GetHost();
    DUIHost *face = nullptr;
    if (auto *remote = dynamic_cast<dui::Host *>(host)) {
        face = remote->GetDUIHost();
    } else if (auto *local = dynamic_cast<dui::ClientHost *>(host)) {
        face = local->GetDUIClientHost();
    }
    return face != nullptr ? face->guestOSInfoForKey(guestOS()) : nullptr;
}

int DUIVM::lastViewMode()
{
    cui::VMStatus *status = Status();
    return status != nullptr ? (int)status->GetViewModeAtPowerOn() : 0;
}

int DUIVM::toolsUpgradePolicy()
{
    cui::VMStatus *status = Status();
    return status != nullptr ? (int)status->GetToolsUpgradePolicy() : 0;
}

// Nil says that there is no status to ask; a VM without readme files gives an empty array instead.
NSArray *DUIVM::readmeFilenames()
{
    cui::VMStatus *status = Status();
    if (status == nullptr) {
        return nullptr;
    }
    NSMutableArray *names = NSMutableArray::array();
    for (const utf::string &file : status->GetReadmeFiles()) {
        names->addObject(DUINSStringFromUtf(file));
    }
    return names;
}

int DUIVM::toolsVersionStatus()
{
    cui::VMGuest *guest = Guest();
    return guest != nullptr ? ToolsVersionFromModel(guest->GetToolsVersionStatus())
                            : kToolsVersionUnknown;
}

int DUIVM::toolsRunningStatus()
{
    const int unknown = cui::VMGuest::TOOLS_RUNNING_STATUS_UNKNOWN;
    cui::VMGuest *guest = Guest();
    return guest != nullptr ? ClampedToolsValue(guest->GetToolsRunningStatus(), unknown) : unknown;
}

bool DUIVM::isToolsDaemonRunning()
{
    cui::VMGuest *guest = Guest();
    return guest != nullptr && guest->GetToolsDaemonRunning();
}

int DUIVM::toolsLastInstallStatus()
{
    const int unknown = cui::VMGuest::TOOLS_INSTALL_UNKNOWN;
    cui::VMGuest *guest = Guest();
    return guest != nullptr ? ClampedToolsValue(guest->GetToolsLastInstallStatus(), unknown)
                            : unknown;
}

bool DUIVM::toolsISOMounted()
{
    cui::VMGuest *guest = Guest();
    return guest != nullptr && guest->GetToolsInstallInitiated();
}

// An empty path is turned into nil, so callers can treat "no custom path" and "no guest" alike
// with one test.
NSString *DUIVM::toolsCustomPath()
{
    cui::VMGuest *guest = Guest();
    if (guest == nullptr) {
        return nullptr;
    }
    utf::string path = guest->GetToolsCustomPath();
    return path.empty() ? nullptr : DUINSStringFromUtf(path);
}

// The expression is written in terms of the local variable guest that the macro declares. It is
// evaluated after the null test and skipped when that fails, so it may use guest freely.
#define DUIVM_GUEST_BOOL(getter, expression)     \
    bool DUIVM::getter()                         \
    {                                            \
        cui::VMGuest *guest = Guest();           \
        return guest != nullptr && (expression); \
    }

DUIVM_GUEST_BOOL(canGuestDoShellAction, guest->GetCanShellAction())
DUIVM_GUEST_BOOL(canGuestUseShellActionVerbRun, guest->GetCanShellActionType("run"))
DUIVM_GUEST_BOOL(canGuestUseShellActionVerbBrowse, guest->GetCanShellActionType("browse"))
DUIVM_GUEST_BOOL(canGuestSetHandler, guest->GetCanSetHandler())
DUIVM_GUEST_BOOL(canGuestShowTaskbarInSeamworkMode, guest->GetCanSeamworkTaskbar())

DUIMKS *DUIVM::mks()
{
    // Asks the model for its console instead of returning mMks. The two can differ for a moment
    // inside setMks, between clearing the old console and setting the new one.
    auto *console = adaptationIsValid() ? dynamic_cast<dui::MKS *>(mAdaptedVM->GetMKS()) : nullptr;
    return console != nullptr ? console->GetDUIMKS() : nullptr;
}

// Replaces the console in a fixed order: the model lets go of the old one, the old console model
// is deleted, the holder takes the new face, and the model receives the new console last. Null
// just removes the console. Without a model the call does nothing.
void DUIVM::setMks(DUIMKS *mks)
{
    if (!adaptationIsValid()) {
        return;
    }
    // A second reference that keeps the old face alive to the end of the method, although mMks is
    // overwritten on the way.
    const NSHolder<DUIMKS> old = mMks;
    cui::MKS *next = mks != nullptr ? mks->adaptedMKS() : nullptr;
    if (old != nullptr) {
        cui::MKS *current = old->adaptedMKS();
        mAdaptedVM->ClearMKS(current);
        // When the same console is set again, current equals next and must survive: it is cleared
        // and then set anew. Deleting it would hand a dangling pointer to SetMKS below.
        if (current != nullptr && current != next) {
            delete current;
        }
    }
    mMks.reset(mks);
    if (next != nullptr) {
        mAdaptedVM->SetMKS(next);
    }
}

// Made in initWithParams and held until the destructor, but no longer handed out once the VM is
// closed, because it was built around a screen manager belonging to the model.
DUIMKSScreenMgr *DUIVM::mksScreenMgr()
{
    return adaptationIsValid() ? mMksScreenMgr.get() : nullptr;
}

DUIVMKeyboardMouseConnection *DUIVM::keyboardMouseConnection()
{
    return adaptationIsValid() ? mAdaptedVM->GetKeyboardMouseConnection() : nullptr;
}

DUIVMFitGuestMgr *DUIVM::fitGuestMgr()
{
    return adaptationIsValid() ? mAdaptedVM->GetFitGuestMgr() : nullptr;
}

DUISeamworkMgr *DUIVM::seamworkMgr()
{
    auto *mgr = adaptationIsValid() ? dynamic_cast<dui::SeamworkMgr *>(mAdaptedVM->GetSeamworkMgr())
                                    : nullptr;
    return mgr != nullptr ? mgr->GetPeer() : nullptr;
}

// CreateGuestAppMgr in dui::VM makes managers of the expected type, so a failed cast here means
// that the model was built some other way. That stops at NOT_IMPLEMENTED, where the neighbouring
// getters answer nil.
DUIGuestAppMgr *DUIVM::guestAppMgr()
{
    if (!adaptationIsValid()) {
        return nullptr;
    }
    auto *mgr = dynamic_cast<dui::GuestAppMgr *>(mAdaptedVM->GetGuestAppMgr());
    if (mgr == nullptr) {
        NOT_IMPLEMENTED();
    }
    return mgr->GetPeer();
}

void DUIVM::onSeamworkMgrChanged()
{
    willChangeValueForKey("seamworkMgr");
    didChangeValueForKey("seamworkMgr");
}

DUIDlgMgr *DUIVM::dlgMgr()
{
    auto *mgr =
        adaptationIsValid() ? dynamic_cast<dui::DlgMgr *>(mAdaptedVM->GetDlgMgr()) : nullptr;
    return mgr != nullptr ? mgr->GetOwner() : nullptr;
}

DUIProgressMgr *DUIVM::progressMgr()
{
    auto *mgr = adaptationIsValid() ? dynamic_cast<dui::ProgressMgr *>(mAdaptedVM->GetProgressMgr())
                                    : nullptr;
    return mgr != nullptr ? mgr->GetDUIProgressMgr() : nullptr;
}

// The pattern of the getters below: made on the first call while the VM is open, then kept. After
// closing, invalidateAdaptation has emptied the holder and the validity test prevents a new one,
// so the answer is nil.
DUIVMLedMgr *DUIVM::ledMgr()
{
    if (mLedMgr == nullptr && adaptationIsValid()) {
        mLedMgr = NSHolder<DUIVMLedMgr>::Adopt((new DUIVMLedMgr)->initWithVM(this));
    }
    return mLedMgr.get();
}

DUIVMScreenshot *DUIVM::screenshot()
{
    if (mScreenshot == nullptr && adaptationIsValid()) {
        mScreenshot = NSHolder<DUIVMScreenshot>::Adopt((new DUIVMScreenshot)->initWithVM(this));
    }
    return mScreenshot.get();
}

// Copy and paste.
DUICopyPaste *DUIVM::copyPaste()
{
    // The model is fetched just when a face still has to be made. If the VM has no copy and paste
    // object, nothing is stored and the next call asks again.
    cui::dnd::CopyPaste *model =
        mCopyPaste == nullptr && adaptationIsValid() ? mAdaptedVM->GetCopyPaste() : nullptr;
    if (model != nullptr) {
        mCopyPaste = NSHolder<DUICopyPaste>::Adopt((new DUICopyPaste)->initWithCP(model));
    }
    return mCopyPaste.get();
}

// Startup device, automatic snapshots and hardware version.
DUIVMBootOrder *DUIVM::bootOrderItem()
{
    // Does not depend on an open VM, since the object receives this face as its source of
    // editables and createEditable copes with a closed VM by returning null. The holder is filled
    // before the init call, so the init method has to return the same object it was called on.
    if (mBootOrderItem == nullptr) {
        mBootOrderItem = NSHolder<DUIVMBootOrder>::Adopt(new DUIVMBootOrder);
        mBootOrderItem->initWithEditableFactory(this);
    }
    return mBootOrderItem.get();
}

DUIVMAutosaveSnapshots *DUIVM::autosaveSnapshots()
{
    if (mAutosaveSnapshots == nullptr) {
        mAutosaveSnapshots = NSHolder<DUIVMAutosaveSnapshots>::Adopt(
            (new DUIVMAutosaveSnapshots)->initWithEditableFactory(this));
    }
    return mAutosaveSnapshots.get();
}

DUIVMHardwareVersionManager *DUIVM::hardwareVersionManager()
{
    if (mHardwareVersionManager == nullptr && adaptationIsValid()) {
        mHardwareVersionManager = NSHolder<DUIVMHardwareVersionManager>::Adopt(
            (new DUIVMHardwareVersionManager)->initWithVM(this));
    }
    return mHardwareVersionManager.get();
}

// Shared folders.
DUIVMSharedFolders *DUIVM::sharedFolders()
{
    // Set up in two steps. finishInitialization runs after the holder is filled, so code it
    // triggers that calls sharedFolders() gets this object and does not start building another.
    // devices() and usbDevices() follow the same order.
    if (mSharedFolders == nullptr && adaptationIsValid()) {
        mSharedFolders = NSHolder<DUIVMSharedFolders>::Adopt(
            (new DUIVMSharedFolders)->initWithEditableFactory(this));
        mSharedFolders->finishInitialization();
    }
    return mSharedFolders.get();
}

DUISnapshotTree *DUIVM::snapshotTree()
{
    // The factory returns an autoreleased object, or nil for a null model tree, so it is stored
    // with reset; Adopt is used in this class for objects that come straight from new. A nil
    // result leaves the holder empty and is tried again on the next call.
    if (mSnapshotTree == nullptr && adaptationIsValid()) {
        mSnapshotTree.reset(
            DUISnapshotTree::snapshotTreeWithCUISnapshotTree(mAdaptedVM->GetSnapshotTree()));
    }
    return mSnapshotTree.get();
}

// Guest notification area.
DUINotificationAreaMgr *DUIVM::notificationAreaMgr()
{
    if (mNotificationAreaMgr == nullptr && adaptationIsValid()) {
        mNotificationAreaMgr = NSHolder<DUINotificationAreaMgr>::Adopt(
            (new DUINotificationAreaMgr)
                ->initWithCUINotificationAreaMgr(mAdaptedVM->GetNotificationAreaMgr(), this));
    }
    return mNotificationAreaMgr.get();
}
// End of the guest notification area.

// Drag and drop.
DUIDnD *DUIVM::dnd()
{
    // Creating this also creates the shared folders face if it is missing. The UUID is read once
    // at this point, so a later change of it is not passed on from here.
    if (mDnD == nullptr && adaptationIsValid()) {
        mDnD = NSHolder<DUIDnD>::Adopt(
            (new DUIDnD)->initWithDnD(mAdaptedVM->GetDnD(), vmUUID(), sharedFolders()));
    }
    return mDnD.get();
}
// End of drag and drop.

// Device list and USB devices.
DUIVMDevices *DUIVM::devices()
{
    if (mDevices == nullptr && adaptationIsValid()) {
        mDevices = NSHolder<DUIVMDevices>::Adopt((new DUIVMDevices)->initWithEditableFactory(this));
        mDevices->finishInitialization();
    }
    return mDevices.get();
}

DUIVMUSBDevices *DUIVM::usbDevices()
{
    if (mUSBDevices == nullptr && adaptationIsValid()) {
        mUSBDevices = NSHolder<DUIVMUSBDevices>::Adopt((new DUIVMUSBDevices)->initWithVM(this));
        mUSBDevices->finishInitialization();
    }
    return mUSBDevices.get();
}

// The caller owns the result: SaveNextEditable either deletes it or hands it to SaveAndDelete.
// Null once the VM is closed.
cui::VMEditable *DUIVM::createEditable()
{
    return adaptationIsValid() ? mAdaptedVM->NewEditable() : nullptr;
}

// Shows a progress that cannot be cancelled while a suspended VM resumes, and replaces the
// caller's two slots by ones that end the progress before running the originals. It has to be
// called before the slots are handed to the power operation, because copies taken earlier would
// leave the progress standing.
void DUIVM::AddResumeProgress(cui::AbortSlot *abort, cui::DoneSlot *done)
{
    auto *progress = (new DUIProgressCustom)->initWithBlocking(true, false);
    // Whichever slot runs first ends the progress; the other then finds nothing to end.
    const std::function<void()> finish = DUIProgressCustomFinisher(progress);
    progress->setText(DUILocalizedFormat("@&!*@*@(msg.dui.power.resumeProgress)Resuming..."));
    progress->setCancellable(false);
    // The originals are copied first, so that the lambdas hold them by value. The lambdas are
    // assigned to the same variables, and calling through the pointers instead would make them
    // call themselves and outlive the caller's locals.
    cui::AbortSlot wrappedAbort = *abort;
    cui::DoneSlot wrappedDone = *done;
    *abort = [finish, wrappedAbort](bool cancelled, const cui::Error &error) {
        finish();
        wrappedAbort(cancelled, error);
    };
    *done = [finish, wrappedDone] {
        finish();
        wrappedDone();
    };
    if (DUIProgressMgr *mgr = progressMgr()) {
        mgr->addProgress(progress);
    }
}

// Passes the option on unchanged and leaves out the checks of the overload with showConfirmation:
// a request for the state the VM is already in still goes to the model. Request 1 or 4 on a
// suspended VM gets the resume progress. On a closed VM neither selector is performed.
void DUIVM::setPowerState(int request, int option, id delegate, SEL abortSelector, SEL doneSelector,
                          NSMutableDictionary *contextInfo)
{
    if (!adaptationIsValid()) {
        return;
    }
    cui::DoneSlot done;
    cui::AbortSlot abort;
    MakeReportingSlots(delegate, abortSelector, doneSelector, contextInfo, &abort, &done);
    if ((request == 1 || request == 4) && powerState() == kSuspended) {
        AddResumeProgress(&abort, &done);
    }
    mAdaptedVM->PowerOp(DUIVMPowerOpFromState(request), option, abort, done);
}

void DUIVM::setPowerState(int request, int option)
{
    // Nobody reads the context of a request without a delegate; none is made, so a request
    // whose slots are dropped unrun leaks nothing.
    setPowerState(request, option, nullptr, nullptr, nullptr, nullptr);
}

// The type of the second argument picks the overload, so a literal matters: setPowerState(2, true)
// comes here and ends in ConfirmPowerOp, while setPowerState(2, 1) is taken as an option and goes
// straight to PowerOp.
void DUIVM::setPowerState(int request, bool showConfirmation)
{
    setPowerState(request, showConfirmation, nullptr, nullptr, nullptr, nullptr);
}

void DUIVM::setPowerState(int request, bool showConfirmation, id delegate, SEL abortSelector,
                          SEL doneSelector, NSMutableDictionary *contextInfo)
{
    if (!adaptationIsValid()) {
        return;
    }
    // Requests with nothing to do end here, and the delegate then hears neither selector, so a
    // caller must not wait for one. Examples: request 4 in state 1 returns, as does request 1
    // while a power-on is pending; request 4 in state 3 goes on and gets the resume progress.
    int current = powerState();
    if (request == current || ((request == 1 || request == 4) && current == 1) ||
        (request == 1 && powerOnActionState() == cui::VM::ACTION_PENDING)) {
        return;
    }
    cui::AbortSlot abort;
    cui::DoneSlot done;
    if (delegate != nullptr) {
        MakeReportingSlots(delegate, abortSelector, doneSelector, contextInfo, &abort, &done);
    } else {
        // No target reads a context here, so none is made (see setPowerState(request,
        // option)).
        abort = DUIMakeAbortSlotReportingErrors(nullptr, *mTracker, nullptr,
                                                mAdaptedVM->GetDlgMgr(), nullptr);
        done = DUIMakePerformSelectorSlot(nullptr, *mTracker, nullptr, nullptr);
    }
    if ((request == 1 || request == 4) && current == kSuspended) {
        AddResumeProgress(&abort, &done);
    }
    // Request 2 is the one that can ask the user first, so showConfirmation has no effect on the
    // others. Both branches use the configured option.
    if (request == 2) {
        mAdaptedVM->ConfirmPowerOp(kOptionConfigured, showConfirmation, abort, done);
    } else {
        mAdaptedVM->PowerOp(DUIVMPowerOpFromState(request), kOptionConfigured, abort, done);
    }
}

// Writes one text through the given VMStatus setter and does not wait: both slots are empty, so a
// failure is not reported to the caller. On a closed VM the text is dropped.
void DUIVM::SetStatusText(StatusTextSetter set, NSString *text)
{
    if (cui::VMStatus *status = Status()) {
        (status->*set)(
            DUIUtfFromNSString(text), [](bool, const cui::Error &) {}, [] {});
    }
}

void DUIVM::setName(NSString *name)
{
    SetStatusText(&cui::VMStatus::SetName, name);
}

void DUIVM::setNotes(NSString *notes)
{
    SetStatusText(&cui::VMStatus::SetAnnotation, notes);
}

void DUIVM::setGuestOS(NSString *guestOS)
{
    SetStatusText(&cui::VMStatus::SetGuestOS, guestOS);
}

void DUIVM::setKeyboardAndMouseProfile(NSString *profile)
{
    SetStatusText(&cui::VMStatus::SetKeyboardAndMouseProfile, profile);
}

// Queues the change and starts it at once if no save is running. Changes are saved in the order
// they were queued. The change function may run much later than this call, so it must own what it
// captures and not refer to the caller's locals.
void DUIVM::SaveEditable(const std::function<void(cui::VMEditable *)> &change,
                         const cui::AbortSlot &abort, const cui::DoneSlot &done)
{
    mPendingSaves.push_back({change, abort, done});
    SaveNextEditable();
}

void DUIVM::SaveNextEditable()
{
    // Starts saves until one is in progress or the queue is empty. Example with changes A and B: A
    // sets mSaving, which ends the loop; when A reports back, mSaving is cleared and this method
    // runs again and takes B. B loads its editable just then, so it starts from the configuration
    // as A left it.
    while (!mSaving && !mPendingSaves.empty()) {
        // The entry leaves the queue before any of its slots run. An abort slot may queue another
        // change and so come back into this method, which must not meet the same entry again.
        PendingSave next = std::move(mPendingSaves.front());
        mPendingSaves.pop_front();
        if (mAdaptedVM == nullptr) {
            // The VM closed while the change waited: it is cancelled.
            next.abort(true, cui::Error("The virtual machine was closed."));
            continue;
        }
        cui::VMEditable *editable = nullptr;
        try {
            editable = createEditable();
            editable->Load();
        } catch (const cui::Error &error) {
            // Still null when createEditable itself threw, in which case the delete does nothing.
            // The failure is reported as not cancelled, and the loop goes on with the next change
            // because mSaving was not set.
            delete editable;
            next.abort(false, error);
            continue;
        }
        next.change(editable);
        // Set before SaveAndDelete, because a slot may run during that call. In that case the flag
        // is cleared again in time, and the loop condition sees the true state afterwards.
        mSaving = true;
        // Shared by the abort and done slots, so that the first to run can disarm it for both.
        // Being tracked by mTracker, it turns empty when the face is destroyed, and a save that
        // ends later no longer touches this.
        auto ended = std::make_shared<sigc::slot<void>>(sigc::track_obj(
            [this] {
                mSaving = false;
                SaveNextEditable();
            },
            *mTracker));
        // Whichever slot runs first lets the next change in.
        auto end = [ended] {
            // Copied before disconnecting, since a disconnected slot runs nothing. Disconnecting
            // before the call means that a second arrival finds an empty slot, so it cannot clear
            // mSaving under a save that has started meanwhile.
            sigc::slot<void> once = *ended;
            ended->disconnect();
            once();
        };
        // From here on the editable belongs to this call and must not be used again. In both slots
        // the caller's own slot runs before end(), so the outcome of one change is delivered
        // before the next save begins.
        editable->SaveAndDelete(
            [abort = next.abort, end](bool cancelled, const cui::Error &error) {
                abort(cancelled, error);
                end();
            },
            [done = next.done, end] {
                done();
                end();
            });
    }
}

// Needs an open VM, because the dialog manager is taken from the model; the callers check this
// first. Mind the argument order: the helper takes done before abort, for the selectors as well as
// for the resulting slots.
void DUIVM::MakeReportingSlots(id delegate, SEL abortSelector, SEL doneSelector,
                               NSMutableDictionary *contextInfo, cui::AbortSlot *abort,
                               cui::DoneSlot *done)
{
    DUIMakeDoneAbortSlotsReportingErrors(delegate, doneSelector, abortSelector, *mTracker,
                                         mAdaptedVM->GetDlgMgr(), contextInfo, done, abort);
}

// Common path of the settings that report to a delegate. With reportErrors the slots are also
// given the VM's dialog manager; without it the outcome goes through the delegate's selectors
// alone. If the VM is already closed nothing is queued and neither selector is performed.
void DUIVM::SaveSetting(const std::function<void(cui::VMEditable *)> &change, id delegate,
                        SEL abortSelector, SEL doneSelector, NSMutableDictionary *contextInfo,
                        bool reportErrors)
{
    if (!adaptationIsValid()) {
        return;
    }
    cui::DoneSlot done;
    cui::AbortSlot abort;
    if (reportErrors) {
        MakeReportingSlots(delegate, abortSelector, doneSelector, contextInfo, &abort, &done);
    } else {
        DUIMakeDoneAbortSlots(delegate, doneSelector, abortSelector, contextInfo, &done, &abort);
    }
    SaveEditable(change, abort, done);
}

void DUIVM::setLastViewMode(int mode, id delegate, SEL abortSelector, SEL doneSelector,
                            NSMutableDictionary *contextInfo)
{
    SaveSetting([mode](cui::VMEditable *e) { e->SetViewModeAtPowerOn(mode); }, delegate,
                abortSelector, doneSelector, contextInfo, false);
}

void DUIVM::setFullScreenOnAllHostDisplays(bool on, id delegate, SEL abortSelector,
                                           SEL doneSelector, NSMutableDictionary *contextInfo)
{
    SaveSetting([on](cui::VMEditable *e) { e->SetFullScreenOnAllHostDisplays(on); }, delegate,
                abortSelector, doneSelector, contextInfo, true);
}

void DUIVM::setGuestShowsTaskbarInSeamworkMode(bool on, id delegate, SEL abortSelector,
                                               SEL doneSelector, NSMutableDictionary *contextInfo)
{
    SaveSetting([on](cui::VMEditable *e) { e->SetSeamworkShowTaskbar(on); }, delegate,
                abortSelector, doneSelector, contextInfo, true);
}

// Goes directly to the status object and not through the queue of SaveEditable, so its order
// relative to saves waiting there is not defined. Without a status neither selector is performed.
void DUIVM::unsetInTeamWithDelegate(id delegate, SEL abortSelector, SEL doneSelector,
                                    NSMutableDictionary *contextInfo)
{
    cui::VMStatus *status = Status();
    if (status == nullptr) {
        return;
    }
    cui::DoneSlot done;
    cui::AbortSlot abort;
    MakeReportingSlots(delegate, abortSelector, doneSelector, contextInfo, &abort, &done);
    status->SetInVMTeam(abort, done);
}

void DUIVM::setPaused(bool paused)
{
    if (adaptationIsValid()) {
        mAdaptedVM->SetIsPaused(
            paused, [](bool, const cui::Error &) {}, [] {});
    }
}

// The count is kept in the model, so each call needs a matching decrementCuiBusyCount. Once the VM
// is closed both do nothing, which makes a late decrement harmless.
void DUIVM::incrementCuiBusyCount()
{
    if (adaptationIsValid()) {
        mAdaptedVM->BeginCuiBusy();
    }
}

void DUIVM::decrementCuiBusyCount()
{
    if (adaptationIsValid()) {
        mAdaptedVM->EndCuiBusy();
    }
}

void DUIVM::bumpUngrabLockCount(bool hold)
{
    if (adaptationIsValid()) {
        mAdaptedVM->HoldReleaseEvent(hold);
    }
}

void DUIVM::manageMessages()
{
    if (adaptationIsValid()) {
        mAdaptedVM->ManageMessages();
    }
}

void DUIVM::sendCtrlAltDel()
{
    if (adaptationIsValid()) {
        mAdaptedVM->SendCtrlAltDel();
    }
}

// Asks the guest to eject the disc of a host CD-ROM drive; nobody waits for the answer.
void DUIVM::sendEjectForHostCDROMNumber(int hostCDROMNumber)
{
    if (adaptationIsValid() && Guest() != nullptr) {
        Guest()->EjectCDROM(hostCDROMNumber, cui::AbortSlot(), cui::DoneSlot());
    }
}

void DUIVM::toggleUSBDeviceWithKey(NSString *key)
{
    if (adaptationIsValid() && mAdaptedVM->GetDeviceMgr() != nullptr) {
        mAdaptedVM->GetDeviceMgr()->ToggleUSBDevice(DUIUtfFromNSString(key));
    }
}

// Writes the path of the first sound device in the host's list to the VM's autodetect node. It
// serves the output and the input notification alike and does not look at which one arrived.
void DUIVM::onDefaultSoundDeviceChanged(NSNotification *)
{
    if (!adaptationIsValid()) {
        return;
    }
    HostDeviceInfo *devices = nullptr;
    if (!HostDeviceInfo_FindHostSoundDevices(FALSE, &devices)) {
        Warning("%s: Couldn't find host sound devices on device change.\n",
                "OnDefaultSoundDeviceChanged");
        return;
    }
    // The search can succeed and still give no list. The head is read below without a further
    // test, so this case has to leave here.
    if (devices == nullptr) {
        Warning("%s: No host sound devices on device change.\n", "OnDefaultSoundDeviceChanged");
        return;
    }
    try {
        // The context is made at the first device change and kept for later ones.
        if (!mCtx) {
            mCtx = cui::NewCtx();
        }
        (*mCtx)[mAdaptedVM->GetDUDOPath() + kSoundHostDevNode] =
            utf::string(HostDeviceInfo_GetPath(devices));
    } catch (const dudo::Error &error) {
        Warning("%s: %s\n", "OnDefaultSoundDeviceChanged", error.what());
    }
    // Placed behind the catch so that the list is released after a failed write as well as after a
    // successful one.
    HostDeviceInfo_FreeList(devices);
}
