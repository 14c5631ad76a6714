/*
 * Hosts contextual-menu plug-ins: it checks a bundle's property list, loads the executable, asks
 * the named factory for an instance and that instance for the menu interface. The menu commands a
 * plug-in adds to an Apple Event list are then read into FinderMenuItem trees. CFUUID values and
 * instance counts per factory are provided here too. Examine, Choose and Cleanup reach the plug-in
 * only after a successful Load, and Unload undoes a complete or a partial one.
 */
#include "finderPlugIns.h"

#include <dlfcn.h>
#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "carbonProcesses.h"
#include "cfCollections.h"
#include "cfPropertyList.h"
#include "cfRuntime.h"
#include "foundationUserDefaults.h"
#include "hexDigit.h"
#include "launchServices.h"

struct CFUUIDObj : CFObject {
    CFUUIDObj(CFTypeID type, const CFUUIDBytes &b) : CFObject(type), bytes(b) {}
    bool Equal(const CFObject &other) const override
    {
        // The cast is unchecked, so the caller must already know that the other object is a
        // CFUUID.
        const CFUUIDBytes &o = static_cast<const CFUUIDObj &>(other).bytes;
        return std::equal(std::begin(bytes.byte), std::end(bytes.byte), std::begin(o.byte));
    }
    CFUUIDBytes bytes;
};

namespace {

// Guards gInstances.
std::mutex gInstanceLock;
// Keyed by the text from CFUUID_String, so different CFUUID objects with equal bytes share one
// count.
std::map<std::string, int> gInstances;

// Only the temporary key is released. The value still belongs to the dictionary and is valid no
// longer than it.
CFTypeRef DictValue(CFDictionaryRef dict, const char *key)
{
    CFStringRef k = CFStringCreateWithCString(NULL, key, kCFStringEncodingUTF8);
    CFTypeRef value = CFDictionaryGetValue(dict, k);
    CFRelease(k);
    return value;
}

// The text's string value from a dictionary, or "".
std::string DictString(CFDictionaryRef dict, const char *key)
{
    CFTypeRef value = DictValue(dict, key);
    return value != NULL && CFGetTypeID(value) == CFStringGetTypeID()
               ? CFRuntime_StringUTF8((CFStringRef)value)
               : std::string();
}

// A value of another type counts as missing. The result is borrowed from the outer dictionary.
CFDictionaryRef DictDict(CFDictionaryRef dict, const char *key)
{
    CFTypeRef value = DictValue(dict, key);
    return value != NULL && CFGetTypeID(value) == CFDictionaryGetTypeID() ? (CFDictionaryRef)value
                                                                          : NULL;
}

// Whether the text names the UUID (in either case).
bool TextIsUUID(CFTypeRef text, CFUUIDRef uuid)
{
    if (text == NULL || CFGetTypeID(text) != CFStringGetTypeID()) {
        return false;
    }
    // Comparing parsed bytes makes the case of the digits irrelevant, and text that is no UUID
    // simply matches nothing.
    CFUUIDRef parsed =
        CFUUIDCreateFromString(NULL, CFRuntime_StringUTF8((CFStringRef)text).c_str());
    const bool same = parsed != NULL && CFEqual(parsed, uuid);
    if (parsed != NULL) {
        CFRelease(parsed);
    }
    return same;
}

// The value of the dictionary whose key names the UUID, or NULL.
CFTypeRef ValueForUUID(CFDictionaryRef dict, CFUUIDRef key)
{
    // A direct lookup would miss a key written in the other case, so each key is parsed until one
    // matches. The value returned is borrowed.
    const CFIndex count = CFDictionaryGetCount(dict);
    std::vector<const void *> keys(count), values(count);
    CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
    for (CFIndex i = 0; i < count; i++) {
        if (TextIsUUID(keys[i], key)) {
            return values[i];
        }
    }
    return NULL;
}

// The factory's function name from CFPlugInFactories, or "".
std::string FactoryFunctionName(CFDictionaryRef factories, CFUUIDRef factory)
{
    CFTypeRef name = ValueForUUID(factories, factory);
    return name != NULL && CFGetTypeID(name) == CFStringGetTypeID()
               ? CFRuntime_StringUTF8((CFStringRef)name)
               : std::string();
}

// Whether CFPlugInTypes lists the factory for the type.
bool ServesType(CFDictionaryRef types, CFUUIDRef type, CFUUIDRef factory)
{
    // The types dictionary maps a type's UUID to an array of factory UUIDs; anything but an array
    // serves nothing.
    CFTypeRef list = ValueForUUID(types, type);
    if (list == NULL || CFGetTypeID(list) != CFArrayGetTypeID()) {
        return false;
    }
    for (CFIndex j = 0; j < CFArrayGetCount((CFArrayRef)list); j++) {
        if (TextIsUUID(CFArrayGetValueAtIndex((CFArrayRef)list, j), factory)) {
            return true;
        }
    }
    return false;
}

// Declared ahead because ReadItem and ReadItems call each other, one level for each submenu.
bool ReadItem(const AEDesc *record, FinderMenuItem *item);

// One unreadable item fails the whole list. Items read before it stay in the vector, so after
// false the caller must discard them.
bool ReadItems(const AEDescList *list, std::vector<FinderMenuItem> *items)
{
    long count = 0;
    if (list->descriptorType != typeAEList || AECountItems(list, &count) != noErr) {
        return false;
    }
    // Apple Event lists count from 1.
    for (long i = 1; i <= count; i++) {
        AEDesc record;
        if (AEGetNthDesc(list, i, typeAERecord, NULL, &record) != noErr) {
            return false;
        }
        FinderMenuItem item;
        const bool ok = ReadItem(&record, &item);
        // Disposed before the result is tested, so the failing path frees it as well.
        AEDisposeDesc(&record);
        if (!ok) {
            return false;
        }
        items->push_back(std::move(item));
    }
    return true;
}

bool ReadItem(const AEDesc *record, FinderMenuItem *item)
{
    DescType type;
    Size size = 0;
    // The size is asked first and limited to 4096 bytes before anything is allocated for it. Zero
    // is allowed and gives an empty title.
    if (AESizeOfParam(record, keyAEName, &type, &size) != noErr || size < 0 || size > 4096) {
        return false;
    }
    std::string title(size, '\0');
    if (AEGetParamPtr(record, keyAEName, typeUTF8Text, &type, title.data(), size, &size) != noErr) {
        return false;
    }
    item->title = title;
    AEDesc submenu;
    // A submenu decides the kind of item: when there is one, the command ID and attributes are not
    // read, and the item is only as good as its submenu.
    if (AEGetParamDesc(record, keyContextualMenuSubmenu, typeAEList, &submenu) == noErr) {
        const bool ok = ReadItems(&submenu, &item->submenu);
        AEDisposeDesc(&submenu);
        return ok;
    }
    // An item without a submenu has to carry a command ID, since that is what Choose hands back to
    // the plug-in.
    if (AEGetParamPtr(record, keyContextualMenuCommandID, typeSInt32, &type, &item->commandID,
                      sizeof item->commandID, &size) != noErr) {
        return false;
    }
    // Attributes are optional, so the result is ignored and a missing value does not fail the
    // item.
    AEGetParamPtr(record, keyContextualMenuAttributes, typeSInt32, &type, &item->attributes,
                  sizeof item->attributes, &size);
    return true;
}

}  // namespace

