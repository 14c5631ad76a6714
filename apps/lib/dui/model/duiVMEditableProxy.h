// The settings item of the options that belong to the VM as a whole: the host's battery
// state for the guest, the virtualization engine, the VNC server (switch, port, password) and
// hard-disk host buffering and page alignment. Every change commits at once unless autocommit
// is held; the VNC password is only ever written, in the key form the VM process reads.
#pragma once

#include "duiVMTransactingProxy.h"

class DUIVMEditableProxy : public DUIVMTransactingProxy {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    DUIVMEditableProxy *initWithEditableFactory(DUIVM *factory)
    {
        DUIVMTransactingProxy::initWithEditableFactory(factory);
        return this;
    }

    NSString *key() override;
    NSString *name() override;
    NSString *objectType() override;

    bool virtualBatteryEnabled();
    void setVirtualBatteryEnabled(bool on);
    // 0 automatic, 1 automatic with replay, 2 binary translation, 3 VT-x, 4 VT-x with EPT,
    // 5 custom (nothing is written).
    int executionMode();
    void setExecutionMode(int mode);
    bool vncEnabled();
    void setVncEnabled(bool on);
    int vncPort();
    void setVncPort(int port);
    // Always commits; an empty text clears the stored key.
    void setVncPassword(NSString *password);
    bool hasVncKey();
    // 0 automatic, 1 enabled, 2 disabled.
    int hardDiskHostBufferState();
    void setHardDiskHostBufferState(int state);
    // 0 unknown, 1 aligned, 2 unaligned.
    int hardDiskPageAlignmentState();
    void setHardDiskPageAlignmentState(int state);

    NSArray *executionModeStrings();
    NSArray *executionModeUnsupportedValues();
    NSArray *hardDiskHostBufferStateStrings();

    // A nil port becomes 1024, a text of decimal digits its number; ports outside 1024-65535
    // and anything else are refused.
    bool validateVncPort(id *value, NSError **error);
    // At most 8 characters; nil counts as empty; anything but text is refused.
    bool validateVncPassword(id *value, NSError **error);
    // The two checks above for their keys.
    bool validateValueForKey(id *value, const std::string &key, NSError **error) override;
    // Nil for "vncPort" sets 0; nil for any other key is ignored.
    void setNilValueForKey(const std::string &key);

    bool isEditableProperty(const std::string &) override { return true; }
    bool automaticallyNotifiesObserversForKey(const std::string &key) const override;
    std::vector<std::string> propertyKeys() override;
    void editableDidOpen(cui::VMEditable *editable) override;

protected:
    ~DUIVMEditableProxy() override = default;

private:
    // Runs the change between the autocommit brackets and marks the item dirty.
    template <typename Change>
    void Edit(Change change);
};
