/*
 * Keeps pasteboards as stores of items and flavors, shared by the references of one name, and ties
 * the general clipboard to the host's. Readers first call TakeOutsideChange, which asks the host
 * for newer content and takes in its type names; the bytes follow when a flavor is first read.
 * Writers clear to become owner and then put flavors, and PublishOurs announces the types to the
 * host, whose pastes Pasteboard_HostFetch answers. One lock guards all state but is released
 * around calls into the host, so what comes back is stored only if the content is still the same.
 */
#include "pasteboard.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cfRuntime.h"
#include "cfStringEncodings.h"

namespace {

// While pending is set the bytes are empty, but fetched bytes may be empty too, so only the flag
// tells the two apart.
struct Flavor {
    std::string type;
    std::vector<uint8> bytes;
    bool pending = false;  // outside content whose bytes are not fetched yet
};

// The id is a value chosen by the writer; it is compared here and never dereferenced.
struct Item {
    PasteboardItemID id;
    std::vector<Flavor> flavors;
};

struct Store {
    bool hosted = false;  // the general clipboard, which the host's clipboard may back
    // Names the content. It starts at 1 while a new reference has seen 0, so the first
    // synchronisation of a reference reports a change.
    uint64 changeCount = 1;
    // Only compared with the address of a reference, never followed.
    const void *owner = nullptr;
    std::vector<Item> items;

    // Hosted only. Whether a reference of ours made the content (which is then published),
    // the host the outside content came from and its number there, and whether our content
    // changed since it was last published (and someone is publishing it).
    bool ours = false;
    const PasteboardHostOps *outsideHost = nullptr;
    uint64 outsideSerial = 0;
    bool dirty = false;
    bool publishing = false;
};

// The item outside content is taken in as.
PasteboardItemID const kOutsideItem = reinterpret_cast<PasteboardItemID>(1);

// Guards every store, the references' state and the host.
std::mutex &StoreLock()
{
    // Never destroyed, so references released while the process exits can still lock it.
    static auto *lock = new std::mutex;
    return *lock;
}

const PasteboardHostOps *gHost = nullptr;

CFTypeID PasteboardTypeID()
{
    static const CFTypeID id = CFRuntime_RegisterType("Pasteboard");
    return id;
}

struct PasteboardObj : CFObject {
    explicit PasteboardObj(std::shared_ptr<Store> s)
        : CFObject(PasteboardTypeID()), store(std::move(s))
    {
    }
    // Ownership ends with the reference; otherwise a later one allocated at the same address would
    // pass for the owner.
    ~PasteboardObj() override
    {
        std::lock_guard<std::mutex> lock(StoreLock());
        if (store->owner == this) {
            store->owner = nullptr;
        }
    }

