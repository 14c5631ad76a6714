#include "duiSimpleVMCreator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "autoinstallGuestLinux.h"
#include "autoinstallGuestWindows.h"
#include "config.h"
#include "createParam.h"
#include "cuiDeviceMgr.h"
#include "cuiFilePath.h"
#include "cfLocale.h"
#include "cuiGuestOSTable.h"
#include "cuiHost.h"
#include "cuiHostMgr.h"
#include "cuiHostFS.h"
#include "cuiHostInfo.h"
#include "cuiText.h"
#include "cuiVMEditableCreate.h"
#include "diskLib.h"
#include "duiDlgMgr.h"
#include "duiGlue.h"
#include "duiHost.h"
#include "duiKeyboardAndMouseProfiles.h"
#include "duiLocalized.h"
#include "duiVMCreatorData.h"
#include "duiVMSharedFolderProxy.h"
#include "duiVMSharedFolders.h"
#include "foundationFileManager.h"
#include "foundationText.h"
#include "guestOS.h"
#include "locations.h"
#include "log.h"
#include "panic.h"
#include "vmErrorAlert.h"
#include "vmSharedPermissions.h"
#include "vmdeviceCdrom.h"
#include "vmdeviceCpu.h"
#include "vmdeviceCtlr.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceFloppy.h"
#include "vmdeviceHardDisk.h"
#include "vmdeviceMemory.h"
#include "vmdeviceNic.h"
#include "vmdeviceScsiCtlr.h"
#include "vmdeviceSvga.h"
#include "vmdeviceUsb.h"

using ns::String;
using ns::Text;

namespace {

using cui::vmdevice::Device;

const char kProduct[] = "Ombrix Halvar";
const char kFileExistsMessage[] = "@&!*@*@(msg.dui.simpleVMCreator.fileExists)File already exists";
// The bundle step's modes: only the folder, a Boot Camp VM, an ordinary VM.
enum { kModeFolderOnly = 0, kModeBootCamp = 1, kModeVM = 2 };

DUISimpleVMCreator *Self(id self)
{
    return static_cast<DUISimpleVMCreator *>(self);
}

// The list of that kind; a new configuration has every list.
cui::vmdevice::DeviceListBase *List(cui::VMEditable *editable, int type)
{
    cui::DeviceMgr::ListPtr list = editable->GetDeviceMgr()->GetDeviceList(type);
    if (!list) {
        throw cui::NullPointerError();
    }
    return list.Get();
}

template <typename T>
T *AddTo(cui::VMEditable *editable, int type)
{
    auto *device = dynamic_cast<T *>(List(editable, type)->AddDevice());
    if (device == nullptr) {
        throw cui::NullPointerError();
    }
    return device;
}

template <typename T>
T *Attach(cui::vmdevice::Controller *controller)
{
    T *device = new T(controller);
    controller->AddDevice(device);
    return device;
}

// The home folder, "" when unknown.
std::string HomeFolder()
{
    const char *home = getenv("HOME");
    return home != nullptr ? home : "";
}

std::string LastComponent(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ParentOf(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The library folder of the product's tools, "" when it cannot be had.
std::string LibraryFolder()
{
    char *fallback = Location_HostPath(LOCATION_HOST_APP_SUPPORT);
    char *path = Config_GetPathName(fallback, "libdir");
    free(fallback);
    std::string folder = path != nullptr ? path : "";
    free(path);
    return folder;
}

std::string Resource(const char *name, const char *type)
{
    return Text(NSBundle::mainBundle()->pathForResource(String(name),
                                                        type != nullptr ? String(type) : nullptr));
}

std::string ResourceFolder()
{
    char *resources = CFBundleCopyResourcesDirectoryPath(CFBundleGetMainBundle());
    std::string folder = resources != nullptr ? resources : "";
    free(resources);
    return folder;
}

const char *OrNull(const std::string &text)
{
    return text.empty() ? nullptr : text.c_str();
}

bool Fail(NSString **error, NSString *text)
{
    if (error != nullptr) {
        *error = text;
    }
    return false;
}

NSString *ReinstallMessage(const char *format)
{
    return DUILocalizedFormat(format, kProduct);
}

}  // namespace

const NSClassInfo &DUISimpleVMCreator::Class()
{
    static const NSClassInfo info(
        "DUISimpleVMCreator", &NSObject::Class(),
        {{"glideStartWarningDidEnd:returnCode:contextInfo:", "v@:@ii",
          [](id self, NSInvocation &inv) {
              const auto &args = inv.arguments();
              Self(self)->glideStartWarningDidEnd(
                  args.size() > 0 ? dynamic_cast<NSAlert *>(args[0].object) : nullptr,
                  args.size() > 1 ? (int)args[1].integer : 0,
                  args.size() > 2 ? (void *)(intptr_t)args[2].integer : nullptr);
              return NSArgument();
          }}});
    return info;
}

NS_REGISTER_CLASS(DUISimpleVMCreator);

DUISimpleVMCreator *DUISimpleVMCreator::initWithHost(DUIHost *host)
{
    cui::Host *model = host != nullptr ? host->adaptedHost() : cui::GetLocalHost();
    mVMEditableCreate = new cui::VMEditableCreate(model);
    mVMEditableCreate->Load();
    return this;
}

DUISimpleVMCreator::DUISimpleVMCreator() = default;

DUISimpleVMCreator::~DUISimpleVMCreator()
{
    invalidateTrackableProxy();
    delete mVMEditableCreate;
}

DUITrackableProxy *DUISimpleVMCreator::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl);
}

