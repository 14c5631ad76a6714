// Turns the new-VM assistant's answers into a VM on disk: the bundle folder, a configuration
// with the chosen guest's defaults, a disk (new, or an existing one used in place, copied or
// moved), a CD/DVD drive and a network adapter, and with Glide Start the floppy and CD images
// that carry the answer files. Every step on disk is asynchronous; the creator keeps itself
// alive until the chain ends in exactly one of the caller's two actions. A failed step leaves
// what earlier steps made on disk. Main thread only.
#pragma once

#include <initializer_list>
#include <string>

#include "duiTrackableProxy.h"
#include "foundationValues.h"

class DUIDlgMgr;
class DUIHost;
class DUIVMCreatorData;
class NSAlert;
class NSWindow;

namespace cui {
namespace vmdevice {
class CDROM;
class Controller;
}  // namespace vmdevice
class Error;
struct GuestOSInfo;
class VMEditableCreate;
}  // namespace cui

class DUISimpleVMCreator : public NSObject, public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    DUISimpleVMCreator();

    // nil: the local host.
    DUISimpleVMCreator *initWithHost(DUIHost *host);
    // Reuses a bundle that exists, and offers no suspend.
    void setIsBootCampVM();
    // Starts the whole creation and returns at once. window nil: the application's dialogs.
    void saveGuestWithData(DUIVMCreatorData *data, NSWindow *window, id doneTarget, SEL doneAction,
                           NSMutableDictionary *doneArgs, id abortTarget, SEL abortAction,
                           NSMutableDictionary *abortArgs);
    // Only makes the bundle folder, refusing one that exists.
    void createBundlePath(NSString *path, id doneTarget, SEL doneAction,
                          NSMutableDictionary *doneArgs, id abortTarget, SEL abortAction,
                          NSMutableDictionary *abortArgs);

    // The file name of a new disk: the name (control characters percent-escaped) with
    // ".vmdk", unless it ends in "vmdk" already.
    static NSString *defaultDiskNameForVMName(NSString *name);
    static bool isMacOSGuest(NSString *guestKey);

    // The steps of the chain.
    void createVM();
    bool copyOSXTemplateDisk();
    void setVMDefaults();
    void setVMGuestDefaults(cui::GuestOSInfo guest);
    void setIntegrationLevel();
    void setSharedFolders();
    void creationDone();
    void creationAbort(NSMutableDictionary *info);
    void glideStartWarningDidEnd(NSAlert *alert, int returnCode, void *contextInfo);
    bool doWindowsGlideStart(NSString **error);
    bool doLinuxGlideStart(NSString **error);

    DUIDlgMgr *dlgMgr() const { return mDlgMgr.get(); }
    // The configuration of the new VM.
    cui::VMEditableCreate *editable() const { return mVMEditableCreate; }

    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;

protected:
    ~DUISimpleVMCreator() override;

private:
    void start(NSString *path, int mode, id doneTarget, SEL doneAction,
               NSMutableDictionary *doneArgs, id abortTarget, SEL abortAction,
               NSMutableDictionary *abortArgs);
    void bundleStep(int mode, int existence);
    void diskStep(bool useExistingDisk, bool diskOnSCSI, int adapterType, int hardwareVersion,
                  const cui::GuestOSInfo &guest);
    void setUpInstallDrive(cui::vmdevice::CDROM *cdrom);
    // The floppy and the boot disc the Glide Start files go on.
    void addGlideStartDrives(const std::string &guestKey,
                             std::initializer_list<cui::vmdevice::Controller *> discPlaces);
    void saveStep();
    void abortPath(bool cancelled, const cui::Error &error);
    // The share step of the integration: host path abbreviated or expanded.
    void addShare(const std::string &folder, const std::string &guestName, bool enabled,
                  bool bundleFolderShared, int mappingKey);
    bool bundleFolderIsShared() const;

    cui::VMEditableCreate *mVMEditableCreate = nullptr;
    NSHolder<DUIVMCreatorData> vmCreatorData;
    NSHolder<DUIDlgMgr> mDlgMgr;
    NSHolder<NSString> bundlePath;
    NSHolder<NSObject> doneTarget;
    SEL doneAction = nullptr;
    NSHolder<NSMutableDictionary> doneArgs;
    NSHolder<NSObject> abortTarget;
    SEL abortAction = nullptr;
    NSHolder<NSMutableDictionary> abortArgs;
    bool isBootCampVM = false;
    DUITrackableProxySlot trackableProxyImpl;
};
