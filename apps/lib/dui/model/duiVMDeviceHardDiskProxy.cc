/*
 * Presents one virtual hard disk as a settings item: it reads and writes the model's disk object,
 * finds a controller for a disk being added, and decides which settings may change. Module
 * functions near the top ask the disk library whether a file is a delta or foreign disk and which
 * extent files it has; the item uses the first answer for warnings, editability and file
 * operations. Setters of the disk's own values bracket the model change with startAutocommit and
 * endAutocommit. Model signals and the large-file answer come back through the item's tracker, and
 * the split rule and observers are brought up to date then.
 */
#include "duiVMDeviceHardDiskProxy.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include "cuiDeviceMgr.h"
#include "cuiFilePath.h"
#include "cuiHost.h"
#include "cuiHostFS.h"
#include "cuiText.h"
#include "cuiVMEditable.h"
#include "diskLib.h"
#include "duiDlgMgr.h"
#include "duiDocumentWindowController.h"
#include "duiLocalized.h"
#include "duiModelKeyLists.h"
#include "duiSnapshotTree.h"
#include "duiVM.h"
#include "duiVMDeviceRemovableProxy.h"
#include "duiVMDevices.h"
#include "foundationFileManager.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "log.h"
#include "vmErrorAlert.h"
#include "vm_assert.h"
#include "vmdeviceCtlr.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceHardDisk.h"
#include "vmdeviceScsiCtlr.h"

using ns::String;
using ns::Text;

