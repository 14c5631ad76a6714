// The UI model of a managed VM's policies: the answers the interface asks of the policies in
// force, cached copies of the values it shows (announced through the signals), the
// administrator override, and the instance's policy commands and managed snapshots.
#pragma once

#include <map>

#include <sigc++/sigc++.h>

#include "cuiDudoFallbackReader.h"
#include "cuiError.h"
#include "cuiVMDeviceMgr.h"
#include "dudoContext.h"
#include "dudoError.h"
#include "dudoProxy.h"
#include "utfString.h"

struct PolicyState;
struct PolicyGQInfo;

namespace cui {
class DlgMgr;
class SnapshotTree;
class VM;
namespace vmdevice {
class Device;
}
}  // namespace cui

namespace cui::policy {

enum ExitBehavior {
    EXIT_BEHAVIOR_USER = 0,
    EXIT_BEHAVIOR_SUSPEND = 1,
    EXIT_BEHAVIOR_POWER_OFF = 2
};

enum CarrySessionOp {
    CARRY_SESSION_OP_USER = 0,
    CARRY_SESSION_OP_COMMIT = 1,
    CARRY_SESSION_OP_KEEP = 2,
    CARRY_SESSION_OP_DISCARD = 3,
};

enum KeyboardFilterAction {
    KEYBOARD_FILTER_ACTION_LOG = 0,
    KEYBOARD_FILTER_ACTION_USER = 1,
    KEYBOARD_FILTER_ACTION_ABORT = 2,
};

enum InstanceCustomizationMode {
    INSTANCE_CUSTOMIZATION_NONE = 0,
    INSTANCE_CUSTOMIZATION_HIDDEN = 1,
    INSTANCE_CUSTOMIZATION_VISIBLE = 2,
    INSTANCE_CUSTOMIZATION_INTERACTIVE = 3,
};

// The enumeration texts as DUDO holds them. A text outside a table reads as "user" (and
// the log says so); the log-level text of a level above 4 is "verbose".
ExitBehavior ExitBehaviorFromText(const utf::string &text);
CarrySessionOp CarrySessionOpFromText(const utf::string &text);
KeyboardFilterAction KeyboardFilterActionFromText(const utf::string &text);
const char *GQLogLevelText(unsigned level);

// Where the caller shows the progress of instance customisation.
class CustomizationProgressSink {
public:
    CustomizationProgressSink() = default;
    virtual ~CustomizationProgressSink() = default;
    virtual void BeginProgress(int) = 0;
    virtual void SetProgressText(const utf::string &) = 0;
    virtual void SetProgressPercent(int) = 0;
};

class PolicyState : public virtual sigc::trackable {
public:
    // The command's own error slot, as the authentication commands take it.
    using ErrorSlot = sigc::slot<void, const dudo::Error &>;
    using UIDSlot = sigc::slot<void, int>;
    using SinkSlot = sigc::slot<void, CustomizationProgressSink *>;

    // Throws dudo::Error (-1) when the engine state cannot be made.
    PolicyState(const dudo::Ctx &vmCtx, const utf::string &vmPath);
    virtual ~PolicyState();
    PolicyState(const PolicyState &) = delete;
    PolicyState &operator=(const PolicyState &) = delete;

    sigc::signal<void> memoryReadOnlyChanged;
    sigc::signal<void> exitOnlyChanged;
    sigc::signal<void> alwaysFullscreenChanged;
    sigc::signal<void> hideFullscreenBarChanged;
    sigc::signal<void> alwaysApplianceViewChanged;
    sigc::signal<void> devicesChanged;
    sigc::signal<void> guestQuarantineChanged;
    sigc::signal<void> adminOverrideEnabledChanged;
    sigc::signal<void> adminOverrideActiveChanged;
    sigc::signal<void> keyboardFilterChanged;
    sigc::signal<void> kioskModeChanged;
    sigc::signal<void> userSnapshotRecorded;
    sigc::signal<void> reimageSnapshotRecorded;
    sigc::signal<void> takeSnapshotAllowedChanged;
    sigc::signal<void> revertSnapshotAllowedChanged;
    sigc::signal<void> takeReimageAllowedChanged;
    sigc::signal<void> revertToReimageAllowedChanged;

