// The serial port item (a host file, a named pipe or the virtual printer port) and the sound
// card item (a chosen host sound device, or whatever device the host picks).
#pragma once

#include "duiVMDeviceBackedProxy.h"

namespace cui {
namespace vmdevice {
class Audio;
class Serial;
}  // namespace vmdevice
}  // namespace cui

class DUIVMDeviceSerialProxy : public DUIVMDeviceBackedProxy,
                               public DUIVMDevicePhysicalBackend,
                               public DUIVMDeviceFileBackend,
                               public DUIVMDevicePipeBackend,
                               public DUIVMDeviceThinPrintBackend {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // A port with an empty output file that connects at power-on, saved once it has a file
    // or on an explicit commit; nil without a serial-port list or room. Autoreleased.
    static DUIVMDeviceSerialProxy *addedSerialWithEditableFactory(DUIVM *factory);

    void setBackend(int type) override;
    int backend() override;
    bool canUsePhysicalBackend() override { return false; }
    void setUsesPhysicalBackend(bool on) override;
    bool canUseFileBackend() override { return true; }
    void setUsesFileBackend(bool on) override { helper()->setUsesFileBackend(on); }
    bool canUsePipeBackend() override { return true; }
    void setUsesPipeBackend(bool on) override { helper()->setUsesPipeBackend(on); }
    bool canUseThinPrintBackend() override { return true; }
    void setUsesThinPrintBackend(bool on) override { helper()->setUsesThinPrintBackend(on); }
    NSString *physicalBackendMediaName();
    NSString *fileBackendMediaName();
    NSString *pipeBackendMediaName();
    NSArray *fileExtensions() { return nullptr; }
    NSNumber *allowFileCreation();

    NSString *imageName() override;
    NSString *statusBarImageName() override;
    NSArray *warningReasons() override;
    bool isEditableProperty(const std::string &key) override;
    bool validate(NSMutableArray **errors) override;

protected:
    ~DUIVMDeviceSerialProxy() override = default;
    const std::vector<std::string> &ownKeys() const override;

private:
    bool initAdded();
    cui::vmdevice::Serial *deviceSerial();
};

class DUIVMDeviceSoundProxy : public DUIVMDeviceBackedProxy, public DUIVMDevicePhysicalBackend {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // A card on auto-detect that connects at power-on, committed at once unless autocommit is
    // held; nil without a sound-card list or room. Autoreleased.
    static DUIVMDeviceSoundProxy *addedSoundWithEditableFactory(DUIVM *factory);

    void setBackend(int type) override;
    int backend() override;
    bool canUsePhysicalBackend() override { return true; }
    // A card always plays through a host device.
    bool usesPhysicalBackend() override { return deviceSound() != nullptr; }
    void setUsesPhysicalBackend(bool on) override;
    NSString *physicalBackendMediaName();
    bool autoDetect() override { return deviceAutoDetect(); }
    // Commits at once.
    void setAutoDetect(bool on) override;
    // 0 Sound Blaster 16, 1 Ensoniq 1371.
    int emulatedDevice();
    void setEmulatedDevice(int device);

    NSString *imageName() override;
    NSString *statusBarImageName() override;
    NSArray *warningReasons() override;
    bool isEditableProperty(const std::string &key) override;

protected:
    ~DUIVMDeviceSoundProxy() override = default;
    const std::vector<std::string> &ownKeys() const override;

private:
    bool initAdded();
    cui::vmdevice::Audio *deviceSound();
};
