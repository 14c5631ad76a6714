/*
 * Holds the ordered entries, changes them by index, URL or identity, and feeds them from a
 * metadata query. The public edits work on entries_ and then pass through
 * onEntriesChangedWithUserInfo, which saves and posts; insertEntryFromURL and addEntry leave that
 * step to their caller. A search adds its result paths through the same URL route, which finds
 * entries already present and so tolerates repeated results. A subclass supplies the storage, the
 * entry factory, the notification name and the predicate.
 */
#include "vmLibraryEntryArrayController.h"

#include <set>

#include "foundationKeyValue.h"
#include "foundationNotificationCenter.h"
#include "spotlightQuery.h"
#include "vm_assert.h"
#include "vmFoundationAdditions.h"
#include "vmSupportPaths.h"

namespace {

NSArgument Handle(id self, NSInvocation &inv,
                  void (VMLibraryEntryArrayController::*handler)(NSNotification *))
{
    (static_cast<VMLibraryEntryArrayController *>(self)->*handler)(
        dynamic_cast<NSNotification *>(inv.arguments()[0].object));
    return NSArgument();
}

}  // namespace

const NSClassInfo &VMLibraryEntryArrayController::Class()
{
    // The three onQuery selectors must match the names registered in startSpotlightSearch.
    static const NSClassInfo info(
        "VMLibraryEntryArrayController", &NSObject::Class(),
        {{"onQueryDidStart:", "v@:@",
          [](id self, NSInvocation &inv) {
              return Handle(self, inv, &VMLibraryEntryArrayController::onQueryDidStart);
          }},
         {"onQueryDidFinish:", "v@:@",
          [](id self, NSInvocation &inv) {
              return Handle(self, inv, &VMLibraryEntryArrayController::onQueryDidFinish);
          }},
         {"onQueryUpdated:", "v@:@",
          [](id self, NSInvocation &inv) {
              return Handle(self, inv, &VMLibraryEntryArrayController::onQueryUpdated);
          }},
         {"isSearching", "c@:", [](id self, NSInvocation &) {
              return NSArgument::Integer(
                  static_cast<VMLibraryEntryArrayController *>(self)->isSearching());
          }}});
    return info;
}
NS_REGISTER_CLASS(VMLibraryEntryArrayController);

VMLibraryEntryArrayController *VMLibraryEntryArrayController::init()
{
    // Both calls are virtual and so belong here, not in a constructor, where the subclass's
    // versions would not be reached.
    addObservers();
    reloadEntriesFromStore();
    return this;
}

VMLibraryEntryArrayController::~VMLibraryEntryArrayController()
{
    // The query must not keep this object as observer or delegate once it is gone.
    stopSpotlightSearch(nullptr);
}

std::vector<NSHolder<VMLibraryEntry>> VMLibraryEntryArrayController::libraryEntries() const
{
    // The copy holds its entries, so a caller can walk it while the list itself changes.
    return entries_;
}

VMLibraryEntry *VMLibraryEntryArrayController::entryAtIndex(int index) const
{
    return index >= 0 && index < numberOfEntries() ? entries_[(size_t)index].get() : nullptr;
}

int VMLibraryEntryArrayController::indexOfEntry(VMLibraryEntry *entry) const
{
    for (size_t i = 0; i < entries_.size(); i++) {
        // Compares identity, not URL: two entries for the same path are different here.
        if (entries_[i].get() == entry) {
            return (int)i;
        }
    }
    return -1;
}

bool VMLibraryEntryArrayController::isSameURL(NSString *a, NSString *b)
{
    // Two nil URLs are not the same, so entries without a path do not match each other.
    return a != nullptr && b != nullptr && VMStandardizedPath(a) == VMStandardizedPath(b);
}

VMLibraryEntry *VMLibraryEntryArrayController::entryForURL(NSString *url)
{
    // The argument alone is normalised; the entries' URLs are compared as stored, since
    // insertEntryFromURL normalises them on the way in.
    NSString *normalized = normalizeURL(url);
    for (const auto &entry : entries_) {
        if (isSameURL(entry->url(), normalized)) {
            return entry.get();
        }
    }
    return nullptr;
}

VMLibraryEntry *VMLibraryEntryArrayController::addEntryFromURL(NSString *url, int index)
{
    VMLibraryEntry *entry = insertEntryFromURL(url, index);
    NSMutableDictionary *userInfo = NSMutableDictionary::dictionary();
    userInfo->setAnyObject(entry, NSKeyValueChangeNewKey);
    // When no entry came of the URL the list is still saved and the notification still posted, but
    // without user info.
    onEntriesChangedWithUserInfo(entry != nullptr ? userInfo : nullptr);
    return entry;
}

