/*
 * Keeps a VM's settings in memory: setters store a value and emit its signal, and nothing is
 * written out until a save is asked for. Two small templates set the signal policy, one silent
 * when the value is unchanged and one that emits on each call. Some setters reach further, since a
 * new configuration version chooses the guest OS again, and the path and hardware version are
 * handed to the device manager before listeners hear of them. SaveAndDelete ends the object's
 * life: it starts the back-end's Save, and the outcome first reaches the caller's slot and then
 * deletes the object.
 */
#include "cuiVMEditable.h"

#include <string.h>

#include <sigc++/adaptors/track_obj.h>

#include "cuiDeviceMgr.h"
#include "cuiFilePath.h"
#include "cuiHost.h"
#include "cuiHostSettings.h"
#include "des.h"

namespace cui {

namespace {

// Stores value and emits changed when it differs from member.
template <typename T>
void SetAndEmit(T &member, const T &value, sigc::signal<void> &changed)
{
    // Besides saving needless updates, this test ends feedback loops: a handler that sets the same
    // value again returns here. The member is written before the signal, so handlers read the new
    // value.
    if (member == value) {
        return;
    }
    member = value;
    changed.emit();
}

// Emits even when the value is the same. A handler of such a signal must not call the same setter
// unconditionally, or the two would call each other without end.
template <typename T>
void StoreAndEmit(T &member, const T &value, sigc::signal<void> &changed)
{
    member = value;
    changed.emit();
}

// Stores option under key; true when it changed (a missing entry counts as 0).
bool SetOption(std::map<power::State, power::Option> &options, power::State key,
               power::Option option)
{
    // operator[] adds a missing entry with 0. Setting 0 on an absent key thus returns false,
    // though the key exists afterwards.
    power::Option &entry = options[key];
    if (entry == option) {
        return false;
    }
    entry = option;
    return true;
}

// Uses find and not operator[], so that reading works on a const map and adds no entry.
power::Option OptionOf(const std::map<power::State, power::Option> &options, power::State key)
{
    auto it = options.find(key);
    return it == options.end() ? 0 : it->second;
}

}  // namespace

const utf::string VMEditable::kBootHardDisk("HDD");
const utf::string VMEditable::kBootCdrom("CDROM");
const utf::string VMEditable::kBootFloppy("FLOPPY");

// Starts with configuration version 8, the default guest OS for it, and option 0 for the five
// power operations and for auto-start keys 1 and 2.
VMEditable::VMEditable(Host *host) : mHost(host)
{
    // The qualified name states what would happen anyway, as a constructor does not reach a
    // back-end's override. Nothing called from here may use GetDeviceMgr, which is pure virtual at
    // this point.
    VMEditable::SetConfigVersion(8);
    for (power::State op : {1, 2, 3, 5, 4}) {
        mPowerTypes[op] = 0;
    }
    mAutoStartStop[1] = 0;
    mAutoStartStop[2] = 0;
}

VMEditable::~VMEditable() = default;

void VMEditable::SetName(const utf::string &name)
{
    SetAndEmit(mName, name, nameChanged);
}

void VMEditable::SetConfigPath(const utf::string &path)
{
    if (path == mCfgPath) {
        return;
    }
    mCfgPath = path;
    // The device manager gets the path before the signal, so a listener finds both in agreement. A
    // back-end without a manager returns null and is skipped.
    if (DeviceMgr *devices = GetDeviceMgr()) {
        devices->SetCfgPath(path);
    }
    cfgPathChanged.emit();
}

// Stores the version and finds a guest OS that the host's table knows for it. The choice falls
// back in steps: the same guest, then the default guest of the same family, then the default guest
// of the default family. Errors of that last lookup reach the caller.
void VMEditable::SetConfigVersion(int32 version)
{
    int32 oldVersion = GetConfigVersion();
    mCfgVersion = version;
    GuestOSTable *table = GetHost()->GetGuestOSTable();
    GuestOSInfo info;
    utf::string family;
    // With an unchanged version the current guest is set again, which still emits the guest
    // signals; cfgVersionChanged stays silent.
    if (version == oldVersion) {
        info = mGuestOS;
    } else if (!mGuestOS.key.empty()) {
        try {
            info = table->GetGuestOSByKey(mGuestOS.key, version);
        } catch (const Error &) {
            info = GuestOSInfo();
            try {
                // Called just to learn whether the family exists in this version: it throws if
                // not, and then family stays empty and the default one is used below.
                table->GetFamilyByKey(mGuestOS.family, version);
                family = mGuestOS.family;
            } catch (const Error &) {
            }
        }
    }
    if (info.key.empty()) {
        if (family.empty()) {
            family = table->GetDefaultFamily(version);
        }
        info = table->GetGuestOSByKey(table->GetFamilyByKey(family, version).defaultGuest, version);
    }
    SetGuestOSInfo(info);
    // Comes last, so a listener of cfgVersionChanged already sees the guest OS that fits the new
    // version.
    if (version != oldVersion) {
        cfgVersionChanged.emit();
    }
}

void VMEditable::SetHardwareVersion(int32 version)
{
    if (version == mHardwareVersion.GetVersion()) {
        return;
    }
    // A HardwareVersion is replaced as a whole, so the hosted flag has to be carried over by hand.
    mHardwareVersion = HardwareVersion(version, mHardwareVersion.IsHosted());
    if (DeviceMgr *devices = GetDeviceMgr()) {
        devices->SetHardwareVersion(mHardwareVersion);
    }
    hardwareVersionChanged.emit();
    hardwareOrGuestChanged.emit();
}

void VMEditable::SetProductCompatibility(bool hosted)
{
    if (hosted == IsHosted()) {
        return;
    }
    // From version 6 on the flag stays hosted, but the change is still announced.
    mHardwareVersion = HardwareVersion(mHardwareVersion.GetVersion(), hosted ? 1 : 0);
    hardwareVersionChanged.emit();
    hardwareOrGuestChanged.emit();
}

void VMEditable::SetGuestOSInfo(const GuestOSInfo &info)
{
    // An empty key means no guest and leaves the current one in place. There is no test for an
    // equal guest, so setting the same one again still emits both signals.
    if (info.key.empty()) {
        return;
    }
    mGuestOS = info;
    guestOSChanged.emit();
    hardwareOrGuestChanged.emit();
}

// Control may come back to this object at once or after the caller has returned, depending on the
// back-end's Save. Either way the object must be on the heap, and the caller must not use it after
// this call.
void VMEditable::SaveAndDelete(const AbortSlot &abort, const DoneSlot &done)
{
    // The slots of the save are tracked by this object alone, which stays until one of them
    // runs: a caller's slot that ends first must not take the deletion with it.
    try {
        Save(sigc::track_obj(
                 [this, abort](bool cancelled, const Error &error) {
                     OnSaveAborted(cancelled, error, abort);
                 },
                 *this),
             sigc::track_obj([this, done] { OnSaveDone(done); }, *this));
    } catch (const Error &e) {
        // An Error thrown out of Save takes the same path as a reported one, so the caller is told
        // and the object is still deleted.
        OnSaveAborted(false, e, abort);
    }
}

void VMEditable::OnSaveAborted(bool cancelled, const Error &error, AbortSlot abort)
{
    // The caller's slot runs while the editable still exists; the deletion must stay the last
    // statement, as no member may be touched after it.
    CallAbort(abort, cancelled, error);
    delete this;
}

void VMEditable::OnSaveDone(DoneSlot done)
{
    // An empty or blocked slot is passed over, and the deletion happens regardless.
    // SetRemoteDeviceUseClient passes an empty one.
    if (done && !done.blocked()) {
        done();
    }
    delete this;
}

// Stores a directory below the configuration file relative to it, so the setting survives a move
// of the VM's directory. With the file in /vms/a, the directory /vms/a/redo is kept as redo, and a
// relative result of "." is kept as an empty string.
void VMEditable::SetRedoLogDir(const utf::string &dir)
{
    const FilePath *paths = GetHost()->GetFilePath();
    utf::string stored = dir;
    if (paths->GetPathType(stored) == FilePath::PATH_TYPE_ABSOLUTE) {
        try {
            stored = paths->MakeRelative(paths->GetParent(mCfgPath), stored);
        } catch (const Error &) {
            // A path that cannot be made relative is kept absolute, as given.
            stored = dir;
        }
    }
    if (stored == utf::string(".")) {
        stored = utf::string();
    }
    SetAndEmit(mRedoLogDir, stored, redoLogDirChanged);
}

// The reverse of SetRedoLogDir: empty gives the configuration file's directory, a relative value
// is resolved against it, and an absolute one is returned unchanged.
utf::string VMEditable::GetRedoLogDirPath() const
{
    const FilePath *paths = GetHost()->GetFilePath();
    utf::string cfgDir;
    try {
        cfgDir = paths->GetParent(mCfgPath);
    } catch (const Error &) {
        // With neither a configuration directory nor a stored one there is nothing to build on, so
        // the result is empty. A stored value carries on with an empty base.
        if (mRedoLogDir.empty()) {
            return utf::string();
        }
    }
    if (mRedoLogDir.empty()) {
        return cfgDir;
    }
    if (paths->GetPathType(mRedoLogDir) == FilePath::PATH_TYPE_RELATIVE) {
        try {
            return paths->Resolve(cfgDir, mRedoLogDir);
        } catch (const Error &) {
        }
    }
    return mRedoLogDir;
}

void VMEditable::SetViewModeAtPowerOn(int32 mode)
{
    if (mode == mViewModeAtPowerOn) {
        return;
    }
    // Mode 2 is the full-screen mode, and the separate flag is kept in step with it. Going from 1
    // to 2 emits both signals, the full-screen one first; going from 1 to 3 emits just
    // viewModeAtPowerOnChanged, since the flag stays false.
    SetFullScreenAtPowerOn(mode == 2);
    mViewModeAtPowerOn = mode;
    viewModeAtPowerOnChanged.emit();
}

void VMEditable::SetPowerType(power::State op, power::Option option)
{
    if (SetOption(mPowerTypes, op, option)) {
        powerTypeChanged.emit();
    }
}

power::Option VMEditable::GetPowerType(power::State op) const
{
    return OptionOf(mPowerTypes, op);
}

void VMEditable::SetAutoStartStop(power::State key, power::Option option)
{
    if (SetOption(mAutoStartStop, key, option)) {
        autoStartStopChanged.emit(key);
    }
}

power::Option VMEditable::GetAutoStartStop(power::State key) const
{
    return OptionOf(mAutoStartStop, key);
}

// Both values are stored before the single signal, so a listener never sees one new and one old
// value.
void VMEditable::SetPriority(int32 grabbed, int32 ungrabbed)
{
    bool changed = grabbed != mPriorityGrabbed || ungrabbed != mPriorityUngrabbed;
    mPriorityGrabbed = grabbed;
    mPriorityUngrabbed = ungrabbed;
    if (changed) {
        priorityChanged.emit();
    }
}

void VMEditable::GetPriority(int32 *grabbed, int32 *ungrabbed) const
{
    if (grabbed != nullptr) {
        *grabbed = mPriorityGrabbed;
    }
    if (ungrabbed != nullptr) {
        *ungrabbed = mPriorityUngrabbed;
    }
}

// Stores the expanded key in mVncKey and emits no signal. A password shorter than 8 bytes is
// padded with zeros: one of 3 bytes leaves 5 zero bytes in the key.
void VMEditable::SetVNCPassword(const utf::string &password)
{
    if (password.empty()) {
        mVncKey.clear();
        return;
    }
    // The remote-display protocol keys DES with the first 8 bytes of the password.
    uint8 key[8] = {};
    // These are encoded bytes, not characters, so the cut at 8 can fall inside a multi-byte
    // character.
    const std::string &bytes = password.ustr().raw();
    memcpy(key, bytes.data(), bytes.size() < sizeof key ? bytes.size() : sizeof key);
    uint32 schedule[DES_SCHEDULE_WORDS];
    Des_SetKey(key, DES_ENCRYPT_MODE, schedule);
    // explicit_bzero is used because a compiler may drop a plain memset on a buffer that is not
    // read again.
    explicit_bzero(key, sizeof key);
    const uint8 *scheduleBytes = reinterpret_cast<const uint8 *>(schedule);
    // Copies the schedule words as they lie in memory, so the stored bytes follow this machine's
    // byte order.
    mVncKey.assign(scheduleBytes, scheduleBytes + sizeof schedule);
    explicit_bzero(schedule, sizeof schedule);
}

// The values have three sources: the host's settings, the hardware version, and the guest OS table
// for the current guest. A source is asked only when one of its outputs is wanted.
void VMEditable::GetMemoryLimits(int32 *hostLimitMB, int32 *maxMB, int32 *minMB,
                                 int32 *recommendedMB, int32 *defaultMB) const
{
    Host *host = GetHost();
    if (hostLimitMB != nullptr) {
        host->GetHostSettings()->GetMemoryLimit(nullptr, hostLimitMB, nullptr, nullptr, nullptr);
    }
    if (maxMB != nullptr) {
        *maxMB = (int32)mHardwareVersion.GetMaxMemory();
    }
    if (minMB != nullptr || recommendedMB != nullptr || defaultMB != nullptr) {
        int32 min = 0, recommended = 0, def = 0;
        // One lookup yields the three values, so it goes to locals first and then to whichever
        // pointers were given.
        host->GetGuestOSTable()->GetMemoryDefaults(mGuestOS, &min, &recommended, &def);
        if (minMB != nullptr) {
            *minMB = min;
        }
        if (recommendedMB != nullptr) {
            *recommendedMB = recommended;
        }
        if (defaultMB != nullptr) {
            *defaultMB = def;
        }
    }
}

// Compare and emit.
void VMEditable::SetFullScreenAtPowerOn(bool on)
{
    SetAndEmit(mFullScreenAtPowerOn, on, fullScreenAtPowerOnChanged);
}
void VMEditable::SetFullScreenOnAllHostDisplays(bool on)
{
    SetAndEmit(mFullScreenOnAllHostDisplays, on, fullScreenOnAllHostDisplaysChanged);
}
void VMEditable::SetExitAtPowerOff(bool on)
{
    SetAndEmit(mExitAtPowerOff, on, exitAtPowerOffChanged);
}
void VMEditable::SetMonitorType(int32 type)
{
    SetAndEmit(mMonitorType, type, monitorTypeChanged);
}
void VMEditable::SetExecutionMode(int32 mode)
{
    SetAndEmit(mExecutionMode, mode, executionModeChanged);
}
void VMEditable::SetDebugStubAllow(bool on)
{
    SetAndEmit(mDebugStubAllow, on, debugStubAllowChanged);
}
void VMEditable::SetDisableAcceleration(bool on)
{
    SetAndEmit(mDisableAcceleration, on, disableAccelerationChanged);
}
void VMEditable::SetDisableMemTrim(bool on)
{
    SetAndEmit(mDisableMemTrim, on, disableMemTrimChanged);
}
void VMEditable::SetLogVmSample(bool on)
{
    SetAndEmit(mLogVmSample, on, logVmSampleChanged);
}
void VMEditable::SetTemplateVM(bool on)
{
    SetAndEmit(mTemplateVM, on, templateVMChanged);
}
void VMEditable::SetCopyPaste(int32 mode)
{
    SetAndEmit(mCopyPaste, mode, copyPasteChanged);
}
void VMEditable::SetDragAndDrop(bool on)
{
    SetAndEmit(mDragAndDrop, on, dragAndDropChanged);
}
void VMEditable::SetUndoPointAction(int32 action)
{
    SetAndEmit(mUndoPointAction, action, undoPointActionChanged);
}
void VMEditable::SetVirtualBatteryEnabled(bool on)
{
    SetAndEmit(mVirtualBattery, on, virtualBatteryChanged);
}
void VMEditable::SetKeyboardFilter(int32 filter)
{
    SetAndEmit(mKeyboardFilter, filter, keyboardFilterChanged);
}
void VMEditable::SetDeploymentPlatform(int32 platform)
{
    SetAndEmit(mDeploymentPlatform, platform, deploymentPlatformChanged);
}
void VMEditable::SetVNCPort(uint32 port)
{
    SetAndEmit(mVncPort, port, vncPortChanged);
}
void VMEditable::SetVNCEnabled(bool on)
{
    SetAndEmit(mVncEnabled, on, vncEnabledChanged);
}
void VMEditable::SetCoverPageLogo(const utf::string &text)
{
    SetAndEmit(mCoverPageLogo, text, coverPageLogoChanged);
}
void VMEditable::SetCoverPageName(const utf::string &text)
{
    SetAndEmit(mCoverPageName, text, coverPageNameChanged);
}
void VMEditable::SetCoverPageAuthor(const utf::string &text)
{
    SetAndEmit(mCoverPageAuthor, text, coverPageAuthorChanged);
}
void VMEditable::SetCoverPageVersion(const utf::string &text)
{
    SetAndEmit(mCoverPageVersion, text, coverPageVersionChanged);
}
void VMEditable::SetCoverPageText(const utf::string &text)
{
    SetAndEmit(mCoverPageText, text, coverPageTextChanged);
}
void VMEditable::SetSeamworkShowTaskbar(bool on)
{
    SetAndEmit(mSeamworkShowTaskbar, on, seamworkShowTaskbarChanged);
}
void VMEditable::SetSeamworkShowBorders(bool on)
{
    SetAndEmit(mSeamworkShowBorders, on, seamworkShowBordersChanged);
}
void VMEditable::SetSeamworkShowBadges(bool on)
{
    SetAndEmit(mSeamworkShowBadges, on, seamworkShowBadgesChanged);
}
void VMEditable::SetSeamworkEnableLaunchMenu(bool on)
{
    SetAndEmit(mSeamworkEnableLaunchMenu, on, seamworkEnableLaunchMenuChanged);
}
void VMEditable::SetSeamworkUseCustomColor(bool on)
{
    SetAndEmit(mSeamworkUseCustomColor, on, seamworkUseCustomColorChanged);
}
void VMEditable::SetSeamworkCustomColor(const Color &color)
{
    SetAndEmit(mSeamworkCustomColor, color, seamworkCustomColorChanged);
}
void VMEditable::SetManagedVMTemplate(bool on)
{
    SetAndEmit(mManagedVMTemplate, on, managedVMTemplateChanged);
}
void VMEditable::SetPolicyServerUseServer(bool on)
{
    SetAndEmit(mPolicyServerUseServer, on, policyServerUseServerChanged);
}
void VMEditable::SetPolicyServerHostname(const utf::string &hostname)
{
    SetAndEmit(mPolicyServerHostname, hostname, policyServerHostnameChanged);
}
void VMEditable::SetPolicyServerPort(uint32 port)
{
    SetAndEmit(mPolicyServerPort, port, policyServerPortChanged);
}
void VMEditable::SetKoruServer(KORUServer *server)
{
    // Compares pointers, so a change inside the same server object is not announced here.
    SetAndEmit(mKoruServer, server, koruServerChanged);
}
void VMEditable::SetVassertEnabled(bool on)
{
    SetAndEmit(mVassertEnabled, on, vassertEnabledChanged);
}
void VMEditable::SetReplaySupported(bool on)
{
    SetAndEmit(mReplaySupported, on, replaySupportedChanged);
}
void VMEditable::SetKeyboardAndMouseProfile(const utf::string &key)
{
    SetAndEmit(mKeyboardAndMouseProfile, key, keyboardAndMouseProfileChanged);
}
void VMEditable::SetNotificationAreaEnabled(bool on)
{
    SetAndEmit(mNotificationAreaEnabled, on, notificationAreaEnabledChanged);
}

// Store and emit.
void VMEditable::SetPublishToHost(bool on)
{
    StoreAndEmit(mPublishToHost, on, publishToHostChanged);
}
void VMEditable::SetPublishToGuest(bool on)
{
    StoreAndEmit(mPublishToGuest, on, publishToGuestChanged);
}
void VMEditable::SetReplaySessionMaxMB(uint32 mb)
{
    StoreAndEmit(mReplaySessionMaxMB, mb, replaySessionMaxMBChanged);
}
void VMEditable::SetDlgMgr(DlgMgr *dlgMgr)
{
    StoreAndEmit(mDlgMgr, dlgMgr, dlgMgrChanged);
}
void VMEditable::SetApplianceViewEnabled(bool on)
{
    StoreAndEmit(mApplianceViewEnabled, on, applianceViewEnabledChanged);
}
void VMEditable::SetApplianceViewPort(int32 port)
{
    StoreAndEmit(mApplianceViewPort, port, applianceViewPortChanged);
}
void VMEditable::SetApplianceViewShowAtPowerOn(bool on)
{
    StoreAndEmit(mApplianceViewShowAtPowerOn, on, applianceViewShowAtPowerOnChanged);
}
void VMEditable::SetVmiEnabled(bool on)
{
    StoreAndEmit(mVmiEnabled, on, vmiEnabledChanged);
}
void VMEditable::SetStreamPersistReadCaches(bool on)
{
    StoreAndEmit(mStreamPersistReadCaches, on, streamPersistReadCachesChanged);
}
void VMEditable::SetStreamDeleteAtPowerOff(bool on)
{
    StoreAndEmit(mStreamDeleteAtPowerOff, on, streamDeleteAtPowerOffChanged);
}

void VMEditable::SetNotificationAreaItems(const std::map<utf::string, bool> &items)
{
    // A caller may pass back the map that GetNotificationAreaItems returned, in which case there
    // is nothing to copy. No signal is emitted.
    if (&items != &mNotificationAreaItems) {
        mNotificationAreaItems = items;
    }
}

}  // namespace cui