namespace {

// Compared with both recordedPowerState() and vmPowerState(), so the two must use the same
// numbering. Any value other than this and kSuspended is treated as running when a warning text is
// chosen.
const int kPoweredOff = 2;
const int kSuspended = 3;
// Two to the power of 30, so sizes in GB here are binary: a capacity of 21474836480 bytes is 20
// GB.
const double kGB = 1073741824.0;
const char kHardDiskErrorDomain[] = "com.ombrix.halvar.dui.devices.hardDisk";
const char kVmdk[] = "vmdk";
const unsigned kMaxFileNameLength = 255;

// A path without a slash is returned whole, and one that ends in a slash gives an empty string.
std::string LastComponent(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The extension after the last "." of the last component, "" without one.
std::string Extension(const std::string &path)
{
    // Cutting to the last component first keeps dots in folder names out: "/vms/my.folder/disk"
    // has no extension, while "/vms/my.folder/disk.vmdk" has "vmdk".
    std::string name = LastComponent(path);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string Lower(std::string text)
{
    for (char &c : text) {
        // The cast to unsigned char is required because tolower is undefined for negative values,
        // which the bytes of non-ASCII names can be where char is signed.
        c = (char)tolower((unsigned char)c);
    }
    return text;
}

// stat follows symbolic links, so a link whose target is gone counts as absent, as does a path
// that cannot be reached. An empty path is absent too, which lets callers pass the "" that
// absolutePath() gives on failure.
bool PathExists(const std::string &path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

// Sizes as the validation texts show them, in the process's numeric locale.
std::string FormatGB(double value)
{
    char text[64];
    // %g keeps six significant digits and drops trailing zeros, so 20.0 becomes "20" and 0.1 stays
    // "0.1".
    snprintf(text, sizeof text, "%g", value);
    return text;
}

// A caller that wants just the verdict passes null. Otherwise the errors go behind those already
// in the caller's array, so what the base class reported stays, and an array is made if there is
// none yet.
void AppendErrors(NSMutableArray **errorsOut, NSMutableArray *errors)
{
    if (errorsOut == nullptr) {
        return;
    }
    if (*errorsOut == nullptr) {
        *errorsOut = NSMutableArray::array();
    }
    for (CFIndex i = 0; i < errors->count(); i++) {
        (*errorsOut)->addObject(errors->objectAtIndex(i));
    }
}

// One cached answer of the delta-disk test: the kind and the file facts it was made for.
struct DiskKindEntry {
    // Device and inode notice another file put in place under the same path; size and modification
    // time notice the same file being rewritten.
    dev_t device;
    ino_t inode;
    off_t size;
    time_t mtime;
    long mtimeNsec;
    // 0 for a plain disk, 1 for a delta disk, 2 for a disk in a foreign format, as
    // DUIVMDeviceHardDiskKind returns them.
    int kind;
};

// Built at first use and kept for the life of the process, with one entry per path that is
// overwritten when the file changes. Nothing locks the map, so its users have to run on one
// thread.
std::map<std::string, DiskKindEntry> &DiskKindCache()
{
    static std::map<std::string, DiskKindEntry> cache;
    return cache;
}

// Opens the disk read-only and without I/O, takes the parent's name from its info and leaves the
// decision to DUIVMDeviceHardDiskKind. The info is freed before the handle it came from is closed,
// and both are released on the paths that obtained them.
int ReadDiskKind(const std::string &path)
{
    DiskLib_Init();
    DiskHandle handle = nullptr;
    int kind = 0;
    if (DISKLIB_IS_SUCCESS(DiskLib_Open(path.c_str(), DISKLIB_OPEN_NO_IO | DISKLIB_OPEN_READ_ONLY,
                                        nullptr, &handle))) {
        DiskLibInfo *info = nullptr;
        if (DISKLIB_IS_SUCCESS(DiskLib_GetInfoWithoutPartitions(handle, &info)) &&
            info != nullptr) {
            kind = DUIVMDeviceHardDiskKind(path.c_str(), info->parentFileNameHint);
            DiskLib_FreeInfo(info);
        }
        DiskLib_Close(handle);
    }
    // A foreign name counts whether or not the library could read the file.
    return kind != 0 ? kind : DUIVMDeviceHardDiskKind(path.c_str(), nullptr);
}

}  // namespace

// Module functions

int DUIVMDeviceHardDiskKind(const char *path, const char *parentName)
{
    // The parent's extension decides first: parent "base.vmdk" gives 1, parent "base.vhd" gives 2,
    // and no parent gives 0. Null means no parent; a parent name that is present, whatever its
    // extension, makes the disk at least a delta.
    int kind = 0;
    if (parentName != nullptr) {
        std::string ext = Lower(Extension(parentName));
        kind = ext == "vhd" || ext == "vhdp" || ext == "hdd" ? 2 : 1;
    }
    // The disk's own name outranks the parent, so "x.vhd" is kind 2 even with a parent "base.vmdk"
    // or with none. The comparison ignores case.
    if (path != nullptr && Lower(Extension(path)) == "vhd") {
        kind = 2;
    }
    return kind;
}

// Opening is not enough: the library must also be able to report the disk's info. The info is
// freed whenever it was filled in, and the handle is closed on both outcomes.
bool DUIVMDeviceHardDiskIsValidDisk(NSString *path)
{
    if (path == nullptr) {
        return false;
    }
    DiskLib_Init();
    DiskHandle handle = nullptr;
    if (!DISKLIB_IS_SUCCESS(DiskLib_Open(path->UTF8String().c_str(),
                                         DISKLIB_OPEN_NO_IO | DISKLIB_OPEN_READ_ONLY, nullptr,
                                         &handle))) {
        return false;
    }
    DiskLibInfo *info = nullptr;
    bool valid = DISKLIB_IS_SUCCESS(DiskLib_GetInfoWithoutPartitions(handle, &info));
    if (info != nullptr) {
        DiskLib_FreeInfo(info);
    }
    DiskLib_Close(handle);
    return valid;
}

// True for delta disks and for foreign ones, so "x.vhd" without a parent also counts and sets
// thirdParty. The out value may be null; it is cleared before the first return, so a null path
// leaves it defined.
bool DUIVMDeviceHardDiskIsCOWDisk(NSString *path, bool *thirdParty)
{
    if (thirdParty != nullptr) {
        *thirdParty = false;
    }
    if (path == nullptr) {
        return false;
    }
    const std::string &file = path->UTF8String();
    struct stat st;
    int kind;
    if (stat(file.c_str(), &st) != 0) {
        // Nothing to identify: not cached, so a file made later is read.
        kind = DUIVMDeviceHardDiskKind(file.c_str(), nullptr);
    } else {
        auto &cache = DiskKindCache();
        auto it = cache.find(file);
        // All the recorded facts must match for the cached kind to be used. The nanoseconds matter
        // because a file can be rewritten with the same size within one second.
        if (it != cache.end() && it->second.device == st.st_dev && it->second.inode == st.st_ino &&
            it->second.size == st.st_size && it->second.mtime == st.st_mtim.tv_sec &&
            it->second.mtimeNsec == st.st_mtim.tv_nsec) {
            kind = it->second.kind;
        } else {
            kind = ReadDiskKind(file);
            // The facts stored were taken before the disk was read. If the file changes during the
            // read, the entry holds the older facts, fails to match at the next call, and the disk
            // is read again.
            cache[file] = {st.st_dev,         st.st_ino,          st.st_size,
                           st.st_mtim.tv_sec, st.st_mtim.tv_nsec, kind};
        }
    }
    if (thirdParty != nullptr) {
        *thirdParty = kind == 2;
    }
    return kind != 0;
}

// A wider test than DUIVMDeviceHardDiskIsCOWDisk: it also looks at the extent files, so a ".vmdk"
// whose data lies in a ".vhd" or ".hdd" file is found. The cheaper tests come first, and the
// enumeration runs when they say no.
bool DUIHardDiskIsCOWOrForeign(NSString *path)
{
    if (path == nullptr) {
        return false;
    }
    if (DUIVMDeviceHardDiskIsCOWDisk(path, nullptr)) {
        return true;
    }
    const std::string &file = path->UTF8String();
    // The length check must come first, because size() - 3 wraps around for shorter names and
    // substr would throw. The last three characters are compared without asking for a dot before
    // them.
    if (file.size() >= 3 && Lower(file.substr(file.size() - 3)) == "vhd") {
        return true;
    }
    bool foreign = false;
    DiskLib_Init();
    // The lambda captures nothing, as it has to convert to a plain function pointer; the flag
    // travels through the data argument instead. It is set and not cleared again, so one foreign
    // extent is enough whatever follows it.
    DiskLib_EnumExtentFiles(
        file.c_str(), nullptr,
        [](void *data, const char *fileName, int32, int32) {
            const std::string ext = fileName != nullptr ? Lower(Extension(fileName)) : "";
            if (ext == "vhd" || ext == "vhdp" || ext == "hdd") {
                *static_cast<bool *>(data) = true;
            }
        },
        &foreign);
    return foreign;
}

namespace {

// Passed to GatherExtent through the library's untyped data pointer. It lives on the caller's
// stack, which works because the names are read right after the enumeration returns.
struct ExtentGathering {
    std::vector<std::string> names;
};

void GatherExtent(void *data, const char *fileName, int32, int32)
{
    auto *gathering = static_cast<ExtentGathering *>(data);
    if (fileName == nullptr) {
        return;
    }
    // A linear search rather than a set, so that the names stay in the order the library reported
    // them. The comparison is exact: two spellings of one file count as two names.
    for (const std::string &name : gathering->names) {
        if (name == fileName) {
            return;
        }
    }
    gathering->names.push_back(fileName);
}

}  // namespace

// Sends the receiver the file names as the first argument and the caller's context as the second.
// The disk's own path is put in before the enumeration, so it heads the list and is not repeated
// if the library reports it too. A failed enumeration is logged and the receiver still gets the
// names gathered so far, at least that path.
void DUIVMDeviceHardDiskExtentsOfDisk(NSString *path, id target, SEL selector, id context)
{
    ExtentGathering gathering;
    const std::string file = Text(path);
    gathering.names.push_back(file);
    DiskLib_Init();
    DiskLibError err = DiskLib_EnumExtentFiles(file.c_str(), nullptr, GatherExtent, &gathering);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log("%s: Failed to enumerate disk: '%s'. Reason: %s.\n", "DUIVMDeviceHardDiskExtentsOfDisk",
            file.c_str(), DiskLib_Err2String(err));
    }
    // The names without repeats, in the order found.
    NSMutableArray *names = NSMutableArray::array();
    for (const std::string &name : gathering.names) {
        names->addObject(String(name));
    }
    // A trackable target is reached through its proxy, the object this item invalidates in its own
    // destructor, and it is the proxy that is asked whether it responds to the selector.
    auto *trackable = dynamic_cast<DUITrackable *>(target);
    id receiver = trackable != nullptr ? trackable->trackableProxy() : target;
    if (receiver == nullptr || selector == nullptr || !receiver->respondsToSelector(selector)) {
        return;
    }
    NSMutableArray *arguments = NSMutableArray::array();
    arguments->addObject(names);
    arguments->addObject(context);
    receiver->performSelector(selector, arguments);
}

// DUIVMDeviceHardDiskProxy

const NSClassInfo &DUIVMDeviceHardDiskProxy::Class()
{
    using P = DUIVMDeviceHardDiskProxy;
    // Binds selector names to methods, so that values can be reached by name. The strings must
    // match the keys that observers use; "preallocated" and "isPreallocated" lead to the same
    // getter for that reason. The table is built once, on the first call.
    static const NSClassInfo info(
        "DUIVMDeviceHardDiskProxy", &DUIVMDeviceProxy::Class(),
        {DUIVMDeviceIntGetter<P>("mode", &P::mode),
         DUIVMDeviceIntSetter<P>("setMode:", &P::setMode),
         DUIVMDeviceBoolGetter<P>("isPreallocated", &P::isPreallocated),
         DUIVMDeviceBoolGetter<P>("preallocated", &P::isPreallocated),
         DUIVMDeviceBoolSetter<P>("setPreallocated:", &P::setPreallocated),
         DUIVMDeviceBoolGetter<P>("splitIntoMultipleFiles", &P::isSplitIntoMultipleFiles),
         DUIVMDeviceBoolSetter<P>("setSplitIntoMultipleFiles:", &P::setSplitIntoMultipleFiles),
         DUIVMDeviceBoolGetter<P>("writeCaching", &P::writeCaching),
         DUIVMDeviceBoolSetter<P>("setWriteCaching:", &P::setWriteCaching),
         DUIVMDeviceIntGetter<P>("hardwareVersion", &P::hardwareVersion),
         DUIVMDeviceIntSetter<P>("setHardwareVersion:", &P::setHardwareVersion),
         DUIVMDeviceIntGetter<P>("diskType", &P::diskType),
         DUIVMDeviceIntSetter<P>("setDiskType:", &P::setDiskType),
         DUIVMDeviceIntGetter<P>("busType", &P::busType),
         DUIVMDeviceIntSetter<P>("setBusType:", &P::setBusType),
         DUIVMDeviceIntGetter<P>("backend", &P::backend),
         DUIVMDeviceIntSetter<P>("setBackend:", &P::setBackend),
         DUIVMDeviceBoolGetter<P>("usesPhysicalBackend", &P::usesPhysicalBackend),
         DUIVMDeviceBoolGetter<P>("usesFileBackend", &P::usesFileBackend),
         DUIVMDeviceObjectGetter<P>("fileBackend", &P::fileBackend),
         {"setFileBackend:", "v@:@",
          [](id self, NSInvocation &inv) {
              // A missing argument and an object that is not a string both arrive as null.
              id value = inv.arguments().empty() ? nullptr : inv.arguments()[0].object;
              static_cast<P *>(self)->setFileBackend(dynamic_cast<NSString *>(value));
              return NSArgument();
          }},
         {"size", "@@:",
          [](id self, NSInvocation &) {
              // Boxed as a 64-bit number, since an int could not hold the size of ordinary disks:
              // 20 GB is 21474836480 bytes.
              return NSArgument::Object(
                  NSNumber::numberWithLongLong(static_cast<P *>(self)->size()));
          }},
         DUIVMDeviceObjectGetter<P>("readableSize", &P::readableSize),
         DUIVMDeviceObjectGetter<P>("busTypeName", &P::busTypeName),
         DUIVMDeviceObjectGetter<P>("nodeName", &P::nodeName),
         DUIVMDeviceObjectGetter<P>("defaultFilename", &P::defaultFilename),
         DUIVMDeviceIntGetter<P>("diskCleanupRecommendation", &P::diskCleanupRecommendation),
         {"onConsolidateDone:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<P *>(self)->onConsolidateDone(
                  inv.arguments().empty() ? nullptr : inv.arguments()[0].object);
              return NSArgument();
          }},
         {"onConsolidateAbort:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<P *>(self)->onConsolidateAbort(
                  inv.arguments().empty() ? nullptr : inv.arguments()[0].object);
              return NSArgument();
          }}});
    return info;
}

