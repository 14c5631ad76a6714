// The library window: on the left the list of the user's VMs, the foreign-VM group, a separator
// and the Home row; on the right the info pane of the selection. It keeps the list in step with
// the application's library store, maps list rows to entries, picks the info pane for the
// selection, runs the deletion and import questions, takes files and reordering by drag and
// drop, and holds off quitting while an import runs. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "appKitDocument.h"
#include "appKitSplitView.h"
#include "kxLibraryCollectionView.h"
#include "kxLibraryEntryViewController.h"

class NSAlert;
class NSMenu;
class NSMenuItem;
class NSNotification;
class NSString;
class KXLibraryForeignEntriesViewController;
class NSOpenPanel;
class KXLibraryHomeEntryViewController;
class KXLibraryMultiSelectViewController;
class KXLibrarySplitView;
class VMLibraryEntry;

// The rows of the list, from the number of own entries, of foreign entries, whether the
// foreign group is shown and whether it is expanded:
//   0 .. own-1            own entries
//   own                   the foreign group's header (shown only)
//   own+1 .. own+visible  the foreign entries (shown only)
//   next                  the separator, when a row precedes it
//   last                  the Home row
// An alert of the classic form, its texts localized: the default button answers 1, the
// alternate 0, the other -1; no default title names the platform's "OK". Not autoreleased.
NSAlert *KXLibraryClassicAlert(const std::string &message, const char *defaultButton,
                               const char *alternateButton, const char *otherButton,
                               const std::string &informative);

struct KXLibraryListLayout {
    long own = 0;
    long foreign = 0;
    bool shown = false;
    bool expanded = false;

    long visibleForeign() const { return shown && expanded ? foreign : 0; }
    long itemCount() const;
    long homeIndex() const { return itemCount() - 1; }
    long maxDragIndex() const { return shown ? own + visibleForeign() + 2 : own + 1; }
    // Which of the dragged rows may move: own rows for a drag that starts on one, visible
    // foreign rows for one that starts there; empty for any other start.
    std::vector<long> dragIndexes(const std::vector<long> &indexes, long start) const;
    // Where the dragged rows may drop; (0, 0) refuses.
    KXLibraryIndexRange dropRangeForIndexes(const std::vector<long> &indexes, long start) const;
    // Where files may land: own files only, foreign files only, or a mix (or none).
    KXLibraryIndexRange dropRangeForFiles(bool hasOwn, bool hasForeign) const;
    // The targets in the own list and the foreign list of a drop at the row.
    void dropTargets(long row, long *ownTarget, long *foreignTarget) const;
};