    const utf::string &GetVMPath() const { return mVMPath; }

    bool IsManaged();
    bool IsCarryKORU();
    utf::string GetMasterName();
    bool IsDeviceAllowed(vmdevice::Device *device);
    bool IsUSBDeviceAllowed(const VMDeviceMgr::USBDeviceEntry &device);
    bool IsMemoryChangeAllowed();
    bool AllowsPowerOperations();
    ExitBehavior GetExitBehavior();
    bool IsExitBehaviorUser();
    CarrySessionOp GetCarrySessionOp();
    bool IsCarrySessionOpUser();
    bool UsesCarryCache();

    bool IsAlwaysFullscreen() const { return mAlwaysFullscreen; }
    bool HidesFullscreenBar() const { return mHideFullscreenBar; }
    bool IsAlwaysApplianceView() const { return mAlwaysApplianceView; }
    bool UsesKeyboardFilter() const { return mUseKeyboardFilter; }
    KeyboardFilterAction GetKeyboardFilterAction() const
    {
        return static_cast<KeyboardFilterAction>(mKeyboardFilterAction);
    }
    bool IsKioskModeEnabled() const { return mKioskEnabled; }
    bool KioskReauthenticates() const { return mKioskReauthenticate; }
    utf::string GetKioskPassword() const { return mKioskPassword; }
    utf::string GetKioskHotkey() const { return mKioskHotkey; }
    bool IsAdminOverrideEnabled() const { return mAdminOverrideEnabled; }
    bool IsAdminOverrideActive() const { return mAdminOverrideEnabled && mAdminOverrideActive; }

    // Either stored form of the override password; see cuiOverridePassword.h.
    bool CheckAdminOverridePassword(const utf::string &password);
    void SetAdminOverrideActive(bool active);

    int GetUserSnapshotUID();
    int GetReimageSnapshotUID();
    int GetPostDiskSetupSnapshotUID();
    bool IsTakeSnapshotAllowed();
    bool IsRevertSnapshotAllowed();
    bool IsTakeReimageAllowed();
    bool IsRevertToReimageAllowed();
    bool IsInstanceCustomizationRequired();
    bool NeedsReimageAfterCustomization();
    InstanceCustomizationMode GetInstanceCustomizationMode();
    bool AllowsHotfixRequest();
    utf::string GetForcedNICType(const utf::string &nicKey);
    bool NeedsFirstTimePassword();
    bool NeedsPasswordChange();
    utf::string GetLegacyPassword();
    bool CanChangePassword();
    int GetCurrentAuthType();
    int GetAuthTypes();
    bool AuthenticatesOnHostSuspend();
    utf::string GetLastADUser();
    utf::string GetLastADDomain();
    bool HasLastADLogin();
    bool IsThinPrintEnabled();
    // Null on failure; the caller frees the record with Policy_FreeGQInfo.
    PolicyGQInfo *GetGQInfo();
    void SetGQLogLevel(unsigned level);