NS_REGISTER_CLASS(DUIVMDeviceHardDiskProxy);

DUIVMDeviceHardDiskProxy::DUIVMDeviceHardDiskProxy()
    : mHelper(std::make_unique<DUIVMDeviceBackendHelper>(this))
{
}

// The trackable proxy is invalidated first, so that calls made through it no longer reach an item
// being torn down. The last step gives back the VM's busy count if this item still holds it;
// without it the count would stay raised.
DUIVMDeviceHardDiskProxy::~DUIVMDeviceHardDiskProxy()
{
    invalidateTrackableProxy();
    setDlgMgrForWindow(nullptr);
    setShouldDisablePowerOperations(false);
}

// The initializer has already released the object when it returns null, so only a non-null result
// is autoreleased.
DUIVMDeviceHardDiskProxy *DUIVMDeviceHardDiskProxy::addedHardDiskWithEditableFactory(DUIVM *factory)
{
    auto *proxy = (new DUIVMDeviceHardDiskProxy)->initAddedHardDiskWithEditableFactory(factory);
    return proxy != nullptr ? static_cast<DUIVMDeviceHardDiskProxy *>(proxy->autorelease())
                            : nullptr;
}

// Builds the model's disk and fills in its defaults: a bus with room, a free file name, split
// files, 20 GB and the VM's hardware version. On failure it releases the item and returns null, so
// callers must use the returned pointer and not the one they called it on.
DUIVMDeviceHardDiskProxy *DUIVMDeviceHardDiskProxy::initAddedHardDiskWithEditableFactory(
    DUIVM *factory)
{
    setEditableFactory(factory);
    cui::VMEditable *opened = editableWithoutNotifying();
    if (opened == nullptr) {
        release();
        return nullptr;
    }
    // SCSI is preferred if the guest's default says so or if at least one existing disk is on
    // SCSI; a single such disk among several IDE ones is enough.
    bool scsi = opened->GetGuestOSInfo().defaultScsiDisk;
    DUIVMDevices *devices = factory != nullptr ? factory->devices() : nullptr;
    NSMutableArray *disks =
        devices != nullptr ? devices->devicesOfType(DUIVMDeviceTypeHardDisk) : nullptr;
    for (CFIndex i = 0; disks != nullptr && i < disks->count(); i++) {
        auto *disk = dynamic_cast<DUIVMDeviceHardDiskProxy *>(disks->objectAtIndex(i));
        if (disk != nullptr && disk->busType() == DUIVMHardDiskBusSCSI) {
            scsi = true;
        }
    }
    int preferred = scsi ? DUIVMHardDiskBusSCSI : DUIVMHardDiskBusIDE;
    int bus = preferred;
    if (openControllerOfBusType(bus) == nullptr) {
        // Switches to the other bus when the preferred one has no controller to offer. The
        // subtraction relies on the IDE and SCSI constants being 0 and 1.
        bus = 1 - preferred;
        if (openControllerOfBusType(bus) == nullptr) {
            release();
            return nullptr;
        }
    }
    // The setters below each end with endAutocommit, so autocommit is held off until the disk is
    // complete. Each way out after this point has to turn it on again, the failure return
    // included.
    DUISetAutocommitDisabled(true);
    setBusType(bus);
    // setBusType returns silently when it finds no controller, so newDev is what tells whether a
    // disk was made. The setters that follow need it: setFileBackend does nothing without a disk.
    if (newDev == nullptr) {
        DUISetAutocommitDisabled(false);
        release();
        return nullptr;
    }
    setFileBackend(defaultFilename());
    setSplitIntoMultipleFiles(true);
    setInterimSizeGB(20.0);
    setMinimumSizeGB(minimumCapacityGB);
    setHardwareVersion(vmHardwareVersion());
    DUISetAutocommitDisabled(false);
    newDev->SetDirty(true);
    devType = DUIVMDeviceTypeHardDisk;
    // defaultFilename chose a name that has no file yet, so there is no parent or foreign format
    // to look up.
    mIsCOWDisk = false;
    mIsThirdPartyDisk = false;
    return this;
}

DUIVMDeviceHardDiskProxy *DUIVMDeviceHardDiskProxy::initWithEditableFactory(
    DUIVM *factory, NSString *key, NSString *name, int type, bool isConnected)
{
    if (DUIVMDeviceProxy::initWithEditableFactory(factory, key, name, type, isConnected) ==
        nullptr) {
        return nullptr;
    }
    testLargeFileSupport();
    return this;
}

// Null when there is no device or the device is not a hard disk. Getters then fall back to 0,
// false or null, and setters leave the model alone.
cui::vmdevice::HardDisk *DUIVMDeviceHardDiskProxy::deviceHardDisk()
{
    return dynamic_cast<cui::vmdevice::HardDisk *>(device());
}

DUIVM *DUIVMDeviceHardDiskProxy::owningVM()
{
    return editableFactory();
}

// Backing

int DUIVMDeviceHardDiskProxy::backend()
{
    return usesPhysicalBackend() ? DUIVMDeviceBackendPhysical : DUIVMDeviceBackendFile;
}

bool DUIVMDeviceHardDiskProxy::usesPhysicalBackend()
{
    cui::vmdevice::HardDisk *disk = deviceHardDisk();
    return disk != nullptr && disk->UsesPhysicalDisk();
}

void DUIVMDeviceHardDiskProxy::setUsesPhysicalBackend(bool on)
{
    // As in the setters further down, the start and end calls run whether or not there is a disk,
    // which keeps the pair balanced.
    startAutocommit();
    if (cui::vmdevice::HardDisk *disk = deviceHardDisk()) {
        disk->SetUsesPhysicalDisk(on);
    }
    endAutocommit();
}

NSString *DUIVMDeviceHardDiskProxy::physicalBackend()
{
    NOT_IMPLEMENTED();
}

void DUIVMDeviceHardDiskProxy::setPhysicalBackend(NSString *)
{
    NOT_IMPLEMENTED();
}

void DUIVMDeviceHardDiskProxy::resetDefaultPhysicalBackend()
{
    NOT_IMPLEMENTED();
}

NSString *DUIVMDeviceHardDiskProxy::physicalBackendMediaName()
{
    return DUILocalizedFormat("@&!*@*@(msg.dui.device.hardDisk.physicalMediaName)Hard Disk");
}

NSString *DUIVMDeviceHardDiskProxy::fileBackendMediaName()
{
    return DUILocalizedFormat("@&!*@*@(msg.dui.device.hardDisk.fileMediaName)Hard Disk Image");
}

NSArray *DUIVMDeviceHardDiskProxy::fileExtensions()
{
    return DUIHardDiskImageExtensions();
}

NSNumber *DUIVMDeviceHardDiskProxy::allowFileCreation()
{
    return NSNumber::numberWithBool(false);
}

NSString *DUIVMDeviceHardDiskProxy::fileBackend()
{
    cui::vmdevice::HardDisk *disk = deviceHardDisk();
    return disk != nullptr ? String(disk->GetFileName().c_str()) : nullptr;
}