class KXLibraryWindowController : public NSWindowController,
                                  public KXLibraryCollectionViewTarget,
                                  public NSSplitViewDelegate {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    static const char *windowNibName() { return "kxLibraryWindow"; }
    // The one controller, made with its window on first use and kept for the process.
    static KXLibraryWindowController *instance();
    // Shows the window and brings it to the front.
    static void show();
    // Whether the foreign-VM list takes the file.
    static bool canImportFileAtPath(NSString *path);
    // Whether the window has been made and is on screen.
    static bool isVisible();

    void onPowerOnVM(id sender);
    void onShowVMSettings(id sender);
    void onImportVM(id sender);
    bool isPowerOnEnabled();
    bool isSettingsEnabled();
    bool isDeleteEnabled();
    void onDeleteVM(id sender);
    void onChooseImport(id sender);
    void onFindBootCampPartitions(id sender);
    void importFileAtPath(NSString *path);
    void selectEntriesWithDocuments(const std::vector<NSDocument *> &documents);
    // The documents of the selected entries that have one.
    std::vector<NSHolder<NSDocument>> selectedDocuments() const;
    // Selects the entry's row (nothing when it is not listed); the info pane follows.
    void selectEntry(VMLibraryEntry *entry);
    // The selected items that are not placeholders.
    int selectedVMCount() const;
    // 1 terminate now; 0 cancel, after asking once whether to continue an import.
    int controllerShouldTerminate();
    bool validateMenuItem(NSMenuItem *item);

    KXLibraryCollectionView *entriesCollectionView() const { return entriesCollectionView_; }
    KXLibraryEntryViewControllerProtocol *infoViewController() const { return info_.get(); }
    KXLibraryHomeEntryViewController *welcomeInfoViewController() const { return welcome_.get(); }
    KXLibraryMultiSelectViewController *multiSelectInfoViewController() const
    {
        return multiSelect_.get();
    }
    KXLibraryForeignEntriesViewController *foreignEntriesViewController() const
    {
        return foreign_.get();
    }
    VMLibraryEntry *foreignVMsEntry() const { return foreignVMsEntry_.get(); }
    NSMenu *contextualMenuMultipleEntries() const { return contextualMenuMultipleEntries_.get(); }
    // The row controllers, in list order (the separator has none).
    std::vector<KXLibraryEntryViewControllerProtocol *> entryViewControllers() const;
    KXLibraryListLayout layout() const;
    VMLibraryEntry *entryAtIndex(long index) const;
    long indexOfEntry(VMLibraryEntry *entry) const;
    // No filter, foreign rows included when shown.
    std::vector<VMLibraryEntry *> selectedEntries() const;
    // Own and, when shown, foreign entries.
    std::vector<VMLibraryEntry *> selectedLibraryEntries() const;
    // Own entries only.
    std::vector<VMLibraryEntry *> selectedHalvarLibraryEntries() const;
    bool canDeleteEntries(const std::vector<VMLibraryEntry *> &entries);
    bool canImportEntries(const std::vector<VMLibraryEntry *> &entries);
    void deleteEntries(const std::vector<VMLibraryEntry *> &entries, bool moveToTrash);
    bool isImporting() const;
    // Whether the close button works; a quit during an import disables it.
    bool isCloseButtonEnabled() const { return closeButtonEnabled_; }
    void onWindowClose(id sender);
    bool windowShouldClose(id sender);
    NSSize windowWillResizeToSize(NSWindow *window, NSSize size);
    // The split view's divider: the list keeps its minimum width, the info pane its own.
    CGFloat splitViewConstrainMinCoordinate(NSSplitView *view, CGFloat proposed,
                                            long subview) override;
    CGFloat splitViewConstrainMaxCoordinate(NSSplitView *view, CGFloat proposed,
                                            long subview) override;
    KXLibrarySplitView *splitView() const { return splitView_; }
    // Lays out the list pane and the info pane in the split area: the list keeps its width
    // unless the info pane would fall below its minimum width.
    bool splitViewResizeSubviewsWithOldSize(NSSplitView *view, NSSize oldSize) override;

    void updateEntries(NSNotification *notification);
    void updateInfoView();

    // The list's target.
    void collectionViewOnSelectionDidChange() override;
    void collectionViewPerformDoubleClickActionForIndex(long index) override;
    void collectionViewPerformDelete() override;
    NSMenu *collectionViewContextMenu() override;
    long collectionViewMaxDragIndex() override { return layout().maxDragIndex(); }
    std::vector<long> collectionViewDragIndexes(const std::vector<long> &indexes,
                                                long startingIndex) override;
    KXLibraryIndexRange collectionViewDragTargetIndexRangeForIndexes(
        const std::vector<long> &indexes, long startingIndex) override;
    std::string collectionViewFilePathForIndex(long index) override;
    NSDragOperation collectionViewDragOperationForFiles(
        const std::vector<std::string> &paths) override;
    KXLibraryIndexRange collectionViewDragTargetIndexRangeForFiles(
        const std::vector<std::string> &paths) override;
    void collectionViewDragItemsAtIndexes(const std::vector<long> &indexes, long toIndex) override;
    void collectionViewDragFiles(const std::vector<std::string> &paths, long toIndex) override;

    // Sheet ends and notifications.
    void applicationTerminateAlertDidEnd(NSAlert *alert, int returnCode);
    void openSourceFileDidEnd(NSOpenPanel *panel, int returnCode);
    // "showSubviews" of the foreign group.
    void observeValueForKeyPath(const std::string &keyPath, id object) override;
    void onBootCampDiskDone(NSNotification *notification);
    void onNewVMCreated(NSNotification *notification);
    void onDocumentOpened(NSNotification *notification);
    void onControllerDidCancelAppTermination(NSNotification *notification);

    // How the list sorts a dropped file: whether the path has one of the document controller's
    // VM extensions, and whether the foreign list takes it.
    static bool isOwnFile(const std::string &path);
    static bool isForeignFile(const std::string &path);

protected:
    ~KXLibraryWindowController() override;

private:
    KXLibraryWindowController() = default;
    void awakeFromNib();
    KXLibraryEntryViewControllerProtocol *controllerForEntry(VMLibraryEntry *entry) const;
    std::vector<VMLibraryEntry *> selectedEntriesWithFilter(bool filter, bool includeForeign) const;
    std::vector<long> filterIndexesForLibraryEntries(const std::vector<long> &indexes) const;
    void setInfoViewController(KXLibraryEntryViewControllerProtocol *controller);
    void selectActiveDocument();
    void openDocumentsInBackground();
    bool handleOpenBootCampEntries();
    void openBootCampEntry(VMLibraryEntry *entry);
    std::vector<NSHolder<VMLibraryEntry>> libraryEntries() const;
    std::vector<NSHolder<VMLibraryEntry>> foreignVMLibraryEntries() const;
    // Own entries, then the foreign ones.
    std::vector<NSHolder<VMLibraryEntry>> allVMEntries() const;
    bool isForeignEntry(VMLibraryEntry *entry) const;
    // Selects the rows of the entries that are listed.
    void selectEntries(const std::vector<VMLibraryEntry *> &entries);
    KXLibraryCollectionView *entriesCollectionView_ = nullptr;  // a subview of the list pane
    NSView *leftSubview_ = nullptr;                             // retained
    KXLibrarySplitView *splitView_ = nullptr;                   // a subview
    NSView *leftSubviewPlaceholder_ = nullptr;
    NSView *rightSubviewPlaceholder_ = nullptr;
    NSHolder<NSMenu> contextualMenuMultipleEntries_;
    // In list order; nil at the separator's row is not kept.
    std::vector<KXLibraryEntryHolder> entryControllers_;
    KXLibraryEntryHolder info_;
    NSHolder<KXLibraryHomeEntryViewController> welcome_;
    NSHolder<KXLibraryMultiSelectViewController> multiSelect_;
    NSHolder<KXLibraryForeignEntriesViewController> foreign_;
    NSHolder<VMLibraryEntry> homeEntry_;
    NSHolder<VMLibraryEntry> foreignVMsEntry_;
    NSHolder<NSAlert> quitPendingAlert_;  // while shown
    bool showForeignVMsEntry_ = false;
    bool closeButtonEnabled_ = true;
    bool observingBootCampDone_ = false;
};
