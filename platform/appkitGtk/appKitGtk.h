// The window server on an X display through GTK 3: the model's windows as GTK windows with
// the model's titles and frames, their content drawn by the model's draw pass, moves,
// resizes and closes from the X side told back to the model, and the screens read from
// GDK's monitors. GLib's main context runs as a source of the run loop (appKitGtkLoop.h).
#pragma once

#include "appKitBackend.h"
#include "appKitDisplayServer.h"

// Opens $DISPLAY through GTK and answers the back end's table, or NULL (one log line) when
// $DISPLAY is unset or cannot be opened. A later call with another $DISPLAY opens that one
// in place of the first, whose windows must be gone.
const AppKitBackendOps *AppKitGtk_Open(void);
