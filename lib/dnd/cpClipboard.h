// The clipboard record moved by copy/paste and drag and drop: up to six formats of the same
// content, each an owned byte string, with the serialised form shared with the guest agent.
#pragma once

#include "dynbuf.h"
#include "vm_basic_types.h"

// Slot numbers.
#define CPFORMAT_UNKNOWN 0
#define CPFORMAT_TEXT 1          // UTF-8, its NUL counted
#define CPFORMAT_FILELIST 2      // serialised file list
#define CPFORMAT_RTF 3           // its NUL counted
#define CPFORMAT_FILELIST_URI 4  // file list as URIs
#define CPFORMAT_FILECONTENTS 5  // files with their data
#define CPFORMAT_IMG_PNG 6
#define CPFORMAT_MAX 7  // one past the last slot

// No slot may hold more; text and rich text together may not either.
#define CPCLIPITEM_MAX_SIZE 4194190

struct CPClipItem {
    void *buf;
    uint32 size;
    Bool exists;
};

struct CPClipboard {
    Bool changed;
    CPClipItem items[CPFORMAT_MAX - 1];  // slot n is items[n - 1]
};

void CPClipboard_Init(CPClipboard *clip);
void CPClipboard_Destroy(CPClipboard *clip);
void CPClipboard_Clear(CPClipboard *clip);
Bool CPClipboard_ClearItem(CPClipboard *clip, int format);
// Stores a copy. Rich text that does not fit beside the text is dropped while the call
// still succeeds; text that does not fit beside the rich text empties the rich text.
Bool CPClipboard_SetItem(CPClipboard *clip, int format, const void *buf, size_t size);
// TRUE, with the slot's bytes (owned by the clipboard), when the slot exists.
Bool CPClipboard_GetItem(const CPClipboard *clip, int format, void **buf, size_t *size);
Bool CPClipboard_ItemExists(const CPClipboard *clip, int format);
Bool CPClipboard_IsEmpty(const CPClipboard *clip);
void CPClipboard_SetChanged(CPClipboard *clip, Bool changed);
Bool CPClipboard_IsChanged(const CPClipboard *clip);
Bool CPClipboard_Copy(CPClipboard *dest, const CPClipboard *src);
Bool CPClipboard_Serialize(const CPClipboard *clip, DynBuf *out);
// Initialises clip and fills it; on malformed input FALSE with clip destroyed.
Bool CPClipboard_Unserialize(CPClipboard *clip, const void *buf, size_t len);
