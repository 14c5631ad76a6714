// The file browser's plug-in host: plug-in bundles, their factories and the contextual-menu
// interface. A bundle is "<name>.plugin" with Contents/Info.plist naming its shared object
// (CFBundleExecutable, in Contents/MacOS), its factories (CFPlugInFactories: factory UUID ->
// function name) and the types each serves (CFPlugInTypes: type UUID -> factory UUIDs). The
// host loads the object with RTLD_LOCAL and reaches nothing in it but the factory it asks for
// by UUID; what the object itself calls is the host's (the host exports its platform calls).
#pragma once

#include <string>
#include <vector>

#include "appleEvents.h"
#include "cfBase.h"
#include "vm_basic_types.h"

// --- UUIDs, plug-in instances and the COM-style interface ---
typedef const struct CFUUIDObj *CFUUIDRef;
struct CFUUIDBytes {
    uint8 byte[16];
};
typedef CFUUIDBytes REFIID;
typedef int32 HRESULT;
typedef uint32 ULONG;
typedef void *LPVOID;

#define S_OK ((HRESULT)0)
#define E_NOINTERFACE ((HRESULT)0x80000004)

CFTypeID CFUUIDGetTypeID(void);
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (hex of either case), or NULL.
CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef alloc, const char *text);
CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef alloc, CFUUIDBytes bytes);
CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid);
// Upper-case text form.
std::string CFUUID_String(CFUUIDRef uuid);

// Instances a factory has handed out and not yet given back.
void CFPlugInAddInstanceForFactory(CFUUIDRef factoryID);
void CFPlugInRemoveInstanceForFactory(CFUUIDRef factoryID);
int CFPlugIn_InstanceCount(CFUUIDRef factoryID);

typedef void *(*CFPlugInFactoryFunction)(CFAllocatorRef allocator, CFUUIDRef typeUUID);

#define kIUnknownUUIDString "00000000-0000-0000-C000-000000000046"
#define kContextualMenuTypeIDString "2F6522E9-3E66-11D5-80A7-003065B300BC"
#define kContextualMenuInterfaceIDString "32997B62-3E66-11D5-BEAB-003065B300BC"

// Keys of the items of a contextual menu's command list: the item's title (text), its
// command id, its attributes and a submenu (a list of items).
#define keyAEName AE_FOUR_CHAR('p', 'n', 'a', 'm')
#define keyContextualMenuCommandID AE_FOUR_CHAR('c', 'm', 'c', 'd')
#define keyContextualMenuAttributes AE_FOUR_CHAR('c', 'm', 'a', 't')
#define keyContextualMenuSubmenu AE_FOUR_CHAR('c', 'm', 's', 'b')
#define kMenuItemAttrSeparator 64

// The contextual-menu interface: a reserved word, then IUnknown's three calls, then the
// menu's three.
struct ContextualMenuInterfaceStruct {
    void *reserved;
    HRESULT (*QueryInterface)(void *thisInstance, REFIID iid, LPVOID *ppv);
    ULONG (*AddRef)(void *thisInstance);
    ULONG (*Release)(void *thisInstance);
    OSStatus (*ExamineContext)(void *thisInstance, const AEDesc *inContext,
                               AEDescList *outCommandPairs);
    OSStatus (*HandleSelection)(void *thisInstance, AEDesc *inContext, int32 inCommandID);
    void (*PostMenuCleanup)(void *thisInstance);
};

// --- the host ---
// One item of a built menu: a submenu has items of its own.
struct FinderMenuItem {
    std::string title;
    int32 commandID = 0;
    int32 attributes = 0;
    std::vector<FinderMenuItem> submenu;
};

// The menu items held in a command list as the interface builds it; FALSE for a list whose
// items are not such records.
bool Finder_ReadCommandList(const AEDescList *list, std::vector<FinderMenuItem> *items);

// A contextual-menu plug-in loaded from its bundle. Loading finds the factory by UUID in the
// bundle's Info.plist, checks that it serves the contextual-menu type, opens the object, calls
// the factory and asks the instance for the interface; error says why it failed.
class FinderContextualMenuPlugIn {
public:
    FinderContextualMenuPlugIn() = default;
    ~FinderContextualMenuPlugIn();
    FinderContextualMenuPlugIn(const FinderContextualMenuPlugIn &) = delete;
    FinderContextualMenuPlugIn &operator=(const FinderContextualMenuPlugIn &) = delete;

    bool Load(const std::string &bundlePath, const char *factoryUUID, std::string *error);
    // The menu the plug-in adds for a selection (an AE list of aliases, or one alias).
    std::vector<FinderMenuItem> Examine(const AEDesc *selection);
    OSStatus Choose(AEDesc *selection, int32 commandID);
    void Cleanup();
    // Drops the host's reference and closes the object.
    void Unload();

    void *Instance() const { return mInstance; }
    ContextualMenuInterfaceStruct **Interface() const { return mInterface; }
    CFPlugInFactoryFunction Factory() const { return mFactory; }
    // Any symbol of the object, as a RTLD_LOCAL caller other than the host would see it.
    void *Symbol(const char *name) const;

private:
    void *mHandle = nullptr;
    CFPlugInFactoryFunction mFactory = nullptr;
    void *mInstance = nullptr;
    ContextualMenuInterfaceStruct **mInterface = nullptr;
};
