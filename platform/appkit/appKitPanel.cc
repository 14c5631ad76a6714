/*
 * Registers NSPanel's class record as a kind of NSWindow.
 */
#include "appKitPanel.h"

const NSClassInfo &NSPanel::Class()
{
    static const NSClassInfo info("NSPanel", &NSWindow::Class());
    return info;
}
