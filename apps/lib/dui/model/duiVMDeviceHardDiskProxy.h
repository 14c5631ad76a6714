// The settings face of one virtual hard disk of a VM being edited: file name, bus, size, mode,
// preallocation, splitting and write caching; its validation and warnings; the controller
// with room for a new disk; and, on commit or clean-up, the disk operations that make the
// file on the host match the settings before the configuration is written.
#pragma once

#include <memory>
#include <string>

#include "duiVMDeviceBackendHelper.h"
#include "duiVMDeviceProxy.h"
#include "vm_basic_types.h"

class DUIDlgMgr;
class NSWindow;

namespace cui {
namespace vmdevice {
class Controller;
class HardDisk;
}  // namespace vmdevice
}  // namespace cui

enum DUIVMHardDiskBusType : int { DUIVMHardDiskBusIDE = 0, DUIVMHardDiskBusSCSI = 1 };

// What a commit does with an existing file chosen as the disk's backing.
enum DUIVMHardDiskFileOperation : int {
    DUIVMHardDiskFileUseInPlace = 0,
    DUIVMHardDiskFileCopy = 1,
    DUIVMHardDiskFileMove = 2,
    DUIVMHardDiskFileCopyDelta = 3,   // the copy consolidates the delta disk
    DUIVMHardDiskFileMoveByCopy = 4,  // copy, then delete the source
};

enum DUIVMHardDiskCleanup : int {
    DUIVMHardDiskCleanupNone = 0,
    DUIVMHardDiskCleanupCompact = 1,
    DUIVMHardDiskCleanupConsolidate = 2,
};

// Whether the disk library can open the file and read its information.
bool DUIVMDeviceHardDiskIsValidDisk(NSString *path);
// Whether the file opens as a disk whose creation parameters can be read.
inline bool DUIHardDiskIsUsable(NSString *path)
{
    return DUIVMDeviceHardDiskIsValidDisk(path);
}
// Whether the disk can only be copied into a VM: a delta disk, or a disk of another product
// (an extent of a ".vhd", ".vhdp" or ".hdd" file, or a path ending "vhd").
bool DUIHardDiskIsCOWOrForeign(NSString *path);
// Whether the file is a delta disk (it names a parent); *thirdParty, when given, whether it
// rests on a foreign disk format. Answers are cached per file identity.
bool DUIVMDeviceHardDiskIsCOWDisk(NSString *path, bool *thirdParty);
// The delta-disk answer for a file the disk library could read: 0 plain, 1 delta, 2 delta on a
// foreign format. parentName is null for a disk without a parent.
int DUIVMDeviceHardDiskKind(const char *path, const char *parentName);
// Performs selector on the target's trackable proxy with an NSSet of the disk's files (the
// path itself and every extent) and context.
void DUIVMDeviceHardDiskExtentsOfDisk(NSString *path, id target, SEL selector, id context);

// A controller of the bus (0 IDE, 1 SCSI) in the editable with room for one more device: one
// that exists, else one added to the editable; null when neither fits.
cui::vmdevice::Controller *DUIVMDeviceControllerWithRoom(cui::VMEditable *editable, int bus);

