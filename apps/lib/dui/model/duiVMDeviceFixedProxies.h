// Settings items for devices that are never removed and have no backing: the processors
// (count, cores per socket, the supported combinations and the model's CPU checks), the
// display adapter (3D acceleration against the host's OpenGL) and the automatic printers
// entry, which has no device and edits the editable's printer settings.
#pragma once

#include "duiVMDeviceProxy.h"

namespace cui::vmdevice {
class CPU;
class SVGA;
}  // namespace cui::vmdevice

class DUIVMDeviceCPUProxy : public DUIVMDeviceProxy {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    int count();
    void setCount(int count);
    int coresPerSocket();
    void setCoresPerSocket(int coresPerSocket);
    void setCount(int count, int coresPerSocket, bool tryDefaultCPS);
    // Dictionaries of "supportedCount" and "supportedCPS", in the model's order.
    NSArray *supportedCountsAndCoresPerSocket();
    cui::vmdevice::CPU *deviceCPU();

    NSString *imageName() override;
    NSArray *warningReasons() override;
    bool isEditableProperty(const std::string &key) override;
    void editableDidOpen(cui::VMEditable *editable) override;
    void editableDidClose() override;
    bool automaticallyNotifiesObserversForKey(const std::string &key) const override;

protected:
    ~DUIVMDeviceCPUProxy() override = default;
};

class DUIVMDeviceDisplayProxy : public DUIVMDeviceProxy {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    bool accel3D();
    void setAccel3D(bool on);
    cui::vmdevice::SVGA *deviceSVGA();
    // Whether the host's OpenGL is 1.4 or later; asked anew each time.
    bool hasSupportedHardwareAccelerated3D();

    NSString *imageName() override;
    NSArray *warningReasons() override;
    bool isEditableProperty(const std::string &key) override;
    void editableDidOpen(cui::VMEditable *editable) override;
    void editableDidClose() override;
    bool automaticallyNotifiesObserversForKey(const std::string &key) const override;

protected:
    ~DUIVMDeviceDisplayProxy() override = default;
};

class DUIVMDevicePrintersProxy : public DUIVMDeviceProxy {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The printer state of the editable is 1.
    bool enabled();
    void setEnabled(bool on);
    bool matchDefault();
    void setMatchDefault(bool on);
    // The editable's printer state; 4 without one.
    int printerState();

    bool isDirty() override { return dirty; }
    void setIsDirty(bool isDirty);
    bool isNew() override { return false; }
    NSString *imageName() override;
    std::string description() const override;
    NSArray *warningReasons() override;
    bool isEditableProperty(const std::string &key) override;
    void editableDidOpen(cui::VMEditable *editable) override;
    void editableDidClose() override;
    void reloadCachedData();
    void discard() override;
    bool automaticallyNotifiesObserversForKey(const std::string &key) const override;

protected:
    ~DUIVMDevicePrintersProxy() override = default;

private:
    bool dirty = false;
};