std::vector<VMLibraryEntry *> VMLibraryEntryArrayController::addEntriesFromURLs(
    const std::vector<NSString *> &urls, int index)
{
    std::vector<VMLibraryEntry *> added;
    for (size_t i = 0; i < urls.size(); i++) {
        // At a fixed index each new entry pushes the previous one down, so the URLs are visited
        // backwards. A, B, C at index 2 go in as C, B, A, all at 2, and end up as A, B, C; the
        // returned vector reads C, B, A. Appending keeps the given order.
        NSString *url = index == -1 ? urls[i] : urls[urls.size() - 1 - i];
        if (VMLibraryEntry *entry = insertEntryFromURL(url, index)) {
            added.push_back(entry);
        }
    }
    // One save and one notification for the whole batch, also when nothing was added.
    onEntriesChanged();
    return added;
}

VMLibraryEntry *VMLibraryEntryArrayController::insertEntryFromURL(NSString *url, int index)
{
    if (url == nullptr) {
        return nullptr;
    }
    if (index == -1) {
        index = numberOfEntries();
    }
    // An entry already listed keeps its place; the requested index is ignored.
    if (VMLibraryEntry *existing = entryForURL(url)) {
        return existing;
    }
    NSString *normalized = normalizeURL(url);
    // Adopt takes over the reference that makeEntryWithURL returns. The list gets a holder of its
    // own in addEntry, and that one keeps the returned pointer alive.
    NSHolder<VMLibraryEntry> entry =
        NSHolder<VMLibraryEntry>::Adopt(makeEntryWithURL(normalized != nullptr ? normalized : url));
    if (!entry) {
        return nullptr;
    }
    addEntry(entry.get(), index);
    return entry.get();
}

void VMLibraryEntryArrayController::addEntry(VMLibraryEntry *entry)
{
    addEntry(entry, numberOfEntries());
}

void VMLibraryEntryArrayController::addEntry(VMLibraryEntry *entry, int index)
{
    if (entry == nullptr) {
        return;
    }
    if (index < 0 || index > numberOfEntries()) {
        index = numberOfEntries();
    }
    entries_.insert(entries_.begin() + index, NSHolder<VMLibraryEntry>(entry));
    // The hook runs with the entry already in the list, but before any save or notification from
    // the caller.
    processNextEntry();
}

void VMLibraryEntryArrayController::moveEntriesAtIndexes(const std::vector<int> &indexes,
                                                         int toIndex)
{
    std::vector<NSHolder<VMLibraryEntry>> list = entries_;
    std::vector<NSHolder<VMLibraryEntry>> moved;
    std::set<int> seen;
    for (int i : indexes) {
        // A repeated index must be skipped: moved is filled from entries_, which still has the
        // entry, so it would be listed twice.
        if (i < 0 || i >= (int)list.size() || !seen.insert(i).second) {
            continue;
        }
        moved.push_back(entries_[(size_t)i]);
        // Leaves an empty slot instead of erasing, so toIndex still counts positions in the old
        // list. With A B C D, indexes 0 and 2 and target 3, the list is _ B _ D, then _ B _ A C D,
        // and without the gaps B A C D.
        list[(size_t)i].reset();
    }
    if (toIndex < 0 || toIndex > (int)list.size()) {
        toIndex = (int)list.size();
    }
    list.insert(list.begin() + toIndex, moved.begin(), moved.end());
    entries_.clear();
    for (auto &entry : list) {
        if (entry) {
            entries_.push_back(std::move(entry));
        }
    }
    onEntriesChanged();
}

void VMLibraryEntryArrayController::removeEntry(VMLibraryEntry *entry)
{
    removeEntriesInArray({entry});
}

void VMLibraryEntryArrayController::removeEntriesInArray(const std::vector<VMLibraryEntry *> &gone)
{
    // Released after the list changed: an entry's end may reach the list.
    std::vector<NSHolder<VMLibraryEntry>> removed;
    for (VMLibraryEntry *entry : gone) {
        // Looked up afresh for each entry because every erase shifts the later indexes. An entry
        // not in the list is skipped.
        const int index = indexOfEntry(entry);
        if (index != -1) {
            removed.push_back(entries_[(size_t)index]);
            entries_.erase(entries_.begin() + index);
        }
    }
    onEntriesChanged();
}

