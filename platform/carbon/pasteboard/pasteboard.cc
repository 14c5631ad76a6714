#include "pasteboard.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cfRuntime.h"

namespace {

struct Flavor {
    std::string type;
    std::vector<uint8> bytes;
};

struct Item {
    PasteboardItemID id;
    std::vector<Flavor> flavors;
};

struct Store {
    uint64 changeCount = 1;
    const void *owner = nullptr;
    std::vector<Item> items;
};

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
    ~PasteboardObj() override
    {
        if (store->owner == this) {
            store->owner = nullptr;
        }
    }

    std::shared_ptr<Store> store;
    uint64 seenChangeCount = 0;  // never synchronised
};

// The named stores live as long as the process.
std::map<std::string, std::shared_ptr<Store>> &NamedStores()
{
    static auto *stores = new std::map<std::string, std::shared_ptr<Store>>;
    return *stores;
}

PasteboardObj *AsPasteboard(PasteboardRef ref)
{
    return CFRuntime_As<PasteboardObj>(ref, PasteboardTypeID());
}

Item *FindItem(Store &store, PasteboardItemID id)
{
    for (Item &item : store.items) {
        if (item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

}  // namespace

OSStatus PasteboardCreate(CFStringRef inName, PasteboardRef *outPasteboard)
{
    if (outPasteboard == NULL) {
        return paramErr;
    }
    std::shared_ptr<Store> store;
    if (inName == NULL) {
        store = std::make_shared<Store>();
    } else {
        std::shared_ptr<Store> &named = NamedStores()[CFRuntime_StringUTF8(inName)];
        if (!named) {
            named = std::make_shared<Store>();
        }
        store = named;
    }
    *outPasteboard = CFRuntime_Ref<PasteboardRef>(new PasteboardObj(store));
    return noErr;
}

OSStatus PasteboardClear(PasteboardRef inPasteboard)
{
    PasteboardObj *pb = AsPasteboard(inPasteboard);
    if (pb == NULL) {
        return paramErr;
    }
    pb->store->items.clear();
    pb->store->changeCount++;
    pb->store->owner = pb;
    return noErr;
}

PasteboardSyncFlags PasteboardSynchronize(PasteboardRef inPasteboard)
{
    PasteboardObj *pb = AsPasteboard(inPasteboard);
    if (pb == NULL) {
        return 0;
    }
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
    Item *item = FindItem(*pb->store, inItem);
    if (item == nullptr) {
        return badPasteboardItemErr;
    }
    CFMutableArrayRef types = CFArrayCreateMutable(NULL, 0, &kCFTypeArrayCallBacks);
    for (const Flavor &flavor : item->flavors) {
        CFStringRef type = CFRuntime_CreateString(flavor.type);
        CFArrayAppendValue(types, type);
        CFRelease(type);
    }
    *outFlavorTypes = types;
    return noErr;
}

OSStatus PasteboardCopyItemFlavorData(PasteboardRef inPasteboard, PasteboardItemID inItem,
                                      CFStringRef inFlavorType, CFDataRef *outData)
{
    PasteboardObj *pb = AsPasteboard(inPasteboard);
    if (pb == NULL || inFlavorType == NULL || outData == NULL) {
        return paramErr;
    }
    Item *item = FindItem(*pb->store, inItem);
    if (item == nullptr) {
        return badPasteboardItemErr;
    }
    const std::string &type = CFRuntime_StringUTF8(inFlavorType);
    for (const Flavor &flavor : item->flavors) {
        if (flavor.type == type) {
            *outData = CFDataCreate(NULL, flavor.bytes.data(), (CFIndex)flavor.bytes.size());
            return noErr;
        }
    }
    return badPasteboardFlavorErr;
}

OSStatus PasteboardPutItemFlavor(PasteboardRef inPasteboard, PasteboardItemID inItem,
                                 CFStringRef inFlavorType, CFDataRef inData, PasteboardFlavorFlags)
{
    PasteboardObj *pb = AsPasteboard(inPasteboard);
    if (pb == NULL || inFlavorType == NULL || inData == NULL) {
        return paramErr;
    }
    if (pb->store->owner != pb) {
        return notPasteboardOwnerErr;
    }
    Item *item = FindItem(*pb->store, inItem);
    if (item == nullptr) {
        pb->store->items.push_back({inItem, {}});
        item = &pb->store->items.back();
    }
    const std::string &type = CFRuntime_StringUTF8(inFlavorType);
    for (const Flavor &flavor : item->flavors) {
        if (flavor.type == type) {
            return duplicatePasteboardFlavorErr;
        }
    }
    const uint8 *bytes = CFDataGetBytePtr(inData);
    item->flavors.push_back({type, std::vector<uint8>(bytes, bytes + CFDataGetLength(inData))});
    return noErr;
}
