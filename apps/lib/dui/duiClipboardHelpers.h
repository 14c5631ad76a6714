// Host pasteboard contents into items of the cross-platform clipboard, and the guest's
// file-contents data unpacked into a staging folder. Main thread only.
#pragma once

#include "cpClipboard.h"
#include "foundationValues.h"

// The largest text or rich text, its NUL counted, that reaches the clipboard.
#define DUI_CLIPBOARD_MAX_TEXT_SIZE 4194291
#define DUI_CLIPBOARD_MAX_IMAGE_SIZE 4194191

// Line ends become "\n"; NO for a text too long or one the clipboard refuses.
bool DUIClipboardSetPlainText(CPClipboard *clipboard, NSString *text);
bool DUIClipboardSetRTFText(CPClipboard *clipboard, NSString *rtfText);

// The first image of the rich text with attachments, as PNG; NO when it has none or its PNG
// is empty or too large.
bool DUIClipboardSetRTFDImage(CPClipboard *clipboard, NSData *rtfdData);

// The top-level paths of the files and folders of the data, unpacked into a new staging
// folder; nil for data that does not decode, holds no item, or names an item outside the
// folder ("..", "." or empty components, an absolute name). Entries are created exclusively,
// no link followed, with the guest's permission bits 0777 under the umask. Items written
// before a failure stay.
NSArray *DUIFilesFromFileContents(const void *bytes, size_t length);