// What a plug-in object may call: kept in every program that hosts one, whose executable
// exports its symbols (a plug-in links none of these itself).
extern "C" __attribute__((used)) const void *const kFinderHostCalls[] = {
    (const void *)&AECreateDesc,
    (const void *)&AEDisposeDesc,
    (const void *)&AECreateList,
    (const void *)&AECountItems,
    (const void *)&AEPutDesc,
    (const void *)&AEGetNthDesc,
    (const void *)&AECoerceDesc,
    (const void *)&AEPutParamPtr,
    (const void *)&AEPutParamDesc,
    (const void *)&AppleEvents_AliasPath,
    (const void *)&LSOpenURLsWithRole,
    (const void *)&LSOpenCFURLRef,
    (const void *)&NSBundle_MainBundleIdentifier,
    (const void *)&CFArrayCreateMutable,
    (const void *)&CFArrayAppendValue,
    (const void *)&CFArrayGetCount,
    (const void *)&CFArrayGetValueAtIndex,
    (const void *)&CFStringCreateWithCString,
    (const void *)&CFRuntime_StringUTF8,
    (const void *)&CFRetain,
    (const void *)&CFRelease,
    (const void *)&CFUUIDCreateFromString,
    (const void *)&CFUUIDGetUUIDBytes,
    (const void *)&CFEqual,
};

CFTypeID CFUUIDGetTypeID(void)
{
    // Registered once, on the first call; later calls return the same type.
    static const CFTypeID type = CFRuntime_RegisterType("CFUUID");
    return type;
}

CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes bytes)
{
    return CFRuntime_Ref<CFUUIDRef>(new CFUUIDObj(CFUUIDGetTypeID(), bytes));
}

