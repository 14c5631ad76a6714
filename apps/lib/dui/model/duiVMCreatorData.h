// The answers of the new-VM assistant until the VM creator turns them into a VM: the guest,
// what was recognised on the install medium, name and folder, the disk, the install source
// and the Glide Start answers. It checks itself as values change and publishes validity flags
// the assistant enables its buttons by. Main thread only.
#pragma once

#include "duiVMWindowsExpressInstallData.h"

class DUIVMCreatorData : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIVMCreatorData *init();

    DUIGuestOSInfo *gosInfo() const { return mGosInfo.get(); }
    void setGosInfo(DUIGuestOSInfo *info);
    const DUIGuessGuestInfo *guessInfo() const { return &mGuessInfo; }
    void setGuessInfo(const DUIGuessGuestInfo &info);

    NSString *name() const { return mName.get(); }
    void setName(NSString *name);
    NSString *parentDirectory() const { return mParentDirectory.get(); }
    void setParentDirectory(NSString *path);
    double diskGB() const { return mDiskGB; }
    void setDiskGB(double gb);
    bool preallocateDisk() const { return mPreallocateDisk; }
    void setPreallocateDisk(bool on);
    bool splitDisk() const { return mSplitDisk; }
    void setSplitDisk(bool on);
    bool useExistingDisk() const { return mUseExistingDisk; }
    void setUseExistingDisk(bool on);
    // 1 SCSI, 0 IDE.
    int diskBusType() const { return mDiskBusType; }
    void setDiskBusType(int type);
    NSString *virtualDiskPath() const { return mVirtualDiskPath.get(); }
    void setVirtualDiskPath(NSString *path);
    // 0 use the disk where it is, 1 copy it into the bundle, 2 move it there.
    int fileOperation() const { return mFileOperation; }
    void setFileOperation(int operation);
    bool installLater() const { return mInstallLater; }
    void setInstallLater(bool on);
    bool usePhysicalCdrom() const { return mUsePhysicalCdrom; }
    void setUsePhysicalCdrom(bool on);
    bool opticalMediaPresent() const { return mOpticalMediaPresent; }
    void setOpticalMediaPresent(bool on);
    NSString *cdromBacking() const { return mCdromBacking.get(); }
    void setCdromBacking(NSString *path);
    NSString *cdromDeviceName() const { return mCdromDeviceName.get(); }
    void setCdromDeviceName(NSString *name);
    NSString *cdromVolumePath() const { return mCdromVolumePath.get(); }
    void setCdromVolumePath(NSString *path);
    DUIVMWindowsExpressInstallData *windowsExpress() const { return mWindowsExpress.get(); }
    unsigned maxMemMB() const { return mMaxMemMB; }
    void setMaxMemMB(unsigned mb);
    bool diskSettingsAreValid() const { return mDiskSettingsAreValid; }
    void setDiskSettingsAreValid(bool on);
    bool installSourceSettingsAreValid() const { return mInstallSourceSettingsAreValid; }
    void setInstallSourceSettingsAreValid(bool on);
    bool shouldPowerOnAfterCreating() const { return mShouldPowerOnAfterCreating; }
    void setShouldPowerOnAfterCreating(bool on);

    // parentDirectory/name.ombrixvm, and the ".rux" inside it.
    NSString *bundlePath() const;
    NSString *configPath() const;
    unsigned memoryMB() const;
    double defaultDiskGB() const;

    bool supportsExpressInstall();
    bool canMirrorSharedFolders();
    bool showIntegrationPane();
    void validateInstallSourceSettings();
    void validateDiskSettings();

    bool automaticallyNotifiesObserversForKey(const std::string &) const override { return false; }

protected:
    ~DUIVMCreatorData() override;

private:
    void storeObject(NSHolder<NSString> &field, NSString *value, const char *key);
    template <typename T>
    void storeValue(T &field, T value, const char *key);

    NSHolder<DUIGuestOSInfo> mGosInfo;
    DUIGuessGuestInfo mGuessInfo;
    NSHolder<NSString> mName;
    NSHolder<NSString> mParentDirectory;
    double mDiskGB = 0;
    bool mPreallocateDisk = false;
    bool mSplitDisk = false;
    bool mUseExistingDisk = false;
    int mDiskBusType = 0;
    NSHolder<NSString> mVirtualDiskPath;
    int mFileOperation = 0;
    bool mInstallLater = false;
    bool mUsePhysicalCdrom = false;
    bool mOpticalMediaPresent = false;
    NSHolder<NSString> mCdromBacking;
    NSHolder<NSString> mCdromDeviceName;
    NSHolder<NSString> mCdromVolumePath;
    NSHolder<DUIVMWindowsExpressInstallData> mWindowsExpress;
    unsigned mMaxMemMB = 0;
    bool mDiskSettingsAreValid = false;
    bool mInstallSourceSettingsAreValid = false;
    bool mShouldPowerOnAfterCreating = false;
    bool mDiskGBIsValid = false;
};
