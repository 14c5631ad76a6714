// The interface face of one open VM: it owns the VM's model object (a dui::VM), stays alive
// at least as long as that object, turns the model's change signals into key-value changes
// and notifications, makes its companion faces on first use, and offers the VM's power and
// settings operations. Once the model object is gone every getter answers its neutral value
// and every operation does nothing.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cuiVM.h"
#include "duiAdaptationTracker.h"
#include "duiGlue.h"
#include "duiTrackableProxy.h"
#include "foundationValues.h"
#include "pasteboard.h"

class DUICopyPaste;
class DUIDlgMgr;
class DUIDnD;
class DUISnapshotTree;
class DUIGuestAppMgr;
class DUIGuestOSInfo;
class DUIMKS;
class DUIMKSScreenMgr;
class DUINotificationAreaMgr;
class DUIProgressMgr;
class DUISeamworkMgr;
class DUIVM;
class DUIVMAutosaveSnapshots;
class DUIVMBootOrder;
class DUIVMFitGuestMgr;
class DUIVMHardwareVersionManager;
class DUIVMKeyboardMouseConnection;
class DUIVMLedMgr;
class DUIVMDevices;
class DUIVMDeviceCDROMProxy;
class DUIVMUSBDevices;
class DUIVMScreenshot;
class DUIVMSharedFolderProxy;
class DUIVMSharedFolders;
class NSMutableDictionary;
class NSNotification;

namespace cui {
class Dlg;
class VMEditable;
}

extern const char DUIVMDidInvalidateDevicesNotification[];
extern const char DUIVMDidInvalidateSharedFoldersNotification[];
extern const char DUIVMDidInvalidateUSBDevicesNotification[];
extern const char DUIVMDidUpdateBackgroundJobNotification[];
extern const char DUIVMSeamworkNoWindowNotification[];
extern const char DUIVMSharedFoldersUpdatedNotification[];
// Keys of a tools fetch's context: whether the installation prompts in the guest (an NSNumber
// BOOL) and the path of an image to install instead of the tools (an NSString).
extern const char DUIVMPromptForToolsInstall[];
extern const char DUIVMCustomToolsPath[];

// A power request of the interface (1 on, 2 off, 3 suspend, 4 resume, 5 reset, 6 fast
// suspend) as the model's value; any other value is a programming error.
int DUIVMPowerOpFromState(int request);

namespace dui {

// The model VM of the interface: it knows its face.
class VM : public cui::VM {
public:
    VM(const cui::VMConstructParams &params, DUIVM *owner);
    ~VM() override;

    DUIVM *GetDUIVM() const { return mOwner; }
    void ClearMKS(cui::MKS *mks) override;
    cui::SeamworkMgr *GetSeamworkMgr() override;
    cui::GuestAppMgr *CreateGuestAppMgr() override;
    cui::progress::ProgressMgr *CreateProgressMgr() override;

    // Made on first request while the owner's console is set.
    DUIVMKeyboardMouseConnection *GetKeyboardMouseConnection();
    // Made again on request if missing, while the owner is set.
    DUIVMFitGuestMgr *GetFitGuestMgr();

private:
    DUIVM *mOwner;
    NSHolder<DUISeamworkMgr> mSeamworkFace;
    NSHolder<DUIVMKeyboardMouseConnection> mKeyboardMouseConnection;
    NSHolder<DUIVMFitGuestMgr> mFitGuestMgr;
};

}  // namespace dui

