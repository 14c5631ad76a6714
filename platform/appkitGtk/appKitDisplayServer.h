// The window server of a display, for the programs that show windows.
#pragma once

// Offers the display's window server to the choice made at start (AppKit_SetDisplayBackend):
// it is opened only when $DISPLAY is set and no other window server is named; nothing of it
// is touched before. Called once at start.
void AppKit_OfferDisplayServer(void);
