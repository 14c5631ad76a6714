#include "appKitOpenPanel.h"

#include "appKitApplication.h"

const NSClassInfo &NSOpenPanel::Class()
{
    static const NSClassInfo info("NSOpenPanel", &NSWindow::Class());
    return info;
}

NSOpenPanel *NSOpenPanel::openPanel()
{
    auto *panel = new NSOpenPanel;
    panel->initWithContentRect(NSMakeRect(0, 0, 560, 380), NSWindowStyleMaskTitled,
                               NSBackingStoreBuffered, false);
    panel->autorelease();
    return panel;
}

void NSOpenPanel::beginSheetForDirectory(const std::string &directory, const std::string &file,
                                         const std::vector<std::string> &types, NSWindow *window,
                                         id delegate, SEL didEndSelector, id contextInfo)
{
    directory_ = directory;
    startFile_ = file;
    filename_.clear();
    types_ = types;
    NSApp->beginSheet(this, window, delegate, didEndSelector, contextInfo);
}
