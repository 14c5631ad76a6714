// An ordered list of library entries that a concrete list loads from and saves to its store,
// with an optional search for VM bundles (one gathering pass of a metadata query). Every
// change of the list saves it and posts the list's update notification.
#pragma once

#include <vector>

#include "spotlightQuery.h"
#include "vmLibraryEntry.h"

class NSNotification;
class NSPredicate;

class VMLibraryEntryArrayController : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Registers the observers, then loads the store (the subclass's hooks, in this order).
    // Returns this.
    VMLibraryEntryArrayController *init();

    // A snapshot of the list.
    std::vector<NSHolder<VMLibraryEntry>> libraryEntries() const;
    // Nil out of range.
    VMLibraryEntry *entryAtIndex(int index) const;
    // -1 when absent.
    int indexOfEntry(VMLibraryEntry *entry) const;
    int numberOfEntries() const { return (int)entries_.size(); }
    // The first entry whose URL equals the normalised URL, or nil.
    virtual VMLibraryEntry *entryForURL(NSString *url);

    // index -1 is the end. The entry, new or already there; posts with it as the new value.
    VMLibraryEntry *addEntryFromURL(NSString *url, int index);
    // The entries (new or already there) in the order visited; posts without user info.
    std::vector<VMLibraryEntry *> addEntriesFromURLs(const std::vector<NSString *> &urls,
                                                     int index);
    // The entry for the URL, made and inserted when there is none; nothing posted.
    VMLibraryEntry *insertEntryFromURL(NSString *url, int index);
    void addEntry(VMLibraryEntry *entry);
    // An index out of range appends.
    void addEntry(VMLibraryEntry *entry, int index);
    // Moves the entries at the indexes, in that order, to the target index counted in the list
    // before the move; indexes out of range are left out.
    void moveEntriesAtIndexes(const std::vector<int> &indexes, int toIndex);
    virtual void removeEntry(VMLibraryEntry *entry);
    void removeEntriesInArray(const std::vector<VMLibraryEntry *> &entries);

    void onEntriesChanged() { onEntriesChangedWithUserInfo(nullptr); }
    // Saves, then posts the update notification with the user info.
    void onEntriesChangedWithUserInfo(NSDictionary *userInfo);

    virtual void startSpotlightSearch(id sender);
    void stopSpotlightSearch(id sender);
    bool isSearching() const { return isSearching_; }

    // Hooks of a concrete list.
    virtual void addObservers() {}
    virtual void processNextEntry() {}
    virtual NSString *normalizeURL(NSString *url) { return url; }
    virtual void reloadEntriesFromStore();
    virtual void saveToStore();
    virtual VMLibraryEntry *makeEntryWithURL(NSString *url);
    virtual const char *updateNotificationName() const;
    virtual NSPredicate *predicateToRun();

    // The query's notices.
    void setIsSearching(bool searching);
    void onQueryDidStart(NSNotification *notification);
    void onQueryDidFinish(NSNotification *notification);
    virtual void onQueryUpdated(NSNotification *notification);

protected:
    ~VMLibraryEntryArrayController() override;
    // The current results' paths.
    std::vector<NSString *> queryResultPaths() const;
    // Whether two bundle URLs name the same path.
    static bool isSameURL(NSString *a, NSString *b);

    std::vector<NSHolder<VMLibraryEntry>> entries_;

private:
    NSHolder<NSMetadataQuery> spotlightVMQuery_;
    bool isSearching_ = false;
};
