/*
 * Runs the sheet that picks a new bundle's place: the begin step ties the owner to the panel, the
 * check vets a name while the sheet is up, and the end step unties them.
 */
#include "duiBundleSavePanel.h"

#include "duiDocumentController.h"
#include "foundationText.h"

namespace dui {

void BeginBundleSavePanel(id owner, const std::string &folder, const std::string &name,
                          NSWindow *window)
{
    NSSavePanel *panel = NSSavePanel::savePanel();
    panel->setAllowedFileTypes({"ombrixvm"});
    panel->setPanelDelegate(owner);
    panel->beginSheetForDirectory(folder, name, window, owner,
                                  ns::Sel("savePanelDidEnd:returnCode:contextInfo:"), nullptr);
}

NSString *CheckBundleSaveName(NSSavePanel *panel, NSString *filename, bool confirmed)
{
    // An unconfirmed name passes unchecked, so the alert can appear only for a final choice.
    if (confirmed && DUIDocumentController::alertIfBundleExistsAtPath(
                         NSString::stringWithUTF8String(panel->directory().c_str()), filename)) {
        return nullptr;
    }
    return filename;
}

bool EndBundleSavePanel(NSSavePanel *panel, int returnCode)
{
    panel->orderOut(nullptr);
    panel->setPanelDelegate(nullptr);
    return returnCode == NSOKButton;
}

}  // namespace dui
