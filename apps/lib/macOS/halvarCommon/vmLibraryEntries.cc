/*
 * Keeps a list of VM entries in step with three sources: the user defaults, the open documents and
 * Spotlight results. Init fills the list from the store and then matches the open documents
 * against it, so an entry already loaded gains its document instead of a twin. Later changes
 * arrive as notifications, which the class table turns into member calls. Background opening is a
 * chain: one open is started, and the notification of its end starts the next. Removal runs in two
 * steps joined by a heap context, because the document's close may finish after the request has
 * returned.
 */
#include "vmLibraryEntries.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "duiDocument.h"
#include "duiDocumentController.h"
#include "foundationNotificationCenter.h"
#include "foundationUserDefaults.h"
#include "spotlightQuery.h"
#include "vmInvoke.h"
#include "vmFoundationAdditions.h"
#include "vmSupportPaths.h"

const char VM_LIBRARY_ENTRIES_UPDATED_NOTIFICATION[] = "VM_LIBRARY_ENTRIES_UPDATED_NOTIFICATION";
const char VMFavoritesListDefaults2[] = "VMFavoritesListDefaults2";
const char VMFavoritesListDefaults[] = "VMFavoritesListDefaults";
const char VMSelectionDataType[] = "VMSelectionDataType";

namespace {

// The content type of VM bundles.
const char kVMPackageType[] = "com.ombrix.vm-package";
// The Boot Camp helper VM in the helper folder, never taken into the library.
const char kBootCampHelperVM[] = "tamsel-1.0.ombrixvm";
// A search stops once the library would pass this many entries.
const int kSearchLimit = 100;

// What a removal keeps until its close completes.
struct RemoveContext {
    // Keeps the library alive while the close is under way, since the completion is called on it.
    NSHolder<VMLibraryEntries> store;
    NSHolder<VMLibraryEntry> entry;
    // Stays empty when the caller gave no delegate or no selector; completion then removes the
    // entry and tells nobody.
    std::optional<NSInvocation> invocation;
    // The invocation's target, kept until the document has closed.
    NSHolder<NSObject> delegate;
};

// Adapts an invocation to a member handler. Index 0 is the first argument after the receiver and
// the selector; an object that is no notification reaches the handler as null, so a handler that
// reads its argument must check it.
NSArgument Handle(id self, NSInvocation &inv, void (VMLibraryEntries::*handler)(NSNotification *))
{
    (static_cast<VMLibraryEntries *>(self)->*handler)(
        dynamic_cast<NSNotification *>(inv.arguments()[0].object));
    return NSArgument();
}

// A missing key and a value of another type both give null, so a malformed setting is treated as
// absent.
NSArray *ArrayForKey(NSUserDefaults *defaults, const char *key)
{
    return dynamic_cast<NSArray *>(defaults->objectForKey(key));
}

}  // namespace

const NSClassInfo &VMLibraryEntries::Class()
{
    // Built on the first call and shared afterwards. In the type strings "v" is the void return,
    // "@:" the receiver and selector, and the rest the arguments: "@c^v" is an object, a BOOL and
    // a pointer. They must agree with how the lambdas read the arguments.
    static const NSClassInfo info(
        "VMLibraryEntries", &VMLibraryEntryArrayController::Class(),
        {{"onDocumentCreated:", "v@:@",
          [](id self, NSInvocation &inv) {
              return Handle(self, inv, &VMLibraryEntries::onDocumentCreated);
          }},
         {"onEntryDataChanged:", "v@:@",
          [](id self, NSInvocation &inv) {
              return Handle(self, inv, &VMLibraryEntries::onEntryDataChanged);
          }},
         {"onEntryDocumentOpened:", "v@:@",
          [](id self, NSInvocation &inv) {
              return Handle(self, inv, &VMLibraryEntries::onEntryDocumentOpened);
          }},
         {"onQueryUpdated:", "v@:@",
          [](id self, NSInvocation &inv) {
              return Handle(self, inv, &VMLibraryEntries::onQueryUpdated);
          }},
         {"onDocument:closeOperationComplete:contextInfo:", "v@:@c^v",
          [](id self, NSInvocation &inv) {
              const auto &args = inv.arguments();
              // The context pointer travels as an integer and is cast back here; the completion
              // handler takes ownership of it.
              static_cast<VMLibraryEntries *>(self)->onDocumentCloseOperationComplete(
                  dynamic_cast<DUIDocument *>(args[0].object), args[1].integer != 0,
                  reinterpret_cast<void *>((intptr_t)args[2].integer));
              return NSArgument();
          }}});
    return info;
}
NS_REGISTER_CLASS(VMLibraryEntries);

