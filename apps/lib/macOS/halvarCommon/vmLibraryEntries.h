// The persisted library of the application's own VMs. It reads the list from the user
// defaults (migrating the two older keys), saves after every change through a hook the
// application's store fills, adds every VM document the application opens, searches for VM
// bundles on a first run, and, while asked to, opens the documents of its entries in the
// background, one at a time, in list order.
#pragma once

#include <vector>

#include "vmLibraryEntryArrayController.h"

class NSArray;
class NSDocument;

extern const char VM_LIBRARY_ENTRIES_UPDATED_NOTIFICATION[];
// The user-defaults keys: the current library, and the two older forms read once.
extern const char VMFavoritesListDefaults2[];
extern const char VMFavoritesListDefaults[];
extern const char VMSelectionDataType[];

class VMLibraryEntries : public VMLibraryEntryArrayController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    using EntryClass = VMLibraryEntry *(*)();

    // The base init (observers, the store), then the documents already open. Returns this.
    VMLibraryEntries *init();

    void addObservers() override;
    VMLibraryEntry *entryForDocument(NSDocument *document) const;
    void removeEntry(VMLibraryEntry *entry) override;
    // Closes the entry's VM and document, then removes the entry and calls selector on the
    // delegate with contextInfo as its one argument; a close that does not complete leaves
    // the entry and calls nobody. The delegate is kept until then.
    void removeEntry(VMLibraryEntry *entry, id delegate, SEL selector, void *contextInfo);
    bool shouldOpenDocuments() const { return shouldOpenDocuments_; }
    void setShouldOpenDocuments(bool open);
    virtual EntryClass libraryEntryClass() const { return &VMLibraryEntry::alloc; }
    virtual EntryClass libraryBootCampEntryClass() const { return &VMLibraryBootCampEntry::alloc; }

    void startSpotlightSearch(id sender) override;
    NSPredicate *predicateToRun() override;
    bool needsSpotlightSearch() const { return needsSpotlightSearch_; }
    const char *updateNotificationName() const override;

    void reloadEntriesFromStore() override;
    void saveToStore() override;
    // Where the application's store writes the array; the base writes nothing.
    virtual void saveLibraryData(NSArray * /*data*/, const char * /*key*/) {}
    NSString *normalizeURL(NSString *url) override;
    VMLibraryEntry *entryForURL(NSString *url) override;
    void processNextEntry() override;
    void loadEntriesFromDocuments(const std::vector<NSDocument *> &documents);
    // New entries (the caller owns them), of the Boot Camp class for a path in its folder.
    VMLibraryEntry *makeEntryWithInfoDictionary(NSDictionary *info);
    VMLibraryEntry *makeEntryWithDocument(DUIDocument *document);
    VMLibraryEntry *makeEntryWithURL(NSString *url) override;
    bool isBootCampPath(NSString *path) const;

    void onDocumentCreated(NSNotification *notification);
    void onEntryDataChanged(NSNotification *notification);
    void onEntryDocumentOpened(NSNotification *notification);
    void onDocumentCloseOperationComplete(DUIDocument *document, bool complete, void *contextInfo);
    void onQueryUpdated(NSNotification *notification) override;

protected:
    ~VMLibraryEntries() override;

private:
    bool shouldOpenDocuments_ = false;
    bool needsSpotlightSearch_ = false;
};
