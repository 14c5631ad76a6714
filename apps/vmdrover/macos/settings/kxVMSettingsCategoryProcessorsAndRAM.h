// The "Processors & RAM" category: the number of virtual processors, applied as soon as it is
// chosen, and the memory size, applied 0.1 second after the last change so that stepping the
// size quickly saves only the final value. It edits the VM's CPU and memory devices at once.
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "kxVMSettingsCategory.h"
#include "kxVMSettingsTransactionHelper.h"

class DUIVMDeviceCPUProxy;
class DUIVMDeviceMemoryProxy;
class NSPopUpButton;
class NSStepper;
class NSTextField;
class NSTimer;

class KXVMSettingsCategoryProcessorsAndRAM : public KXVMSettingsCategory,
                                             public KXVMSettingsTransactionHelperDelegate {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The interface file's name; a builder of it is registered on first use.
    static const char kNibName[];
    static const char kType[];  // "PROCESSORS_RAM"
    // The framework's factory.
    static KXVMSettingsCategory *create(DUIDocument *document, id settingsController);

    // Retains the document (not the controller), follows the VM's device list and finds both
    // devices.
    KXVMSettingsCategoryProcessorsAndRAM *initWithDocument(DUIDocument *document);

    std::string categoryType() const override { return kType; }
    std::string name() override;
    std::string icon() override { return "settings-category-processorsAndRAM"; }
    std::string status() override;
    NSString *warnings() override;
    NSView *view() override;
    void canCloseViewWithDelegate(id delegate, SEL shouldCloseSelector, void *contextInfo) override;
    void closeCategory() override;
    void closeView() override;

    // The bound keys: a count of 0 or less is ignored; a size is applied after the delay.
    int cpuCountTag();
    void setCpuCountTag(int count);
    unsigned memorySizeMB();
    void setMemorySizeMB(unsigned sizeMB);

    // The interface file's outlets and actions.
    void setEditorView(NSView *view) { editorView_ = view; }
    void setMemoryStepperView(NSStepper *stepper) { memoryStepperView_ = stepper; }
    void setProcessorButton(NSPopUpButton *button) { processorButton_ = button; }
    // The field beside the stepper that shows the memory size.
    void setMemorySizeField(NSTextField *field) { memorySizeField_ = field; }
    NSTextField *memorySizeField() const { return memorySizeField_; }
    NSStepper *memoryStepperView() const { return memoryStepperView_; }
    NSPopUpButton *processorButton() const { return processorButton_; }
    // The pop-up's action: the chosen item's tag becomes the count.
    void onProcessorChosen(id sender);
    // The stepper's action: its value becomes the memory size.
    void onMemoryStepped(id sender);

    DUIVMDeviceCPUProxy *cpuDevice() const { return cpuDevice_.get(); }
    DUIVMDeviceMemoryProxy *memoryDevice() const { return memoryDevice_.get(); }
    KXVMSettingsTransactionHelper *memoryTransactionHelper() const
    {
        return memoryTransactionHelper_.get();
    }
    bool memoryCommitScheduled() const { return memoryCommitTimer_ != nullptr; }

    void onVMItemUpdated(NSNotification *notification);
    void onMemoryCommitTimer(NSTimer *timer);
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

    // The helper's delegate.
    id transactionHelperDelegateObject() override { return this; }
    NSView *viewForTransactionHelper(KXVMSettingsTransactionHelper *) override
    {
        return editorView_;
    }
    DUIDocument *documentForTransactionHelper(KXVMSettingsTransactionHelper *) override
    {
        return document();
    }
    void onValidateAndApplyDone(int code, KXVMSettingsTransactionHelper *helper) override;

protected:
    ~KXVMSettingsCategoryProcessorsAndRAM() override;

private:
    void updateCPUDevice();
    void updateCPUCountChoices();
    void updateMemoryDevice();
    void setCpuDevice(DUIVMDeviceCPUProxy *device);
    void setMemoryDevice(DUIVMDeviceMemoryProxy *device);
    void updateMemoryCommitTimer();
    void setMemoryCommitTimer(NSTimer *timer);
    bool sheetIsUp() const;
    // A change of the power state drops the size not saved yet and reads both devices again
    // as the VM now stands.
    void onPowerStateChanged();
    // The pop-up and the stepper are enabled while their devices let the count and the size
    // change, which is while the VM is off.
    void updateControlsEnabled();
    void closeNib();

    NSView *editorView_ = nullptr;              // outlet
    NSStepper *memoryStepperView_ = nullptr;    // outlet
    NSPopUpButton *processorButton_ = nullptr;  // outlet
    NSTextField *memorySizeField_ = nullptr;    // outlet
    void showMemorySize();
    std::vector<id> topLevelObjects_;
    bool viewLoaded_ = false;
    bool observingPowerState_ = false;               // of the document, while the view is loaded
    NSHolder<DUIVMDeviceCPUProxy> cpuDevice_;        // observed
    NSHolder<DUIVMDeviceMemoryProxy> memoryDevice_;  // observed, autocommit held
    NSHolder<NSTimer> memoryCommitTimer_;
    NSHolder<KXVMSettingsTransactionHelper> memoryTransactionHelper_;
};