VMLibraryEntries *VMLibraryEntries::init()
{
    VMLibraryEntryArrayController::init();
    DUIDocumentController *controller = DUIDocumentController::sharedDocumentController();
    // This must follow the base init, because the documents are matched against the entries loaded
    // from the store. Without a controller the empty list still ends in the change hook.
    loadEntriesFromDocuments(controller != nullptr ? controller->documents()
                                                   : std::vector<NSDocument *>());
    return this;
}

VMLibraryEntries::~VMLibraryEntries()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    // Cleared before the documents are detached, so a call to processNextEntry during the loop
    // returns at once and opens nothing.
    shouldOpenDocuments_ = false;
    for (const auto &entry : entries_) {
        entry->setDocument(nullptr);
    }
}

void VMLibraryEntries::addObservers()
{
    // The null object in these registrations means notifications from any sender are received.
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    center->addObserver(this, sel_registerName("onDocumentCreated:"),
                        DUIDocumentControllerNewDocumentNotification, nullptr);
    center->addObserver(this, sel_registerName("onEntryDataChanged:"),
                        VM_LIBRARY_ENTRY_DATA_CHANGED_NOTIFICATION, nullptr);
    center->addObserver(this, sel_registerName("onEntryDocumentOpened:"),
                        VM_LIBRARY_ENTRY_DOCUMENT_OPENED_NOTIFICATION, nullptr);
}

VMLibraryEntry *VMLibraryEntries::entryForDocument(NSDocument *document) const
{
    for (const auto &entry : entries_) {
        // The null test matters: an entry without an open document also holds null and would
        // otherwise match a null argument.
        if (document != nullptr && entry->document() == document) {
            return entry.get();
        }
    }
    return nullptr;
}

void VMLibraryEntries::removeEntry(VMLibraryEntry *entry)
{
    removeEntry(entry, nullptr, nullptr, nullptr);
}

void VMLibraryEntries::removeEntry(VMLibraryEntry *entry, id delegate, SEL selector,
                                   void *contextInfo)
{
    if (entry == nullptr) {
        return;
    }
    // Ownership passes through a raw pointer to the completion handler, which frees it. The
    // holders keep the library and the entry valid even if the caller lets go of both before the
    // close ends.
    auto *context =
        new RemoveContext{NSHolder<VMLibraryEntries>(this), NSHolder<VMLibraryEntry>(entry),
                          std::nullopt, NSHolder<NSObject>()};
    if (delegate != nullptr && selector != nullptr) {
        context->delegate = NSHolder<NSObject>(delegate);
        context->invocation.emplace(
            VMInvocationWithSelector(delegate, selector, reinterpret_cast<id>(contextInfo), nil));
    }
    if (DUIDocument *document = entry->document()) {
        document->tearDownWithDelegate(
            this, true, sel_registerName("onDocument:closeOperationComplete:contextInfo:"),
            context);
    } else {
        // With no document there is nothing to close, so the completion runs at once and the
        // delegate is called before this method returns.
        onDocumentCloseOperationComplete(nullptr, true, context);
    }
}

void VMLibraryEntries::onDocumentCloseOperationComplete(DUIDocument *, bool complete,
                                                        void *contextInfo)
{
    // Takes the context back, so it is freed on each path out, including a close that did not
    // complete.
    std::unique_ptr<RemoveContext> context(static_cast<RemoveContext *>(contextInfo));
    if (context == nullptr || !complete) {
        return;
    }
    // The base version is named on purpose: this class's own removeEntry would start another close
    // and come back here. The entry leaves the list before the callback, which therefore sees the
    // library without it.
    VMLibraryEntryArrayController::removeEntry(context->entry.get());
    if (context->invocation) {
        context->invocation->invoke();
    }
}