// The folder of the VM's configuration file, or "" without an editable. Callers add the "/"
// themselves.
std::string DUIVMDeviceHardDiskProxy::vmFolder()
{
    cui::VMEditable *edited = editable();
    return edited != nullptr ? cui::GetDirName(edited->GetConfigPath()).c_str() : std::string();
}

// Resolves the stored file name, which may be relative, against the configuration's folder. A
// missing editable, disk, name or host gives "", and so does an error thrown while resolving, so
// callers can hand the result to PathExists without a check of their own.
std::string DUIVMDeviceHardDiskProxy::absolutePath()
{
    cui::VMEditable *edited = editable();
    cui::vmdevice::HardDisk *disk = deviceHardDisk();
    if (edited == nullptr || disk == nullptr || disk->GetFileName().empty()) {
        return std::string();
    }
    cui::Host *host = edited->GetHost();
    cui::FilePath *paths = host != nullptr ? host->GetFilePath() : nullptr;
    if (paths == nullptr) {
        return std::string();
    }
    try {
        return paths->Resolve(paths->GetParent(edited->GetConfigPath()), disk->GetFileName())
            .c_str();
    } catch (const cui::Error &) {
        return std::string();
    }
}

bool DUIVMDeviceHardDiskProxy::fileExists()
{
    return PathExists(absolutePath());
}

// Stores the name, settles which file operation is to run later, and then announces the change.
// The operation itself is not carried out here; it is kept in mScheduledFileOperation, which
// validate() also reads.
void DUIVMDeviceHardDiskProxy::setFileBackend(NSString *path, int fileOperation,
                                              id progressDelegate)
{
    cui::vmdevice::HardDisk *disk = deviceHardDisk();
    if (disk == nullptr) {
        return;
    }
    std::string name = Text(path);
    // A new disk's name gets the extension if it lacks it, so "disk.img" becomes "disk.img.vmdk".
    // A disk that is already stored keeps its name as given.
    if (disk->IsNew() && Extension(name) != kVmdk) {
        name += std::string(".") + kVmdk;
    }
    std::string folder = vmFolder();
    // Files inside the VM's folder are stored relative to it. With the folder "/vms/a",
    // "/vms/a/Disk.vmdk" becomes "Disk.vmdk"; comparing with the slash included leaves
    // "/vms/ab/Disk.vmdk" absolute.
    if (!folder.empty() && name.compare(0, folder.size() + 1, folder + "/") == 0) {
        name = name.substr(folder.size() + 1);
    }
    startAutocommit();
    disk->SetFileName(name.c_str());
    // Must come after SetFileName, because absolutePath() takes the name from the disk.
    std::string absolute = absolutePath();
    if (fileOperation != DUIVMHardDiskFileUseInPlace && PathExists(absolute)) {
        // A delta disk depends on its parent, so the plain operations are exchanged: a move
        // becomes a move by copy, and anything else becomes a copy made for deltas.
        if (DUIVMDeviceHardDiskIsCOWDisk(String(absolute), nullptr)) {
            fileOperation = fileOperation == DUIVMHardDiskFileMove ? DUIVMHardDiskFileMoveByCopy
                                                                   : DUIVMHardDiskFileCopyDelta;
        } else if (fileOperation == DUIVMHardDiskFileMove) {
            // A rename cannot cross file systems, so a file on another device than the VM's folder
            // is moved by copying. If either stat fails, the plain move is kept.
            struct stat file, dir;
            if (stat(absolute.c_str(), &file) == 0 && stat(folder.c_str(), &dir) == 0 &&
                file.st_dev != dir.st_dev) {
                fileOperation = DUIVMHardDiskFileMoveByCopy;
            }
        }
        mProgressDelegate.reset(progressDelegate);
    }
    // Sets the disk's recorded bus type equal to its controller's. onAdapterTypeChanged and
    // validate() act on a difference between the two, so the disk starts without one.
    disk->SetDiskBusType(busType());
    mScheduledFileOperation = fileOperation;
    endAutocommit();
    // The new path may lie on another file system, so the large-file question is put again.
    testLargeFileSupport();
    // Announces the device and backend keys, so that observers read the values that follow from
    // the new file again.
    editableDidClose();
}

// The disk's own settings

int DUIVMDeviceHardDiskProxy::mode()
{
    cui::vmdevice::HardDisk *disk = deviceHardDisk();
    return disk != nullptr ? disk->GetMode() : 0;
}

void DUIVMDeviceHardDiskProxy::setMode(int value)
{
    // Modes run from 0 to 5. The getter's 0 for a missing disk is therefore also a real mode and
    // cannot be used to detect that case.
    VERIFY(value >= 0 && value <= 5);
    startAutocommit();
    if (cui::vmdevice::HardDisk *disk = deviceHardDisk()) {
        disk->SetMode(value);
    }
    endAutocommit();
}

bool DUIVMDeviceHardDiskProxy::isPreallocated()
{
    cui::vmdevice::HardDisk *disk = deviceHardDisk();
    return disk != nullptr && disk->IsPreallocated();
}

void DUIVMDeviceHardDiskProxy::setPreallocated(bool on)
{
    startAutocommit();
    if (cui::vmdevice::HardDisk *disk = deviceHardDisk()) {
        disk->SetPreallocated(on);
    }
    endAutocommit();
}

bool DUIVMDeviceHardDiskProxy::isSplitIntoMultipleFiles()
{
    cui::vmdevice::HardDisk *disk = deviceHardDisk();
    return disk != nullptr && disk->IsSplitIntoMultipleFiles();
}

void DUIVMDeviceHardDiskProxy::setSplitIntoMultipleFiles(bool on)
{
    startAutocommit();
    if (cui::vmdevice::HardDisk *disk = deviceHardDisk()) {
        disk->SetSplitIntoMultipleFiles(on);
    }
    endAutocommit();
}

bool DUIVMDeviceHardDiskProxy::writeCaching()
{
    cui::vmdevice::HardDisk *disk = deviceHardDisk();
    return disk != nullptr && disk->GetWriteCaching();
}

void DUIVMDeviceHardDiskProxy::setWriteCaching(bool on)
{
    startAutocommit();
    if (cui::vmdevice::HardDisk *disk = deviceHardDisk()) {
        disk->SetWriteCaching(on);
    }
    endAutocommit();
}

int DUIVMDeviceHardDiskProxy::hardwareVersion()
{
    cui::vmdevice::HardDisk *disk = deviceHardDisk();
    return disk != nullptr ? disk->GetHardwareVersion() : 0;
}

void DUIVMDeviceHardDiskProxy::setHardwareVersion(int version)
{
    startAutocommit();
    if (cui::vmdevice::HardDisk *disk = deviceHardDisk()) {
        disk->SetHardwareVersion(version);
    }
    endAutocommit();
}

int DUIVMDeviceHardDiskProxy::diskType()
{
    cui::vmdevice::HardDisk *disk = deviceHardDisk();
    return disk != nullptr ? disk->GetDiskType() : cui::vmdevice::HardDisk::DISK_UNKNOWN;
}

void DUIVMDeviceHardDiskProxy::setDiskType(int type)
{
    VERIFY(type >= 0 && type <= 2);
    startAutocommit();
    if (cui::vmdevice::HardDisk *disk = deviceHardDisk()) {
        disk->SetDiskType(type);
    }
    endAutocommit();
}

int64 DUIVMDeviceHardDiskProxy::size()
{
    cui::vmdevice::HardDisk *disk = deviceHardDisk();
    return disk != nullptr ? (int64)disk->GetCapacity() : 0;
}

void DUIVMDeviceHardDiskProxy::setSize(int64 bytes)
{
    startAutocommit();
    if (cui::vmdevice::HardDisk *disk = deviceHardDisk()) {
        disk->SetCapacity((uint64)bytes);
    }
    endAutocommit();
}

