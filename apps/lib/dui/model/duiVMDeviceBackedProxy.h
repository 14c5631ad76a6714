// Connectable devices whose host side is chosen through the backing helper, and the CD/DVD
// drive, floppy drive and parallel port items on top of them: automatic choice of the host
// device, own options, warnings, the file-name check before a save and the initialisers that
// add a device of their kind.
#pragma once

#include <memory>

#include "duiDocumentWindowController.h"
#include "duiVMDeviceBackendHelper.h"
#include "duiVMDeviceRemovableProxy.h"

namespace cui {
namespace vmdevice {
class CDROM;
class Floppy;
class Parallel;
}  // namespace vmdevice
}  // namespace cui

class DUIVMDeviceBackedProxy : public DUIVMDeviceRemovableProxy {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    DUIVMDeviceBackedProxy();

    DUIVMDeviceBackendHelper *helper() const { return mHelper.get(); }
    bool canUseBackend(int type) { return mHelper->canUseBackend(type); }
    virtual int backend() { return mHelper->backend(); }
    virtual void setBackend(int type) { mHelper->setBackend(type); }

    virtual bool usesPhysicalBackend() { return mHelper->usesPhysicalBackend(); }
    // "Auto Detect" while auto-detect is on.
    virtual NSString *physicalBackend();
    // "Auto Detect" while the VM is off turns auto-detect on; any other path selects it.
    virtual void setPhysicalBackend(NSString *path);
    void resetDefaultPhysicalBackend() { mHelper->resetDefaultPhysicalBackend(); }
    // While auto-detect is on, the automatic entry first.
    NSArray *physicalBackendDevices();
    bool usesFileBackend() { return mHelper->usesFileBackend(); }
    NSString *fileBackend() { return mHelper->fileBackend(); }
    // In an autocommit bracket.
    virtual void setFileBackend(NSString *name);
    bool usesPipeBackend() { return mHelper->usesPipeBackend(); }
    NSString *pipeBackend() { return mHelper->pipeBackend(); }
    void setPipeBackend(NSString *name) { mHelper->setPipeBackend(name); }
    bool usesThinPrintBackend() { return mHelper->usesThinPrintBackend(); }
    NSString *chooseImageString() { return mHelper->chooseImageString(); }
    NSString *currentImageString() { return mHelper->currentImageString(); }
    NSString *noImageString() { return mHelper->noImageString(); }

    virtual bool autoDetect();
    virtual void setAutoDetect(bool on);
    // The device's own flag.
    bool deviceAutoDetect();

    id valueForKeyPath(const std::string &keyPath) override;
    bool automaticallyNotifiesObserversForKey(const std::string &key) const override;
    void editableDidOpen(cui::VMEditable *editable) override;
    void editableDidClose() override;

protected:
    // Sets the device's flag; turning it off selects the first host device, if any.
    void setAutoDetectOrFirstDevice(bool on);
    ~DUIVMDeviceBackedProxy() override = default;
    // Keys announced by hand besides the base and backing keys.
    virtual const std::vector<std::string> &ownKeys() const = 0;
    // Whether the key is a backing key and the VM's hardware allows changes at all.
    bool isOwnKey(const std::string &key) const;
    // The errors of an empty or (when mustExist) missing file of the file backing.
    bool validateFile(NSMutableArray **errors, bool mustExist, const char *domain,
                      const char *emptyText, const char *missingText);
    // A relative name is taken in the VM's folder.
    std::string resolvedPath(const std::string &fileName);

private:
    std::unique_ptr<DUIVMDeviceBackendHelper> mHelper;
};

