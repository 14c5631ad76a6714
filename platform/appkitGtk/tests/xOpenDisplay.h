// Opens the X display of that name and closes it again, as a short-lived client does; true
// when it opened. Kept apart: Xlib's macros clash with other headers.
#pragma once

bool OpenAndCloseDisplay(const char *name);