void VMLibraryEntryArrayController::onEntriesChangedWithUserInfo(NSDictionary *userInfo)
{
    // Saved before posting, so a listener that reads the store finds the list being announced.
    saveToStore();
    NSNotificationCenter::defaultCenter()->postNotificationName(updateNotificationName(), this,
                                                                userInfo);
}

// This and the next four are required overrides: a concrete list that leaves one out stops at
// NOT_REACHED when it is called.
void VMLibraryEntryArrayController::reloadEntriesFromStore()
{
    NOT_REACHED();
}

void VMLibraryEntryArrayController::saveToStore()
{
    NOT_REACHED();
}

VMLibraryEntry *VMLibraryEntryArrayController::makeEntryWithURL(NSString *)
{
    NOT_REACHED();
}

const char *VMLibraryEntryArrayController::updateNotificationName() const
{
    NOT_REACHED();
}

NSPredicate *VMLibraryEntryArrayController::predicateToRun()
{
    NOT_REACHED();
}

void VMLibraryEntryArrayController::startSpotlightSearch(id)
{
    NSPredicate *predicate = predicateToRun();
    // No predicate means no search, and a query already running is left alone.
    if (predicate == nullptr) {
        return;
    }
    // Observers are registered together with the query's creation, so starting again before a stop
    // does not register them twice.
    if (spotlightVMQuery_ == nullptr) {
        spotlightVMQuery_ = NSAdopt(new NSMetadataQuery);
        NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
        center->addObserver(this, sel_registerName("onQueryDidStart:"),
                            NSMetadataQueryDidStartGatheringNotification, spotlightVMQuery_.get());
        center->addObserver(this, sel_registerName("onQueryDidFinish:"),
                            NSMetadataQueryDidFinishGatheringNotification, spotlightVMQuery_.get());
        center->addObserver(this, sel_registerName("onQueryUpdated:"),
                            NSMetadataQueryDidUpdateNotification, spotlightVMQuery_.get());
        // Progress during gathering and later updates are handled alike: both read the full result
        // list.
        center->addObserver(this, sel_registerName("onQueryUpdated:"),
                            NSMetadataQueryGatheringProgressNotification, spotlightVMQuery_.get());
        spotlightVMQuery_->setDelegate(this);
    }
    spotlightVMQuery_->setPredicate(predicate);
    spotlightVMQuery_->startQuery();
}

void VMLibraryEntryArrayController::stopSpotlightSearch(id)
{
    setIsSearching(false);
    if (spotlightVMQuery_ == nullptr) {
        return;
    }
    // Taken out of the member first, so code reached from the calls below finds no current query.
    // Observers go before stopQuery, so nothing posted while stopping comes back here.
    const NSHolder<NSMetadataQuery> query = std::move(spotlightVMQuery_);
    NSNotificationCenter::defaultCenter()->removeObserver(this, nullptr, query.get());
    query->stopQuery();
    query->setDelegate(nullptr);
}

void VMLibraryEntryArrayController::setIsSearching(bool searching)
{
    if (searching == isSearching_) {
        return;
    }
    willChangeValueForKey("isSearching");
    isSearching_ = searching;
    didChangeValueForKey("isSearching");
}

void VMLibraryEntryArrayController::onQueryDidStart(NSNotification *)
{
    // The flag follows the query's own notice, not the call to startSpotlightSearch.
    setIsSearching(true);
}

void VMLibraryEntryArrayController::onQueryDidFinish(NSNotification *)
{
    // Ends the search after the first gathering, so later changes on disk are not followed.
    stopSpotlightSearch(nullptr);
}

std::vector<NSString *> VMLibraryEntryArrayController::queryResultPaths() const
{
    std::vector<NSString *> paths;
    if (spotlightVMQuery_ == nullptr) {
        return paths;
    }
    for (CFIndex i = 0; i < spotlightVMQuery_->resultCount(); i++) {
        NSMetadataItem *item = spotlightVMQuery_->resultAtIndex(i);
        // A result without a string path is left out, so there may be fewer paths than results.
        if (auto *path = dynamic_cast<NSString *>(item->valueForAttribute(kMDItemPath))) {
            paths.push_back(path);
        }
    }
    return paths;
}

void VMLibraryEntryArrayController::onQueryUpdated(NSNotification *)
{
    // Passes all the results so far, not just the new ones; insertEntryFromURL returns the entries
    // already listed, so repeats add nothing.
    addEntriesFromURLs(queryResultPaths(), -1);
}