// Accepts only the form with groups of 8, 4, 4, 4 and 12 hex digits joined by dashes, in either
// case. Null or any deviation gives NULL; otherwise the caller owns the new object.
CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef alloc, const char *text)
{
    if (text == NULL) {
        return NULL;
    }
    static const int kGroups[] = {8, 4, 4, 4, 12};
    CFUUIDBytes bytes{};
    int n = 0;
    const char *p = text;
    for (size_t g = 0; g < std::size(kGroups); g++) {
        if (g > 0 && *p++ != '-') {
            return NULL;
        }
        for (int i = 0; i < kGroups[g]; i += 2) {
            const int hi = HexDigitValue(p[0]);
            // The second digit is read only when the first is valid, so a string that ends early
            // stops at its terminator and is not read past.
            const int lo = hi < 0 ? -1 : HexDigitValue(p[1]);
            if (lo < 0) {
                return NULL;
            }
            // Two digits make one byte: for "4F", hi is 4 and lo is 15, giving 4 * 16 + 15 = 79,
            // or 0x4F.
            bytes.byte[n++] = (uint8)(hi << 4 | lo);
            p += 2;
        }
    }
    // Anything left after the last group refuses the text, even when the UUID before it is well
    // formed.
    return *p == '\0' ? CFUUIDCreateFromUUIDBytes(alloc, bytes) : NULL;
}

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid)
{
    CFUUIDObj *obj = CFRuntime_As<CFUUIDObj>(uuid, CFUUIDGetTypeID());
    // When the cast yields no object the result is all zero bytes, so callers cannot tell that
    // from a UUID of zeros.
    return obj != NULL ? obj->bytes : CFUUIDBytes{};
}

std::string CFUUID_String(CFUUIDRef uuid)
{
    const CFUUIDBytes b = CFUUIDGetUUIDBytes(uuid);
    std::string text;
    char hex[3];
    for (int i = 0; i < 16; i++) {
        // Dashes go before bytes 4, 6, 8 and 10, which gives the 8-4-4-4-12 grouping that
        // CFUUIDCreateFromString reads.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        snprintf(hex, sizeof hex, "%02X", b.byte[i]);
        text += hex;
    }
    return text;
}

void CFPlugInAddInstanceForFactory(CFUUIDRef factoryID)
{
    std::lock_guard<std::mutex> guard(gInstanceLock);
    // A factory not seen before starts at 0, so its first instance makes the count 1.
    gInstances[CFUUID_String(factoryID)]++;
}

void CFPlugInRemoveInstanceForFactory(CFUUIDRef factoryID)
{
    std::lock_guard<std::mutex> guard(gInstanceLock);
    auto it = gInstances.find(CFUUID_String(factoryID));
    // An entry is erased when it reaches zero, so counts never go negative; removing an instance
    // of an unknown factory does nothing.
    if (it != gInstances.end() && --it->second == 0) {
        gInstances.erase(it);
    }
}

int CFPlugIn_InstanceCount(CFUUIDRef factoryID)
{
    std::lock_guard<std::mutex> guard(gInstanceLock);
    auto it = gInstances.find(CFUUID_String(factoryID));
    return it != gInstances.end() ? it->second : 0;
}

bool Finder_ReadCommandList(const AEDescList *list, std::vector<FinderMenuItem> *items)
{
    return ReadItems(list, items);
}

FinderContextualMenuPlugIn::~FinderContextualMenuPlugIn()
{
    Unload();
}