void DUISimpleVMCreator::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl);
}

void DUISimpleVMCreator::setIsBootCampVM()
{
    isBootCampVM = true;
    mVMEditableCreate->SetSuspendDisabled(true);
}

NSString *DUISimpleVMCreator::defaultDiskNameForVMName(NSString *name)
{
    std::string text = Text(name);
    bool hasControl = false;
    for (unsigned char c : text) {
        hasControl = hasControl || c < 0x20 || c == 0x7F;
    }
    if (hasControl) {
        // As a URL escapes it: controls, blanks, the URL delimiters and non-ASCII bytes.
        std::string escaped;
        for (unsigned char c : text) {
            if (c <= 0x20 || c >= 0x7F || strchr("\"#%<>[\\]^`{|}", c) != nullptr) {
                char hex[4];
                snprintf(hex, sizeof hex, "%%%02X", c);
                escaped += hex;
            } else {
                escaped += (char)c;
            }
        }
        text = escaped;
    }
    if (text.size() >= 4 && text.compare(text.size() - 4, 4, "vmdk") == 0) {
        return String(text);
    }
    return String(text + ".vmdk");
}

bool DUISimpleVMCreator::isMacOSGuest(NSString *guestKey)
{
    return Text(guestKey).compare(0, 6, "darwin") == 0;
}

void DUISimpleVMCreator::saveGuestWithData(DUIVMCreatorData *data, NSWindow *window, id doneTarget,
                                           SEL doneAction, NSMutableDictionary *doneArgs,
                                           id abortTarget, SEL abortAction,
                                           NSMutableDictionary *abortArgs)
{
    vmCreatorData.reset(data);
    mDlgMgr = window != nullptr
                  ? NSHolder<DUIDlgMgr>::Adopt((new DUIDlgMgr)->initWithWindow(window))
                  : NSHolder<DUIDlgMgr>(DUIDlgMgr::sharedDlgMgr());
    start(data->bundlePath(), isBootCampVM ? kModeBootCamp : kModeVM, doneTarget, doneAction,
          doneArgs, abortTarget, abortAction, abortArgs);
}

void DUISimpleVMCreator::createBundlePath(NSString *path, id doneTarget, SEL doneAction,
                                          NSMutableDictionary *doneArgs, id abortTarget,
                                          SEL abortAction, NSMutableDictionary *abortArgs)
{
    start(path, kModeFolderOnly, doneTarget, doneAction, doneArgs, abortTarget, abortAction,
          abortArgs);
}

void DUISimpleVMCreator::start(NSString *path, int mode, id doneTarget_, SEL doneAction_,
                               NSMutableDictionary *doneArgs_, id abortTarget_, SEL abortAction_,
                               NSMutableDictionary *abortArgs_)
{
    doneTarget.reset(doneTarget_);
    doneAction = doneAction_;
    doneArgs.reset(doneArgs_);
    abortTarget.reset(abortTarget_);
    abortAction = abortAction_;
    abortArgs.reset(abortArgs_);
    bundlePath.reset(path);
    retain();
    cui::HostFS *fs = mVMEditableCreate->GetHost()->GetHostFS();
    fs->ValidateExistence(
        DUIUtfFromNSString(bundlePath.get()), "",
        [this, mode](int existence) { bundleStep(mode, existence); },
        [this](bool cancelled, const cui::Error &error) { abortPath(cancelled, error); });
}

