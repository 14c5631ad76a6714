// GLib's default main context as a source of the calling thread's run loop, in the common
// modes: before the loop waits, the context is prepared and queried, its descriptors become
// descriptor sources of the loop and its timeout bounds the wait; after waiting it is
// checked, and what is ready is dispatched from a source of the loop. A pass that does not
// wait prepares and checks it without blocking, so a busy loop does not starve it. A run of
// the loop entered from any call-out, the context's own among them (a modal run begun by a
// key press), serves the context as the outer run does.
#pragma once

// Attaches the context once, on the thread that runs the windows; later calls do nothing.
void AppKitGtk_AttachMainContext(void);