    // Commands and managed snapshots.
    void CommitCarrySession(VM *vm, const AbortSlot &abort, const DoneSlot &done,
                            bool waitForOffline, bool partialCommit, bool commitDisks);
    void DiscardCarrySession(VM *vm, const AbortSlot &abort, const DoneSlot &done,
                             bool waitForOffline, bool reopen);
    void Authenticate(VM *vm, const ErrorSlot &error, const DoneSlot &done);
    void AuthenticateWithPassword(VM *vm, const utf::string &password, const ErrorSlot &error,
                                  const DoneSlot &done);
    void AuthenticateWithAD(VM *vm, const utf::string &userName, const utf::string &password,
                            const utf::string &domain, const ErrorSlot &error,
                            const DoneSlot &done);
    void RecordSnapshotUID(int uid, int snapshotType, const AbortSlot &abort, const UIDSlot &done);
    void SetMvdiPolicies(const utf::string &policyFilePath, int usbAllowed,
                         unsigned allowedUsbFamilies, unsigned blockedUsbFamilies,
                         const AbortSlot &abort, const DoneSlot &done);
    // Throws cui::Error when the customisation cannot be followed.
    void WatchInstanceCustomization(CustomizationProgressSink *sink, const SinkSlot &done,
                                    int start);
    void TakeUserSnapshot(SnapshotTree *tree, DlgMgr *dlgMgr, const sigc::slot<void> &powerOff,
                          const AbortSlot &abort, const DoneSlot &done);
    void ConfirmTakeReimageSnapshot(DlgMgr *dlgMgr, const AbortSlot &abort,
                                    const sigc::slot<void> &proceed);
    void TakeSnapshotWhenOffline(SnapshotTree *tree, int snapshotType, const AbortSlot &abort,
                                 const DoneSlot &done);
    void RevertToReimageSnapshot(SnapshotTree *tree, DlgMgr *dlgMgr, const AbortSlot &abort,
                                 const DoneSlot &done);
    void RevertToUserSnapshot(SnapshotTree *tree, DlgMgr *dlgMgr, const AbortSlot &abort,
                              const DoneSlot &done);
    void RemoveUserSnapshot(SnapshotTree *tree, DlgMgr *dlgMgr, const AbortSlot &abort,
                            const DoneSlot &done);
    void DeleteOldSnapshots(int uid, int snapshotType, SnapshotTree *tree, const AbortSlot &abort,
                            const DoneSlot &done);
    // Throws dudo::Error: -54 with the engine's message when the password is too weak.
    void CheckPasswordStrength(const utf::string &newPassword);
    // Empty when the package has no administrator EULA; throws dudo::Error otherwise.
    utf::string GetEULAPath();

private:
    // State of one customisation watch; defined with the commands.
    struct CustomizationTracker;

    void RegisterWatches(const utf::string &base);
    void ReadWatchedValues();
    bool ReadBool(const utf::string &node);
    utf::string ReadText(const utf::string &node);
    // neutral: the answer when the node is absent.
    int ReadInt(const utf::string &node, int neutral = 0);
    bool HasValue(const utf::string &node);
    template <typename T>
    T ReadOr(const utf::string &node, T neutral);
    bool IsSnapshotAllowed(const char *node);
    void OnFlagChanged(const char *node, bool &cached, sigc::signal<void> &changed);
    void OnDevicesChanged();
    void OnGuestQuarantineChanged();
    void OnSnapshotPolicyChanged();
    void OnAdminOverrideChanged();
    void OnKeyboardFilterChanged();
    void OnKioskModeChanged();
    void ReadDevices(std::map<utf::string, bool> &devices);

    void WhenOffline(const sigc::slot<void> &slot);
    void OnSnapshotUIDRecorded(int uid, int snapshotType, const UIDSlot &done);
    void OnInstanceCustomizationProgress(DudoUpdateInfo *info, CustomizationTracker *tracker,
                                         const SinkSlot &done);
    void OnTakeSnapshotAnswer(int answer, const sigc::slot<void> &takeChain,
                              const sigc::slot<void> &powerOff, const AbortSlot &abort);
    void TakeSnapshotStep(dudo::Context::CallData **registration, SnapshotTree *tree,
                          int snapshotType, const AbortSlot &abort, const DoneSlot &done);

    dudo::Ctx mCtx;
    DudoFallbackReader mReads{"PolicyState"};
    utf::string mVMPath;
    ::PolicyState *mEngine = nullptr;
    std::map<utf::string, bool> mDevices;
    bool mAlwaysFullscreen = false;
    bool mHideFullscreenBar = false;
    bool mAlwaysApplianceView = false;
    bool mMemoryReadOnly = false;
    bool mExitOnly = false;
    bool mTakeSnapshotAllowed = false;
    bool mRevertSnapshotAllowed = false;
    bool mTakeReimageAllowed = false;
    bool mRevertToReimageAllowed = false;
    bool mAdminOverrideEnabled = false;
    bool mAdminOverrideActive = false;
    bool mUseKeyboardFilter = false;
    int mKeyboardFilterAction = KEYBOARD_FILTER_ACTION_USER;
    bool mKioskEnabled = false;
    bool mKioskReauthenticate = false;
    utf::string mKioskPassword;
    utf::string mKioskHotkey;

    // Added with the commands and managed snapshots.
    // The text of "vmstate/"; empty when it cannot be read.
    utf::string GetVMState();
};

}  // namespace cui::policy