void DUISimpleVMCreator::bundleStep(int mode, int existence)
{
    if (existence != 0) {
        if (mode == kModeBootCamp) {
            createVM();
            autorelease();
            return;
        }
        abortPath(false, cui::Error(cui::GetLocalString(kFileExistsMessage)));
        return;
    }
    mVMEditableCreate->GetHost()->GetHostFS()->MakeDir(
        DUIUtfFromNSString(bundlePath.get()),
        [this, mode] {
            if (mode == kModeFolderOnly) {
                creationDone();
            } else {
                createVM();
            }
            autorelease();
        },
        [this](bool cancelled, const cui::Error &error) { abortPath(cancelled, error); });
}

void DUISimpleVMCreator::abortPath(bool cancelled, const cui::Error &error)
{
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    info->setObject(NSNumber::numberWithBool(cancelled), DUICBInfoAbortCancelled);
    info->setAnyObject(DUINSErrorFromException(error), DUICBInfoAbortError);
    info->setObject(DUINSStringFromUtf(error.what()), "message");
    creationAbort(info);
    autorelease();
}

void DUISimpleVMCreator::creationAbort(NSMutableDictionary *info)
{
    auto *message = dynamic_cast<NSString *>(info->objectForKey("message"));
    Warning("VM creation failed: %s\n", Text(message).c_str());
    if (abortArgs == nullptr) {
        abortArgs.reset(NSMutableDictionary::dictionary());
    }
    for (const char *key : {DUICBInfoAbortCancelled, DUICBInfoAbortError, "message"}) {
        abortArgs->setAnyObject(info->objectForKey(key), key);
    }
    NSSend(abortTarget.get(), abortAction, abortArgs.get());
}

void DUISimpleVMCreator::createVM()
{
    retain();
    try {
        DUIVMCreatorData *data = vmCreatorData.get();
        if (data == nullptr) {
            throw cui::NullPointerError();
        }
        cui::VMEditableCreate *editable = mVMEditableCreate;
        cui::Host *host = editable->GetHost();
        NSString *guestKey = data->gosInfo() != nullptr ? data->gosInfo()->key() : nullptr;
        const bool glideStart =
            data->supportsExpressInstall() && data->windowsExpress()->useExpressInstall();
        bool useExistingDisk = data->useExistingDisk();
        // Hiding the bundle's extension has no effect on this host.

        int configVersion = 0;
        int hardwareVersion = 0;
        host->GetHostInfo()->GetDefaultConfigVersion(&configVersion, &hardwareVersion, false);
        editable->SetConfigVersion(configVersion);
        editable->SetHardwareVersion(hardwareVersion);
        const cui::GuestOSInfo guest =
            host->GetGuestOSTable()->GetGuestOSByKey(DUIUtfFromNSString(guestKey), 0);

        setVMDefaults();
        setVMGuestDefaults(guest);
        if (glideStart) {
            if (data->windowsExpress()->isValidIntegrationLevel()) {
                setIntegrationLevel();
            } else {
                setSharedFolders();
            }
        }
        editable->SetName(DUIUtfFromNSString(data->name()));
        editable->SetConfigPath(DUIUtfFromNSString(data->configPath()));

        auto *ide0 = AddTo<cui::vmdevice::Controller>(editable, Device::TYPE_IDE_CTLR);
        auto *ide1 = AddTo<cui::vmdevice::Controller>(editable, Device::TYPE_IDE_CTLR);
        const int adapterType = guest.defaultScsiType;
        bool diskOnSCSI = data->diskBusType() == 1;
        const bool mac = isMacOSGuest(guestKey);
        if (mac) {
            DUIKeyboardAndMouseProfile *profile =
                DUIKeyboardAndMousePreferences::sharedKeyboardAndMousePreferences()
                    ->defaultMacProfile();
            if (profile != nullptr) {
                editable->SetKeyboardAndMouseProfile(DUIUtfFromNSString(profile->profileKey()));
            }
            if (!useExistingDisk && copyOSXTemplateDisk()) {
                useExistingDisk = true;
                diskOnSCSI = true;
            }
        }
        const std::string key = guest.key.c_str();
        if (glideStart && !useExistingDisk && (key == "winxphome" || key == "winxppro")) {
            editable->SetBuslogicNeeded(false);
            diskOnSCSI = true;
        }
        cui::vmdevice::Controller *diskController = ide0;
        cui::vmdevice::SCSICtlr *diskSCSI = nullptr;
        if (diskOnSCSI) {
            diskSCSI = AddTo<cui::vmdevice::SCSICtlr>(editable, Device::TYPE_SCSI_CTLR);
            diskSCSI->SetBusKind(adapterType);
            diskController = diskSCSI;
        }
        Attach<cui::vmdevice::HardDisk>(diskController);

        cui::vmdevice::Controller *cdController = ide1;
        if (mac) {
            auto *scsi = AddTo<cui::vmdevice::SCSICtlr>(editable, Device::TYPE_SCSI_CTLR);
            scsi->SetBusKind(adapterType);
            cdController = scsi;
        }
        setUpInstallDrive(Attach<cui::vmdevice::CDROM>(cdController));
        if (glideStart) {
            addGlideStartDrives(key, {ide0, ide1, diskSCSI});
        }

        auto *nic = AddTo<cui::vmdevice::NIC>(editable, Device::TYPE_NIC);
        nic->SetHostIF(cui::vmdevice::NIC::NAT);
        nic->SetVirtualDev(cui::vmdevice::NIC::GetDefaultVirtualDev(
            guest, cui::HardwareVersion(hardwareVersion, true)));
        auto *cpu = AddTo<cui::vmdevice::CPU>(editable, Device::TYPE_VCPU);
        cpu->SetCount(cui::vmdevice::CPU::GetDefaultCount(guest));

        diskStep(useExistingDisk, diskOnSCSI, adapterType, hardwareVersion, guest);
    } catch (const cui::Error &error) {
        abortPath(false, error);
    }
}