// Derived values

NSString *DUIVMDeviceHardDiskProxy::readableSize()
{
    // A stored disk's size is unknown until its file has been read, and 0 stands for that. The
    // ellipsis is shown until capacityChanged brings the real value.
    int64 capacity = size();
    return capacity == 0 ? String("\u2026") : String(cui::FormatSize((uint64)capacity).c_str());
}

// The bus of the controller the disk sits on, which can differ from GetDiskBusType(), the type
// recorded for the disk itself. Without a disk or controller the answer is IDE; a controller of
// any other kind is not expected here.
int DUIVMDeviceHardDiskProxy::busType()
{
    cui::vmdevice::HardDisk *disk = deviceHardDisk();
    cui::vmdevice::Controller *controller = disk != nullptr ? disk->GetController() : nullptr;
    if (controller == nullptr) {
        return DUIVMHardDiskBusIDE;
    }
    switch (controller->GetBusType()) {
        case cui::vmdevice::Controller::BUS_IDE:
            return DUIVMHardDiskBusIDE;
        case cui::vmdevice::Controller::BUS_SCSI:
            return DUIVMHardDiskBusSCSI;
        default:
            NOT_REACHED();
    }
}

NSString *DUIVMDeviceHardDiskProxy::busTypeName()
{
    return busType() == DUIVMHardDiskBusSCSI
               ? DUILocalizedFormat("@&!*@*@(msg.dui.hardDisk.hardDiskSCSI)SCSI Disk")
               : DUILocalizedFormat("@&!*@*@(msg.dui.hardDisk.hardDiskIDE)IDE Disk");
}

NSString *DUIVMDeviceHardDiskProxy::nodeName()
{
    cui::vmdevice::HardDisk *disk = deviceHardDisk();
    return disk != nullptr ? String(disk->GetNodeName().c_str()) : nullptr;
}

// Drops the bus suffix from the inherited name: "Hard Disk 2 (SCSI)" on a SCSI controller becomes
// "Hard Disk 2". The cut is made at the last occurrence and takes whatever follows with it; a
// suffix naming the other bus is left in place.
NSString *DUIVMDeviceHardDiskProxy::name()
{
    NSString *base = DUIVMDeviceProxy::name();
    if (base == nullptr) {
        return nullptr;
    }
    const std::string &text = base->UTF8String();
    std::string suffix = busType() == DUIVMHardDiskBusSCSI ? " (SCSI)" : " (IDE)";
    size_t at = text.rfind(suffix);
    return at == std::string::npos ? base : String(text.substr(0, at));
}

NSString *DUIVMDeviceHardDiskProxy::imageName()
{
    return String("hardDisk");
}

NSString *DUIVMDeviceHardDiskProxy::statusBarImageName()
{
    return String("statusbar-harddisk");
}

NSString *DUIVMDeviceHardDiskProxy::defaultFilename()
{
    NSString *base = DUILocalizedFormat("@&!*@*@(msg.dui.hardDisk.defaultName)Virtual Disk");
    return String(validFilenameForName(Text(base) + "." + kVmdk));
}

// Just the last component of the argument is used, placed in the VM's folder. The result depends
// on which files exist at the time of the call, so two calls can give different names.
std::string DUIVMDeviceHardDiskProxy::validFilenameForName(const std::string &path)
{
    std::string folder = vmFolder();
    std::string component = LastComponent(path);
    std::string candidate = folder + "/" + component;
    if (!PathExists(candidate)) {
        return candidate;
    }
    std::string ext = Extension(component);
    std::string stem =
        ext.empty() ? component : component.substr(0, component.size() - ext.size() - 1);
    // Counting starts at 2 because the unnumbered name stands for the first. If "Virtual
    // Disk.vmdk" and "Virtual Disk 2.vmdk" exist, " 2." is taken, n becomes 3, and "Virtual Disk
    // 3.vmdk" is returned.
    for (int n = 2;; n++) {
        char numbered[32];
        snprintf(numbered, sizeof numbered, " %d.", n);
        candidate = folder + "/" + stem + numbered + ext;
        if (!PathExists(candidate)) {
            return candidate;
        }
    }
}

// Sizes

void DUIVMDeviceHardDiskProxy::setInterimSizeGB(double sizeGB)
{
    // Marks the disk changed when an earlier size was set and the new one is more than 1 MB from
    // the model's capacity. On a 20 GB disk, 20.0005 is about 537000 bytes away and counts as the
    // same, while 20.001 is about 1074000 away and counts as a change. A size coming from
    // onSizeChanged equals the capacity, so loading does not mark the disk.
    if (mInterimSizeGB != 0 && std::fabs(sizeGB * kGB - (double)size()) > 1048576.0) {
        if (cui::vmdevice::Device *dev = device()) {
            dev->SetDirty(true);
        }
        willChangeValueForKey("dirty");
        didChangeValueForKey("dirty");
    }
    willChangeValueForKey("interimSizeGB");
    // The value is capped at the top but not raised at the bottom; validate() reports one that is
    // too small. The model's capacity is not touched here, as setSize writes that.
    mInterimSizeGB = std::min(sizeGB, maxCapacityGB);
    didChangeValueForKey("interimSizeGB");
    updateMustSplitDiskForSize(mInterimSizeGB);
}

void DUIVMDeviceHardDiskProxy::setMinimumSizeGB(double sizeGB)
{
    willChangeValueForKey("minimumSizeGB");
    mMinimumSizeGB = sizeGB;
    didChangeValueForKey("minimumSizeGB");
}

// From 3.9 GB on, a host known to lack large files forces the split, and isEditableProperty locks
// the setting through mMustSplitDisk. Going back to 3.8 GB lifts the lock but leaves the split
// setting as it is.
void DUIVMDeviceHardDiskProxy::updateMustSplitDiskForSize(double sizeGB)
{
    // Before the query ends the NO is only a default: forcing the split on it would turn an
    // existing disk's layout over whenever its size is answered first.
    if (sizeGB >= 3.9 && !mHostSupportsLargeFiles && mLargeFileQueryEnded) {
        mMustSplitDisk = true;
        setSplitIntoMultipleFiles(true);
    } else {
        mMustSplitDisk = false;
    }
}

// An empty bottom disk may shrink to the general minimum; otherwise the present capacity is the
// floor. A capacity of 21474836480 bytes gives 20 for both the interim and the minimum size of a
// disk that holds data.
void DUIVMDeviceHardDiskProxy::onSizeChanged()
{
    cui::vmdevice::HardDisk *disk = deviceHardDisk();
    if (disk == nullptr) {
        return;
    }
    double interim = (double)disk->GetCapacity() / kGB;
    setMinimumSizeGB(disk->IsBottomEmpty() ? minimumCapacityGB : interim);
    setInterimSizeGB(interim);
}

// Asks the host about the folder that holds the disk's file; the answer arrives in
// updateLargeFileSupport. Without a host file system, a path or a tracker nothing is asked, and
// the flags keep the values they had.
void DUIVMDeviceHardDiskProxy::testLargeFileSupport()
{
    cui::VMEditable *edited = editable();
    cui::Host *host = edited != nullptr ? edited->GetHost() : nullptr;
    cui::HostFS *fs = host != nullptr ? host->GetHostFS() : nullptr;
    std::string absolute = absolutePath();
    if (fs == nullptr || absolute.empty() || tracker() == nullptr) {
        return;
    }
    // Both slots capture this, so they are tied to the tracker and drop out when it goes;
    // otherwise a late answer could reach a deleted item. The free space itself is ignored, as
    // just the large-file flag is needed.
    auto answered = [this](int64, bool supportsLargeFiles) {
        updateLargeFileSupport(supportsLargeFiles);
    };
    // A failed query keeps the answer NO, as before, and lets it count.
    auto failed = [this](bool, const cui::Error &) { updateLargeFileSupport(false); };
    fs->GetFreeSpace(cui::GetDirName(absolute.c_str()), sigc::track_obj(failed, *tracker()),
                     sigc::track_obj(answered, *tracker()));
}