class DUIVM : public NSObject, public DUIAdaptor, public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Autoreleased; the new face holds one reference of its own until its model object dies.
    static DUIVM *vmWithParams(const cui::VMConstructParams &params);
    DUIVM *initWithParams(const cui::VMConstructParams &params);

    bool adaptationIsValid() const override { return mAdaptedVM != nullptr; }
    void invalidateAdaptation() override;
    dui::VM *adaptedVM() const { return mAdaptedVM; }
    void setAdaptedVM(dui::VM *vm) { mAdaptedVM = vm; }
    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy();
    // The tracker that bounds every slot this face makes.
    Tracker *tracker() const { return mTracker; }

    bool automaticallyNotifiesObserversForKey(const std::string &key) const override;

    // Power.
    int powerState();
    int pendingPowerState();
    bool isPowerStateTransitioning();
    bool busy();
    int powerOnActionState();
    int powerOffActionState();
    int powerSuspendActionState();
    bool isPowerOnEnabled();
    int powerOption(int request);
    NSString *powerTooltip(int request);
    NSString *powerShortLabel(int request);
    bool canReset();
    bool canGrab();
    bool canSendCtrlAltDel();
    bool canTakeSnapshot();
    bool canToggleToolsInstall();
    bool canGuestRunSeamwork();
    bool isInSeamwork();
    bool isPaused();
    bool isBootCamp();
    // Change-only keys: reading them is a programming error.
    [[noreturn]] bool destroyed();
    [[noreturn]] int action();
    [[noreturn]] int powerOption();

    // Configuration and status.
    int backgroundJobProgress();
    NSString *backgroundJobDescription();
    NSString *filename();
    NSString *vmPath();
    NSString *vmUUID();
    NSString *name();
    NSString *notes();
    NSString *guestOS();
    NSString *guestOSName();
    // The guest OS's descriptor from the VM's host.
    DUIGuestOSInfo *guestOSInfo();
    NSString *keyboardAndMouseProfile();
    int lastViewMode();
    int toolsUpgradePolicy();
    bool hasRawDisk();
    // The virtual hardware version; 0 once the model object is gone.
    int hardwareVersion();
    bool isSuspendDisabled();
    bool isInTeam();
    bool guestShowsTaskbarInSeamworkMode();
    bool fullScreenOnAllHostDisplays();
    bool wasGuestSeamworkCapable();
    NSArray *readmeFilenames();

    // Guest tools and capabilities.
    int toolsVersionStatus();
    int toolsRunningStatus();
    bool isToolsDaemonRunning();
    int toolsLastInstallStatus();
    bool toolsISOMounted();
    NSString *toolsCustomPath();
    bool toolsDownloading() const { return currentlyDownloadingTools; }
    bool canGuestDoShellAction();
    bool canGuestUseShellActionVerbRun();
    bool canGuestUseShellActionVerbBrowse();
    bool canGuestSetHandler();
    bool canGuestShowTaskbarInSeamworkMode();

    // Companions.
    DUIMKS *mks();
    void setMks(DUIMKS *mks);
    DUIMKSScreenMgr *mksScreenMgr();
    DUIVMKeyboardMouseConnection *keyboardMouseConnection();
    DUIVMFitGuestMgr *fitGuestMgr();
    DUISeamworkMgr *seamworkMgr();
    DUIGuestAppMgr *guestAppMgr();
    // The model made its Seamwork face.
    void onSeamworkMgrChanged();
    DUIDlgMgr *dlgMgr();
    DUIProgressMgr *progressMgr();
    DUIVMLedMgr *ledMgr();
    DUIVMScreenshot *screenshot();
    // Copy and paste: made on the first request while the VM's model has it.
    DUICopyPaste *copyPaste();
    // Made on the first request; nil once the model object is gone.
    DUISnapshotTree *snapshotTree();
    // Device list and USB devices: made on the first request, held until the model object
    // is gone; nil from then on.
    DUIVMDevices *devices();
    DUIVMUSBDevices *usbDevices();

    // Startup device, automatic snapshots and hardware version: made on the first request.
    DUIVMBootOrder *bootOrderItem();
    DUIVMAutosaveSnapshots *autosaveSnapshots();
    // Nil once the model object is gone.
    DUIVMHardwareVersionManager *hardwareVersionManager();
    // Shared folders: made on the first request, held until the model object is gone.
    DUIVMSharedFolders *sharedFolders();

    // Editing factory.
    DUIVM *vm() { return this; }
    // Owned by the caller; null once the model object is gone.
    cui::VMEditable *createEditable();

    // Power operations: the result comes back through the model's signals.
    void setPowerState(int request, int option, id delegate, SEL abortSelector, SEL doneSelector,
                       NSMutableDictionary *contextInfo);
    void setPowerState(int request, int option);
    void setPowerState(int request, bool showConfirmation);
    // The same, telling the delegate how the request ended (the option form's selectors).
    void setPowerState(int request, bool showConfirmation, id delegate, SEL abortSelector,
                       SEL doneSelector, NSMutableDictionary *contextInfo);

    // Settings; a failure leaves the old value.
    void setName(NSString *name);
    void setNotes(NSString *notes);
    void setGuestOS(NSString *guestOS);
    void setKeyboardAndMouseProfile(NSString *profile);
    void setLastViewMode(int mode, id delegate, SEL abortSelector, SEL doneSelector,
                         NSMutableDictionary *contextInfo);
    void setFullScreenOnAllHostDisplays(bool on, id delegate, SEL abortSelector, SEL doneSelector,
                                        NSMutableDictionary *contextInfo);
    void setGuestShowsTaskbarInSeamworkMode(bool on, id delegate, SEL abortSelector,
                                            SEL doneSelector, NSMutableDictionary *contextInfo);
    void unsetInTeamWithDelegate(id delegate, SEL abortSelector, SEL doneSelector,
                                 NSMutableDictionary *contextInfo);

    // Other operations.
    void setPaused(bool paused);
    void incrementCuiBusyCount();
    void decrementCuiBusyCount();
    void bumpUngrabLockCount(bool hold);
    void manageMessages();
    void sendCtrlAltDel();
    void toggleUSBDeviceWithKey(NSString *key);
    void sendEjectForHostCDROMNumber(int hostCDROMNumber);
    void onDefaultSoundDeviceChanged(NSNotification *notification);

    // Guest shell actions and the guest's Outlook temporary folder (duiVMGuestShell.cc).
    // The shared-folder opening needs shell actions, "browse" and share locations.
    bool canOpenGuestSharedFolder();
    // Opens the folder (an item of sharedFolders) in the guest's file browser.
    void openGuestSharedFolder(DUIVMSharedFolderProxy *folder);
    // verb as "browse" or "run"; targetURI may be nil; locations holds NSURLs, and those whose
    // scheme the guest lacks are left out.
    void performGuestShellAction(NSString *verb, NSString *targetURI, NSArray *locations);
    void runGuestApplicationWithURI(NSString *uri);
    // Maps "~/Documents/Outlook Temp" into a writable shared folder for the guest, or has the
    // guest restore its own folder; sender is a notification or nil.
    void updateOutlookTempFolder(id sender);
    // End of the guest shell block.

