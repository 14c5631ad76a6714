// The faces of the UI model's hosts for the windows: DUIHost answers what VMs on one host can
// be (guest systems, memory, processors, versions, folders, devices) and starts its disk and
// file operations; DUIClientHost, the local machine's face, also locates the companion
// programs. Each face owns its model host, a dui::Host or dui::ClientHost, which points back
// at it unretained. Main thread only.
#pragma once

#include "duiAdaptationTracker.h"
#include <sigc++/sigc++.h>

#include <string>

#include "cuiDiskInfo.h"
#include "cuiGuestOSTable.h"
#include "cuiLocalHost.h"
#include "duiGlue.h"
#include "foundationValues.h"

class DUIClientHost;
class DUIDlgMgr;
class DUIHost;
class DUIProgressMgr;

using HostConstructParams = cui::Host::Params;

// Posted when a drive's host path or a free name is known; see findCDROMHostPath and
// findAvailableIn for the object and the user info.
extern const char *const DUIHostGetCDROMHostPathDidEndNotification;
extern const char *const DUIHostFindAvailableDidEndNotification;

enum DUIHostFamilyType : int {
    DUIHostFamilyWindows = 0,
    DUIHostFamilyDarwin = 1,
    DUIHostFamilyLinux = 2,
    DUIHostFamilyNetware = 3,
    DUIHostFamilySolaris = 4,
    DUIHostFamilyOther = 5,
};

// The "diskInfo" dictionary of a disk (autoreleased), or nil for a disk or bus type outside
// 0..2: those numbers come from the disk file.
NSMutableDictionary *DUIHostDiskInfoDictionary(const cui::DiskInfo &info);

namespace dui {

class Host : public cui::Host {
public:
    Host(const Params *params, DUIHost *face);
    // Listeners hear of the end once, while the whole host still exists.
    ~Host() override;
    cui::progress::ProgressMgr *CreateProgressMgr() override;
    DUIHost *GetDUIHost() const { return mDUIHost; }

private:
    DUIHost *mDUIHost;
};

class ClientHost : public cui::LocalHost {
public:
    ClientHost(const Params *params, DUIClientHost *face);
    ~ClientHost() override;
    cui::progress::ProgressMgr *CreateProgressMgr() override;
    DUIClientHost *GetDUIClientHost() const { return mDUIClientHost; }

private:
    DUIClientHost *mDUIClientHost;
};

}  // namespace dui

// A value copy of one guest-system record, read by key-value coding under its field names.
class DUIGuestOSInfo : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    DUIGuestOSInfo *initWithCUIGuestOSInfo(const cui::GuestOSInfo &info);

    NSString *key() const { return key_.get(); }
    NSString *name() const { return name_.get(); }
    NSString *family() const { return family_.get(); }
    bool supported = false;
    bool defaultScsiDisk = false;
    int defaultSCSICtlrType = 0;
    bool defaultUsb = false;
    bool defaultAudio = false;
    bool is64Bit = false;
    int64 defaultDiskSize = 0;
    int defaultColorDepth = 0;
    int minMb = 0;
    int maxMb = 0;
    int defaultMb = 0;
    int minHostMb = 0;
    int minHWVersion = 0;
    bool mirroredSharedFoldersSupported = false;
    bool thinPrintSupported = false;
    bool ghiSupported = false;
    bool accel3D = false;
    bool warning = false;

protected:
    ~DUIGuestOSInfo() override;

private:
    NSHolder<NSString> key_;
    NSHolder<NSString> name_;
    NSHolder<NSString> family_;
};

class DUIHost : public NSObject, public DUIAdaptor {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static DUIHost *hostWithParams(const HostConstructParams *params);  // autoreleased
    DUIHost *initWithParams(const HostConstructParams *params);

