/*
 * Builds the disk submenu for a selection and later opens the disks chosen from it. Examining a
 * selection runs through PlugInBuildMenu and PlugInCollectDisks, which add one command per disk
 * and append its path to the instance's diskURLs in the same step. Handling a choice looks the
 * path up in that array by command id alone, so it has to come after the examination and before
 * PlugInPostMenuCleanup empties the array. An instance leaves the factory with one reference and
 * is freed by the release that drops the last one.
 */
#include "hdDiskPlugIn.h"

#include <dirent.h>
#include <regex.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "carbonProcesses.h"
#include "cfRuntime.h"
#include "foundationUserDefaults.h"
#include "launchServices.h"

namespace {

const char kSubmenuTitle[] = "Mount Virtual Disk";
const char kMountAllTitle[] = "Mount All";
const char kSeparatorTitle[] = "-";
const char kBundleSuffix[] = "ombrixvm";
const char kDiskSuffix[] = "vmdk";
// Exactly three digits must stand between "-s" and ".vmdk": "disk-s001.vmdk" matches and is left
// out of the menu, "disk-s1.vmdk" does not and is offered.
const char kSplitExtentPattern[] = ".*-s[0-9]{3}\\.vmdk$";
const int kEntriesPerRead = 10;
#define errFSNoMoreItems (-1417)
#define fnfErr (-43)

ContextualMenuInterfaceStruct gInterface = {
    NULL,
    PlugInQueryInterface,
    PlugInAddRef,
    PlugInRelease,
    PlugInExamineContext,
    PlugInHandleSelection,
    PlugInPostMenuCleanup,
};

bool EndsWith(const std::string &text, const char *suffix)
{
    // The length is tested first because the subtraction is unsigned: for "a" and "vmdk", 1 - 4
    // would wrap to a huge position.
    const size_t n = strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Puts a fresh array in place instead of NULL, so PlugInOpenDisks can still count it after a
// cleanup and finds zero disks. Releasing the old array drops its references on the paths.
void EmptyDisks(HalvarDiskPlugInType *instance)
{
    if (instance->diskURLs != NULL) {
        CFRelease(instance->diskURLs);
    }
    instance->diskURLs = CFArrayCreateMutable(NULL, 0, &kCFTypeArrayCallBacks);
}

bool IsUUID(REFIID iid, const char *text)
{
    CFUUIDRef uuid = CFUUIDCreateFromString(NULL, text);
    const CFUUIDBytes bytes = CFUUIDGetUUIDBytes(uuid);
    CFRelease(uuid);
    return memcmp(bytes.byte, iid.byte, sizeof bytes.byte) == 0;
}

// A flat iterator over a folder's top level: names in catalogue (sorted) order, handed out a
// bulk read at a time; the read that hands out the last names also says there are no more.
class FlatIterator {
public:
    explicit FlatIterator(const std::string &folder)
    {
        struct dirent **list = NULL;
        const int n = scandir(folder.c_str(), &list, NULL, alphasort);
        if (n < 0) {
            mError = fnfErr;
            return;
        }
        for (int i = 0; i < n; i++) {
            if (strcmp(list[i]->d_name, ".") != 0 && strcmp(list[i]->d_name, "..") != 0) {
                mNames.push_back(list[i]->d_name);
            }
            // scandir allocates each entry and the array separately, so both levels are freed; the
            // names kept are copies.
            free(list[i]);
        }
        free(list);
    }
    OSStatus Error() const { return mError; }
    OSStatus Read(int maximum, std::vector<std::string> *batch)
    {
        batch->clear();
        while (mNext < mNames.size() && (int)batch->size() < maximum) {
            batch->push_back(mNames[mNext++]);
        }
        // The status tells what is left after this batch: 11 names read ten at a time give ten
        // with noErr, then one with errFSNoMoreItems, while exactly ten names end on the first
        // read. An empty folder gives an empty batch and the end status.
        return mNext < mNames.size() ? noErr : errFSNoMoreItems;
    }

private:
    std::vector<std::string> mNames;
    size_t mNext = 0;
    OSStatus mError = noErr;
};

// The selection as a list: a list as it is, an alias coerced to one; typeNull otherwise.
OSStatus SelectionList(const AEDesc *context, AEDesc *list, bool *owned)
{
    *owned = false;
    // The result shares the caller's data handle here, so owned stays false and the list must not
    // be disposed.
    if (context->descriptorType == typeAEList) {
        *list = *context;
        return noErr;
    }
    if (context->descriptorType == typeAlias) {
        const OSStatus err = AECoerceDesc(context, typeAEList, list);
        *owned = err == noErr;
        return err;
    }
    list->descriptorType = typeNull;
    list->dataHandle = NULL;
    return noErr;
}

}  // namespace

// Accepts the contextual menu type alone; another type, a null one or a failed allocation gives
// NULL. The caller owns the one reference, and the instance stays counted against the factory
// until its last release.
void *HalvarDiskPlugIn_Factory(CFAllocatorRef, CFUUIDRef typeID)
{
    CFUUIDRef menuType = CFUUIDCreateFromString(NULL, kContextualMenuTypeIDString);
    const bool accepted = typeID != NULL && CFEqual(typeID, menuType);
    CFRelease(menuType);
    if (!accepted) {
        return NULL;
    }
    auto *instance = (HalvarDiskPlugInType *)calloc(1, sizeof(HalvarDiskPlugInType));
    if (instance == NULL) {
        return NULL;
    }
    instance->interface = &gInterface;
    instance->factoryID = CFUUIDCreateFromString(NULL, kHalvarDiskPlugInFactoryIDString);
    CFPlugInAddInstanceForFactory(instance->factoryID);
    instance->refCount = 1;
    instance->diskURLs = CFArrayCreateMutable(NULL, 0, &kCFTypeArrayCallBacks);
    return instance;
}

HRESULT PlugInQueryInterface(void *thisInstance, REFIID iid, LPVOID *ppv)
{
    if (IsUUID(iid, kContextualMenuInterfaceIDString) || IsUUID(iid, kIUnknownUUIDString)) {
        // The caller gets a reference of its own along with the pointer and has to release it. A
        // refusal leaves the count alone and clears the pointer.
        PlugInAddRef(thisInstance);
        *ppv = thisInstance;
        return S_OK;
    }
    *ppv = NULL;
    return E_NOINTERFACE;
}

ULONG PlugInAddRef(void *thisInstance)
{
    auto *instance = (HalvarDiskPlugInType *)thisInstance;
    return ++instance->refCount;
}

ULONG PlugInRelease(void *thisInstance)
{
    auto *instance = (HalvarDiskPlugInType *)thisInstance;
    if (instance->refCount == 0) {
        return 0;
    }
    const ULONG count = --instance->refCount;
    if (count == 0) {
        // The id is kept in a local because it is still needed to unregister the instance after
        // the memory holding it is freed.
        CFUUIDRef factoryID = instance->factoryID;
        CFRelease(instance->diskURLs);
        free(instance);
        CFPlugInRemoveInstanceForFactory(factoryID);
        CFRelease(factoryID);
    }
    return count;
}

// In another host, without the FUSE device or without a selection it returns noErr and leaves the
// command list untouched, so no submenu appears. An error met while building the menu is not
// passed on either.
OSStatus PlugInExamineContext(void *thisInstance, const AEDesc *inContext,
                              AEDescList *outCommandPairs)
{
    if (NSBundle_MainBundleIdentifier() != kHalvarDiskHostIdentifier ||
        access(kHalvarDiskFuseMarker, F_OK) != 0 || inContext == NULL) {
        return noErr;
    }
    AEDesc list;
    bool owned;
    if (SelectionList(inContext, &list, &owned) == noErr && list.descriptorType == typeAEList) {
        PlugInBuildMenu((HalvarDiskPlugInType *)thisInstance, &list, outCommandPairs);
    }
    if (owned) {
        AEDisposeDesc(&list);
    }
    return noErr;
}

// Looks at the selection's kind only and does not read its items again. A failed coercion returns
// its error; a descriptor that is neither list nor alias returns noErr and opens nothing.
OSStatus PlugInHandleSelection(void *thisInstance, AEDesc *inContext, int32 inCommandID)
{
    if (inContext == NULL) {
        return noErr;
    }
    AEDesc list;
    bool owned;
    const OSStatus err = SelectionList(inContext, &list, &owned);
    if (err != noErr || list.descriptorType != typeAEList) {
        return err;
    }
    if (owned) {
        AEDisposeDesc(&list);
    }
    return PlugInOpenDisks((HalvarDiskPlugInType *)thisInstance, inCommandID);
}

void PlugInPostMenuCleanup(void *thisInstance)
{
    EmptyDisks((HalvarDiskPlugInType *)thisInstance);
}

OSStatus PlugInBuildMenu(HalvarDiskPlugInType *instance, const AEDescList *selection,
                         AEDescList *commands)
{
    // Titles come from the host's localised strings, whose defaults are the texts themselves.
    CFMutableArrayRef names = CFArrayCreateMutable(NULL, 0, &kCFTypeArrayCallBacks);
    // The paths of an earlier menu go first, so that index 0 belongs to the first disk of this
    // one.
    EmptyDisks(instance);
    AEDescList items;
    OSStatus err = AECreateList(NULL, 0, false, &items);
    long selected = 0;
    if (err == noErr) {
        err = AECountItems(selection, &selected);
    }
    long count = 0;
    // Apple event lists count from 1. An item that has no alias form, or whose path is gone, is
    // passed over and the rest are still read.
    for (long i = 1; err == noErr && i <= selected; i++) {
        AEDesc alias;
        if (AEGetNthDesc(selection, i, typeAlias, NULL, &alias) != noErr) {
            continue;
        }
        std::string path;
        struct stat st;
        if (AppleEvents_AliasPath(&alias, &path) == noErr && lstat(path.c_str(), &st) == 0) {
            PlugInCollectDisks(instance, path.c_str(), names, &items, &count);
        }
        AEDisposeDesc(&alias);
    }
    if (err == noErr && count > 0) {
        // Two disks thus give four items, a single disk just its own.
        if (count >= 2) {
            err = PlugInAddCommand(kSeparatorTitle, 0, kMenuItemAttrSeparator, &items);
            if (err == noErr) {
                err = PlugInAddCommand(kMountAllTitle, kHalvarDiskOpenAll, 0, &items);
            }
        }
        AERecord submenu;
        if (err == noErr && (err = AECreateList(NULL, 0, true, &submenu)) == noErr) {
            err = AEPutParamPtr(&submenu, keyAEName, typeUTF8Text, kSubmenuTitle,
                                (Size)strlen(kSubmenuTitle));
            if (err == noErr) {
                err = AEPutParamDesc(&submenu, keyContextualMenuSubmenu, &items);
            }
            if (err == noErr) {
                err = AEPutDesc(commands, 0, &submenu);
            }
            AEDisposeDesc(&submenu);
        }
    }
    AEDisposeDesc(&items);
    CFRelease(names);
    return err;
}

// Adds the disks of one selected item. The count runs on across the whole selection and keeps step
// with diskURLs, so a disk's id is kHalvarDiskOpenOne plus its index: after two disks from a first
// bundle, the next bundle starts at 0x10002. An item without the bundle suffix adds nothing and is
// no error.
OSStatus PlugInCollectDisks(HalvarDiskPlugInType *instance, const char *item,
                            CFMutableArrayRef names, AEDescList *items, long *count)
{
    std::string bundle = item;
    // With a trailing slash left on, the last path component would be empty and the bundle would
    // not be recognised.
    while (bundle.size() > 1 && bundle.back() == '/') {
        bundle.pop_back();
    }
    const std::string last = bundle.substr(bundle.rfind('/') + 1);
    if (!EndsWith(last, kBundleSuffix)) {
        return noErr;
    }
    FlatIterator iterator(bundle);
    if (iterator.Error() != noErr) {
        return iterator.Error();
    }
    regex_t split;
    const bool compiled = regcomp(&split, kSplitExtentPattern, REG_EXTENDED | REG_NOSUB) == 0;
    OSStatus result = noErr;
    std::vector<std::string> batch;
    OSStatus read;
    do {
        // The batch is worked through before the status is tested, because the read that reports
        // the end can still carry names.
        read = iterator.Read(kEntriesPerRead, &batch);
        for (const std::string &entry : batch) {
            CFStringRef name =
                CFStringCreateWithCString(NULL, entry.c_str(), kCFStringEncodingUTF8);
            if (name == NULL) {
                continue;
            }
            CFArrayAppendValue(names, name);
            CFRelease(name);
            // If the pattern did not compile, split extents are offered like other disks and the
            // menu is still built.
            if (!EndsWith(entry, kDiskSuffix) ||
                (compiled && regexec(&split, entry.c_str(), 0, NULL, 0) == 0)) {
                continue;
            }
            const OSStatus err =
                PlugInAddCommand(entry.c_str(), kHalvarDiskOpenOne + (int32)*count, 0, items);
            if (err != noErr) {
                // The first error is kept for the caller while later entries are still tried. A
                // failed entry uses up no id, since neither the count nor diskURLs moves.
                if (result == noErr) {
                    result = err;
                }
                continue;
            }
            CFStringRef url = CFStringCreateWithCString(NULL, (bundle + "/" + entry).c_str(),
                                                        kCFStringEncodingUTF8);
            CFArrayAppendValue(instance->diskURLs, url);
            CFRelease(url);
            ++*count;
        }
    } while (read == noErr);
    if (compiled) {
        regfree(&split);
    }
    return result;
}

// Builds one command record and appends it to the list, index 0 meaning the end. Attributes of 0
// are left out of the record, whereas the id is written even for the separator, as 0.
OSStatus PlugInAddCommand(const char *name, int32 commandID, int32 attributes, AEDescList *list)
{
    AERecord record;
    OSStatus err = AECreateList(NULL, 0, true, &record);
    if (err == noErr) {
        err = AEPutParamPtr(&record, keyAEName, typeUTF8Text, name, (Size)strlen(name));
    }
    if (err == noErr) {
        err = AEPutParamPtr(&record, keyContextualMenuCommandID, typeSInt32, &commandID,
                            sizeof commandID);
    }
    if (err == noErr && attributes != 0) {
        err = AEPutParamPtr(&record, keyContextualMenuAttributes, typeSInt32, &attributes,
                            sizeof attributes);
    }
    if (err == noErr) {
        err = AEPutDesc(list, 0, &record);
    }
    AEDisposeDesc(&record);
    return err;
}

OSStatus PlugInOpenDisks(HalvarDiskPlugInType *instance, int32 commandID)
{
    const CFIndex count = CFArrayGetCount(instance->diskURLs);
    auto path = [instance](CFIndex i) {
        return CFRuntime_StringUTF8((CFStringRef)CFArrayGetValueAtIndex(instance->diskURLs, i));
    };
    if (commandID == kHalvarDiskOpenAll) {
        // All the paths go out in a single request, so one launch can receive them together.
        std::vector<std::string> urls;
        for (CFIndex i = 0; i < count; i++) {
            urls.push_back(path(i));
        }
        LSApplicationParameters params{};
        return LSOpenURLsWithRole(urls, kLSRolesAll, NULL, &params, NULL, 0);
    }
    if (commandID >= kHalvarDiskOpenOne && commandID < kHalvarDiskOpenAll) {
        // With two disks offered, 0x10001 gives index 1 and opens the second path, while 0x10002
        // gives index 2 and is refused with paramErr. An id outside both ranges falls through to
        // noErr.
        const CFIndex n = commandID - kHalvarDiskOpenOne;
        return n < count ? LSOpenCFURLRef(path(n)) : paramErr;
    }
    return noErr;
}
