// The save panel that asks where a new VM bundle goes: a sheet offering ".ombrixvm" names,
// whose owner is its delegate and gets savePanelDidEnd:returnCode:contextInfo: at its end.
#pragma once

#include <string>

#include "appKitOpenPanel.h"
#include "foundationValues.h"

namespace dui {

// Begins the sheet on window in folder, the name proposed.
void BeginBundleSavePanel(id owner, const std::string &folder, const std::string &name,
                          NSWindow *window);
// The owner's panel:userEnteredFilename:confirmed: answer: a confirmed name whose bundle exists
// in the panel's folder is refused (nil) after an alert says so.
NSString *CheckBundleSaveName(NSSavePanel *panel, NSString *filename, bool confirmed);
// At the sheet's end: the panel hidden and its delegate dropped; whether a place was chosen.
bool EndBundleSavePanel(NSSavePanel *panel, int returnCode);

}  // namespace dui