class DUIVMDeviceHardDiskProxy : public DUIVMDeviceProxy,
                                 public DUIVMDevicePhysicalBackend,
                                 public DUIVMDeviceFileBackend {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static constexpr double maxCapacityGB = 950.0;
    // The single-precision 0.1, widened.
    static constexpr double minimumCapacityGB = (double)0.1f;

    DUIVMDeviceHardDiskProxy();
    // A new disk on the first bus with room, not yet saved; nil without room. Autoreleased.
    static DUIVMDeviceHardDiskProxy *addedHardDiskWithEditableFactory(DUIVM *factory);
    DUIVMDeviceHardDiskProxy *initAddedHardDiskWithEditableFactory(DUIVM *factory);
    DUIVMDeviceHardDiskProxy *initWithEditableFactory(DUIVM *factory, NSString *key, NSString *name,
                                                      int type, bool isConnected);

    DUIVMDeviceBackendHelper *helper() const { return mHelper.get(); }
    cui::vmdevice::HardDisk *deviceHardDisk();

    // Backing.
    int backend();
    void setBackend(int type) { mHelper->setBackend(type); }
    bool canUseBackend(int type) { return mHelper->canUseBackend(type); }
    bool canUsePhysicalBackend() override { return false; }
    bool canUseFileBackend() override { return true; }
    bool usesPhysicalBackend();
    void setUsesPhysicalBackend(bool on) override;
    bool usesFileBackend() { return !usesPhysicalBackend(); }
    void setUsesFileBackend(bool on) override { setUsesPhysicalBackend(!on); }
    NSString *physicalBackend();
    void setPhysicalBackend(NSString *path);
    void resetDefaultPhysicalBackend();
    NSString *physicalBackendMediaName();
    NSString *fileBackendMediaName();
    NSArray *fileExtensions();
    NSNumber *allowFileCreation();
    NSString *chooseImageString() { return mHelper->chooseImageString(); }
    NSString *currentImageString() { return mHelper->currentImageString(); }
    NSString *noImageString() { return mHelper->noImageString(); }
    bool isRemovable() override { return true; }
    // The file name as stored: relative to the VM's folder or absolute.
    NSString *fileBackend();
    void setFileBackend(NSString *path)
    {
        setFileBackend(path, DUIVMHardDiskFileUseInPlace, nullptr);
    }
    void setFileBackend(NSString *path, int fileOperation, id progressDelegate);

    // The disk's own settings.
    int mode();
    void setMode(int mode);
    bool isPreallocated();
    void setPreallocated(bool on);
    bool isSplitIntoMultipleFiles();
    void setSplitIntoMultipleFiles(bool on);
    bool writeCaching();
    void setWriteCaching(bool on);
    int hardwareVersion();
    void setHardwareVersion(int version);
    int diskType();
    void setDiskType(int type);
    int64 size();
    void setSize(int64 bytes);

    NSString *readableSize();
    int busType();
    NSString *busTypeName();
    NSString *nodeName();
    NSString *name() override;
    NSString *imageName() override;
    NSString *statusBarImageName() override;
    NSString *defaultFilename();

    double interimSizeGB() const { return mInterimSizeGB; }
    void setInterimSizeGB(double sizeGB);
    double minimumSizeGB() const { return mMinimumSizeGB; }
    void setMinimumSizeGB(double sizeGB);
    bool mustSplitDisk() const { return mMustSplitDisk; }
    bool hostSupportsLargeFiles() const { return mHostSupportsLargeFiles; }
    int scheduledFileOperation() const { return mScheduledFileOperation; }
    int diskCleanupRecommendation();
    bool isCOWDisk() const { return mIsCOWDisk; }
    bool isThirdPartyDisk() const { return mIsThirdPartyDisk; }

    bool controllerOfBusTypeHasAvailableNodes(int bus);
    bool canChangeBusTypeToIDE();
    bool canChangeBusTypeToSCSI();
    void setBusType(int bus);

    bool isEditableProperty(const std::string &key) override;
    bool validate(NSMutableArray **errors) override;
    NSArray *warningReasons() override;
    id valueForKeyPath(const std::string &keyPath) override;

    // Runs the disk operations the settings need, then the configuration's commit; answers at
    // once. A second start while one runs is refused through the abort selector.
    bool commitWithTarget(id target, SEL doneSelector, SEL abortSelector,
                          NSMutableDictionary *contextInfo) override;
    // Consolidates the snapshots when needed, then compacts the disk.
    void cleanupDiskWithTarget(id target, SEL abortSelector, SEL doneSelector);
    bool isDiskOperationRunning() const { return mDidDisablePowerOperations; }

    void setWindowForDlgMgr(NSWindow *window);
    // A fresh dialog manager for the stored window; nil without a window.
    DUIDlgMgr *dlgMgr();

    static const std::vector<std::string> &devicePropertyKeys();
    bool automaticallyNotifiesObserversForKey(const std::string &key) const override;
    std::vector<std::string> keyPathsForValuesAffectingValueForKey(
        const std::string &key) const override;
    void editableDidOpen(cui::VMEditable *editable) override;
    void editableDidClose() override;

    // The large-file answer for the disk's folder.
    void updateLargeFileSupport(bool supported);
    // The absolute path of the stored file name; "" without one.
    std::string absolutePath();
    // A free name for the last component of path in the VM's folder, as a full path.
    std::string validFilenameForName(const std::string &path);

    // The disk operations (duiVMDiskOperation.cc).
    void enterStateMachine(int state, NSMutableDictionary *context);
    void onConsolidateDone(id context);
    void onConsolidateAbort(id context);

protected:
    ~DUIVMDeviceHardDiskProxy() override;

private:
    friend struct DUIVMDiskOperationSteps;

    cui::vmdevice::Controller *openControllerOfBusType(int bus);
    void updateMustSplitDiskForSize(double sizeGB);
    void testLargeFileSupport();
    void onSizeChanged();
    void onAdapterTypeChanged();
    bool isShrinkable();
    bool isOff();
    bool fileExists();
    std::string vmFolder();
    void setDlgMgrForWindow(NSWindow *window);
    void setShouldDisablePowerOperations(bool disable);
    DUIVM *owningVM();
    void refuseSecondStart(id target, SEL abortSelector, NSMutableDictionary *contextInfo);
    int initialFSMState();
    // Ends a run that failed: everything the start set up is lifted and the target told.
    void onCommitActionAbort(bool cancelled, NSError *error, NSMutableDictionary *context);

    std::unique_ptr<DUIVMDeviceBackendHelper> mHelper;
    bool mIsCOWDisk = false;
    bool mIsThirdPartyDisk = false;
    bool mHostSupportsLargeFiles = false;
    // Whether the large-file query has ended; a size known earlier forces no split yet.
    bool mLargeFileQueryEnded = false;
    bool mMustSplitDisk = false;
    double mInterimSizeGB = 0;
    double mMinimumSizeGB = 0;
    NSHolder<NSObject> mProgressDelegate;
    NSHolder<NSWindow> mDlgMgrWindow;
    NSHolder<DUIDlgMgr> mDlgMgr;  // owned
    int mScheduledFileOperation = DUIVMHardDiskFileUseInPlace;
    bool mDidDisablePowerOperations = false;
    id mOrigTarget = nullptr;  // not retained; heard only while the run's target proxy is valid
    // The caller's context of the running commit, retained: a dictionary stored in another
    // would be a copy, and the caller reads the abort error from its own.
    NSHolder<NSMutableDictionary> mContextInfo;
};
