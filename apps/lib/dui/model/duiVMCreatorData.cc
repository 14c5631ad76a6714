#include "duiVMCreatorData.h"

#include <cmath>

#include "cfNumber.h"
#include "duiHost.h"
#include "duiKeyValueMethods.h"
#include "foundationText.h"
#include "vmFileNames.h"

using ns::String;

namespace {

using duikv::BoolGetter;
using duikv::BoolSetter;
using duikv::IntGetter;
using duikv::IntSetter;
using duikv::ObjectGetter;
using duikv::StringSetter;

using Data = DUIVMCreatorData;

Data *Self(id self)
{
    return static_cast<Data *>(self);
}

id ArgumentOf(NSInvocation &inv)
{
    return duikv::Argument(inv);
}

bool IsEmpty(NSString *text)
{
    return text == nullptr || text->UTF8String().empty();
}

NSNumber *NumberWithDouble(double value)
{
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberDoubleType, &value);
    id object = NSObjectFromPropertyList(number);
    CFRelease(number);
    return static_cast<NSNumber *>(object);
}

std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// The VM's name as the one file name of its bundle and configuration.
std::string FileName(NSString *name)
{
    return name != nullptr ? VMFileNameComponent(name->UTF8String()) : "";
}

}  // namespace

const NSClassInfo &DUIVMCreatorData::Class()
{
    using D = Data;
    static const NSClassInfo info(
        "DUIVMCreatorData", &NSObject::Class(),
        {ObjectGetter<&D::gosInfo>("gosInfo"),
         {"setGosInfo:", "v@:@",
          [](id self, NSInvocation &inv) {
              Self(self)->setGosInfo(dynamic_cast<DUIGuestOSInfo *>(ArgumentOf(inv)));
              return NSArgument();
          }},
         ObjectGetter<&D::name>("name"),
         StringSetter<&D::setName>("setName:"),
         ObjectGetter<&D::parentDirectory>("parentDirectory"),
         StringSetter<&D::setParentDirectory>("setParentDirectory:"),
         {"diskGB", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(NumberWithDouble(Self(self)->diskGB()));
          }},
         {"setDiskGB:", "v@:@",
          [](id self, NSInvocation &inv) {
              auto *n = dynamic_cast<NSNumber *>(ArgumentOf(inv));
              double gb = 0;
              if (n != nullptr &&
                  CFNumberGetValue((CFNumberRef)n->propertyList(), kCFNumberDoubleType, &gb)) {
                  Self(self)->setDiskGB(gb);
              }
              return NSArgument();
          }},
         BoolGetter<&D::preallocateDisk>("preallocateDisk"),
         BoolSetter<&D::setPreallocateDisk>("setPreallocateDisk:"),
         BoolGetter<&D::splitDisk>("splitDisk"),
         BoolSetter<&D::setSplitDisk>("setSplitDisk:"),
         BoolGetter<&D::useExistingDisk>("useExistingDisk"),
         BoolSetter<&D::setUseExistingDisk>("setUseExistingDisk:"),
         IntGetter<&D::diskBusType>("diskBusType"),
         IntSetter<&D::setDiskBusType>("setDiskBusType:"),
         ObjectGetter<&D::virtualDiskPath>("virtualDiskPath"),
         StringSetter<&D::setVirtualDiskPath>("setVirtualDiskPath:"),
         IntGetter<&D::fileOperation>("fileOperation"),
         IntSetter<&D::setFileOperation>("setFileOperation:"),
         BoolGetter<&D::installLater>("installLater"),
         BoolSetter<&D::setInstallLater>("setInstallLater:"),
         BoolGetter<&D::usePhysicalCdrom>("usePhysicalCdrom"),
         BoolSetter<&D::setUsePhysicalCdrom>("setUsePhysicalCdrom:"),
         BoolGetter<&D::opticalMediaPresent>("opticalMediaPresent"),
         BoolSetter<&D::setOpticalMediaPresent>("setOpticalMediaPresent:"),
         ObjectGetter<&D::cdromBacking>("cdromBacking"),
         StringSetter<&D::setCdromBacking>("setCdromBacking:"),
         ObjectGetter<&D::cdromDeviceName>("cdromDeviceName"),
         StringSetter<&D::setCdromDeviceName>("setCdromDeviceName:"),
         ObjectGetter<&D::cdromVolumePath>("cdromVolumePath"),
         StringSetter<&D::setCdromVolumePath>("setCdromVolumePath:"),
         ObjectGetter<&D::windowsExpress>("windowsExpress"),
         IntGetter<&D::maxMemMB>("maxMemMB"),
         BoolGetter<&D::diskSettingsAreValid>("diskSettingsAreValid"),
         BoolGetter<&D::installSourceSettingsAreValid>("installSourceSettingsAreValid"),
         BoolGetter<&D::shouldPowerOnAfterCreating>("shouldPowerOnAfterCreating"),
         BoolSetter<&D::setShouldPowerOnAfterCreating>("setShouldPowerOnAfterCreating:"),
         ObjectGetter<&D::bundlePath>("bundlePath"),
         ObjectGetter<&D::configPath>("configPath"),
         IntGetter<&D::memoryMB>("memoryMB"),
         {"defaultDiskGB", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(NumberWithDouble(Self(self)->defaultDiskGB()));
          }},
         {"supportsExpressInstall", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(
                  NSNumber::numberWithBool(Self(self)->supportsExpressInstall()));
          }},
         {"canMirrorSharedFolders", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(
                  NSNumber::numberWithBool(Self(self)->canMirrorSharedFolders()));
          }},
         {"showIntegrationPane", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(
                  NSNumber::numberWithBool(Self(self)->showIntegrationPane()));
          }},
         // Kept for the assistant's bindings alone.
         {"diskGBIsValid", "@@:", [](id self, NSInvocation &) {
              return NSArgument::Object(NSNumber::numberWithBool(Self(self)->mDiskGBIsValid));
          }}});
    return info;
}