void VMLibraryEntries::setShouldOpenDocuments(bool open)
{
    // Turning this off does not stop an open already under way; it keeps the next one from
    // starting.
    shouldOpenDocuments_ = open;
    if (open) {
        processNextEntry();
    }
}

void VMLibraryEntries::startSpotlightSearch(id sender)
{
    needsSpotlightSearch_ = false;
    VMLibraryEntryArrayController::startSpotlightSearch(sender);
}

NSPredicate *VMLibraryEntries::predicateToRun()
{
    // Compares an item's own content type, not the tree of types it conforms to.
    return NSPredicate::predicateWithFormat("kMDItemContentType == %@",
                                            NSString::stringWithUTF8String(kVMPackageType));
}

const char *VMLibraryEntries::updateNotificationName() const
{
    return VM_LIBRARY_ENTRIES_UPDATED_NOTIFICATION;
}

void VMLibraryEntries::reloadEntriesFromStore()
{
    NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
    // Its elements were written by an archiver this platform does not have: none decodes to
    // a URL, so the key goes and the library is read from the newer keys as if it were not
    // there (taking its empty list would write over a current library).
    if (ArrayForKey(defaults, VMSelectionDataType) != nullptr) {
        defaults->removeObjectForKey(VMSelectionDataType);
    }
    if (NSArray *paths = ArrayForKey(defaults, VMFavoritesListDefaults)) {
        std::vector<NSString *> urls;
        for (CFIndex i = 0; i < paths->count(); i++) {
            if (auto *path = dynamic_cast<NSString *>(paths->objectAtIndex(i))) {
                urls.push_back(path);
            }
        }
        // Removing the older key makes this a one-time migration; were it left, it would win over
        // the current key on the next load.
        defaults->removeObjectForKey(VMFavoritesListDefaults);
        addEntriesFromURLs(urls, 0);
        return;
    }
    if (NSArray *records = ArrayForKey(defaults, VMFavoritesListDefaults2)) {
        // The URLs taken so far, so a long list is not searched once per record.
        std::unordered_set<std::string> taken;
        for (CFIndex i = 0; i < records->count(); i++) {
            auto *record = dynamic_cast<NSDictionary *>(records->objectAtIndex(i));
            NSString *path = VMLibraryEntry::pathFromInfoDictionary(record);
            if (path == nullptr) {
                continue;
            }
            NSHolder<VMLibraryEntry> entry =
                NSHolder<VMLibraryEntry>::Adopt(makeEntryWithInfoDictionary(record));
            NSString *normalized = normalizeURL(entry->url());
            // Compares standardized paths, so two records that spell one location differently give
            // one entry: the second insert reports false and its entry is released unadded. The
            // first record in the stored order wins.
            if (taken.insert(VMStandardizedPath(normalized)).second) {
                addEntry(entry.get());
            }
        }
    } else {
        // Set before the call because startSpotlightSearch clears it; in the other order it would
        // stay true after the search had begun.
        needsSpotlightSearch_ = true;
        startSpotlightSearch(nullptr);
    }
    addEntriesFromURLs({}, 0);
}

void VMLibraryEntries::saveToStore()
{
    NSMutableArray *data = NSMutableArray::array();
    for (const auto &entry : entries_) {
        data->addObject(entry->infoDictionary());
    }
    saveLibraryData(data, VMFavoritesListDefaults2);
}

NSString *VMLibraryEntries::normalizeURL(NSString *url)
{
    if (url == nullptr) {
        return nullptr;
    }
    NSString *normalized = DUIDocumentController::normalizeURL(url, nullptr, nullptr);
    if (normalized == nullptr) {
        // Falls back to the given URL when the controller cannot normalize it.
        normalized = url;
    }
    DUIDocumentController *controller = DUIDocumentController::sharedDocumentController();
    NSDocument *open = controller != nullptr ? controller->documentForURL(normalized) : nullptr;
    // An open document's own URL is preferred, so a lookup uses the same spelling as the document
    // does.
    return open != nullptr && open->fileURL() != nullptr ? open->fileURL() : normalized;
}

VMLibraryEntry *VMLibraryEntries::entryForURL(NSString *url)
{
    NSString *normalized = normalizeURL(url);
    for (const auto &entry : entries_) {
        if (isSameURL(entry->url(), normalized)) {
            return entry.get();
        }
    }
    return nullptr;
}