// Both flags have to be set before the split rule is applied again, because
// updateMustSplitDiskForSize reads them. The announcement comes last, so observers see the settled
// values.
void DUIVMDeviceHardDiskProxy::updateLargeFileSupport(bool supported)
{
    mHostSupportsLargeFiles = supported;
    mLargeFileQueryEnded = true;
    updateMustSplitDiskForSize(mInterimSizeGB);
    editableDidClose();
}

// Pending consolidation outranks everything about the disk itself. Otherwise compacting is
// suggested for file disks that grow as needed; a preallocated disk or one of another type has
// nothing to gain from it.
int DUIVMDeviceHardDiskProxy::diskCleanupRecommendation()
{
    DUIVM *vm = owningVM();
    DUISnapshotTree *tree = vm != nullptr ? vm->snapshotTree() : nullptr;
    if (tree != nullptr && tree->needsConsolidate()) {
        return DUIVMHardDiskCleanupConsolidate;
    }
    if (diskType() != cui::vmdevice::HardDisk::DISK_FILE || isPreallocated()) {
        return DUIVMHardDiskCleanupNone;
    }
    return DUIVMHardDiskCleanupCompact;
}

// Bus and controller

cui::vmdevice::Controller *DUIVMDeviceControllerWithRoom(cui::VMEditable *edited, int bus)
{
    int kind;
    if (bus == DUIVMHardDiskBusSCSI) {
        kind = cui::vmdevice::Device::TYPE_SCSI_CTLR;
    } else if (bus == DUIVMHardDiskBusIDE) {
        kind = cui::vmdevice::Device::TYPE_IDE_CTLR;
    } else {
        return nullptr;
    }
    cui::DeviceMgr *mgr = edited != nullptr ? edited->GetDeviceMgr() : nullptr;
    cui::vmdevice::DeviceListBase *controllers =
        mgr != nullptr ? mgr->GetDeviceList(kind).Get() : nullptr;
    if (controllers == nullptr) {
        return nullptr;
    }
    // The first controller that can take another device wins, so existing ones fill up in list
    // order before a new one is added.
    for (cui::vmdevice::Device *dev : controllers->GetDevices()) {
        auto *controller = dynamic_cast<cui::vmdevice::Controller *>(dev);
        if (controller != nullptr && controller->CanAddDevice()) {
            return controller;
        }
    }
    // With no room on the existing controllers, one is added to the editable's list, so asking for
    // a controller can change the model. The result is null if nothing was added.
    auto *added = dynamic_cast<cui::vmdevice::Controller *>(DUIVMDeviceAddToList(edited, kind));
    if (auto *scsi = dynamic_cast<cui::vmdevice::SCSICtlr *>(added)) {
        // A newly added SCSI controller takes the kind that suits the guest; one that was already
        // there keeps its own.
        scsi->SetBusKind(edited->GetGuestOSInfo().defaultScsiType);
    }
    return added;
}

cui::vmdevice::Controller *DUIVMDeviceHardDiskProxy::openControllerOfBusType(int bus)
{
    return DUIVMDeviceControllerWithRoom(editableWithoutNotifying(), bus);
}

bool DUIVMDeviceHardDiskProxy::controllerOfBusTypeHasAvailableNodes(int bus)
{
    return openControllerOfBusType(bus) != nullptr;
}

// A disk already on the bus needs no further slot, so that test comes first and spares the
// controller search, which could add a controller.
bool DUIVMDeviceHardDiskProxy::canChangeBusTypeToIDE()
{
    return busType() == DUIVMHardDiskBusIDE ||
           controllerOfBusTypeHasAvailableNodes(DUIVMHardDiskBusIDE);
}

bool DUIVMDeviceHardDiskProxy::canChangeBusTypeToSCSI()
{
    return busType() == DUIVMHardDiskBusSCSI ||
           controllerOfBusTypeHasAvailableNodes(DUIVMHardDiskBusSCSI);
}

// Creates the item's disk on the first call and moves it to another controller on later ones. It
// works on newDev alone, never on a disk already stored. The controller is looked up before
// anything changes, so the disk stays where it is when the bus has no room.
void DUIVMDeviceHardDiskProxy::setBusType(int bus)
{
    cui::vmdevice::Controller *controller = openControllerOfBusType(bus);
    if (controller == nullptr) {
        return;
    }
    startAutocommit();
    auto *disk = dynamic_cast<cui::vmdevice::HardDisk *>(newDev);
    std::string oldDefault;
    if (disk != nullptr) {
        if (cui::vmdevice::Controller *old = disk->GetController()) {
            // The disk leaves its old controller before it is given the new one; otherwise both
            // would list it.
            old->RemoveDevice(disk, false);
        }
        // Noted before the move, to tell afterwards whether the file name is still the one
        // proposed by default.
        oldDefault = Text(defaultFilename());
        disk->SetController(controller);
    } else {
        disk = new cui::vmdevice::HardDisk(controller);
        newDev = disk;
    }
    disk->ResetDefaultName();
    controller->AddDevice(disk);
    char key[64];
    // Read after AddDevice, so the key describes the new place: SCSI controller 0 and disk index 1
    // give "scsi0:1". The item and the model's disk must both get the same key.
    snprintf(key, sizeof key, "%s%d:%d", bus == DUIVMHardDiskBusSCSI ? "scsi" : "ide",
             controller->GetIndex(), disk->GetIndex());
    setKeyAndName(key, disk->GetName());
    disk->SetKey(key);
    if (!oldDefault.empty()) {
        std::string current = absolutePath();
        // A file name that still equals the default is chosen anew, while one that was picked
        // otherwise is kept. On the first call oldDefault is empty and the file name is left to
        // the caller.
        if (current == oldDefault || Text(fileBackend()) == oldDefault) {
            setFileBackend(defaultFilename());
        }
    }
    endAutocommit();
    // Posted after key, name and file are settled, so a listener that reads the item finds its
    // final state. The item travels in the info dictionary and the VM is the sender.
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    info->setAnyObject(this, "DUIVMDeviceKey");
    NSNotificationCenter::defaultCenter()->postNotificationName(
        DUIVMDeviceProxyKeyChangedNotification, editableFactory(), info);
}

void DUIVMDeviceHardDiskProxy::onAdapterTypeChanged()
{
    // Only a disk the item added can move: for a stored one setBusType would add a second disk.
    auto *disk = dynamic_cast<cui::vmdevice::HardDisk *>(newDev);
    if (disk != nullptr && disk->GetDiskBusType() != busType()) {
        // Moves the disk to the bus its file records, if that bus has room. If not, the disk stays
        // on the wrong bus and validate() reports the mismatch.
        if (busType() == DUIVMHardDiskBusIDE && canChangeBusTypeToSCSI()) {
            setBusType(DUIVMHardDiskBusSCSI);
        } else if (busType() == DUIVMHardDiskBusSCSI && canChangeBusTypeToIDE()) {
            setBusType(DUIVMHardDiskBusIDE);
        }
    }
    // Announced even when the disk did not move, since the warnings are worked out from the disk's
    // present state.
    willChangeValueForKey("warnings");
    didChangeValueForKey("warnings");
}

// Editability, validation, warnings

bool DUIVMDeviceHardDiskProxy::isOff()
{
    return recordedPowerState() == kPoweredOff;
}

// Compacting applies to a file disk that grows as needed, is not a delta, and belongs to a VM that
// is off.
bool DUIVMDeviceHardDiskProxy::isShrinkable()
{
    return isOff() && !mIsCOWDisk && diskType() == cui::vmdevice::HardDisk::DISK_FILE &&
           !isPreallocated();
}

