#include "appKitOpenPanel.h"

#include "appKitApplication.h"

namespace {

template <class Panel>
Panel *NewPanel()
{
    auto *panel = new Panel;
    panel->initWithContentRect(NSMakeRect(0, 0, 560, 380), NSWindowStyleMaskTitled,
                               NSBackingStoreBuffered, false);
    panel->autorelease();
    return panel;
}

}  // namespace

const NSClassInfo &NSSavePanel::Class()
{
    static const NSClassInfo info("NSSavePanel", &NSWindow::Class());
    return info;
}

NSSavePanel *NSSavePanel::savePanel()
{
    return NewPanel<NSSavePanel>();
}

NSSavePanel::~NSSavePanel()
{
    NSRelease(accessoryView_);
}

void NSSavePanel::setAccessoryView(NSView *view)
{
    NSRetain(view);
    NSRelease(accessoryView_);
    accessoryView_ = view;
}

void NSSavePanel::setFilename(const std::string &path)
{
    filename_ = path;
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos) {
        directory_ = slash == 0 ? "/" : path.substr(0, slash);
    }
}

void NSSavePanel::beginSheetForDirectory(const std::string &directory, const std::string &file,
                                         NSWindow *window, id delegate, SEL didEndSelector,
                                         id contextInfo)
{
    directory_ = directory;
    startFile_ = file;
    filename_.clear();
    NSApp->beginSheet(this, window, delegate, didEndSelector, contextInfo);
}

const NSClassInfo &NSOpenPanel::Class()
{
    static const NSClassInfo info("NSOpenPanel", &NSSavePanel::Class());
    return info;
}

NSOpenPanel *NSOpenPanel::openPanel()
{
    return NewPanel<NSOpenPanel>();
}

void NSOpenPanel::beginSheetForDirectory(const std::string &directory, const std::string &file,
                                         const std::vector<std::string> &types, NSWindow *window,
                                         id delegate, SEL didEndSelector, id contextInfo)
{
    setAllowedFileTypes(types);
    NSSavePanel::beginSheetForDirectory(directory, file, window, delegate, didEndSelector,
                                        contextInfo);
}
