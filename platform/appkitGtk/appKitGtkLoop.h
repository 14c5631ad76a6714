// GLib's default main context as a source of the calling thread's run loop, in the common
// modes: before the loop waits, the context is prepared and queried, its descriptors become
// descriptor sources of the loop and its timeout bounds the wait; after waiting it is
// checked and dispatched. A pass that does not wait runs one iteration that does not block,
// so a busy loop does not starve it. Modal and nested runs keep it alive.
#pragma once

// Attaches the context once, on the thread that runs the windows; later calls do nothing.
void AppKitGtk_AttachMainContext(void);