void DUISimpleVMCreator::setUpInstallDrive(cui::vmdevice::CDROM *cdrom)
{
    DUIVMCreatorData *data = vmCreatorData.get();
    if (data->usePhysicalCdrom()) {
        if (data->cdromDeviceName() != nullptr) {
            cdrom->SetAutoDetect(false);
            cdrom->SetDeviceName(DUIUtfFromNSString(data->cdromDeviceName()));
        } else {
            cdrom->SetAutoDetect(true);
        }
        cdrom->UsePhysicalBackend();
        return;
    }
    if (!Text(data->cdromBacking()).empty()) {
        cdrom->SetFileName(DUIUtfFromNSString(data->cdromBacking()));
    }
    cdrom->UseFileBackend();
    cdrom->SetAutoDetect(true);
}

void DUISimpleVMCreator::addGlideStartDrives(
    const std::string &guestKey, std::initializer_list<cui::vmdevice::Controller *> discPlaces)
{
    cui::VMEditableCreate *editable = mVMEditableCreate;
    GuestOSType type = GuestOS_FromName(guestKey.c_str());
    const bool windows = GuestOS_IsWindows(type);
    const std::string bundle = Text(bundlePath.get());
    if (windows || AutoInstall_NeedsFloppy(guestKey.c_str())) {
        auto *floppy = AddTo<cui::vmdevice::Floppy>(editable, Device::TYPE_FLOPPY);
        floppy->SetStartConnected(true);
        floppy->SetFileName((bundle + "/autoinst.flp").c_str());
        floppy->UseFileBackend();
        if (GuestOS_IsVistaOrLater(type)) {
            editable->SetVirtualBatteryEnabled(true);
        }
    }
    if (windows) {
        return;
    }
    // The first place that can still take a drive; none: no boot disc.
    for (cui::vmdevice::Controller *controller : discPlaces) {
        if (controller != nullptr && controller->CanAddDevice()) {
            auto *disc = Attach<cui::vmdevice::CDROM>(controller);
            disc->SetFileName((bundle + "/autoinst.iso").c_str());
            disc->UseFileBackend();
            disc->SetStartConnected(true);
            return;
        }
    }
}