class DUIVMDeviceCDROMProxy : public DUIVMDeviceBackedProxy,
                              public DUIVMDevicePhysicalBackend,
                              public DUIVMDeviceFileBackend {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Adds a drive to the first IDE controller with room (adding a controller when needed)
    // and commits it unless autocommit is held; nil without room. Autoreleased.
    static DUIVMDeviceCDROMProxy *addedCDROMWithEditableFactory(DUIVM *factory, DUIVM *vm);

    int backend() override;
    void setBackend(int type) override;
    bool canUsePhysicalBackend() override { return true; }
    void setUsesPhysicalBackend(bool on) override;
    void setPhysicalBackend(NSString *path) override;
    bool canUseFileBackend() override { return true; }
    void setUsesFileBackend(bool on) override { helper()->setUsesFileBackend(on); }
    NSString *physicalBackendMediaName();
    NSString *fileBackendMediaName();
    NSArray *fileExtensions();
    NSNumber *allowFileCreation();
    void setAutoDetect(bool on) override;

    // "backend": a number selects that backing; anything else re-applies the current one and
    // announces it, so a control showing a stale choice reads the backing again.
    void setValue(id value, const std::string &key);

    // 0 IDE, 1 SCSI.
    int busType();
    NSString *name() override;
    bool isRaw();
    void setRaw(bool on);
    bool isClientDevice();
    void setClientDevice(bool on);
    NSString *imageName() override;
    NSString *statusBarImageName() override;
    NSArray *warningReasons() override;
    bool isEditableProperty(const std::string &key) override;
    bool validate(NSMutableArray **errors) override;

protected:
    ~DUIVMDeviceCDROMProxy() override;
    const std::vector<std::string> &ownKeys() const override;

private:
    bool initAdded(DUIVM *vm);
    cui::vmdevice::CDROM *deviceCDROM();
    NSHolder<DUIVM> vm;
};

class DUIVMDeviceFloppyProxy : public DUIVMDeviceBackedProxy,
                               public DUIVMDevicePhysicalBackend,
                               public DUIVMDeviceFileBackend {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Adds a connected floppy drive with an image backing, not yet saved; nil without a
    // floppy list or room. Autoreleased.
    static DUIVMDeviceFloppyProxy *addedFloppyWithEditableFactory(DUIVM *factory);

    int backend() override;
    void setBackend(int type) override;
    bool canUsePhysicalBackend() override { return false; }
    void setUsesPhysicalBackend(bool on) override { helper()->setUsesPhysicalBackend(on); }
    bool canUseFileBackend() override { return true; }
    void setUsesFileBackend(bool on) override { helper()->setUsesFileBackend(on); }
    NSString *physicalBackendMediaName();
    NSString *fileBackendMediaName();
    NSArray *fileExtensions();
    NSNumber *allowFileCreation();
    void setAutoDetect(bool on) override;
    bool isReadOnly();
    void setReadOnly(bool on);

    NSString *imageName() override;
    NSString *statusBarImageName() override;
    NSArray *warningReasons() override;
    bool isEditableProperty(const std::string &key) override;
    bool validate(NSMutableArray **errors) override;

protected:
    ~DUIVMDeviceFloppyProxy() override = default;
    const std::vector<std::string> &ownKeys() const override;

private:
    bool initAdded();
    cui::vmdevice::Floppy *deviceFloppy();
};

class DUIVMDeviceParallelProxy : public DUIVMDeviceBackedProxy,
                                 public DUIVMDevicePhysicalBackend,
                                 public DUIVMDeviceFileBackend,
                                 public DUIVMDevicePipeBackend {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Adds a port that connects at power-on with an output-file backing, not yet saved; nil
    // without a parallel-port list or room. Autoreleased.
    static DUIVMDeviceParallelProxy *addedParallelWithEditableFactory(DUIVM *factory);

    int backend() override;
    void setBackend(int type) override;
    bool canUsePhysicalBackend() override { return false; }
    void setUsesPhysicalBackend(bool on) override { helper()->setUsesPhysicalBackend(on); }
    bool canUseFileBackend() override { return true; }
    void setUsesFileBackend(bool on) override { helper()->setUsesFileBackend(on); }
    bool canUsePipeBackend() override { return true; }
    void setUsesPipeBackend(bool on) override { helper()->setUsesPipeBackend(on); }
    NSString *physicalBackendMediaName();
    NSString *fileBackendMediaName();
    NSString *pipeBackendMediaName();
    NSArray *fileExtensions() { return nullptr; }
    NSNumber *allowFileCreation();
    bool autoDetect() override { return deviceAutoDetect(); }

    NSString *imageName() override;
    NSString *statusBarImageName() override;
    NSArray *warningReasons() override;
    bool isEditableProperty(const std::string &key) override;
    bool validate(NSMutableArray **errors) override;

protected:
    ~DUIVMDeviceParallelProxy() override = default;
    const std::vector<std::string> &ownKeys() const override;

private:
    bool initAdded();
};

// The hardware version from which the settings of these items can be changed.
constexpr int kDUIVMDeviceMinEditableHardware = 4;