protected:
    ~DUIVM() override;

private:
    DUIVM() = default;
    void ConnectSignals();
    void ConnectStatusSignals(cui::VMStatus *status);
    void ConnectGuestSignals(cui::VMGuest *guest);
    void ConnectKey(sigc::signal<void> &signal, const char *key);
    void ConnectKeyOnChange(sigc::signal<void> &signal, const char *key,
                            const std::function<int()> &read);
    void ConnectPost(sigc::signal<void> &signal, const char *name);
    void OnToolsStatusChanged(const char *key);
    // Wraps both slots so that a blocking "Resuming..." progress lasts until either runs.
    void AddResumeProgress(cui::AbortSlot *abort, cui::DoneSlot *done);
    // Settings changes are saved one at a time, each loaded after the one before it ended,
    // so that none carries the generation another is about to replace.
    void SaveEditable(const std::function<void(cui::VMEditable *)> &change,
                      const cui::AbortSlot &abort, const cui::DoneSlot &done);
    void SaveNextEditable();
    // The slots of a request from delegate; a failure nobody hears of is shown.
    void MakeReportingSlots(id delegate, SEL abortSelector, SEL doneSelector,
                            NSMutableDictionary *contextInfo, cui::AbortSlot *abort,
                            cui::DoneSlot *done);
    // A settings change of an adapted VM, saved with the delegate's slots; with reportErrors
    // a failure nobody hears of is shown.
    void SaveSetting(const std::function<void(cui::VMEditable *)> &change, id delegate,
                     SEL abortSelector, SEL doneSelector, NSMutableDictionary *contextInfo,
                     bool reportErrors);
    // A text of an adapted VM's status; nobody hears how the change ends.
    using StatusTextSetter = void (cui::VMStatus::*)(const utf::string &, const cui::AbortSlot &,
                                                     const cui::DoneSlot &);
    void SetStatusText(StatusTextSetter set, NSString *text);
    cui::VMStatus *Status();
    cui::VMGuest *Guest();
    cui::VMPower *Power();

    Tracker *mTracker = nullptr;
    dui::VM *mAdaptedVM = nullptr;
    struct PendingSave {
        std::function<void(cui::VMEditable *)> change;
        cui::AbortSlot abort;
        cui::DoneSlot done;
    };
    std::deque<PendingSave> mPendingSaves;
    bool mSaving = false;
    NSHolder<DUIMKSScreenMgr> mMksScreenMgr;
    // The current console face, retained by setMks.
    NSHolder<DUIMKS> mMks;
    NSHolder<DUIVMLedMgr> mLedMgr;
    NSHolder<DUIVMScreenshot> mScreenshot;
    // Copy and paste.
    NSHolder<DUICopyPaste> mCopyPaste;
    NSHolder<DUISnapshotTree> mSnapshotTree;
    // Device list and USB devices.
    NSHolder<DUIVMDevices> mDevices;
    NSHolder<DUIVMUSBDevices> mUSBDevices;
    // Startup device, automatic snapshots and hardware version.
    NSHolder<DUIVMBootOrder> mBootOrderItem;
    NSHolder<DUIVMAutosaveSnapshots> mAutosaveSnapshots;
    NSHolder<DUIVMHardwareVersionManager> mHardwareVersionManager;
    // Shared folders.
    NSHolder<DUIVMSharedFolders> mSharedFolders;
    DUITrackableProxySlot trackableProxyImpl;
    bool waitForNextToolsActivation = false;
    bool currentlyDownloadingTools = false;
    bool mHoldsSelf = false;
    // Writes of this face into the VM's tree; kept, as a context's pending writes end with it.
    std::optional<dudo::Ctx> mCtx;

    // Guest tools and the antivirus offer.
