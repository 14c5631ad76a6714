// The view of one foreign VM: its row in the library list (view type 1) or its info pane
// with an import toolbar (view type 0). The pane starts the entry's import through the
// import view and, as the import driver's delegate, passes the driver's messages on to it;
// while that import runs the same controller is shown again for the entry, and closing it
// only hides it (and keeps it alive) until the import ends. Foreign files never go to the
// Trash. Main thread only.
#pragma once

#include <string>

#include "kxLibraryEntryViewController.h"
#include "kxLibraryImportViewController.h"

class HCProgressInfo;
class KXLibraryForeignEntry;
class NSWindow;

class KXLibraryForeignEntryViewController : public KXLibraryEntryBaseViewController,
                                            public KXLibraryImportViewControllerDelegate {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // 1 a new row; 0 the controller running the entry's import, else a new pane; 2 is a
    // programming error; any other type gives nil. Autoreleased.
    static KXLibraryForeignEntryViewController *viewControllerWithEntry(
        KXLibraryForeignEntry *entry, int viewType);
    KXLibraryForeignEntryViewController *initWithLibraryEntry(KXLibraryForeignEntry *entry,
                                                              const std::string &nibName);

    NSView *view() const override { return view_; }
    NSView *progressView() const override { return progressView_; }
    VMLibraryEntry *libraryEntry() const override;
    KXLibraryForeignEntry *foreignEntry() const { return libraryEntry_.get(); }
    void setLibraryEntry(KXLibraryForeignEntry *entry);
    // Made on first use.
    KXLibraryImportViewController *importViewController();
    bool isCloseDelayed() const { return delayCloseViewController_; }

    void openViewController() override;
    void closeViewController() override;
    void onDoubleAction(id) override {}
    // Asks the import view to prompt for the import; a view without toolbar logs and ignores it.
    void onImport(id sender);

    bool isImportEnabled() override;
    bool isDeleteEntryEnabled() override;
    bool canMoveToTrash() const { return false; }
    bool canMoveEntryToTrash() override { return canMoveToTrash(); }
    // Removes the entry from the foreign list when deleting is enabled; files stay.
    void deleteEntry(bool moveToTrash) override;

    // The entry's name; before its configuration is read, the display name of its file.
    std::string name() const override;
    std::string normalizedURL() const override;
    NSError *error() const override;
    // "library-badge-error", "library-badge-<extension>" when that image exists, else
    // "library-badge-import-blank".
    std::string badgeName() const;
    NSImage *badge() const override;
    NSWindow *window() const;

    void updateStatusField() override;
    void updateButtons() override;
    bool validateMenuItem(NSMenuItem *item) override;

    // Why import and delete are off; empty when nothing here explains it.
    std::string actionStringForDisabledButton() const;
    std::string tooltipStringForImportButton();
    std::string tooltipStringForDeleteButton();

    std::vector<std::string> toolbarViewDefaultItemIdentifiers(VMToolbarView *view) override;
    std::vector<std::string> toolbarViewAllowedItemIdentifiers(VMToolbarView *view);
    NSToolbarItem *toolbarViewItemForItemIdentifier(VMToolbarView *view,
                                                    const std::string &identifier,
                                                    bool willBeInserted) override;

    // The import view's delegate.
    void conversionDidEndForFile(const std::string &path) override;
    void importDidEnd() override;
    // The import driver's delegate, passed on to the import view.
    void updateOperationWithProgressInfo(HCProgressInfo *info);
    static NSError *buildErrorWithDomain(const std::string &domain, int code);
    void applicationWillTerminate() override;

    void observeValueForKeyPath(const std::string &keyPath, id object) override;
    void setOutlet(const std::string &name, id object);

protected:
    ~KXLibraryForeignEntryViewController() override;

private:
    void observeEntry(bool on);

    NSHolder<KXLibraryForeignEntry> libraryEntry_;
    NSHolder<KXLibraryImportViewController> importViewController_;
    NSView *progressView_ = nullptr;
    bool delayCloseViewController_ = false;
};