    // Keeps an unnamed store alive until its last reference goes; a named one is also held by the
    // map.
    const std::shared_ptr<Store> store;
    uint64 seenChangeCount = 0;  // never synchronised
};

const std::string &ClipboardName()
{
    return CFRuntime_StringUTF8(kPasteboardClipboard);
}

// The named stores live as long as the process; the caller shows it holds the lock.
using StoreLockHeld = std::lock_guard<std::mutex>;
std::map<std::string, std::shared_ptr<Store>> &NamedStores(const StoreLockHeld &)
{
    static auto *stores = new std::map<std::string, std::shared_ptr<Store>>;
    return *stores;
}

// The store of a name, made when new.
std::shared_ptr<Store> NamedStore(const StoreLockHeld &held, const std::string &name)
{
    std::shared_ptr<Store> &named = NamedStores(held)[name];
    if (!named) {
        named = std::make_shared<Store>();
        named->hosted = name == ClipboardName();
    }
    return named;
}

PasteboardObj *AsPasteboard(PasteboardRef ref)
{
    return CFRuntime_As<PasteboardObj>(ref, PasteboardTypeID());
}

// Called with the lock held. The pointer is good only until the items change or the lock is
// released.
Item *FindItem(Store &store, PasteboardItemID id)
{
    for (Item &item : store.items) {
        if (item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

Flavor *FindFlavor(Item &item, const std::string &type)
{
    for (Flavor &flavor : item.flavors) {
        if (flavor.type == type) {
            return &flavor;
        }
    }
    return nullptr;
}

// A type name from the host that the store can carry: UTF-8 without NULs.
bool CarriedType(const std::string &type)
{
    // Type names are handed to the host as C strings, where a NUL would cut them short.
    if (type.empty() || type.find('\0') != std::string::npos) {
        return false;
    }
    CFStringRef checked =
        CFStringCreateWithBytes(NULL, reinterpret_cast<const uint8 *>(type.data()),
                                CFIndex(type.size()), kCFStringEncodingUTF8, false);
    if (checked == NULL) {
        return false;
    }
    CFRelease(checked);
    return true;
}

// Takes in content someone outside made since the store last saw: a new content (the change
// count grows) that no reference owns, its bytes fetched when first read.
void TakeOutsideChange(Store &store)
{
    if (!store.hosted) {
        return;
    }
    const PasteboardHostOps *host;
    uint64 serial, changeCount;
    {
        // Takes a snapshot to compare with after the host call, which runs without the lock.
        std::lock_guard<std::mutex> lock(StoreLock());
        if (store.dirty || store.publishing) {
            return;  // ours is newer than what the host knows yet
        }
        host = gHost;
        serial = store.outsideSerial;
        changeCount = store.changeCount;
    }
    if (host == nullptr || host->Changed == nullptr) {
        return;
    }
    uint64 now = serial;
    std::vector<std::string> types;
    if (!host->Changed(ClipboardName().c_str(), &now, &types) || now == serial) {
        return;
    }
    Item item{kOutsideItem, {}};
    // Of equal names the first is kept, and names that cannot be carried are dropped. Each flavor
    // starts out pending, with no bytes.
    for (std::string &type : types) {
        if (CarriedType(type) && FindFlavor(item, type) == nullptr) {
            item.flavors.push_back({std::move(type), {}, true});
        }
    }

    std::lock_guard<std::mutex> lock(StoreLock());
    // Another host since, another reader took it in, or a write of ours is newer.
    if (gHost != host || store.outsideSerial != serial || store.changeCount != changeCount ||
        store.dirty || store.publishing) {
        return;
    }
    // With no type left to carry, the store ends up empty, but the change still counts: the old
    // content is no longer what the clipboard holds.
    store.items.clear();
    if (!item.flavors.empty()) {
        store.items.push_back(std::move(item));
    }
    store.changeCount++;
    // The former owner's puts now fail with notPasteboardOwnerErr until it clears again.
    store.owner = nullptr;
    store.ours = false;
    store.dirty = false;
    store.outsideHost = host;
    store.outsideSerial = now;
}

// Tells the host of our content while it changed since last told. One thread publishes at a
// time, each time the content as it is then, so the host never gets an older one last.
void PublishOurs(Store &store)
{
    if (!store.hosted) {
        return;
    }
    std::unique_lock<std::mutex> lock(StoreLock());
    if (store.publishing) {
        return;  // the publishing thread sees dirty and goes on
    }
    store.publishing = true;
    while (store.dirty) {
        // Reset before the lock is released, so a write made during the host call sets it again
        // and the loop publishes once more.
        store.dirty = false;
        const PasteboardHostOps *host = gHost;
        if (host == nullptr || host->Publish == nullptr || !store.ours) {
            // The flag is already false here, so unless it is set again the loop ends.
            continue;
        }
        uint64 content = store.changeCount;
        std::vector<std::string> types;
        // Only the first item is announced, the same one Pasteboard_HostFetch reads from.
        if (!store.items.empty()) {
            for (const Flavor &flavor : store.items.front().flavors) {
                types.push_back(flavor.type);
            }
        }
        // The mutex is not recursive: a host that asks for bytes from within Publish would
        // deadlock if it were still held. The names point into the local copy of the types, so
        // they last only for the call.
        lock.unlock();
        std::vector<const char *> names;
        for (const std::string &type : types) {
            names.push_back(type.c_str());
        }
        host->Publish(ClipboardName().c_str(), content, names.data(), names.size());
        lock.lock();
    }
    store.publishing = false;
}

}  // namespace

// References created with equal names share one store; a NULL name gives a store of its own that
// no other create call can reach.
OSStatus PasteboardCreate(CFStringRef inName, PasteboardRef *outPasteboard)
{
    if (outPasteboard == NULL) {
        return paramErr;
    }
    std::shared_ptr<Store> store;
    if (inName == NULL) {
        store = std::make_shared<Store>();
    } else {
        std::lock_guard<std::mutex> lock(StoreLock());
        store = NamedStore(lock, CFRuntime_StringUTF8(inName));
    }
    *outPasteboard = CFRuntime_Ref<PasteboardRef>(new PasteboardObj(store));
    return noErr;
}

// Starts a new content and makes this reference its owner, whoever owned the last one. This has to
// come before any put.
OSStatus PasteboardClear(PasteboardRef inPasteboard)
{
    PasteboardObj *pb = AsPasteboard(inPasteboard);
    if (pb == NULL) {
        return paramErr;
    }
    Store &store = *pb->store;
    {
        std::lock_guard<std::mutex> lock(StoreLock());
        store.items.clear();
        store.changeCount++;
        store.owner = pb;
        store.ours = true;
        store.dirty = store.hosted;
    }
    // Called after the block above has released the lock, since PublishOurs takes it itself.
    PublishOurs(store);
    return noErr;
}

// Reports what changed since this reference last synchronised. A new reference on a fresh store
// has seen 0 against a count of 1 and gets the modified flag; a second call with nothing in
// between gets no flag. After its own clear a reference gets both the modified and the owner flag.
PasteboardSyncFlags PasteboardSynchronize(PasteboardRef inPasteboard)
{
    PasteboardObj *pb = AsPasteboard(inPasteboard);
    if (pb == NULL) {
        return 0;
    }
    TakeOutsideChange(*pb->store);
    std::lock_guard<std::mutex> lock(StoreLock());
    PasteboardSyncFlags flags = 0;
    if (pb->seenChangeCount != pb->store->changeCount) {
        flags |= kPasteboardModified;
    }
    if (pb->store->owner == pb) {
        flags |= kPasteboardClientIsOwner;
    }
    pb->seenChangeCount = pb->store->changeCount;
    return flags;
}

OSStatus PasteboardGetItemCount(PasteboardRef inPasteboard, ItemCount *outItemCount)
{
    PasteboardObj *pb = AsPasteboard(inPasteboard);
    if (pb == NULL || outItemCount == NULL) {
        return paramErr;
    }
    // Brings in newer outside content without touching what this reference has seen, so the next
    // synchronisation still reports it.
    TakeOutsideChange(*pb->store);
    std::lock_guard<std::mutex> lock(StoreLock());
    *outItemCount = pb->store->items.size();
    return noErr;
}

OSStatus PasteboardGetItemIdentifier(PasteboardRef inPasteboard, CFIndex inIndex,
                                     PasteboardItemID *outItem)
{
    PasteboardObj *pb = AsPasteboard(inPasteboard);
    if (pb == NULL || outItem == NULL) {
        return paramErr;
    }
    TakeOutsideChange(*pb->store);
    std::lock_guard<std::mutex> lock(StoreLock());
    // Indexes start at 1. Testing the lower bound first keeps a negative index from turning into a
    // huge size in the cast.
    if (inIndex < 1 || (size_t)inIndex > pb->store->items.size()) {
        return badPasteboardIndexErr;
    }
    *outItem = pb->store->items[inIndex - 1].id;
    return noErr;
}

OSStatus PasteboardCopyItemFlavors(PasteboardRef inPasteboard, PasteboardItemID inItem,
                                   CFArrayRef *outFlavorTypes)
{
    PasteboardObj *pb = AsPasteboard(inPasteboard);
    if (pb == NULL || outFlavorTypes == NULL) {
        return paramErr;
    }
    TakeOutsideChange(*pb->store);
    std::lock_guard<std::mutex> lock(StoreLock());
    Item *item = FindItem(*pb->store, inItem);
    if (item == nullptr) {
        return badPasteboardItemErr;
    }
    // The array retains what is appended, so each string is released right away; the array itself
    // goes to the caller to release. Pending flavors are listed too, as only their bytes are
    // missing.
    CFMutableArrayRef types = CFArrayCreateMutable(NULL, 0, &kCFTypeArrayCallBacks);
    for (const Flavor &flavor : item->flavors) {
        CFStringRef type = CFRuntime_CreateString(flavor.type);
        CFArrayAppendValue(types, type);
        CFRelease(type);
    }
    *outFlavorTypes = types;
    return noErr;
}

// Answers at once when the bytes are in the store. For a pending flavor it fetches them from the
// host, stores them and goes round again, so a later read needs no fetch.
OSStatus PasteboardCopyItemFlavorData(PasteboardRef inPasteboard, PasteboardItemID inItem,
                                      CFStringRef inFlavorType, CFDataRef *outData)
{
    PasteboardObj *pb = AsPasteboard(inPasteboard);
    if (pb == NULL || inFlavorType == NULL || outData == NULL) {
        return paramErr;
    }
    Store &store = *pb->store;
    TakeOutsideChange(store);
    const std::string &type = CFRuntime_StringUTF8(inFlavorType);
    // Outside bytes are fetched without the lock; the answer is from the content as it is
    // once they are in.
    for (;;) {
        const PasteboardHostOps *host;
        uint64 serial, changeCount;
        {
            std::lock_guard<std::mutex> lock(StoreLock());
            Item *item = FindItem(store, inItem);
            if (item == nullptr) {
                return badPasteboardItemErr;
            }
            Flavor *flavor = FindFlavor(*item, type);
            if (flavor == nullptr) {
                return badPasteboardFlavorErr;
            }
            if (!flavor->pending) {
                *outData = CFDataCreate(NULL, flavor->bytes.data(), (CFIndex)flavor->bytes.size());
                return noErr;
            }
            // The serial counts in the numbering of the host the content came from, so that host
            // is asked, not whichever is attached now.
            host = store.outsideHost;
            serial = store.outsideSerial;
            changeCount = store.changeCount;
        }
        std::vector<uint8> bytes;
        if (host == nullptr || host->Fetch == nullptr ||
            !host->Fetch(ClipboardName().c_str(), serial, type.c_str(), &bytes)) {
            // The flavor stays pending after a refusal, so a later read asks the host again.
            return badPasteboardFlavorErr;
        }
        std::lock_guard<std::mutex> lock(StoreLock());
        Item *item = FindItem(store, inItem);
        Flavor *flavor = item != nullptr ? FindFlavor(*item, type) : nullptr;
        // Bytes are kept only if the content is the one they were fetched for and no other reader
        // stored them first. Either way the loop looks again: if the item or type has gone
        // meanwhile, the next pass returns the matching error.
        if (store.changeCount == changeCount && flavor != nullptr && flavor->pending) {
            flavor->bytes = std::move(bytes);
            flavor->pending = false;
        }
    }
}

// Adds to the content begun by the last clear and leaves the change count alone. The number
// already told to the host therefore stays good, and the host is told again with the longer list
// of types.
OSStatus PasteboardPutItemFlavor(PasteboardRef inPasteboard, PasteboardItemID inItem,
                                 CFStringRef inFlavorType, CFDataRef inData, PasteboardFlavorFlags)
{
    PasteboardObj *pb = AsPasteboard(inPasteboard);
    if (pb == NULL || inFlavorType == NULL || inData == NULL) {
        return paramErr;
    }
    Store &store = *pb->store;
    {
        std::lock_guard<std::mutex> lock(StoreLock());
        // Fails once another reference has cleared the store or outside content was taken in.
        if (store.owner != pb) {
            return notPasteboardOwnerErr;
        }
        Item *item = FindItem(store, inItem);
        if (item == nullptr) {
            store.items.push_back({inItem, {}});
            item = &store.items.back();
        }
        const std::string &type = CFRuntime_StringUTF8(inFlavorType);
        // A type can be put once per item; new bytes for it need a clear first.
        if (FindFlavor(*item, type) != nullptr) {
            return duplicatePasteboardFlavorErr;
        }
        const uint8 *bytes = CFDataGetBytePtr(inData);
        item->flavors.push_back({type, std::vector<uint8>(bytes, bytes + CFDataGetLength(inData))});
        // The host sees the first item only.
        store.dirty |= store.hosted && item == &store.items.front();
    }
    PublishOurs(store);
    return noErr;
}

// Swaps the host and keeps the outside content readable. The old host is still called after the
// swap, so its table must stay valid at least until this returns.
void Pasteboard_SetHost(const PasteboardHostOps *host)
{
    std::shared_ptr<Store> store;
    const PasteboardHostOps *old;
    uint64 serial = 0, changeCount = 0;
    std::vector<std::string> pending;
    {
        std::lock_guard<std::mutex> lock(StoreLock());
        if (gHost == host) {
            return;
        }
        old = gHost;
        gHost = host;
        store = NamedStore(lock, ClipboardName());
        serial = store->outsideSerial;
        changeCount = store->changeCount;
        // The next host numbers its contents in its own way, so nothing of it counts as seen. The
        // old serial was copied just above, because fetching from the old host needs it.
        store->outsideSerial = 0;
        // Only content that came from the old host can still lack bytes that this host could give.
        if (store->outsideHost == old && old != nullptr) {
            for (const Item &item : store->items) {
                for (const Flavor &flavor : item.flavors) {
                    if (flavor.pending) {
                        pending.push_back(flavor.type);
                    }
                }
            }
        }
    }
    if (pending.empty()) {
        return;
    }

    // The outside content stays: what the old host still gives is fetched now.
    std::vector<std::pair<std::string, std::vector<uint8>>> fetched;
    for (const std::string &type : pending) {
        std::vector<uint8> bytes;
        if (old->Fetch != nullptr &&
            old->Fetch(ClipboardName().c_str(), serial, type.c_str(), &bytes)) {
            fetched.emplace_back(type, std::move(bytes));
        }
    }
    std::lock_guard<std::mutex> lock(StoreLock());
    // Each clear and each outside content taken in raises the count, so a difference means the
    // fetched bytes belong to content that is gone.
    if (store->changeCount != changeCount) {
        return;  // replaced meanwhile
    }
    for (auto &[type, bytes] : fetched) {
        for (Item &item : store->items) {
            Flavor *flavor = FindFlavor(item, type);
            // Another reader may have fetched the flavor in the meantime; its bytes then stay.
            if (flavor != nullptr && flavor->pending) {
                flavor->bytes = std::move(bytes);
                flavor->pending = false;
            }
        }
    }
    for (Item &item : store->items) {
        // What the old host did not give has nowhere left to come from, so it is no longer listed,
        // and an item left without flavors goes too. The change count stays, so no reference sees
        // this as a new content.
        std::erase_if(item.flavors, [](const Flavor &flavor) { return flavor.pending; });
    }
    std::erase_if(store->items, [](const Item &item) { return item.flavors.empty(); });
    store->outsideHost = nullptr;
}

// Gives the host the bytes of content we published. The number must still be the current one:
// after content 5 is published and a clear makes it 6, a request for 5 gets false and not the
// newer bytes.
bool Pasteboard_HostFetch(const char *store, uint64 content, const char *type,
                          std::vector<uint8> *bytes)
{
    if (store == nullptr || type == nullptr || bytes == nullptr || ClipboardName() != store) {
        return false;
    }
    std::lock_guard<std::mutex> lock(StoreLock());
    auto named = NamedStores(lock).find(store);
    if (named == NamedStores(lock).end()) {
        return false;
    }
    Store &clipboard = *named->second;
    // False as well once outside content has replaced ours, or when we cleared and put nothing.
    if (!clipboard.ours || clipboard.changeCount != content || clipboard.items.empty()) {
        return false;
    }
    Flavor *flavor = FindFlavor(clipboard.items.front(), type);
    if (flavor == nullptr) {
        return false;
    }
    *bytes = flavor->bytes;
    return true;
}