NS_REGISTER_CLASS(DUIVMCreatorData);

DUIVMCreatorData *DUIVMCreatorData::init()
{
    mWindowsExpress = NSHolder<DUIVMWindowsExpressInstallData>::Adopt(
        (new DUIVMWindowsExpressInstallData)->init());
    setUsePhysicalCdrom(true);
    setOpticalMediaPresent(false);
    setDiskSettingsAreValid(true);
    setShouldPowerOnAfterCreating(true);
    setFileOperation(0);
    return this;
}

DUIVMCreatorData::~DUIVMCreatorData() {}

void DUIVMCreatorData::storeObject(NSHolder<NSString> &field, NSString *value, const char *key)
{
    willChangeValueForKey(key);
    field.reset(value);
    didChangeValueForKey(key);
}

template <typename T>
void DUIVMCreatorData::storeValue(T &field, T value, const char *key)
{
    willChangeValueForKey(key);
    field = value;
    didChangeValueForKey(key);
}

void DUIVMCreatorData::setGosInfo(DUIGuestOSInfo *info)
{
    if (info == mGosInfo) {
        return;
    }
    willChangeValueForKey("gosInfo");
    mGosInfo.reset(info);
    didChangeValueForKey("gosInfo");
    if (info == nullptr) {
        return;
    }
    setDiskGB(defaultDiskGB());
    if (!mUseExistingDisk) {
        setDiskBusType(info->defaultScsiDisk ? 1 : 0);
    }
    willChangeValueForKey("canMirrorSharedFolders");
    mWindowsExpress->setGuessInfoDependentValues(mGuessInfo, info);
    didChangeValueForKey("canMirrorSharedFolders");
}

void DUIVMCreatorData::setGuessInfo(const DUIGuessGuestInfo &info)
{
    willChangeValueForKey("guessInfo");
    mGuessInfo = info;
    didChangeValueForKey("guessInfo");
}

void DUIVMCreatorData::setName(NSString *name)
{
    storeObject(mName, name, "name");
}

void DUIVMCreatorData::setParentDirectory(NSString *path)
{
    storeObject(mParentDirectory, path, "parentDirectory");
}

void DUIVMCreatorData::setDiskGB(double gb)
{
    storeValue(mDiskGB, gb, "diskGB");
}

void DUIVMCreatorData::setPreallocateDisk(bool on)
{
    storeValue(mPreallocateDisk, on, "preallocateDisk");
}

void DUIVMCreatorData::setSplitDisk(bool on)
{
    storeValue(mSplitDisk, on, "splitDisk");
}

void DUIVMCreatorData::setUseExistingDisk(bool on)
{
    storeValue(mUseExistingDisk, on, "useExistingDisk");
    validateDiskSettings();
    validateInstallSourceSettings();
}

void DUIVMCreatorData::setDiskBusType(int type)
{
    storeValue(mDiskBusType, type, "diskBusType");
}

void DUIVMCreatorData::setVirtualDiskPath(NSString *path)
{
    if (path == mVirtualDiskPath) {
        return;
    }
    storeObject(mVirtualDiskPath, path, "virtualDiskPath");
    validateDiskSettings();
}

