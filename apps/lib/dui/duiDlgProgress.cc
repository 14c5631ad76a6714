// The progress sheet: a window with the application icon, the progress text, an indicator
// and a Cancel button, begun as a sheet by the dialog manager.
#include "appKitControls.h"
#include "duiGlue.h"
#include "duiLocalized.h"
#include "duiProgress.h"

namespace {

// The button never gets narrower than the minimum: a fitted width of 40 plus the margin gives 60
// and becomes 68, while 100 gives 120.
const CGFloat kMinCancelWidth = 68;
const CGFloat kCancelMargin = 20;

template <class View>
View *AddView(NSWindow *window, NSRect frame)
{
    // The creation reference is released on return, so the caller gets a borrowed pointer that is
    // good as long as the view stays in the window.
    const auto view = NSAdopt(new View);
    view->initWithFrame(frame);
    window->contentView()->addSubview(view.get());
    return view.get();  // the content view holds it
}

// The interface file "duiDlgProgress": its window and outlets, frames chosen once.
void LoadDlgProgressNib(DUIDlgProgressHelper *owner)
{
    // The owner keeps the reference from new and gives it up in its destructor.
    auto *window = new NSWindow;
    window->initWithContentRect(NSMakeRect(0, 0, 420, 112), NSWindowStyleMaskTitled,
                                NSBackingStoreBuffered, true);
    owner->dialogWindow = window;
    owner->appIconView = AddView<NSImageView>(window, NSMakeRect(20, 28, 64, 64));
    owner->informativeText = AddView<NSTextField>(window, NSMakeRect(104, 75, 296, 17));
    // The text grows upwards with the window; the rest keeps its place at the bottom.
    owner->informativeText->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    owner->progressIndicator = AddView<NSProgressIndicator>(window, NSMakeRect(104, 52, 296, 12));
    owner->cancelButton = AddView<NSButton>(window, NSMakeRect(308, 8, 96, 32));
}

void RetitleCancelButton(NSButton *button)
{
    NSString *title = DUILocalizedFormat("@&!*@*@(button.cancel)Cancel");
    NSRect nib = button->frame();
    // The right edge stays fixed and the button grows to the left. From the frame above it is 308
    // + 96 = 404, so a width of 120 puts the origin at 284.
    CGFloat right = nib.origin.x + nib.size.width;
    button->setTitle(title != nullptr ? title->UTF8String() : std::string());
    button->sizeToFit();
    CGFloat width = std::max(kMinCancelWidth, button->frame().size.width + kCancelMargin);
    button->setFrame(NSMakeRect(right - width, nib.origin.y, width, nib.size.height));
}

DUIDlgProgressHelper *Helper(id self)
{
    return static_cast<DUIDlgProgressHelper *>(self);
}

}  // namespace

const NSClassInfo &DUIDlgProgressHelper::Class()
{
    static const NSClassInfo info(
        "DUIDlgProgressHelper", &NSObject::Class(),
        {{"reply:", "v@:@",
          [](id self, NSInvocation &inv) {
              Helper(self)->reply(inv.arguments().empty() ? nullptr : inv.arguments()[0].object);
              return NSArgument();
          }},
         {"onDialogDidEnd:returnCode:contextInfo:", "v@:@i@", [](id self, NSInvocation &inv) {
              // A missing code counts as 0, which is an answer and not a hide.
              int code = inv.arguments().size() > 1 ? int(inv.arguments()[1].integer) : 0;
              Helper(self)->onDialogDidEnd(code);
              return NSArgument();
          }}});
    return info;
}
NS_REGISTER_CLASS(DUIDlgProgressHelper);

DUIDlgProgressHelper *DUIDlgProgressHelper::initWithDlgProgress(dui::DlgProgress *dialog,
                                                                NSString *text)
{
    mDialog = dialog;
    // Fills the outlets that the rest of this method uses, so it has to come first.
    LoadDlgProgressNib(this);
    NSString *title = DUILocalizedFormat("@&!*@*@(msg.dui.progress.title)Progress");
    dialogWindow->setTitle(title != nullptr ? title->UTF8String() : std::string());
    // The font is set before the text because setText measures the text with it.
    informativeText->setFont(
        NSFont::boldSystemFontOfSize(NSFont::systemFontSizeForControlSize(NSRegularControlSize)));
    setText(text);
    RetitleCancelButton(cancelButton);
    cancelButton->setTarget(this);
    cancelButton->setAction(sel_registerName("reply:"));
    appIconView->setImageScaling(NSImageScaleProportionallyDown);
    appIconView->setImageNamed("NSApplicationIcon");
    progressIndicator->setMinValue(0.0);
    progressIndicator->setMaxValue(100.0);
    // The indicator just animates until SetPercent gives it a first value.
    progressIndicator->startAnimation(nullptr);
    return this;
}