public:
    // Installs the tools (fetching the image first when it is missing), or ends a running
    // installation.
    void toggleToolsInstallWithPrompt(bool prompt);
    void toolsFetchDone(NSMutableDictionary *context);
    void toolsFetchAbort(NSMutableDictionary *context);
    void installAntivirus();
    bool hasAntivirusForGuest();
    bool canInstallAntivirus();
    bool shouldSkipAntivirusCheck();
    // Makes the antivirus offer when allowed; at most once in the life of this face.
    void onToolsActivate();
    int onAntivirusDialogAnswered();
    void setWaitForNextToolsActivation(bool wait) { waitForNextToolsActivation = wait; }
    // Writes "skipAntivirusCheck"; a failed save is tried once more, then logged.
    void setSkipAntivirusCheck(bool skip);
    void onSetSkipAntivirusCheckAbort(NSMutableDictionary *context);
    // The first CD/DVD drive of the device list; nil when none.
    DUIVMDeviceCDROMProxy *firstCDROMDevice();

private:
    void SaveSkipAntivirusCheck(NSMutableDictionary *context);

    bool hasShownAntivirusInfo = false;
    cui::Dlg *antivirusDialog = nullptr;

    // Guest notification area.
public:
    // Made on first use with the VM's model manager; released with the model object.
    DUINotificationAreaMgr *notificationAreaMgr();

private:
    // Its switch is saved through SaveEditable.
    friend class DUINotificationAreaMgr;
    NSHolder<DUINotificationAreaMgr> mNotificationAreaMgr;
    // End of the guest notification area.

    // Drag and drop.
public:
    // Made on the first request while the model object is there; kept with this face.
    DUIDnD *dnd();

private:
    NSHolder<DUIDnD> mDnD;
    // End of drag and drop.

    // Clipboard: text between the host clipboard and the guest. This face's own pasteboard
    // reference tells it of each host clipboard change once.
public:
    // Replaces the host clipboard with the text in UTF-8, UTF-16 with a byte-order mark and
    // Mac Roman (left out when the text has no Mac Roman form).
    void setHostClipboardData(CFStringRef text);
    void syncGuestClipboardToHost();
    void syncHostClipboardToGuest();
    // The same on a given pasteboard; a guest reply replaces it only with plain text (format
    // 1) of valid UTF-8 and at least one byte: YES when it did.
    static void setPasteboardText(PasteboardRef pasteboard, CFStringRef text);
    static bool putGuestClipboardText(PasteboardRef pasteboard, int32 format,
                                      const std::vector<uint8> &bytes);

private:
    // Made on first use; null where the clipboard cannot be reached.
    PasteboardRef clipboardPasteboard();
    struct PasteboardHolder {
        PasteboardHolder() = default;
        PasteboardHolder(const PasteboardHolder &) = delete;
        PasteboardHolder &operator=(const PasteboardHolder &) = delete;
        ~PasteboardHolder();
        PasteboardRef ref = nullptr;
    };
    PasteboardHolder mClipboard;
};