void DUISimpleVMCreator::diskStep(bool useExistingDisk, bool diskOnSCSI, int adapterType,
                                  int hardwareVersion, const cui::GuestOSInfo &guest)
{
    DUIVMCreatorData *data = vmCreatorData.get();
    cui::VMEditableCreate *editable = mVMEditableCreate;
    cui::Host *host = editable->GetHost();
    cui::vmdevice::HardDisk *disk = nullptr;
    editable->ForEachControlledDevice([&disk](cui::vmdevice::ControlledDevice *device) {
        disk = dynamic_cast<cui::vmdevice::HardDisk *>(device);
        return disk == nullptr;
    });
    if (disk == nullptr) {
        throw cui::NullPointerError();
    }
    const cui::FilePath *paths = host->GetFilePath();
    const utf::string folder = paths->GetParent(DUIUtfFromNSString(data->configPath()));
    auto done = [this] { saveStep(); };
    auto abort = [this](bool cancelled, const cui::Error &error) { abortPath(cancelled, error); };
    cui::DlgMgr *dialogs = mDlgMgr != nullptr ? mDlgMgr->adaptedDlgMgr() : nullptr;

    if (useExistingDisk) {
        const utf::string source = DUIUtfFromNSString(data->virtualDiskPath());
        if (isBootCampVM) {
            disk->SetUsesPhysicalDisk(true);
        }
        switch (data->fileOperation()) {
            case 0:
                disk->SetFileName(source);
                saveStep();
                return;
            case 1:
            case 2: {
                const utf::string name = LastComponent(source.c_str()).c_str();
                disk->SetFileName(name);
                const utf::string destination = paths->Resolve(folder, name);
                cui::HostFS *fs = host->GetHostFS();
                if (data->fileOperation() == 1) {
                    fs->CloneDisk(source, destination, nullptr, dialogs, abort, done, true);
                } else {
                    fs->RenameDisk(source, destination, nullptr, abort, done);
                }
                return;
            }
            default:
                Panic("NOT_REACHED %s:%d\n", __FILE__, __LINE__);
        }
    }

    const utf::string name = DUIUtfFromNSString(defaultDiskNameForVMName(data->name()));
    disk->SetFileName(name);
    // Whole megabytes, the fraction dropped.
    const uint64 megabytes = (uint64)(data->diskGB() * 1024.0);
    const int64 capacity = (int64)(megabytes * 1048576ULL);
    disk->SetCapacity(capacity);
    disk->SetHardwareVersion(hardwareVersion);
    disk->SetPreallocated(data->preallocateDisk());
    disk->SetSplitIntoMultipleFiles(data->splitDisk());
    const utf::string path = paths->Resolve(folder, name);
    const bool hostAligned = cui::vmdevice::HardDisk::WantsHostAlignedGeometry(guest.key);
    if (hostAligned) {
        editable->SetHardDiskPageAlignment(1);
    }
    host->GetHostFS()->CreateDisk(path, nullptr, diskOnSCSI, adapterType, capacity,
                                  data->preallocateDisk(), !data->splitDisk(), hardwareVersion,
                                  hostAligned, dialogs, done, abort, data->preallocateDisk());
}

void DUISimpleVMCreator::saveStep()
{
    mVMEditableCreate->Save(
        [this](bool cancelled, const cui::Error &error) { abortPath(cancelled, error); },
        [this] {
            creationDone();
            autorelease();
        });
}

void DUISimpleVMCreator::setVMDefaults()
{
    cui::VMEditableCreate *editable = mVMEditableCreate;
    editable->SetToolsUpgradePolicy(1);
    editable->SetToolsSyncTime(true);
    for (int op : {1, 2, 3, 5}) {
        editable->SetPowerType(op, 1);
    }
}

void DUISimpleVMCreator::setVMGuestDefaults(cui::GuestOSInfo guest)
{
    cui::VMEditableCreate *editable = mVMEditableCreate;
    editable->SetGuestOSInfo(guest);
    AddTo<cui::vmdevice::Memory>(editable, Device::TYPE_MEMORY)->SetSizeMB(guest.memDefaultMb);
    AddTo<cui::vmdevice::SVGA>(editable, Device::TYPE_SVGA)->SetAccel3D(guest.accel3D);
    if (guest.defaultAudio) {
        AddTo<Device>(editable, Device::TYPE_AUDIO);
    }
    if (guest.defaultUsb) {
        AddTo<cui::vmdevice::USBCtlr>(editable, Device::TYPE_USB_CTLR)->SetEHCIEnabled(true);
    }
    if (guest.thinPrintSupported) {
        editable->SetPrinterState(true);
        editable->SetPrintersMatchDefault(true);
    }
    editable->SetPublishToHost(guest.ghiSupported);
    editable->SetPublishToGuest(guest.ghiSupported);
}