    // The model host, null once it is gone.
    cui::Host *adaptedHost() const { return mAdaptedHost; }
    bool adaptationIsValid() const override { return mAdaptedHost != nullptr; }
    // Forgets the model host without deleting it.
    void invalidateAdaptation() override;

    // Guest systems. An invalid face answers nil, and 5 for the family type.
    NSArray *guestFamilies();
    NSArray *guestOSesByFamily(NSString *familyKey);
    // The key compares ignoring case; a key no family holds is logged.
    DUIGuestOSInfo *guestOSInfoForKey(NSString *guestKey);
    int familyTypeForGuest(NSString *guestKey);

    bool capSMPGuest();
    bool cap64BitGuest();
    void getDefaultVMConfigVersion(int *configVersion, int *hwVersion, bool legacy = false);
    // MB; any pointer may be null. The maximum, default and per-VM limits stop at 8192.
    void memoryLimitsMin(int *minMb, int *maxMb, int *defaultMb, int *hostLimitMb,
                         int *perVMLimitMb);
    NSString *defaultVMPath();  // "" when invalid
    void setDefaultVMPath(NSString *path);
    NSString *updateURL();  // "" when invalid
    DUIProgressMgr *progressMgr();

    // Entries {"deviceName", "devicePath"} of the host's devices of a DUIVMDeviceType.
    NSArray *devices(int deviceType);
    void findAllCDROMHostPaths();
    // Posts DUIHostGetCDROMHostPathDidEndNotification with this face; on success the user
    // info has "deviceName" and "hostPath".
    void findCDROMHostPath(NSString *devicePath);

    // The context dictionary (retained until the end) gets "diskInfo", or the abort keys.
    // The slots are bounded by the delegate's trackable, or without one by this face.
    void getDiskInfo(NSString *diskPath, id delegate, SEL abortSelector, SEL doneSelector,
                     NSMutableDictionary *contextInfo);
    // The context dictionary gets "bytesNeeded" and "bytesFree".
    void getDiskSpaceForClone(NSString *diskPath, id delegate, SEL abortSelector, SEL doneSelector,
                              NSMutableDictionary *contextInfo);
    void convertDisk(NSString *diskPath, int hwVersion, DUIDlgMgr *dlgMgr, id delegate,
                     SEL doneSelector, SEL abortSelector, id contextInfo);
    // Posts DUIHostFindAvailableDidEndNotification with contextInfo as its object; on
    // success the user info has "availableName".
    void findAvailableIn(NSString *directory, NSString *baseName, NSString *nameFormat,
                         unsigned startIndex, id contextInfo);

protected:
    DUIHost() = default;
    ~DUIHost() override;
    // Takes the model host and starts tracking it.
    void adopt(cui::Host *host);
    const sigc::trackable &slotBound(id delegate) const;
    // Binds the object and the notification name to the done and abort slots of a search.
    struct Answer;

private:
    Tracker *mTracker = nullptr;
    cui::Host *mAdaptedHost = nullptr;
};

class DUIClientHost : public DUIHost {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static DUIClientHost *clientHostWithParams(const HostConstructParams *params);
    DUIClientHost *initWithParams(const HostConstructParams *params);
    dui::ClientHost *adaptedClientHost() const;

    // The file of that name beside the release VM executable; "" when the host has none.
    NSString *filePathForResource(NSString *fileName);
    NSString *halvarStartMenuFilePath();
    NSString *halvarDaemonFilePath();
    NSString *halvarShareToolFilePath();
    NSString *rawDiskCreatorFilePath();
    NSString *languageSpecificKeyMappingResourceDirectory();
};

// The host's library folder: the setting "libdir", by default the host folder
// "/Library/Application Support/Ombrix Halvar".
std::string DUIHostLibraryFolder();
// Copies the layout mapping files the application's bundle ships into the library folder's
// "languageSpecificMacToWinKeymap", where languageSpecificKeyMappingResourceDirectory looks for
// them; a file already there is kept.
void DUIInstallShippedKeyMappings();
