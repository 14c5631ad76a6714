// The backing logic every device item with a host side shares: which backing a device uses
// (host device, file, pipe, virtual printer), switching between them, their names and the
// backing keys of the settings window. The helper asks its item which backings the item's
// kind allows, so one set of methods serves every kind.
#pragma once

#include <string>
#include <vector>

#include "duiAdaptationTracker.h"
#include "foundationValues.h"

class DUIVMDeviceProxy;

namespace cui {
class VMEditable;
}

enum DUIVMDeviceBackendType : int {
    DUIVMDeviceBackendPhysical = 1,
    DUIVMDeviceBackendFile = 2,
    DUIVMDeviceBackendPipe = 3,
    DUIVMDeviceBackendAutoDetect = 4,  // the removable items' own
    DUIVMDeviceBackendThinPrint = 5,
    DUIVMDeviceBackendNone = 6,
};

// The device path that stands for the automatic choice of the host device.
extern const char DUIVMDeviceAutoDetectPath[];

// What an item declares of the backings its kind can have.
class DUIVMDevicePhysicalBackend {
public:
    virtual bool canUsePhysicalBackend() = 0;
    virtual void setUsesPhysicalBackend(bool on) = 0;

protected:
    ~DUIVMDevicePhysicalBackend() = default;
};

class DUIVMDeviceFileBackend {
public:
    virtual bool canUseFileBackend() = 0;
    virtual void setUsesFileBackend(bool on) = 0;

protected:
    ~DUIVMDeviceFileBackend() = default;
};

class DUIVMDevicePipeBackend {
public:
    virtual bool canUsePipeBackend() = 0;
    virtual void setUsesPipeBackend(bool on) = 0;

protected:
    ~DUIVMDevicePipeBackend() = default;
};

class DUIVMDeviceThinPrintBackend {
public:
    virtual bool canUseThinPrintBackend() = 0;
    virtual void setUsesThinPrintBackend(bool on) = 0;

protected:
    ~DUIVMDeviceThinPrintBackend() = default;
};

class DUIVMDeviceBackendHelper {
public:
    // dev owns the helper.
    explicit DUIVMDeviceBackendHelper(DUIVMDeviceProxy *dev) : dev(dev) {}

    bool canUsePhysicalBackend();
    bool canUseFileBackend();
    bool canUsePipeBackend();
    bool canUseThinPrintBackend();
    bool canUseBackend(int type);

    int backend();
    // Sends the item the switch, so that its own override runs; refused types do nothing.
    void setBackend(int type);

    bool usesPhysicalBackend();
    void setUsesPhysicalBackend(bool on);
    NSString *physicalBackend();
    void setPhysicalBackend(NSString *name);
    void resetDefaultPhysicalBackend();
    // {"deviceName", "devicePath"} of the host's devices of the item's kind.
    NSArray *physicalBackendDevices();

    bool usesFileBackend();
    void setUsesFileBackend(bool on);
    NSString *fileBackend();
    void setFileBackend(NSString *name);
    NSString *chooseImageString();
    NSString *currentImageString();
    NSString *noImageString();

    bool usesPipeBackend();
    void setUsesPipeBackend(bool on);
    NSString *pipeBackend();
    void setPipeBackend(NSString *name);

    bool usesThinPrintBackend();
    void setUsesThinPrintBackend(bool on);

    static const std::vector<std::string> &deviceBackendPropertyKeys();
    static bool isBackendKey(const std::string &key);
    bool isEditableProperty(const std::string &key);
    // Answers only "@canUseBackend" paths; nil for every other.
    id valueForKeyPath(const std::string &keyPath);

    void setTracker(Tracker *tracker) { mTracker = tracker; }
    void editableDidOpen(cui::VMEditable *editable);
    void editableDidClose();

private:
    template <typename Backing>
    Backing *backing();

    DUIVMDeviceProxy *dev;
    Tracker *mTracker = nullptr;  // the item's
};
