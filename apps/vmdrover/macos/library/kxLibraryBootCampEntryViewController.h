// The entry view of a Boot Camp partition: the ordinary entry view whose play, settings and
// import go through the partition's commands, whose buttons follow the partition's state and
// tell why they are disabled, and whose deletion first keeps the partition's disk out of the
// library until a new search. It drives the partition's import view; closed while that import
// runs, it only hides until the import ends. Main thread only.
#pragma once

#include <string>

#include "kxLibraryEntryViewController.h"
#include "kxLibraryImportViewController.h"

class HCProgressInfo;
class KXLibraryBootCampEntry;

class KXLibraryBootCampEntryViewController : public KXLibraryEntryViewController,
                                             public KXLibraryImportViewControllerDelegate {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Also observes the application's "isHelperVMActive".
    KXLibraryEntryViewController *initWithLibraryEntry(VMLibraryEntry *entry,
                                                       const std::string &nibName) override;
    // Moves the Boot Camp observations to the new entry.
    void setLibraryEntry(VMLibraryEntry *entry) override;
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

    void deleteEntry(bool moveToTrash) override;

    bool hasBootCampVMBundle() const;
    // No command pending, no import, no authorization or dialog open, and the VM not being
    // powered on (without a document: no helper VM active).
    bool canPerformVMActions() const;
    bool isPowerOnEnabled() override;
    bool isCurrentPowerActionEnabled() const override;
    bool isSettingsEnabled() override;
    bool isImportEnabled() override;
    bool isDeleteEntryEnabled() override;
    // Nothing loads before the VM exists.
    bool isLoading() const override;
    // Why a button is disabled; empty when nothing here explains it.
    std::string actionStringForDisabledButton() const;
    std::string actionStringForPlayButton(int kind) const override;
    std::string tooltipStringForSettingsButton();
    std::string tooltipStringForImportButton();
    std::string tooltipStringForDeleteButton();
    NSString *statusStringFromError(NSError *error) override;
    NSImage *badge() const override;
    void updateStatusField() override;
    void updateButtons() override;

    // Power-on goes through the partition's commands; other power actions are the base's.
    void onPlay(id sender) override;
    void onShowSettings(id sender) override;
    // From the information view's toolbar only; elsewhere logged and ignored.
    void onImport(id sender);
    void onImportPreprocessingDone();

    // The import view's delegate.
    NSView *view() const override { return KXLibraryEntryViewController::view(); }
    NSView *progressView() const override { return nullptr; }
    void importDidEnd() override;
    void conversionDidEndForFile(const std::string &path) override;
    void applicationWillTerminate() override;
    // As the import driver's delegate: passed on to the import view.
    void updateOperationWithProgressInfo(HCProgressInfo *info);

    void openViewController() override;
    // Only hides the view while the import this view drives runs.
    void closeViewController() override;
    bool delayCloseViewController() const { return delayCloseViewController_; }
    KXLibraryImportViewController *importViewController();

protected:
    ~KXLibraryBootCampEntryViewController() override;

private:
    KXLibraryBootCampEntry *bootCampEntry() const;
    bool hasBootCampPartition() const;
    bool powerOnAllowed() const;
    // The reason while the button is disabled, else the base's text.
    std::string tooltipForButton(bool enabled, const std::string &base) const;
    void observeBootCampEntry(bool on);
    void observeHelperVM(bool on);

    NSHolder<KXLibraryImportViewController> importViewController_;
    bool delayCloseViewController_ = false;
    KXLibraryBootCampEntry *observedEntry_ = nullptr;  // whose key paths this view observes
    bool observesHelperVM_ = false;
};
