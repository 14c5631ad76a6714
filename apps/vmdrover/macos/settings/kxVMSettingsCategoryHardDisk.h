// The "Hard Disks" category: the VM's virtual hard disks in a list, and the editor of the
// selected one: its file (an existing disk, used in place, copied or moved, or a new one), its
// size, its clean-up, and its removal with the choice of moving its files to the Trash once the
// removal is saved. A copy or move shows a progress window whose Cancel stops it. Main thread
// only.
#pragma once

#include <string>
#include <vector>

#include "duiTrackableProxy.h"
#include "kxVMSettingsCategory.h"
#include "kxVMSettingsEditor.h"

class DUIVMDeviceHardDiskProxy;
class KXVMDKOpenHelper;
class NSAlert;
class NSArray;
class NSNumberFormatter;
class NSPopUpButton;
class NSProgressIndicator;
class NSSlider;
class NSTextField;
class VMNumberFormatter;
class NSWindow;

class KXVMSettingsCategoryHardDisk : public KXVMSettingsCategoryBaseMultiple {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static const char kType[];  // "HARD_DISK"
    static KXVMSettingsCategory *create(DUIDocument *document, id settingsController);

    std::string categoryType() const override { return kType; }
    std::string name() override;
    std::string icon() override { return "settings-category-harddisk"; }
    std::string status() override;

    bool categoryMatchesItem(id item) const override;
    std::vector<int> supportedDeviceTypes() const override;
    std::string statusForVMItem(DUIVMItem *item) override;
    std::vector<std::string> statusKeyPathsForVMItem(DUIVMItem *) const override
    {
        return {"busType", "readableSize"};
    }
    KXVMSettingsEditor *editorForVMItem(DUIVMItem *item) override;

protected:
    ~KXVMSettingsCategoryHardDisk() override = default;
};

class KXVMSettingsEditorHardDisk : public KXVMSettingsEditor, public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static const char kNibName[];  // "kxVMHardDiskEditorAccessory"
    // A new formatter (the caller's) of the size field: GB with two decimals, from the minimum
    // to the largest size a disk may have.
    static VMNumberFormatter *newSizeFormatter(double minimumGB);

    // Retains the new category, releases the old.
    void setCategory(KXVMSettingsCategory *category);
    KXVMSettingsCategory *category() const { return category_.get(); }
    DUIVMDeviceHardDiskProxy *hardDisk() const;

    // The interface file's actions.
    void chooseExistingHardDisk(id sender);
    // With the full paths of the disk files the VM uses (an NSArray).
    void finishChooseExistingHardDisk(NSArray *inUse);
    void saveNewHardDisk(id sender);
    void cleanupDisk(id sender);
    // Rounds the size up to whole GB, at least the disk's minimum.
    void diskSizeSliderMoved(id sender);
    // The typed size when the formatter takes it; else the field shows the size again.
    void diskSizeTyped(id sender);
    void cancelOperation(id sender);
    // An existing disk asks whether its files go to the Trash; a new one is removed as any item.
    void remove(id sender) override;

    // The disk's progress callback during a copy or move: whether to go on.
    bool updateProgress(int percent);
    void onWillCommitForTransactionHelper(KXVMSettingsTransactionHelper *helper) override;
    void onDidCommitForTransactionHelper(KXVMSettingsTransactionHelper *helper, bool success,
                                         NSError *error) override;
    // The size field's refusal text, whatever the input.
    NSString *numberFormatter(NSNumberFormatter *formatter, NSString *string);
    // Gives the disk the path (nil: keeps its file) and shows the disk's file in the pop-up.
    void setAndSelectFilenameInPopUp(NSString *path);
    void closeProgressDialog(bool success);
    // The disk's files, kept for the Trash until the removal is saved.
    void deleteExtentsCallback(NSArray *paths, id context);
    void promptShouldCleanupDidEnd(NSAlert *alert, int returnCode);
    void moveToTrashSheetDidEnd(NSAlert *alert, int returnCode);

    void awakeFromNib() override;
    void closeView() override;
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;

    // The interface file's outlets.
    NSPopUpButton *backendPopUp() const { return backendPopUp_; }
    void setBackendPopUp(NSPopUpButton *popUp) { backendPopUp_ = popUp; }
    NSTextField *cleanupRecommendation() const { return cleanupRecommendation_; }
    void setCleanupRecommendation(NSTextField *field) { cleanupRecommendation_ = field; }
    NSSlider *diskSizeSlider() const { return diskSizeSlider_; }
    void setDiskSizeSlider(NSSlider *slider) { diskSizeSlider_ = slider; }
    NSTextField *diskSizeTextField() const { return diskSizeTextField_; }
    void setDiskSizeTextField(NSTextField *field) { diskSizeTextField_ = field; }
    NSWindow *diskOperationProgressDialog() const { return diskOperationProgressDialog_; }
    void setDiskOperationProgressDialog(NSWindow *window) { diskOperationProgressDialog_ = window; }
    NSProgressIndicator *diskOperationProgress() const { return diskOperationProgress_; }
    void setDiskOperationProgress(NSProgressIndicator *bar) { diskOperationProgress_ = bar; }
    NSTextField *diskOperationMessage() const { return diskOperationMessage_; }
    void setDiskOperationMessage(NSTextField *field) { diskOperationMessage_ = field; }

    KXVMDKOpenHelper *openHelper() const { return hardDiskOpenAccessory_.get(); }
    bool progressSessionRunning() const { return progressSession_; }
    bool continueOperation() const { return continueOperation_; }
    bool diskOperationSuccessful() const { return diskOperationSuccessful_; }

protected:
    ~KXVMSettingsEditorHardDisk() override;

private:
    // The document's folder: the document's file, else the configuration's folder.
    std::string documentPath() const;
    // The path relative to the document's folder when inside it.
    std::string relativeToDocument(const std::string &path) const;
    // The formatter's range from the disk's minimum, and the tool tips naming it.
    void showRange();
    void showSize();
    void showCleanupRecommendation();

    NSPopUpButton *backendPopUp_ = nullptr;            // outlet
    NSTextField *cleanupRecommendation_ = nullptr;     // outlet
    NSSlider *diskSizeSlider_ = nullptr;               // outlet
    NSTextField *diskSizeTextField_ = nullptr;         // outlet
    NSWindow *diskOperationProgressDialog_ = nullptr;  // top-level object of the interface file
    NSProgressIndicator *diskOperationProgress_ = nullptr;  // outlet
    NSTextField *diskOperationMessage_ = nullptr;           // outlet
    bool progressSession_ = false;
    bool continueOperation_ = false;
    bool diskOperationSuccessful_ = false;
    NSHolder<KXVMDKOpenHelper> hardDiskOpenAccessory_;
    NSHolder<VMNumberFormatter> sizeFormatter_;
    DUITrackableProxySlot trackableProxyImpl_;
    NSHolder<KXVMSettingsCategory> category_;
    std::string fileBacking_;                           // while a removal is decided
    std::vector<std::string> extents_;                  // the removed disk's files
    NSHolder<DUIVMDeviceHardDiskProxy> observedDisk_;   // while observed
};
