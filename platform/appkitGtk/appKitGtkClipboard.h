// The desktop's clipboard (GTK's CLIPBOARD selection) behind the general pasteboard, for
// text: our text is offered to the display's other clients while we own the selection, and
// text another client copied is taken in once GTK has read it.
#pragma once

#include <gdk/gdk.h>

#include "pasteboard.h"

// The table the store calls.
const PasteboardHostOps *AppKitGtk_Clipboard(void);
// Follows the clipboard of a display just opened, which becomes the default one; what the
// clipboard held on the one before is forgotten.
void AppKitGtk_WatchClipboard(GdkDisplay *display);
// Takes in the text (nil: none) GTK read from another client's selection, unless our own
// publication is newer than the reading; the table's Changed and Fetch give it out.
void AppKitGtk_ClipboardTakeText(const char *text);
