// The "Other Virtual Machines" group of the library: its header row (view) and its info pane
// (infoView) with the count, the metadata search, a file added through an open panel and the
// removal of the whole list after a question. Its placeholder entry stands for the group.
// Configurations are read only while the group is expanded. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "kxLibraryMultiSelectViewController.h"

class KXLibraryForeignEntries;
class KXLibraryForeignEntryViewController;
class NSImage;
class NSNotification;
class NSOpenPanel;
class NSProgressIndicator;

extern const char KXLibraryForeignSearchItemIdentifier[];

class KXLibraryForeignEntriesViewController : public KXLibraryMultiSelectViewController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Autoreleased.
    static KXLibraryForeignEntriesViewController *viewControllerWithEntry(VMLibraryEntry *entry);
    KXLibraryForeignEntriesViewController *initWithLibraryEntry(VMLibraryEntry *entry);

    KXLibraryForeignEntries *libraryEntries() const { return libraryEntries_.get(); }
    NSView *infoView() const { return infoView_; }
    NSTextField *vmCountField() const { return vmCountField_; }
    NSProgressIndicator *spotlightIndicator() const { return spotlightIndicator_; }
    bool showSubviews() const { return showSubviews_; }
    // Observable; passed on to the list's configuration reading.
    void setShowSubviews(bool on);

    int numberOfEntries() const;
    // A new row controller (view type 1), and the entry's info pane controller (view type 0).
    KXLibraryForeignEntryViewController *controllerForEntry(VMLibraryEntry *entry);
    KXLibraryForeignEntryViewController *infoViewControllerForEntry(VMLibraryEntry *entry);

    // "Other Virtual Machines: %d".
    std::string name() const override;
    // No entry is importing.
    bool isDeleteEntryEnabled() override;
    bool canMoveToTrash() const { return false; }
    bool canMoveEntryToTrash() override { return canMoveToTrash(); }
    // Asks, then empties the list.
    void deleteEntry(bool moveToTrash) override;
    // Some but not all of the list's entries, without the group's placeholder, go at once;
    // anything else asks first. Files stay where they are.
    void deleteEntries(const std::vector<VMLibraryEntry *> &entries, bool moveToTrash);
    void deleteSelectionAlertDidEnd(NSAlert *alert, int returnCode);

    // The open panel as a sheet on the info pane's window.
    void openForeignVM(id sender);
    void openSourceFileDidEnd(NSOpenPanel *panel, int returnCode);
    // Expands the group, appends the file and reads its configuration at once.
    void addFileAtPath(const std::string &path);
    // Stops a running search; else starts one and expands the group.
    void toggleSpotlightSearch(id sender);

    void updateEntries(NSNotification *notification);
    void updateButtons() override;
    void updateEverything() override;
    std::string tooltipStringForDeleteButton();
    static NSImage *searchIcon();
    static NSImage *stopIcon();

    std::vector<std::string> toolbarViewDefaultItemIdentifiers(VMToolbarView *view) override;
    std::vector<std::string> toolbarViewAllowedItemIdentifiers(VMToolbarView *view);
    NSToolbarItem *toolbarViewItemForItemIdentifier(VMToolbarView *view,
                                                    const std::string &identifier,
                                                    bool willBeInserted) override;

    void awakeFromNib();
    void openViewController() override {}
    void closeViewController() override;
    void applicationWillTerminate() override {}
    void observeValueForKeyPath(const std::string &keyPath, id object) override;
    void setOutlet(const std::string &name, id object);

protected:
    KXLibraryForeignEntriesViewController() = default;
    ~KXLibraryForeignEntriesViewController() override;

private:
    void askToRemoveAll();

    NSProgressIndicator *spotlightIndicator_ = nullptr;
    NSTextField *vmCountField_ = nullptr;
    NSView *infoView_ = nullptr;
    NSHolder<KXLibraryForeignEntries> libraryEntries_;
    bool showSubviews_ = false;
};