bool DUIVMDeviceHardDiskProxy::isEditableProperty(const std::string &key)
{
    if (vmHardwareVersion() <= 3) {
        return DUIVMDeviceProxy::isEditableProperty(key);
    }
    bool off = isOff();
    bool isNewDisk = isNew();
    // Tested before the helper's keys, so the helper has no say in whether the file can be
    // changed.
    if (key == "fileBackend") {
        return off && isNewDisk;
    }
    if (DUIVMDeviceBackendHelper::isBackendKey(key)) {
        return mHelper->isEditableProperty(key);
    }
    if (key == "busType" || key == "mode") {
        // A file that already exists brings its own bus type, so the choice is open just while the
        // disk is new and its file has not been made.
        return off && isNewDisk && !fileExists();
    }
    if (key == "hardwareVersion") {
        return false;
    }
    if (key == "preallocated" || key == "size" || key == "splitIntoMultipleFiles") {
        if (!off || mIsCOWDisk) {
            return false;
        }
        if (key == "splitIntoMultipleFiles" && mMustSplitDisk) {
            return false;
        }
        int type = diskType();
        // An unknown type is accepted for a new disk, which has no file to report one yet. For a
        // stored disk it means the file's type is not known, and the layout stays locked.
        return type == cui::vmdevice::HardDisk::DISK_FILE ||
               (type == cui::vmdevice::HardDisk::DISK_UNKNOWN && isNewDisk);
    }
    if (key == "writeCaching") {
        return isNewDisk && !fileExists();
    }
    if (key == "cleanup") {
        DUIVM *vm = owningVM();
        DUISnapshotTree *tree = vm != nullptr ? vm->snapshotTree() : nullptr;
        return (tree != nullptr && tree->needsConsolidate()) || isShrinkable();
    }
    return DUIVMDeviceProxy::isEditableProperty(key);
}

// Runs all checks instead of stopping at the first failure, so the user sees the problems
// together. The base class goes first; its errors are kept and its verdict is returned when no
// error is added here.
bool DUIVMDeviceHardDiskProxy::validate(NSMutableArray **errorsOut)
{
    bool valid = DUIVMDeviceProxy::validate(errorsOut);
    NSMutableArray *errors = NSMutableArray::array();
    auto add = [&](NSString *description, NSString *suggestion) {
        errors->addObject(
            VMErrorWithDescription(description, suggestion, kHardDiskErrorDomain, -10));
    };
    std::string file = Text(fileBackend());
    if (file.empty()) {
        add(DUILocalizedFormat("@&!*@*@(msg.dui.hardDisk.emptyFilenameErrorDescription)The hard "
                               "disk file name cannot be empty."),
            DUILocalizedFormat("@&!*@*@(msg.dui.hardDisk.emptyFilenameErrorSuggestion)Enter a "
                               "file name for the hard disk."));
    }
    if (LastComponent(file).size() > kMaxFileNameLength) {
        std::string limit = std::to_string(kMaxFileNameLength);
        add(DUILocalizedFormat("@&!*@*@(msg.dui.hardDisk.tooLongFilenameErrorReason)The file name "
                               "must be less than %s characters.",
                               limit.c_str()),
            DUILocalizedFormat("@&!*@*@(msg.dui.hardDisk.tooLongFilenameErrorSuggestion)Enter a "
                               "shorter file name for the virtual hard disk."));
    }
    // In single precision, as the minimum is held: an entered 0.1 is the minimum itself.
    if ((float)mInterimSizeGB < (float)minimumCapacityGB || mInterimSizeGB > maxCapacityGB) {
        std::string sizeText = FormatGB(mInterimSizeGB);
        std::string minText = FormatGB(0.1);
        std::string maxText = FormatGB(maxCapacityGB);
        add(DUILocalizedFormat("@&!*@*@(msg.dui.hardDisk.sizeInvalidErrorDescription)The size of "
                               "the disk (%s GB) is too small or too large.",
                               sizeText.c_str()),
            DUILocalizedFormat("@&!*@*@(msg.dui.hardDisk.sizeInvalidErrorSuggestion)Choose a size "
                               "between %s GB and %s GB.",
                               minText.c_str(), maxText.c_str()));
    }
    std::string absolute = absolutePath();
    cui::vmdevice::HardDisk *disk = deviceHardDisk();
    // Without a file the recorded bus type is just what setFileBackend wrote, so the comparison
    // means something only once the file exists.
    if (disk != nullptr && PathExists(absolute) && disk->GetDiskBusType() != busType()) {
        const char *current = busType() == DUIVMHardDiskBusSCSI ? "SCSI" : "IDE";
        const char *recorded = disk->GetDiskBusType() == DUIVMHardDiskBusSCSI ? "SCSI" : "IDE";
        std::string display =
            Text(NSFileManager::defaultManager()->displayNameAtPath(String(absolute)));
        add(DUILocalizedFormat("@&!*@*@(msg.dui.hardDisk.busTypeErrorMismatchDesciption)The "
                               "virtual disk \"%s\" could not be added as %s.",
                               display.c_str(), current),
            DUILocalizedFormat("@&!*@*@(msg.dui.hardDisk.busTypeErrorMismatchSuggestion)The "
                               "virtual disk file specifies the bus type: %s.  There are no free "
                               "%s slots.  To add this disk you must first remove an existing %s "
                               "hard disk or CD/DVD drive.",
                               recorded, recorded, recorded));
    }
    // A scheduled copy or move needs the whole chain, so the disk is opened here together with its
    // parents and the library's message is shown if that fails. A disk used in place is not
    // opened.
    if (mScheduledFileOperation != DUIVMHardDiskFileUseInPlace) {
        DiskLib_Init();
        DiskHandle handle = nullptr;
        DiskLibError err = DiskLib_Open(
            absolute.c_str(), DISKLIB_OPEN_NO_IO | DISKLIB_OPEN_PARENTS | DISKLIB_OPEN_READ_ONLY,
            nullptr, &handle);
        if (DISKLIB_IS_SUCCESS(err)) {
            DiskLib_Close(handle);
        } else {
            add(DUILocalizedString(DiskLib_Err2MsgString(err)), nullptr);
        }
    }
    if (errors->count() == 0) {
        return valid;
    }
    AppendErrors(errorsOut, errors);
    return false;
}

