// Named pasteboards: ordered items, each with ordered flavors of bytes. Every reference made
// for one name shares that name's store, so every reader sees the same clipboard. A reference
// remembers the change count it last synchronised to: PasteboardSynchronize reports a change
// to each reference once. Clearing starts a new content (the change count grows) and makes the
// clearing reference the owner, the only one that may add flavors until someone clears again.
// References are released with CFRelease. Main thread only, like the rest of the interface.
#pragma once

#include "carbonProcesses.h"
#include "cfBase.h"
#include "cfCollections.h"
#include "cfPropertyList.h"

typedef struct OpaquePasteboardRef *PasteboardRef;
typedef void *PasteboardItemID;
typedef uint32 PasteboardSyncFlags;
typedef uint32 PasteboardFlavorFlags;
typedef unsigned long ItemCount;

enum {
    kPasteboardModified = 1 << 0,
    kPasteboardClientIsOwner = 1 << 1,
};
enum {
    kPasteboardFlavorNoFlags = 0,
};

#define kPasteboardClipboard CFSTR("com.apple.pasteboard.clipboard")

#define badPasteboardSyncErr (-25130)
#define badPasteboardIndexErr (-25131)
#define badPasteboardItemErr (-25132)
#define badPasteboardFlavorErr (-25133)
#define duplicatePasteboardFlavorErr (-25134)
#define notPasteboardOwnerErr (-25135)

// A new reference to the named pasteboard (a NULL name makes a private one). The first
// synchronisation of a new reference reports the pasteboard modified.
OSStatus PasteboardCreate(CFStringRef inName, PasteboardRef *outPasteboard);
// Drops every item; the reference becomes the owner.
OSStatus PasteboardClear(PasteboardRef inPasteboard);
// kPasteboardModified when the content changed since this reference's previous call (or it
// never synchronised), kPasteboardClientIsOwner when this reference cleared it last.
PasteboardSyncFlags PasteboardSynchronize(PasteboardRef inPasteboard);
OSStatus PasteboardGetItemCount(PasteboardRef inPasteboard, ItemCount *outItemCount);
// Items are numbered from 1.
OSStatus PasteboardGetItemIdentifier(PasteboardRef inPasteboard, CFIndex inIndex,
                                     PasteboardItemID *outItem);
// The item's flavor types (CFStrings) in the order they were added; the caller releases.
OSStatus PasteboardCopyItemFlavors(PasteboardRef inPasteboard, PasteboardItemID inItem,
                                   CFArrayRef *outFlavorTypes);
// A copy of the flavor's bytes; the caller releases.
OSStatus PasteboardCopyItemFlavorData(PasteboardRef inPasteboard, PasteboardItemID inItem,
                                      CFStringRef inFlavorType, CFDataRef *outData);
// Adds a flavor to the item, making the item when its identifier is new. Only the owner may
// add; a flavor already on the item is refused, and so is a promise (no data).
OSStatus PasteboardPutItemFlavor(PasteboardRef inPasteboard, PasteboardItemID inItem,
                                 CFStringRef inFlavorType, CFDataRef inData,
                                 PasteboardFlavorFlags inFlags);