bool DUISimpleVMCreator::bundleFolderIsShared() const
{
    return isSharedFileAtPath(String(ParentOf(Text(bundlePath.get()))));
}

void DUISimpleVMCreator::addShare(const std::string &folder, const std::string &guestName,
                                  bool enabled, bool bundleFolderShared, int mappingKey)
{
    cui::SharedFolder share;
    share.guestName = guestName.c_str();
    share.hostPath =
        (bundleFolderShared ? DUIAbbreviateWithTildeInPath(DUIExpandTildeInPath(folder))
                            : DUIExpandTildeInPath(folder))
            .c_str();
    share.readAccess = true;
    share.writeAccess = true;
    share.enabled = enabled;
    if (mappingKey != 0) {
        const std::string tag =
            Text(DUIVMSharedFolders::usabilityTagForUserFolderMappingByKey(mappingKey));
        share.shareTags = {"auto", tag.c_str()};
        mVMEditableCreate->SetSharedFolderMapping(tag.c_str(), true);
    }
    mVMEditableCreate->SetSharedFolder("", share, cui::AbortSlot(), cui::DoneSlot());
}

void DUISimpleVMCreator::setIntegrationLevel()
{
    cui::VMEditableCreate *editable = mVMEditableCreate;
    if (!vmCreatorData->windowsExpress()->isSeamless()) {
        editable->SetPublishToHost(false);
        editable->SetPublishToGuest(false);
        return;
    }
    const bool shared = bundleFolderIsShared();
    NSFileManager *files = NSFileManager::defaultManager();
    // The user folders the seamless level shares: keys 1 to 4.
    for (int key = 1; key <= 4; key++) {
        const std::string path = Text(DUIVMSharedFolders::folderPathForUserFolderMappingByKey(key));
        addShare(path, Text(files->displayNameAtPath(String(DUIExpandTildeInPath(path)))), true,
                 shared, key);
    }
    const std::string home = HomeFolder();
    addShare("~",
             Text(DUILocalizedFormat("@&!*@*@(msg.dui.sharedFolders.ufm.format2)%s On My Mac",
                                     LastComponent(home).c_str())),
             true, shared, 0);
    editable->SetSharedFoldersEnabled(true);
    editable->SetLinkRootShare(true);
    editable->SetMapRootShare(true);
}

void DUISimpleVMCreator::setSharedFolders()
{
    DUIVMWindowsExpressInstallData *express = vmCreatorData->windowsExpress();
    if (!express->enableFileSharing()) {
        return;
    }
    mVMEditableCreate->SetSharedFoldersEnabled(true);
    addShare("~",
             Text(DUILocalizedFormat("@&!*@*@(msg.dui.sharedFolders.ufm.format2)%s On My Mac",
                                     LastComponent(HomeFolder()).c_str())),
             express->sharedFolderPopupState() == 0, bundleFolderIsShared(), 0);
}

bool DUISimpleVMCreator::copyOSXTemplateDisk()
{
    const std::string templatePath = Resource("preformattedHFSVolume", "vmdk");
    if (templatePath.empty()) {
        return false;
    }
    const std::string destination =
        Text(bundlePath.get()) + "/" + Text(defaultDiskNameForVMName(vmCreatorData->name()));
    if (!DiskLib_IsInitialized()) {
        DiskLib_Init();
    }
    DiskHandle handle = nullptr;
    if (DiskLib_Open(templatePath.c_str(), DISKLIB_OPEN_PARENTS | DISKLIB_OPEN_READ_ONLY, nullptr,
                     &handle) != DISKLIB_SUCCESS) {
        return false;
    }
    bool copied = false;
    DiskLibInfo *info = nullptr;
    if (DiskLib_GetInfo(handle, &info) == DISKLIB_SUCCESS) {
        DiskLibCreateParam param = {};
        param.createType = DISKLIB_CREATETYPE_2GBMAX_SPARSE;
        param.adapterType = DISKLIB_ADAPTER_LSILOGIC;
        param.fileName = const_cast<char *>(destination.c_str());
        param.u.sparse.capacity = info->capacity;
        param.u.sparse.grainSize = 128;
        copied = DiskLib_CloneEx(handle, &param, nullptr, nullptr) == DISKLIB_SUCCESS;
        DiskLib_FreeInfo(info);
    }
    DiskLib_Close(handle);
    if (copied) {
        vmCreatorData->setValueForKey(String(destination), "virtualDiskPath");
    }
    return copied;
}

