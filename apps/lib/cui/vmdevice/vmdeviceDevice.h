// The common base of every virtual-device model: owner, place, names, flags and the rule that
// turns every effective change into `changed`, a re-derived default name and a dirty flag.
#pragma once

#include <climits>
#include <sigc++/sigc++.h>

#include <vector>

#include "dudoProxy.h"
#include "utfString.h"

namespace Glib {
class Object;
template <class T>
class RefPtr;
}  // namespace Glib

namespace cui {

class DeviceMgr;

namespace vmdevice {

class Controller;

// A remote device object of the managed-object library, and the device-change
// specifications a save appends to.
using RemoteObject = Glib::RefPtr<Glib::Object>;
using RemoteObjectList = std::vector<RemoteObject>;

extern const char *const kAutoDetectText;

class Device : public virtual sigc::trackable {
public:
    // The kinds, in the order of the DUDO device classes.
    enum Type {
        TYPE_VCPU = 0,
        TYPE_SCSI_CTLR = 1,
        TYPE_IDE_CTLR = 2,
        TYPE_MEMORY = 3,
        TYPE_RTC = 4,
        TYPE_IDE_DEV = 5,
        TYPE_SCSI_DEV = 6,
        TYPE_FLOPPY = 7,
        TYPE_NIC = 8,
        TYPE_SERIAL = 9,
        TYPE_PARALLEL = 10,
        TYPE_USB_CTLR = 11,
        TYPE_AUDIO = 12,
        TYPE_SVGA = 13,
        TYPE_MOUSE = 14,
        TYPE_VMCI = 15,
        TYPE_DISK = 16,
        TYPE_CDROM = 17,
        TYPE_USB_DEV = 18,
    };

    explicit Device(DeviceMgr *deviceMgr);
    Device &operator=(const Device &) = delete;
    virtual ~Device();

    virtual void ResetDefaultName() = 0;
    // classPath: the node path, "class/", the class word and "/".
    virtual void Load(dudo::Ctx ctx, const utf::string &classPath) = 0;
    virtual void Save(dudo::Ctx ctx, const utf::string &classPath) = 0;
    virtual void LoadQOR(const RemoteObject &device) = 0;
    virtual void SaveQOR(RemoteObjectList &specs) = 0;
    virtual Type GetType() const = 0;
    virtual utf::string GetSummary() = 0;
    virtual bool HasDeviceNode() const { return true; }
    virtual bool SupportsAutoDetect() const { return false; }
    virtual bool IsPermanent() const { return false; }
    virtual bool IsHotPluggable() const { return false; }
    // A new copy the caller owns; devices on a controller are attached to controller.
    virtual Device *Clone(Controller *controller) const = 0;
    virtual utf::string GetTypeKey() const = 0;

    DeviceMgr *GetDeviceMgr() const { return mDeviceMgr; }
    // The name when set, else the default name.
    const utf::string &GetName() const;
    void SetName(const utf::string &name);
    const utf::string &GetDefaultName() const { return mDefaultName; }
    void SetDefaultName(const utf::string &name);
    // The plain text at index 0, else the numbered one with index + 1.
    void SetNumberedDefaultName(const char *plain, const char *numbered);
    int GetIndex() const { return mIndex; }
    // The 1-based number users see; an index read from a file can be INT_MAX.
    int GetNumber() const { return mIndex < INT_MAX ? mIndex + 1 : mIndex; }
    // Emits indexChanged with the previous index, then changed.
    void SetIndex(int index);
    const utf::string &GetKey() const { return mKey; }
    void SetKey(const utf::string &key);
    const utf::string &GetNodePath() const { return mNodePath; }
    void SetNodePath(const utf::string &path);
    bool IsNew() const { return mIsNew; }
    void SetIsNew(bool isNew);
    bool IsDirty() const { return mDirty; }
    // Never emits changed.
    void SetDirty(bool dirty) { mDirty = dirty; }
    bool GetAutoDetect() const { return mAutoDetect; }
    void SetAutoDetect(bool autoDetect);
    int GetUnitNumber() const { return mUnitNumber; }
    void SetUnitNumber(int unitNumber);
    utf::string GetRemoteSummary() const { return mRemoteSummary; }
    void SetRemoteSummary(const utf::string &summary);
    utf::string GetAutoDetectedDevice() const { return mAutoDetectedDevice; }
    void SetAutoDetectedDevice(const utf::string &device);

    void OnChanged();

    sigc::signal<void, int> indexChanged;
    sigc::signal<void> changed;

protected:
    // For Clone: copies place, flags, default name and key; not the remote name, summary or
    // unit number, and no slot of the source.
    Device(const Device &other);
    // The backing word ("file", "client", "physical", "pipe", "thinprint").
    const utf::string &GetBackingKind() const { return mBackingKind; }
    void SetBackingKind(const utf::string &kind) { mBackingKind = kind; }
    // Sets the backing word and emits changed when it differs.
    void UseBackingKind(const utf::string &kind);
    // Whether the manager's hardware version is 7 or later; false without a manager.
    bool IsAtLeast7() const;

private:
    // Stores value and emits changed when it differs.
    template <typename V>
    void Update(V &field, const V &value);

    utf::string mBackingKind;
    DeviceMgr *mDeviceMgr;
    utf::string mNodePath;
    int mIndex = 0;
    bool mDirty = false;
    bool mIsNew = false;
    bool mAutoDetect = false;
    utf::string mName;
    utf::string mRemoteSummary;
    int mUnitNumber = -1;
    utf::string mDefaultName;
    utf::string mKey;
    utf::string mAutoDetectedDevice;
};

}  // namespace vmdevice
}  // namespace cui
