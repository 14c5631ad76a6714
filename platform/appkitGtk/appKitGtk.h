// The window server on an X display through GTK 3: the model's windows as GTK windows with
// the model's titles and frames, their content drawn by the model's draw pass, moves,
// resizes and closes from the X side told back to the model, and the screens read from
// GDK's monitors. GLib's main context runs as a source of the run loop (appKitGtkLoop.h).
#pragma once

#include <string>

#include "appKitBackend.h"
#include "appKitDisplayServer.h"

// Opens $DISPLAY through GTK and answers the back end's table, or NULL (one log line) when
// $DISPLAY is unset or cannot be opened. A later call with another $DISPLAY opens that one
// in place of the first, whose windows must be gone.
const AppKitBackendOps *AppKitGtk_Open(void);

// A premultiplied 0xAARRGGBB pixel as straight red, green, blue and alpha bytes.
void AppKitGtk_StraightRGBA(uint32 premultiplied, unsigned char out[4]);

// The Pango font description the model's system font of pointSize is drawn in.
std::string AppKitGtk_FontName(CGFloat pointSize, bool bold);

// The shown windows and their views, one line each: the window's number and title, the items
// of its menu bar ("  menubar \"TITLE\"" ...), each view's own dump line, indented by depth,
// then where it lies on the display as
// " root=X,Y,WIDTHxHEIGHT" (X root coordinates), for a control followed by the Pango font its
// text is drawn in (" font=\"Sans 13px\"") and " cut" when Pango shows not all of its text
// where its cell draws it (wider than a clipped line, or wrapped taller than its rectangle;
// truncated text shows its "…"); then each alert shown in a window of its own
// ("alert NUMBER \"TITLE\"") with its buttons ("button \"TITLE\"", " default" for the one
// Return presses); then each menu open ("menu \"TITLE\"" and its "  item \"TITLE\"" lines,
// " disabled" for one that cannot be chosen), and a pop-up button's menu open
// ("popup WINDOW" and its "  item" lines). When $OMBRIX_WIDGET_DUMP names a file, the
// file is replaced by this after each draw pass and each window shown or hidden.
std::string AppKitGtk_WidgetDump(void);