void DUISimpleVMCreator::creationDone()
{
    // The bundle takes the permissions of a folder everyone shares.
    setSharedPermissions(bundlePath.get(), String(ParentOf(Text(bundlePath.get()))), true);
    DUIVMCreatorData *data = vmCreatorData.get();
    if (data != nullptr && data->supportsExpressInstall() &&
        data->windowsExpress()->useExpressInstall()) {
        NSString *reason = nullptr;
        const std::string family =
            data->gosInfo() != nullptr ? Text(data->gosInfo()->family()) : std::string();
        bool made = family == "windows" ? doWindowsGlideStart(&reason)
                    : family == "linux" ? doLinuxGlideStart(&reason)
                                        : false;
        if (!made) {
            Warning("Glide Start failed: %s\n", Text(reason).c_str());
            NSError *error = VMErrorWithDescription(
                DUILocalizedFormat("@&!*@*@(msg.dui.simpleVMCreator.expressInstallFailed)Glide "
                                   "Start file creation failed"),
                reason, DUIErrorDomain, 0);
            mDlgMgr->beginAlert(NSAlert::alertWithError(error), this,
                                sel_registerName("glideStartWarningDidEnd:returnCode:contextInfo:"),
                                nullptr);
            return;
        }
    }
    NSSend(doneTarget.get(), doneAction, doneArgs.get());
}

void DUISimpleVMCreator::glideStartWarningDidEnd(NSAlert *alert, int, void *)
{
    if (alert != nullptr && alert->window() != nullptr) {
        alert->window()->orderOut(nullptr);
    }
    // The VM exists; only its Glide Start files are missing.
    NSSend(doneTarget.get(), doneAction, doneArgs.get());
}

bool DUISimpleVMCreator::doWindowsGlideStart(NSString **error)
{
    DUIVMCreatorData *data = vmCreatorData.get();
    DUIVMWindowsExpressInstallData *express = data->windowsExpress();
    const std::string textTemplate = Resource("unattend", "txt");
    const std::string xmlTemplate = Resource("unattend", "xml");
    if (textTemplate.empty() || xmlTemplate.empty()) {
        return Fail(error, ReinstallMessage("@&!*@*@(msg.dui.expressInstall.fail.resources)Could "
                                            "not find resource files. If this error persists, "
                                            "you may need to reinstall %s."));
    }
    const std::string library = LibraryFolder();
    if (library.empty()) {
        return Fail(error, ReinstallMessage("@&!*@*@(msg.dui.expressInstall.fail.toolsdir)Could "
                                            "not find tools directory. If this error persists, "
                                            "you may need to reinstall %s."));
    }
    const std::string key = Text(data->gosInfo()->key());
    std::string toolsImage;
    std::string driverFolder;
    if (!data->useExistingDisk() && (key == "winxphome" || key == "winxppro")) {
        toolsImage = library + "/isoimages/windows.iso";
        driverFolder = "/Program Files/Ombrix/Ombrix Tools/Drivers/scsi/";
    }
    const std::string target = Text(bundlePath.get()) + "/";
    const DUIGuessGuestInfo *guess = data->guessInfo();
    if (!AutoInstall_PrepareAnswerFileEx(
            textTemplate.c_str(), xmlTemplate.c_str(), OrNull(Text(express->productKey())),
            OrNull(Text(express->userName())), OrNull(Text(express->password())), key.c_str(),
            target.c_str(), guess->sub == GUESS_VARIANT_WINDOWS_VL, guess->extraInfo.c_str())) {
        return Fail(error,
                    ReinstallMessage("@&!*@*@(msg.dui.expressInstall.fail.answer.file)Could not "
                                     "initialize Glide Start. If this error persists, you may "
                                     "need to reinstall %s."));
    }
    const std::string floppyTemplate = Resource("unattend", "flp");
    const std::string upgraders = library + "/tools-upgraders";
    const std::string resources = ResourceFolder();
    if (!AutoInstall_MakeFloppyImg(OrNull(floppyTemplate), target.c_str(), OrNull(toolsImage),
                                   OrNull(driverFolder), upgraders.c_str(), resources.c_str())) {
        return Fail(error,
                    ReinstallMessage("@&!*@*@(msg.dui.expressInstall.fail.make.floppy)Could not "
                                     "create the virtual floppy image file for Glide Start.  If "
                                     "this error persists, you may need to reinstall %s."));
    }
    return true;
}