NSArray *DUIVMDeviceHardDiskProxy::warningReasons()
{
    NSMutableArray *reasons = DUIVMDeviceInheritedReasons(DUIVMDeviceProxy::warningReasons());
    std::string absolute = absolutePath();
    bool thirdParty = false;
    // The existence test has to come first, because an absent file is judged by its name alone and
    // "x.vhd" would count as foreign.
    bool delta =
        PathExists(absolute) && DUIVMDeviceHardDiskIsCOWDisk(String(absolute), &thirdParty);
    // A new delta disk gets two reasons: this one about the coming copy, and below it the one
    // about its settings being locked.
    if (delta && isNew()) {
        reasons->addObject(DUILocalizedFormat(
            "@&!*@*@(msg.dui.devices.harddisk.warning.backendIsSnapshot)The disk you have selected "
            "is a snapshot.  It will be copied and consolidated before it is added to this VM."));
    }
    if (delta) {
        DUIVM *vm = owningVM();
        DUISnapshotTree *tree = vm != nullptr ? vm->snapshotTree() : nullptr;
        bool snapshots = tree != nullptr && tree->snapshotCount() > 0;
        int power = vmPowerState();
        const char *text;
        // A foreign format outranks the power state. Otherwise the text follows from power state
        // and snapshots together: suspended without snapshots gives nochgUnconsolidatedSuspended,
        // which tells the user to resume, clean up and then shut down.
        if (thirdParty) {
            text =
                "@&!*@*@(msg.dui.devices.harddisk.warning.nochgThirdPartyDisk)The settings for "
                "this disk cannot be changed because the virtual disk is based on a Microsoft "
                "disk format.";
        } else if (power == kPoweredOff) {
            text = snapshots
                       ? "@&!*@*@(msg.dui.devices.harddisk.warning.nochgSnapshot)These settings "
                         "cannot be changed while the virtual machine has a snapshot. To make "
                         "these changes, first delete all snapshots."
                       : "@&!*@*@(msg.dui.devices.harddisk.warning.nochgUnconsolidated)These "
                         "settings cannot be changed while disk cleanup is recommended. To make "
                         "these changes, first click the Clean Up Disk button.";
        } else if (power == kSuspended) {
            text = snapshots
                       ? "@&!*@*@(msg.dui.devices.harddisk.warning.nochgSnapshotSuspended)These "
                         "settings cannot be changed while the virtual machine has a snapshot. To "
                         "make these changes, first resume the virtual machine, delete all "
                         "snapshots, and then shut down the virtual machine."
                       : "@&!*@*@(msg.dui.devices.harddisk.warning."
                         "nochgUnconsolidatedSuspended)These settings cannot be changed while disk "
                         "cleanup is recommended. To make these changes, first resume the virtual "
                         "machine, click the Clean Up Disk button, and then shut down the virtual "
                         "machine.";
        } else {
            text = snapshots
                       ? "@&!*@*@(msg.dui.devices.harddisk.warning.nochgSnapshotPoweredOn)These "
                         "settings cannot be changed while the virtual machine has a snapshot. To "
                         "make these changes, first delete all snapshots, and then shut down the "
                         "virtual machine."
                       : "@&!*@*@(msg.dui.devices.harddisk.warning.nochgUnconsolidatedPoweredOn)"
                         "These settings cannot be changed while disk cleanup is recommended. To "
                         "make these changes, first click the Clean Up Disk button, and then shut "
                         "down the virtual machine.";
        }
        reasons->addObject(DUILocalizedString(text));
    } else {
        // The advice about old hardware is given for disks that are not deltas; for deltas the
        // lock described above takes its place.
        reasons->addObject(buildWarningForOutOfDateHardware(vmHardwareVersion() <= 3,
                                                            vmPowerState() == kPoweredOff));
    }
    return reasons->count() > 0 ? reasons : nullptr;
}

id DUIVMDeviceHardDiskProxy::valueForKeyPath(const std::string &keyPath)
{
    // The backend helper is asked first, and a null from it passes the path on to the base class.
    id value = mHelper->valueForKeyPath(keyPath);
    return value != nullptr ? value : DUIVMDeviceProxy::valueForKeyPath(keyPath);
}

// Key-value observing

const std::vector<std::string> &DUIVMDeviceHardDiskProxy::devicePropertyKeys()
{
    static const std::vector<std::string> keys(dui::DUIVMDeviceHardDiskProxyKeys::list.begin(),
                                               dui::DUIVMDeviceHardDiskProxyKeys::list.end());
    return keys;
}

bool DUIVMDeviceHardDiskProxy::automaticallyNotifiesObserversForKey(const std::string &key) const
{
    for (const std::string &k : devicePropertyKeys()) {
        if (k == key) {
            // These keys are announced by hand, through the model's signals and announce().
            // Automatic notification as well would tell observers twice about one change.
            return false;
        }
    }
    return DUIVMDeviceProxy::automaticallyNotifiesObserversForKey(key);
}

std::vector<std::string> DUIVMDeviceHardDiskProxy::keyPathsForValuesAffectingValueForKey(
    const std::string &key) const
{
    if (key == "readableSize" || key == "slidableSize") {
        return {"size", "diskType"};
    }
    if (key == "name") {
        return {"busType", "fileBackend"};
    }
    if (key == "preallocated") {
        return {"diskType"};
    }
    if (key == "splitIntoMultipleFiles") {
        // The interim size is listed because updateMustSplitDiskForSize can force the split when
        // the size changes.
        return {"interimSizeGB", "diskType"};
    }
    return DUIVMDeviceProxy::keyPathsForValuesAffectingValueForKey(key);
}

// Connects the model's signals to the item and reads the facts about the file. The connections go
// through the tracker, so they end with it, and without a tracker they are left out.
void DUIVMDeviceHardDiskProxy::editableDidOpen(cui::VMEditable *opened)
{
    cui::vmdevice::HardDisk *disk = deviceHardDisk();
    connectKeys(devicePropertyKeys());
    if (disk != nullptr && tracker() != nullptr) {
        disk->diskTypeChanged.connect(DUIMakeKVOChangeSlot(this, *tracker(), "diskType"));
        disk->preallocatedChanged.connect(DUIMakeKVOChangeSlot(this, *tracker(), "preallocated"));
        disk->splitChanged.connect(
            DUIMakeKVOChangeSlot(this, *tracker(), "splitIntoMultipleFiles"));
        // Capacity and the empty-bottom flag share one handler, because the minimum size depends
        // on both and either may change first.
        auto sizeSlot = [this] { onSizeChanged(); };
        disk->capacityChanged.connect(sigc::track_obj(sizeSlot, *tracker()));
        disk->bottomEmptyChanged.connect(sigc::track_obj(sizeSlot, *tracker()));
        auto busSlot = [this] { onAdapterTypeChanged(); };
        disk->diskBusTypeChanged.connect(sigc::track_obj(busSlot, *tracker()));
        // The configuration holds no size: the file's answer brings it.
        if (!disk->IsNew()) {
            disk->ScheduleInfoRefresh();
        }
    }
    // The helper must have the tracker before its own editableDidOpen runs.
    mHelper->setTracker(tracker());
    mHelper->editableDidOpen(opened);
    std::string absolute = absolutePath();
    bool thirdParty = false;
    // Kept as members so that isEditableProperty and isShrinkable can answer without looking at
    // the file each time. They are as old as the last opening of the editable.
    mIsCOWDisk = !absolute.empty() && DUIVMDeviceHardDiskIsCOWDisk(String(absolute), &thirdParty);
    mIsThirdPartyDisk = thirdParty;
    DUIVMDeviceProxy::editableDidOpen(opened);
}

void DUIVMDeviceHardDiskProxy::editableDidClose()
{
    // The disk's own keys and the backend's are held in separate lists, so both must be announced
    // for observers to read everything again.
    announce(devicePropertyKeys());
    announce(DUIVMDeviceBackendHelper::deviceBackendPropertyKeys());
    DUIVMDeviceProxy::editableDidClose();
}

// Dialogs

void DUIVMDeviceHardDiskProxy::setWindowForDlgMgr(NSWindow *window)
{
    // Stores the window alone; the dialog manager for it is made when dlgMgr() is called.
    mDlgMgrWindow.reset(window);
}

// Each call makes a new manager for the stored window and lets go of the previous one, so a
// pointer from an earlier call should not be kept. Without a window the result is null.
DUIDlgMgr *DUIVMDeviceHardDiskProxy::dlgMgr()
{
    setDlgMgrForWindow(mDlgMgrWindow.get());
    return mDlgMgr.get();
}

void DUIVMDeviceHardDiskProxy::setDlgMgrForWindow(NSWindow *window)
{
    // The object made by new already carries a reference, and Adopt takes that one over instead of
    // adding another.
    mDlgMgr = NSHolder<DUIDlgMgr>::Adopt(window != nullptr ? (new DUIDlgMgr)->initWithWindow(window)
                                                           : nullptr);
}

void DUIVMDeviceHardDiskProxy::setShouldDisablePowerOperations(bool disable)
{
    // Makes repeated calls harmless: two calls with true raise the VM's busy count once, and a
    // single false lowers it again. The destructor relies on this when it passes false without
    // knowing the state.
    if (disable == mDidDisablePowerOperations) {
        return;
    }
    mDidDisablePowerOperations = disable;
    DUIVM *vm = owningVM();
    if (vm == nullptr) {
        return;
    }
    if (disable) {
        vm->incrementCuiBusyCount();
    } else {
        vm->decrementCuiBusyCount();
    }
}
