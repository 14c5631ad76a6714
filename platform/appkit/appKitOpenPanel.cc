#include "appKitOpenPanel.h"

#include "appKitApplication.h"
#include "foundationValues.h"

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

NSSavePanel::~NSSavePanel() {}

void NSSavePanel::setAccessoryView(NSView *view)
{
    accessoryView_.reset(view);
}

void NSSavePanel::setFilename(const std::string &path)
{
    filename_ = path;
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos) {
        directory_ = slash == 0 ? "/" : path.substr(0, slash);
    }
}

bool NSSavePanel::confirmFilename(const std::string &path)
{
    static SEL const confirm = sel_registerName("panel:userEnteredFilename:confirmed:");
    if (panelDelegate_ == nullptr || !panelDelegate_->respondsToSelector(confirm)) {
        return true;
    }
    const size_t slash = path.find_last_of('/');
    NSInvocation ask(confirm,
                     {NSArgument::Object(this),
                      NSArgument::Object(NSString::stringWithUTF8String(
                          (slash == std::string::npos ? path : path.substr(slash + 1)).c_str())),
                      NSArgument::Integer(1)});
    ask.invokeWithTarget(panelDelegate_);
    return ask.returnValue().object != nullptr;
}

bool NSSavePanel::shouldShowFilename(const std::string &path)
{
    static SEL const show = sel_registerName("panel:shouldShowFilename:");
    if (panelDelegate_ == nullptr || !panelDelegate_->respondsToSelector(show)) {
        return true;
    }
    NSInvocation ask(show, {NSArgument::Object(this),
                            NSArgument::Object(NSString::stringWithUTF8String(path.c_str()))});
    ask.invokeWithTarget(panelDelegate_);
    return ask.returnValue().integer != 0;
}

void NSSavePanel::selectFilename(const std::string &path)
{
    setFilename(path);
    NSSendIfAnswered(panelDelegate_, "panelSelectionDidChange:", {NSArgument::Object(this)});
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