bool DUISimpleVMCreator::doLinuxGlideStart(NSString **error)
{
    DUIVMCreatorData *data = vmCreatorData.get();
    DUIVMWindowsExpressInstallData *express = data->windowsExpress();
    const std::string login = Text(express->shortUserName());
    const std::string fullName = Text(express->userName());
    const std::string password = Text(express->password());
    const std::string key = Text(data->gosInfo()->key());
    const bool physical = data->usePhysicalCdrom();
    const std::string source =
        physical ? Text(data->cdromVolumePath()) : Text(data->cdromBacking());
    const std::string library = LibraryFolder();
    if (library.empty()) {
        return Fail(error, ReinstallMessage("@&!*@*@(msg.dui.expressInstall.fail.toolsdir)Could "
                                            "not find tools directory. If this error persists, "
                                            "you may need to reinstall %s."));
    }
    const std::string tools = library + "/tools-upgraders";
    const std::string work = Text(bundlePath.get()) + "/boot";
    const std::string bootLoader = Resource("isolinux", "bin");
    const std::string target = Text(bundlePath.get()) + "/";
    if (!AutoInstall_PrepareAnswerFileLinux(key.c_str(), work.c_str(), login.c_str(),
                                            fullName.c_str(), password.c_str(), password.c_str(),
                                            "")) {
        return Fail(error,
                    ReinstallMessage("@&!*@*@(msg.dui.expressInstall.fail.answer.file)Could not "
                                     "initialize Glide Start. If this error persists, you may "
                                     "need to reinstall %s."));
    }
    const bool scanned =
        physical
            ? AutoInstall_ScanDisk(source.c_str(), work.c_str(), key.c_str(), OrNull(bootLoader))
            : AutoInstall_ScanIso(source.c_str(), work.c_str(), key.c_str(), OrNull(bootLoader));
    if (!scanned) {
        return Fail(error,
                    DUILocalizedFormat("@&!*@*@(msg.dui.expressInstall.fail.linux_iso)Could not "
                                       "prepare the install disc at %s. Make sure that you are "
                                       "using a valid Linux install disc. If this error persists, "
                                       "you may need to reinstall %s.",
                                       source.c_str(), kProduct));
    }
    if (!AutoInstall_CopyToolsUpgraders(work.c_str(), tools.c_str())) {
        return Fail(error,
                    DUILocalizedFormat("@&!*@*@(msg.dui.expressInstall.fail.linux_tools)Could not "
                                       "locate the %s installer for use with Glide Start. If this "
                                       "error persists, you may need to reinstall %s.",
                                       "Ombrix Tools", kProduct));
    }
    if (AutoInstall_NeedsFloppy(key.c_str()) &&
        !AutoInstall_MakeFloppyImg_Linux(work.c_str(), ResourceFolder().c_str(), key.c_str())) {
        return Fail(error,
                    ReinstallMessage("@&!*@*@(msg.dui.expressInstall.fail.make.floppy)Could not "
                                     "create the virtual floppy image file for Glide Start.  If "
                                     "this error persists, you may need to reinstall %s."));
    }
    const std::string mkisofs = library + "/mkisofs";
    if (!AutoInstall_MakeIso(work.c_str(), mkisofs.c_str(), target.c_str())) {
        return Fail(error,
                    ReinstallMessage("@&!*@*@(msg.dui.expressInstall.fail.make.iso)Could not "
                                     "create the ISO used to store Glide Start settings. If this "
                                     "error persists, you may need to reinstall %s."));
    }
    return true;
}