void DUIVMCreatorData::setFileOperation(int operation)
{
    storeValue(mFileOperation, operation, "fileOperation");
}

void DUIVMCreatorData::setInstallLater(bool on)
{
    storeValue(mInstallLater, on, "installLater");
}

void DUIVMCreatorData::setUsePhysicalCdrom(bool on)
{
    storeValue(mUsePhysicalCdrom, on, "usePhysicalCdrom");
    validateInstallSourceSettings();
}

void DUIVMCreatorData::setOpticalMediaPresent(bool on)
{
    storeValue(mOpticalMediaPresent, on, "opticalMediaPresent");
    validateInstallSourceSettings();
}

void DUIVMCreatorData::setCdromBacking(NSString *path)
{
    if (path == mCdromBacking) {
        return;
    }
    storeObject(mCdromBacking, path, "cdromBacking");
    if (IsEmpty(path)) {
        setUsePhysicalCdrom(true);
    }
    validateInstallSourceSettings();
}

void DUIVMCreatorData::setCdromDeviceName(NSString *name)
{
    if (name != mCdromDeviceName) {
        storeObject(mCdromDeviceName, name, "cdromDeviceName");
    }
}

void DUIVMCreatorData::setCdromVolumePath(NSString *path)
{
    if (path != mCdromVolumePath) {
        storeObject(mCdromVolumePath, path, "cdromVolumePath");
    }
}

void DUIVMCreatorData::setMaxMemMB(unsigned mb)
{
    storeValue(mMaxMemMB, mb, "maxMemMB");
}

void DUIVMCreatorData::setDiskSettingsAreValid(bool on)
{
    storeValue(mDiskSettingsAreValid, on, "diskSettingsAreValid");
}

void DUIVMCreatorData::setInstallSourceSettingsAreValid(bool on)
{
    storeValue(mInstallSourceSettingsAreValid, on, "installSourceSettingsAreValid");
}

void DUIVMCreatorData::setShouldPowerOnAfterCreating(bool on)
{
    storeValue(mShouldPowerOnAfterCreating, on, "shouldPowerOnAfterCreating");
    validateInstallSourceSettings();
}

NSString *DUIVMCreatorData::bundlePath() const
{
    std::string parent = mParentDirectory != nullptr ? mParentDirectory->UTF8String() : "";
    std::string name = FileName(mName.get());
    std::string path = parent.empty() ? name : WithoutTrailingSlashes(parent) + "/" + name;
    return String(path + ".ombrixvm");
}

NSString *DUIVMCreatorData::configPath() const
{
    std::string name = FileName(mName.get());
    return String(bundlePath()->UTF8String() + "/" + name + ".rux");
}

unsigned DUIVMCreatorData::memoryMB() const
{
    return mGosInfo != nullptr ? (unsigned)mGosInfo->defaultMb : 0;
}

double DUIVMCreatorData::defaultDiskGB() const
{
    if (mGosInfo == nullptr) {
        return 20.0;
    }
    return (double)mGosInfo->defaultDiskSize / (double)(1ULL << 30);
}

bool DUIVMCreatorData::supportsExpressInstall()
{
    return !mUseExistingDisk && !mInstallLater && mWindowsExpress != nullptr &&
           mWindowsExpress->supportsGuess(mGuessInfo, mGosInfo.get()) &&
           (!mUsePhysicalCdrom || !mWindowsExpress->installMediaIsRequired() ||
            mCdromVolumePath != nullptr);
}

bool DUIVMCreatorData::canMirrorSharedFolders()
{
    return supportsExpressInstall() && mGosInfo != nullptr &&
           mGosInfo->mirroredSharedFoldersSupported;
}

bool DUIVMCreatorData::showIntegrationPane()
{
    return canMirrorSharedFolders() && mWindowsExpress->useExpressInstall();
}

void DUIVMCreatorData::validateInstallSourceSettings()
{
    bool valid;
    if (!mShouldPowerOnAfterCreating) {
        valid =
            !(mUsePhysicalCdrom && supportsExpressInstall() &&
              mWindowsExpress->useExpressInstall() && mWindowsExpress->installMediaIsRequired());
    } else if (mUseExistingDisk) {
        valid = true;
    } else if (mUsePhysicalCdrom) {
        valid = mOpticalMediaPresent;
    } else {
        valid = !IsEmpty(mCdromBacking.get());
    }
    setInstallSourceSettingsAreValid(valid);
}

void DUIVMCreatorData::validateDiskSettings()
{
    setDiskSettingsAreValid(mUseExistingDisk ? !IsEmpty(mVirtualDiskPath.get()) : true);
}
