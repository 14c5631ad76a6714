// Named pasteboards: ordered items, each with ordered flavors of bytes. Every reference made
// for one name shares that name's store, so every reader sees the same clipboard. A reference
// remembers the change count it last synchronised to: PasteboardSynchronize reports a change
// to each reference once. Clearing starts a new content (the change count grows) and makes the
// clearing reference the owner, the only one that may add flavors until someone clears again.
// References are released with CFRelease. Any thread may use the store.
//
// The general clipboard (kPasteboardClipboard) may have the host's clipboard behind it: our
// content is published to the host as it changes, and content someone outside made is taken
// in on PasteboardSynchronize and the readers, as a new content no reference owns. The drag
// pasteboard and the other named and private ones stay in process.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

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

// The host's clipboard behind the general clipboard. The store calls it outside its lock, from
// whichever thread used the store; of the store's calls, only Pasteboard_HostFetch may be made
// from within (a host that takes our bytes at once). Content is numbered on both sides: ours
// by the store (Publish), the outside's by the host (Changed). A call may be NULL.
struct PasteboardHostOps {
    const char *name;

    // Our new content of the store: content numbers it, types are the flavors of its first
    // item in order (none when it was just cleared). Told again with the longer list as flavors
    // are added to that content. The host takes its clipboard and asks for the bytes when
    // someone pastes, with Pasteboard_HostFetch.
    void (*Publish)(const char *store, uint64 content, const char *const *types, size_t count);
    // Content someone outside made, newer than both the one numbered *serial (0 for none yet)
    // and our latest publication: TRUE with its number (from 1) in *serial and its types in
    // order (none for an empty clipboard). Answered from what the host already knows: the
    // readers ask often.
    bool (*Changed)(const char *store, uint64 *serial, std::vector<std::string> *types);
    // The bytes of a type of the outside content numbered serial; FALSE when the host cannot
    // give them (that content was replaced, or its owner went).
    bool (*Fetch)(const char *store, uint64 serial, const char *type, std::vector<uint8> *bytes);
};

// Puts the host's clipboard behind the general clipboard; NULL keeps it in process. Bytes of
// outside content not yet read are fetched from the host that goes, so the store keeps its
// content (a type the host no longer gives is dropped). A new host's content is taken in at
// the next synchronisation or read.
void Pasteboard_SetHost(const PasteboardHostOps *host);
// The bytes of a type of our content numbered content, for the host: FALSE when that content
// was replaced or its first item has no such type.
bool Pasteboard_HostFetch(const char *store, uint64 content, const char *type,
                          std::vector<uint8> *bytes);
