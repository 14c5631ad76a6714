// Asks an X window to close through WM_DELETE_WINDOW, as a window manager's close button
// does; on the display $DISPLAY names. Kept apart: Xlib's macros clash with other headers.
#pragma once

void SendDeleteRequest(unsigned long window);