// Replaces whatever was loaded before, even if the new bundle then fails. The error text is
// written only on failure, so error must point to a string.
bool FinderContextualMenuPlugIn::Load(const std::string &bundlePath, const char *factoryUUID,
                                      std::string *error)
{
    Unload();
    std::ifstream in(bundlePath + "/Contents/Info.plist", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened has its fail bit set without end of file.
    if (!in.good() && !in.eof()) {
        *error = "cannot read the bundle's Info.plist";
        return false;
    }
    CFDataRef data = CFDataCreate(NULL, (const uint8 *)bytes.data(), (CFIndex)bytes.size());
    CFPropertyListRef plist = CFPropertyListCreateWithData(NULL, data, 0, NULL, NULL);
    CFRelease(data);
    if (plist == NULL || CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        if (plist != NULL) {
            CFRelease(plist);
        }
        *error = "the bundle's Info.plist is no dictionary";
        return false;
    }
    CFDictionaryRef info = (CFDictionaryRef)plist;
    // Text that is no UUID gives NULL here, which ends below as a bundle that names no such
    // factory.
    CFUUIDRef factory = CFUUIDCreateFromString(NULL, factoryUUID);
    CFUUIDRef type = CFUUIDCreateFromString(NULL, kContextualMenuTypeIDString);
    CFDictionaryRef factories = DictDict(info, "CFPlugInFactories");
    CFDictionaryRef types = DictDict(info, "CFPlugInTypes");
    // This and the function name are copied into strings because the dictionary values die with
    // the plist, which is released before they are used.
    const std::string executable = DictString(info, "CFBundleExecutable");
    const std::string function =
        factory != NULL && factories != NULL ? FactoryFunctionName(factories, factory) : "";
    const bool served = factory != NULL && types != NULL && ServesType(types, type, factory);
    CFRelease(plist);
    bool ok = false;
    // The order matters: opening the object already runs its initialisers, so all property-list
    // checks come first. The executable must be a plain name, since "../x" would lead out of
    // Contents/MacOS. RTLD_NOW makes an unresolved function fail here and not in the middle of a
    // later call. Each step stores its result in a member, so Unload can see how far the load got.
    if (function.empty()) {
        *error = "the bundle names no such factory";
    } else if (!served) {
        *error = "the factory does not serve the contextual-menu type";
    } else if (executable.empty() || executable.find('/') != std::string::npos ||
               executable == "." || executable == "..") {
        *error = "the bundle names no plain executable";
    } else if ((mHandle = dlopen((bundlePath + "/Contents/MacOS/" + executable).c_str(),
                                 RTLD_NOW | RTLD_LOCAL)) == nullptr) {
        *error = dlerror();
    } else if ((mFactory = (CFPlugInFactoryFunction)dlsym(mHandle, function.c_str())) == nullptr) {
        *error = "the object has no factory " + function;
    } else if ((mInstance = mFactory(NULL, type)) == nullptr) {
        *error = "the factory made no instance";
    } else {
        // An instance points to a pointer to its function table, so calls go through two levels
        // and pass the instance itself as the first argument.
        auto **unknown = (ContextualMenuInterfaceStruct **)mInstance;
        void *asked = nullptr;
        CFUUIDRef iid = CFUUIDCreateFromString(NULL, kContextualMenuInterfaceIDString);
        const HRESULT result =
            (*unknown)->QueryInterface(mInstance, CFUUIDGetUUIDBytes(iid), &asked);
        CFRelease(iid);
        // The factory's reference stays the host's; the one QueryInterface added is dropped.
        if (result == S_OK && asked != nullptr) {
            // Borrowed from here on: it stays valid only because mInstance keeps the factory's
            // reference until Unload.
            mInterface = (ContextualMenuInterfaceStruct **)asked;
            (*mInterface)->Release(asked);
            ok = true;
        } else {
            *error = "the instance has no contextual-menu interface";
        }
    }
    CFRelease(type);
    if (factory != NULL) {
        CFRelease(factory);
    }
    if (!ok) {
        // Releases the instance and closes the object if the load got that far, leaving all
        // members null.
        Unload();
    }
    return ok;
}

std::vector<FinderMenuItem> FinderContextualMenuPlugIn::Examine(const AEDesc *selection)
{
    std::vector<FinderMenuItem> items;
    AEDescList commands;
    // The interface is tested first, so no list is created, and none needs disposing, when nothing
    // is loaded.
    if (mInterface == nullptr || AECreateList(NULL, 0, false, &commands) != noErr) {
        return items;
    }
    (*mInterface)->ExamineContext(mInstance, selection, &commands);
    // The list alone decides, not the status of ExamineContext. One malformed item empties the
    // menu, because the items read before it are dropped too.
    if (!Finder_ReadCommandList(&commands, &items)) {
        items.clear();
    }
    AEDisposeDesc(&commands);
    return items;
}

// commandID is meant to be one that Examine returned. The plug-in's own status is passed on, and
// paramErr means that nothing is loaded.
OSStatus FinderContextualMenuPlugIn::Choose(AEDesc *selection, int32 commandID)
{
    return mInterface != nullptr ? (*mInterface)->HandleSelection(mInstance, selection, commandID)
                                 : paramErr;
}

void FinderContextualMenuPlugIn::Cleanup()
{
    if (mInterface != nullptr) {
        (*mInterface)->PostMenuCleanup(mInstance);
    }
}

void FinderContextualMenuPlugIn::Unload()
{
    // The instance must go before dlclose, because the code of its Release lies in the loaded
    // object. It is called through mInstance since a failed load may have an instance but no
    // interface.
    if (mInstance != nullptr) {
        (*(ContextualMenuInterfaceStruct **)mInstance)->Release(mInstance);
    }
    if (mHandle != nullptr) {
        dlclose(mHandle);
    }
    // Clearing the members makes a second call harmless, as when the destructor follows an
    // explicit Unload.
    mHandle = nullptr;
    mFactory = nullptr;
    mInstance = nullptr;
    mInterface = nullptr;
}

void *FinderContextualMenuPlugIn::Symbol(const char *name) const
{
    // Null when nothing is loaded or the name is not found. An address obtained here must not be
    // used after Unload.
    return mHandle != nullptr ? dlsym(mHandle, name) : nullptr;
}
