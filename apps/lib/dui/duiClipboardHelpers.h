// Host pasteboard contents into items of the cross-platform clipboard, and the guest's
// file-contents data unpacked into a staging folder. Main thread only.
#pragma once

#include "cpClipboard.h"
#include "foundationValues.h"

// The host-side limit of one clipboard item (a text's NUL counted).
#define DUI_CLIPBOARD_MAX_ITEM_SIZE 4194291
#define DUI_CLIPBOARD_MAX_IMAGE_SIZE 4194191

// Line ends become "\n"; NO for a text too long or one the clipboard refuses.
bool DUIClipboardSetPlainText(CPClipboard *clipboard, NSString *text);
bool DUIClipboardSetRTFText(CPClipboard *clipboard, NSString *rtfText);
// A non-empty plain text, then its rich text when there is one; NO when the plain text was
// not stored (the rich text is then left out too).
bool DUIClipboardSetTextWithRTF(CPClipboard *clipboard, NSString *plainText, NSString *rtfText);
// A text or rich-text item up to its first NUL; nil when the clipboard has none.
NSString *DUIClipboardTextItem(const CPClipboard *clipboard, int format);
// PNG data of 1 to DUI_CLIPBOARD_MAX_ITEM_SIZE bytes as the image; NO for any other.
bool DUIClipboardSetPNG(CPClipboard *clipboard, NSData *png);

// The first image of the rich text with attachments, as PNG; NO when it has none or its PNG
// is empty or too large.
bool DUIClipboardSetRTFDImage(CPClipboard *clipboard, NSData *rtfdData);

// The top-level paths of the files and folders of the data, unpacked into a new staging
// folder; nil for data that does not decode, holds no item, or names an item outside the
// folder ("..", "." or empty components, an absolute name). Entries are created exclusively,
// no link followed, with the guest's permission bits 0777 under the umask. Items written
// before a failure stay.
NSArray *DUIFilesFromFileContents(const void *bytes, size_t length);