void VMLibraryEntries::processNextEntry()
{
    if (!shouldOpenDocuments_) {
        return;
    }
    // One pending open blocks the rest, which keeps the opens one at a time however often this is
    // called.
    for (const auto &entry : entries_) {
        if (entry->isDocumentOpenPending()) {
            return;
        }
    }
    // Opening posts notifications that may change the list.
    const std::vector<NSHolder<VMLibraryEntry>> snapshot = entries_;
    // Walks on until an open stays pending. With A already attempted, B finishing at once and C
    // left pending, one call skips A, opens B and C, and returns; the notification for C resumes
    // the walk. The snapshot's holders also keep an entry alive if it is removed meanwhile.
    for (const auto &entry : snapshot) {
        if (entry->hasAttemptedToOpenDocument()) {
            continue;
        }
        entry->openDocument();
        if (entry->isDocumentOpenPending()) {
            return;
        }
    }
}

void VMLibraryEntries::loadEntriesFromDocuments(const std::vector<NSDocument *> &documents)
{
    for (NSDocument *d : documents) {
        auto *document = dynamic_cast<DUIDocument *>(d);
        if (document == nullptr) {
            continue;
        }
        VMLibraryEntry *entry = entryForURL(document->fileURL());
        if (entry == nullptr) {
            NSHolder<VMLibraryEntry> made =
                NSHolder<VMLibraryEntry>::Adopt(makeEntryWithDocument(document));
            // The list holds its own reference, so the entry outlives this local holder.
            addEntry(made.get());
        } else if (entry->document() == nullptr) {
            entry->setDocument(document);
        }
    }
    onEntriesChanged();
}

VMLibraryEntry *VMLibraryEntries::makeEntryWithInfoDictionary(NSDictionary *info)
{
    const bool bootCamp = isBootCampPath(VMLibraryEntry::pathFromInfoDictionary(info));
    // The chosen function returns an allocator, and the second pair of parentheses calls it; a
    // subclass can thus supply its own entry types by overriding the two class methods.
    return (bootCamp ? libraryBootCampEntryClass() : libraryEntryClass())()->initWithInfoDictionary(
        info);
}

VMLibraryEntry *VMLibraryEntries::makeEntryWithDocument(DUIDocument *document)
{
    const bool bootCamp = isBootCampPath(document->fileURL());
    return (bootCamp ? libraryBootCampEntryClass() : libraryEntryClass())()->initWithDocument(
        document);
}

VMLibraryEntry *VMLibraryEntries::makeEntryWithURL(NSString *url)
{
    return (isBootCampPath(url) ? libraryBootCampEntryClass() : libraryEntryClass())()->initWithURL(
        url);
}

bool VMLibraryEntries::isBootCampPath(NSString *path) const
{
    return VMIsBootCampPath(path);
}

void VMLibraryEntries::onDocumentCreated(NSNotification *notification)
{
    auto *document =
        notification != nullptr ? dynamic_cast<NSDocument *>(notification->object()) : nullptr;
    // Also drops a notification whose object is no document.
    if (document != nullptr) {
        loadEntriesFromDocuments({document});
    }
}

void VMLibraryEntries::onEntryDataChanged(NSNotification *)
{
    saveToStore();
}

void VMLibraryEntries::onEntryDocumentOpened(NSNotification *)
{
    processNextEntry();
}

void VMLibraryEntries::onQueryUpdated(NSNotification *)
{
    NSString *helper = VMHelperSupportPath();
    // Without a helper folder the path stays empty and the filter below is skipped.
    const std::string helperVM =
        helper != nullptr ? helper->UTF8String() + "/" + kBootCampHelperVM : std::string();
    int count = numberOfEntries();
    std::vector<NSString *> urls;
    for (NSString *path : queryResultPaths()) {
        if (!helperVM.empty() && path->UTF8String() == helperVM) {
            continue;
        }
        urls.push_back(path);
        // Counting starts from the entries already held, and the path that crosses the limit is
        // still taken: with 98 entries, the third path brings the count to 101, is added, and ends
        // the search.
        if (++count > kSearchLimit) {
            stopSpotlightSearch(nullptr);
            break;
        }
    }
    addEntriesFromURLs(urls, -1);
}
