#include "duiDlgHelper.h"

#include "cfRunLoop.h"
#include "cuiText.h"
#include "duiLocalized.h"
#include "foundationText.h"
#include "log.h"

using ns::Text;

namespace {

const char *const kCheckboxTitle =
    "@&!*@*@(msg.dui.dialog.dontShowAgain)Never show this dialog again";
const char *const kOKTitle = "@&!*@*@(button.ok)OK";

// The dialog a sheet's context carries, or null.
void *ContextDialog(id contextInfo)
{
    auto *context = dynamic_cast<DUIDlgContext *>(contextInfo);
    return context != nullptr ? context->dialog() : nullptr;
}

class AlertDelegate : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "AlertDelegate", &NSObject::Class(),
            {{"onAlertDidEnd:returnCode:contextInfo:", "v@:@i@", [](id, NSInvocation &inv) {
                  onAlertDidEnd(inv.arguments()[0].object, (int)inv.arguments()[1].integer,
                                inv.arguments()[2].object);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    static AlertDelegate *Shared()
    {
        static AlertDelegate *shared = new AlertDelegate;
        return shared;
    }
    static SEL DidEnd() { return sel_registerName("onAlertDidEnd:returnCode:contextInfo:"); }
    static void onAlertDidEnd(id, int returnCode, id contextInfo)
    {
        if (auto *helper = static_cast<dui::DlgHelper *>(ContextDialog(contextInfo))) {
            helper->DidEnd(returnCode);
        }
    }
};

class FileBrowserDelegate : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "FileBrowserDelegate", &NSObject::Class(),
            {{"onOpenPanelDidEnd:returnCode:contextInfo:", "v@:@i@", [](id, NSInvocation &inv) {
                  onOpenPanelDidEnd(inv.arguments()[0].object, (int)inv.arguments()[1].integer,
                                    inv.arguments()[2].object);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    static FileBrowserDelegate *Shared()
    {
        static FileBrowserDelegate *shared = new FileBrowserDelegate;
        return shared;
    }
    static SEL DidEnd() { return sel_registerName("onOpenPanelDidEnd:returnCode:contextInfo:"); }
    static void onOpenPanelDidEnd(id, int returnCode, id contextInfo)
    {
        if (auto *browser = static_cast<dui::DlgFileBrowser *>(ContextDialog(contextInfo))) {
            browser->DidEnd(returnCode);
        }
    }
};

NS_REGISTER_CLASS(AlertDelegate);
NS_REGISTER_CLASS(FileBrowserDelegate);

// A button title without its first mnemonic mark.
std::string ButtonTitle(const utf::string &label)
{
    std::string title = cui::GetLocalString(label.c_str()).c_str();
    size_t mark = title.find('_');
    if (mark != std::string::npos) {
        title.erase(mark, 1);
    }
    return title;
}

}  // namespace

const NSClassInfo &OBXAlert::Class()
{
    static const NSClassInfo info("OBXAlert", &NSAlert::Class());
    return info;
}

namespace dui {

// DlgHelper

DlgHelper::DlgHelper(cui::Dlg *owner) : mAlert(NSAdopt(new OBXAlert)), mOwner(owner)
{
    mOwner->destroyed.connect([alive = mAlive] { *alive = false; });
}

DlgHelper::~DlgHelper()
{
    if (mShown) {
        mShown = false;
        NSApp->endSheet(mAlert->window(), DUIDlgMgrHideReturnCode);
    }
    mAlert->window()->close();
    mOwner->destroyed.emit();
    mOwner->destroyed.clear();
}

void DlgHelper::SetText(const utf::string &text)
{
    NSString *message = nullptr;
    NSString *informative = nullptr;
    DUISplitMessageText(NSString::stringWithUTF8String(text.c_str()), &message, &informative);
    mAlert->setMessageText(Text(message));
    mAlert->setInformativeText(Text(informative));
}

void DlgHelper::AddButtons(const std::vector<utf::string> &labels, int cancelIndex,
                           int defaultIndex)
{
    cui::QuestionButtons buttons =
        cui::ArrangeQuestionButtons((int)labels.size(), cancelIndex, defaultIndex);
    for (int index : buttons.order) {
        size_t button = mAlert->addButtonWithTitle(ButtonTitle(labels[index]));
        mAlert->setButtonTag(button, index);
        if (index == buttons.escapeChoice) {
            mAlert->setButtonKeyEquivalent(button, "\x1b");
        }
    }
}

void DlgHelper::AddCheckbox()
{
    mAlert->setShowsSuppressionButton(true);
    mAlert->setSuppressionButtonTitle(cui::GetLocalString(kCheckboxTitle).c_str());
    mHasCheckbox = true;
}

void DlgHelper::SetSuppressed(bool suppressed)
{
    if (mHasCheckbox) {
        mAlert->setSuppressionButtonState(suppressed ? 1 : 0);
    }
}

void DlgHelper::Show(NSWindow *parent)
{
    mShown = true;
    mParent = parent;
    mAlert->beginSheetModalForWindow(parent, AlertDelegate::Shared(), AlertDelegate::DidEnd(),
                                     NSAdopt(new DUIDlgContext(this)).get());
}

sigc::connection DlgHelper::ConnectGone(const sigc::slot<void> &slot)
{
    return mOwner->destroyed.connect(slot);
}

NSWindow *DlgHelper::GetWindow()
{
    return mAlert->window();
}

void DlgHelper::HideAlert()
{
    mShown = false;
    mAlert->window()->orderOut(nullptr);
}

void DlgHelper::DidEnd(int returnCode)
{
    if (returnCode == DUIDlgMgrHideReturnCode) {
        HideAlert();
        return;
    }
    mShown = false;
    mResponse = returnCode;
    if (mHasCheckbox) {
        mSuppressed = mAlert->suppressionButtonState() == 1;
    }
    std::shared_ptr<bool> alive = mAlive;
    int action = mOwner->EmitResponse();
    if (!*alive) {
        return;
    }
    switch (action) {
        case cui::Dlg::HIDE:
            HideAlert();
            break;
        case cui::Dlg::DESTROY:
            mOwner->Close();
            break;
        default:
            // Asked again: the sheet ended, so it begins anew where it was.
            Show(mParent);
            break;
    }
}

// The alert kinds

namespace {

void MakeOKAlert(DlgHelper &helper, const utf::string &text)
{
    helper.SetText(text);
    helper.GetAlert()->addButtonWithTitle(ButtonTitle(kOKTitle));
    helper.GetAlert()->setButtonTag(0, 0);
}

}  // namespace

DlgInfo::DlgInfo(const utf::string &text)
{
    MakeOKAlert(mHelper, text);
}

DlgWarning::DlgWarning(const utf::string &text)
{
    MakeOKAlert(mHelper, text);
}

DlgError::DlgError(const utf::string &text)
{
    MakeOKAlert(mHelper, text);
}

DlgHint::DlgHint(const utf::string &text)
{
    MakeOKAlert(mHelper, text);
    mHelper.AddCheckbox();
}

DlgQuestion::DlgQuestion(const utf::string &text, const std::vector<utf::string> &labels,
                         int cancelIndex, int defaultIndex, bool critical)
{
    mHelper.SetText(text);
    mHelper.AddButtons(labels, cancelIndex, defaultIndex);
    if (critical) {
        mHelper.GetAlert()->setAlertStyle(2);
    }
}

DlgSQuestion::DlgSQuestion(const utf::string &text, const std::vector<utf::string> &labels,
                           int cancelIndex, int defaultIndex)
{
    mHelper.SetText(text);
    mHelper.AddButtons(labels, cancelIndex, defaultIndex);
    mHelper.AddCheckbox();
}

// DlgFileBrowser

std::string PatternExtension(const std::string &pattern)
{
    size_t slash = pattern.rfind('/');
    std::string name = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

DlgFileBrowser::DlgFileBrowser(const utf::string &title, const utf::string &directory,
                               const utf::string &fileName,
                               const std::vector<cui::DlgFileBrowser::Filter> &filters)
    : mPanel(NSOpenPanel::openPanel()), mDirectory(directory.c_str()), mFileName(fileName.c_str())
{
    mPanel->setTitle(title.c_str());
    mPanel->setTreatsFilePackagesAsDirectories(true);
    for (const auto &filter : filters) {
        for (const auto &pattern : filter.patterns) {
            mFileTypes.push_back(PatternExtension(pattern.c_str()));
        }
    }
}

DlgFileBrowser::DlgFileBrowser(NSOpenPanel *panel, const std::vector<std::string> &fileTypes,
                               id delegate, SEL didEndSelector, void *context)
    : mDelegate(delegate),
      mDidEndSelector(didEndSelector),
      mContext(context),
      mPanel(panel),
      mFileTypes(fileTypes)
{
}

DlgFileBrowser::~DlgFileBrowser()
{
    if (mShown) {
        mShown = false;
        NSApp->endSheet(mPanel.get(), DUIDlgMgrHideReturnCode);
    }
    destroyed.emit();
    destroyed.clear();
    mPanel.leak()->autorelease();  // outlives the browser until the pool drains
}

void DlgFileBrowser::Show(NSWindow *parent)
{
    mShown = true;
    mParent = parent;
    mPanel->beginSheetForDirectory(mDirectory, mFileName, mFileTypes, parent,
                                   FileBrowserDelegate::Shared(), FileBrowserDelegate::DidEnd(),
                                   NSAdopt(new DUIDlgContext(this)).get());
}

sigc::connection DlgFileBrowser::ConnectGone(const sigc::slot<void> &slot)
{
    return destroyed.connect(slot);
}

void DlgFileBrowser::Hide()
{
    if (mShown) {
        NSApp->endSheet(mPanel.get(), DUIDlgMgrHideReturnCode);
    }
    mShown = false;
    mPanel->orderOut(nullptr);
}

void DlgFileBrowser::Show()
{
    if (!mShown) {
        Show(mParent);
    }
    mPanel->makeKeyAndOrderFront(nullptr);
}

void DlgFileBrowser::DidEnd(int returnCode)
{
    if (returnCode == DUIDlgMgrHideReturnCode) {
        mShown = false;
        mPanel->orderOut(nullptr);
        return;
    }
    mShown = false;
    mCancelled = returnCode != NSOKButton;
    mPath = mCancelled ? utf::string() : utf::string(mPanel->filename());
    bool alive = true;
    sigc::connection watch = destroyed.connect([&alive] { alive = false; });
    int action = EmitResponse();
    if (mDelegate != nullptr && mDidEndSelector != nullptr && alive) {
        NSInvocation invocation(mDidEndSelector,
                                {NSArgument::Object(mPanel.get()), NSArgument::Integer(returnCode),
                                 NSArgument::Integer((int64)(intptr_t)mContext)});
        invocation.invokeWithTarget(mDelegate);
    }
    if (!alive) {
        return;
    }
    watch.disconnect();
    switch (action) {
        case HIDE:
            mPanel->orderOut(nullptr);
            break;
        case DESTROY:
            Close();
            break;
        default:
            Show(mParent);
            break;
    }
}

}  // namespace dui

// DUIDlgPassword

DUIDlgPassword::DUIDlgPassword(int kind, const utf::string &text, const utf::string &user,
                               const utf::string &title)
{
    Log("PASSWORD dlg: %d\n", kind);
    for (const utf::string *prompt : {&text, &user, &title}) {
        Log("PASSWORD dlg: %s\n", prompt->c_str());
    }
    Log("XXXMACOS need to implement dui dialog manager\n\n\n");
    CFRunLoopPerformFunction(CFRunLoopGetCurrent(), kCFRunLoopCommonModes,
                             [this, alive = std::weak_ptr<bool>(mAlive)] {
                                 if (!alive.expired()) {
                                     ReplyCancelled();
                                 }
                             });
}

DUIDlgPassword::~DUIDlgPassword() = default;

void DUIDlgPassword::ReplyCancelled()
{
    if (EmitResponse() == DESTROY) {
        Close();
    }
}
