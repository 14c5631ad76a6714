// Making the VM of a Boot Camp partition: where the helper VM that prepares the partition is
// installed and its installation, the search of its log, the guest OS its version lines
// choose, and the creator of the bundle. Main thread only.
#pragma once

#include <string>

#include "duiTrackableProxy.h"
#include "foundationValues.h"

// "tamsel-1.0.ombrixvm" in the helper folder of the support folder; nil without one.
NSString *KXHelperVMBundlePath();
// A fresh copy of the application's helper VM bundle at the destination: its parent folders
// made, an existing copy removed first, links copied as links. NO when a step fails.
bool KXInstallHelperVM(NSString *destination);
// Whether /usr/bin/grep finds the string in the file; NO for a missing file or when grep
// cannot be started. grep's output is read while it runs, so a long output cannot stall it.
bool KXFileContainsString(NSString *path, NSString *string);
// The guest OS key of a Boot Camp VM: "winxppro" without preprocessing, else the key the
// version lines of the helper VM's log at logPath choose ("winxppro" without any).
std::string KXBootCampGuestOSKey(bool preprocessed, NSString *logPath);

class DUIVM;
class KXVMWaitWindowController;
class NSAlert;
class NSError;

// Makes the VM bundle of a Boot Camp partition at the disk's fixed place: the bundle folder
// (an existing bundle goes first, with its whole folder), the raw-disk descriptor of the host
// disk written by the raw-disk tool, for a permanent bundle the helper VM's run on the disk,
// then the VM configuration, saved for the disk in place. The creator keeps itself alive
// until it has told its target.
// With preprocessing a wait window shows; errors appear on it as alerts, and the folder goes
// once the user has dismissed them. The application's helper-VM flag is held from the helper
// VM's install until the target hears, so that no second run installs the helper VM anew
// under a running one. Without preprocessing errors reach the target at once, the folder left
// in place.
class KXBootCampVMCreator : public NSObject, public DUITrackable {
public:
    KXBootCampVMCreator();  // out of line, where the held types are complete
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // nil, the creator released, when the URL leads back to no device.
    KXBootCampVMCreator *initWithFileURL(NSString *fileURL, bool shouldPreprocess,
                                         bool isTemporary);
    // Starts the work; at the end sends selector to target with nil or the NSError.
    void createVMWithTarget(id target, SEL selector, NSString *progressTitle);
    // The saved VM's configuration; nil before.
    NSString *zizPath() const { return configPath_.get(); }
    // Removes the whole folder of the bundle.
    void deleteVMBundle();

    NSString *diskPath() const { return diskPath_.get(); }
    NSString *bundlePath() const { return bundlePath_.get(); }
    NSString *helperVMBundlePath() const { return helperVMBundlePath_.get(); }
    KXVMWaitWindowController *waitWindowController() const { return waitWindowController_.get(); }
    DUIVM *helperVM() const { return helperVM_.get(); }
    // The disk path without extension: the namePrefix file inside the bundle.
    std::string vDiskPath() const;

    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

    // The steps, in the order of the work.
    void createVMBundle();
    void onCreateAbort();
    void createVMDK();
    void onCreateVMDKFailure();
    void onCreateVMDKCompleted(NSNumber *status);
    void preprocessVMDK();
    void onOpenHelperVMDoneWithInfoDictionary(NSDictionary *info);
    void onHardDriveCommitDone(NSDictionary *info);
    void onCDROMCommitAbort(NSDictionary *info);
    void powerOnHelperVM();
    void onPowerOnHelperVMDone();
    void onHelperVMCloseDone();
    void createVM();
    void onCreateVMDone();
    void onCallbackAbortWithInfoDictionary(NSDictionary *info);
    void preprocessingFailed();
    void warningAlertDidEnd(NSAlert *alert);
    void finishBootCampCreation(NSError *error, bool isHelperVMError);
    void errorAlertDidEnd(NSAlert *alert, NSError *error);
    void notifyTargetWithError(NSError *error);

protected:
    ~KXBootCampVMCreator() override;

private:
    void setHelperVM(DUIVM *vm);
    void setWaitWindowController(KXVMWaitWindowController *controller);
    void setHoldsHelperVMFlag(bool hold);
    bool searchLogFileForString(const char *text) const;
    std::string helperVMLogPath() const;

    NSHolder<NSString> fileURL_;
    NSHolder<NSString> diskPath_;
    NSHolder<NSString> parentDir_;
    NSHolder<NSString> namePrefix_;
    NSHolder<NSString> bundlePath_;
    NSHolder<NSString> configPath_;
    NSHolder<NSString> helperVMBundlePath_;
    bool shouldPreprocess_ = false;
    bool isTemporary_ = false;
    id doneTarget_ = nullptr;
    SEL doneSelector_ = nullptr;
    NSHolder<KXVMWaitWindowController> waitWindowController_;
    NSHolder<DUIVM> helperVM_;
    DUITrackableProxySlot trackableProxyImpl_;
    bool running_ = false;
    bool observesHelperVM_ = false;
    bool holdsHelperVMFlag_ = false;
    bool helperVMRan_ = false;
};