DUIDlgProgressHelper::~DUIDlgProgressHelper()
{
    if (dialogWindow != nullptr) {
        dialogWindow->autorelease();
    }
}

void DUIDlgProgressHelper::setText(NSString *text)
{
    NSRect field = informativeText->frame();
    NSRect window = dialogWindow->frame();
    informativeText->setStringValue(text != nullptr ? text->UTF8String() : std::string());
    // Measures the text wrapped at the field's width with practically unlimited height.
    NSSize needed = informativeText->cellSizeForBounds(NSMakeRect(0, 0, field.size.width, 1e9));
    if (needed.height > field.size.height) {
        // The window only grows, never shrinks. If the text needs 51 and the field has 17, the
        // frame gets 34 taller and its origin 34 lower, so the top edge stays put. The
        // autoresizing mask passes the extra height to the field.
        CGFloat grow = needed.height - field.size.height;
        window.origin.y -= grow;
        window.size.height += grow;
        dialogWindow->setFrame(window, true);
    }
}

void DUIDlgProgressHelper::reply(id)
{
    // Only ends the sheet; the model is asked in onDialogDidEnd, which this code reaches as an
    // answer.
    NSApp->endSheet(dialogWindow, NSModalResponseStop);
}

void DUIDlgProgressHelper::onDialogDidEnd(int returnCode)
{
    // The dialog is already being destroyed, so there is nobody left to ask or hide.
    if (mDialog == nullptr) {
        return;
    }
    if (returnCode == DUIDlgMgrHideReturnCode) {
        mDialog->Hide();
        return;
    }
    // If this destroys the dialog, its destructor clears mDialog, which the next test relies on.
    int answer = mDialog->EmitResponse();
    // The answer may have ended the progress, and with it the dialog.
    if (mDialog == nullptr) {
        return;
    }
    if (answer == cui::Dlg::DESTROY) {
        dui::DlgProgress *dialog = mDialog;
        // Cleared before Close, so a did-end call arriving during the destruction returns at once.
        mDialog = nullptr;
        dialog->Close();
        return;
    }
    // The model keeps the dialog, so it is only taken off the screen.
    mDialog->Hide();
}

namespace dui {

DlgProgress::DlgProgress(const utf::string &text)
    : mHelper((new DUIDlgProgressHelper)->initWithDlgProgress(this, DUINSStringFromUtf(text)))
{
}

DlgProgress::~DlgProgress()
{
    // Comes before endSheet, or the did-end handler would call into a dialog that is half
    // destroyed.
    mHelper->mDialog = nullptr;
    if (mShown) {
        NSApp->endSheet(mHelper->dialogWindow, NSModalResponseStop);
    }
    mHelper->dialogWindow->close();
    // Not released at once, because onDialogDidEnd may be further up the call stack and still
    // reads its members.
    mHelper->autorelease();
}

void DlgProgress::SetCancellable(bool cancellable)
{
    mHelper->cancelButton->setEnabled(cancellable);
    mHelper->cancelButton->setHidden(!cancellable);
}

void DlgProgress::SetText(const utf::string &text)
{
    mHelper->setText(DUINSStringFromUtf(text));
}

void DlgProgress::SetPercent(int percent)
{
    // Zero leaves the indicator as it is: after 0, 0, 35 it animates twice and then shows a bar at
    // 35.
    if (percent == 0) {
        return;
    }
    mHelper->progressIndicator->setIndeterminate(false);
    mHelper->progressIndicator->setDoubleValue(percent);
}

void DlgProgress::Show(NSWindow *parent)
{
    mShown = true;
    // The helper is the delegate and knows its dialog, so no context is needed.
    NSApp->beginSheet(mHelper->dialogWindow, parent, mHelper,
                      sel_registerName("onDialogDidEnd:returnCode:contextInfo:"), nullptr);
}

sigc::connection DlgProgress::ConnectGone(const sigc::slot<void> &slot)
{
    return destroyed.connect(slot);
}

NSWindow *DlgProgress::GetWindow()
{
    return mHelper->dialogWindow;
}

void DlgProgress::Hide()
{
    // Does not end a sheet session; the did-end handler calls this when the session is already
    // over.
    mShown = false;
    mHelper->dialogWindow->orderOut(nullptr);
}

}  // namespace dui
