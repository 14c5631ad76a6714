/*
 * Shows a document's snapshot settings in a sheet, with an optional warning strip above the
 * category view and a band holding the Done button below it. Starting the sheet creates a
 * controller that loads its window, builds the views, attaches a settings category and observes
 * its "warnings" key. A change to the warnings runs the layout again, which resizes the sheet.
 * Done ends the sheet, and the end callback then hides the window, closes the category view and
 * gives up the controller's own reference.
 */
#include "kxVMSnapshotSettingsWindowController.h"

#include <algorithm>
#include <mutex>

#include "appKitApplication.h"
#include "appKitView.h"
#include "appKitWindow.h"
#include "duiDocument.h"
#include "duiLocalized.h"
#include "foundationText.h"

using ns::Text;

namespace {

using C = KXVMSnapshotSettingsWindowController;

const char kNibName[] = "kxVMSnapshotSettingsWindow";
constexpr CGFloat kButtonsHeight = 48;
constexpr CGFloat kIconSize = 32;

}  // namespace

const NSClassInfo &KXVMSnapshotsSettingsCategoryAutosave::Class()
{
    static const NSClassInfo info("KXVMSnapshotsSettingsCategoryAutosave",
                                  &KXVMSettingsCategoryAutosave::Class());
    return info;
}

const NSClassInfo &KXVMSnapshotSettingsWindowController::Class()
{
    // The table lets the button and the sheet reach C++ methods by selector name, so these strings
    // must match the names passed to sel_registerName. The arguments are numbered without self and
    // the selector: 0 is the sheet, 1 the return code.
    static const NSClassInfo info(
        "KXVMSnapshotSettingsWindowController", &NSWindowController::Class(),
        {
            {"onDone:", "v@:@",
             [](id self, NSInvocation &inv) {
                 static_cast<C *>(self)->onDone(inv.arguments()[0].object);
                 return NSArgument();
             }},
            {"sheetDidEnd:returnCode:contextInfo:", "v@:@i@",
             [](id self, NSInvocation &inv) {
                 static_cast<C *>(self)->sheetDidEnd(
                     dynamic_cast<NSWindow *>(inv.arguments()[0].object),
                     (int)inv.arguments()[1].integer);
                 return NSArgument();
             }},
        });
    return info;
}

// Returns while the sheet is still up. The controller holds the reference made by new until
// sheetDidEnd gives it up, so the caller doesn't own the result and must not release it.
KXVMSnapshotSettingsWindowController *
KXVMSnapshotSettingsWindowController::beginSheetModalForWindow(NSWindow *window,
                                                               DUIDocument *document)
{
    // Released when the sheet ends.
    auto *controller = (new KXVMSnapshotSettingsWindowController)->initWithDocument(document);
    NSApp->beginSheet(controller->window(), window, controller,
                      sel_registerName("sheetDidEnd:returnCode:contextInfo:"), nullptr);
    return controller;
}

KXVMSnapshotSettingsWindowController *KXVMSnapshotSettingsWindowController::initWithDocument(
    DUIDocument *document)
{
    static std::once_flag once;
    // The builder is registered once per process and has to be in place before window() below asks
    // for the nib by name.
    std::call_once(once, [] {
        NSNibRegisterWindowBuilder(kNibName, [] {
            return (new NSWindow)
                ->initWithContentRect(NSMakeRect(0, 0, 460, 300), NSWindowStyleMaskTitled,
                                      NSBackingStoreBuffered, false);
        });
    });
    settingsDocument_.reset(document);
    initWithWindowNibName(kNibName);
    window();  // loads it
    return this;
}

KXVMSnapshotSettingsWindowController::~KXVMSnapshotSettingsWindowController()
{
    // Stops observing, so that a category still held elsewhere can't notify a destroyed
    // controller.
    setCurrentCategory(nullptr);
}

void KXVMSnapshotSettingsWindowController::windowDidLoad()
{
    NSView *content = window()->contentView();
    // The band's views belong to their superviews.
    const auto buttons =
        NSAdopt((new NSView)->initWithFrame(NSMakeRect(0, 0, 460, kButtonsHeight)));
    buttonsView_ = buttons.get();
    const auto done = NSAdopt(
        static_cast<NSButton *>((new NSButton)->initWithFrame(NSMakeRect(360, 12, 80, 24))));
    doneButton_ = done.get();
    doneButton_->setTitle(Text(DUILocalizedString("@&!*@*@(button.done)Done")));
    doneButton_->setTarget(this);
    doneButton_->setAction(sel_registerName("onDone:"));
    buttonsView_->addSubview(doneButton_);
    content->addSubview(buttonsView_);

    // Held by the controller, unlike the button band, because the strip leaves the view tree
    // whenever there are no warnings and must survive to be added again.
    warningView_ = NSHolder<NSView>::Adopt(
        (new NSView)->initWithFrame(NSMakeRect(0, 0, 460, kIconSize + kWarningPadding)));
    const auto image = NSAdopt(static_cast<NSImageView *>(
        (new NSImageView)->initWithFrame(NSMakeRect(20, 7, kIconSize, kIconSize))));
    warningImageView_ = image.get();
    // The caution icon of the file type 'caut'.
    warningImageView_->setImageNamed("NSCaution");
    const auto text = NSAdopt(static_cast<NSTextField *>(
        (new NSTextField)->initWithFrame(NSMakeRect(60, 7, 380, kIconSize))));
    warningTextField_ = text.get();
    warningView_->addSubview(warningImageView_);
    warningView_->addSubview(warningTextField_);

    auto category = NSAdopt(new KXVMSnapshotsSettingsCategoryAutosave);
    category->initWithDocument(settingsDocument_.get(), nullptr);
    // Attached only after the band and the strip exist, since the layout uses their views without
    // null checks.
    setCurrentCategory(category.get());
    updateViewLayout();
}

// Null detaches the current category. The observer is removed before the reset, which may drop the
// last reference to the old category.
void KXVMSnapshotSettingsWindowController::setCurrentCategory(KXVMSettingsCategory *category)
{
    if (currentCategory_ != nullptr) {
        currentCategory_->removeObserver(this, "warnings");
    }
    currentCategory_.reset(category);
    if (currentCategory_ != nullptr) {
        currentCategory_->addObserver(this, "warnings");
    }
}

void KXVMSnapshotSettingsWindowController::observeValueForKeyPath(const std::string &keyPath,
                                                                  id object)
{
    if (keyPath == "warnings" && object != nullptr && object == currentCategory_) {
        updateViewLayout();
        return;
    }
    NSWindowController::observeValueForKeyPath(keyPath, object);
}

// Stacks the parts from the bottom up: buttons of height b, category view of height c.height,
// warning strip of height s. Safe to repeat, as views are added only when they aren't in place
// yet.
void KXVMSnapshotSettingsWindowController::updateViewLayout()
{
    if (currentCategory_ == nullptr || !isWindowLoaded()) {
        return;
    }
    NSView *categoryView = currentCategory_->view();
    const NSSize c = categoryView != nullptr ? categoryView->frame().size : NSMakeSize(0, 0);
    const CGFloat b = buttonsView_->frame().size.height;
    NSString *warnings = currentCategory_->warnings();
    CGFloat s = 0;
    // Only null hides the strip; an empty string still gives it the icon's height plus the
    // padding.
    if (warnings != nullptr) {
        NSRect strip = warningView_->frame();
        strip.size.width = c.width;
        warningView_->setFrame(strip);
        warningTextField_->setStringValue(Text(warnings));
        // The text's height at the field's width, the top edge kept.
        NSRect field = warningTextField_->frame();
        const CGFloat top = field.origin.y + field.size.height;
        field.size.height = NSTextMeasure(warningTextField_->stringValue(),
                                          warningTextField_->font(), field.size.width)
                                .height;
        field.size.height = std::min<CGFloat>(field.size.height, 1000);
        field.origin.y = top - field.size.height;
        warningTextField_->setFrame(field);
        s = std::max(field.size.height, warningImageView_->frame().size.height) + kWarningPadding;
    }
    NSWindow *sheet = window();
    NSRect frame = sheet->frame();
    // With a 460 × 200 category view and no warnings the size is 460 × 248; a 50 point high text
    // adds 50 plus the padding.
    frame.size = NSMakeSize(c.width, b + c.height + s);
    sheet->setFrame(frame, true);
    NSView *content = sheet->contentView();
    if (warnings != nullptr) {
        warningView_->setFrame(NSMakeRect(0, b + c.height, c.width, s));
        // The strip's contents from its top.
        NSRect field = warningTextField_->frame();
        // Text and icon share a top edge half the padding below the strip's top. For a 50 point
        // text the field starts at half the padding and the 32 point icon 18 points higher.
        field.origin.y = s - kWarningPadding / 2 - field.size.height;
        warningTextField_->setFrame(field);
        NSRect icon = warningImageView_->frame();
        icon.origin.y = s - kWarningPadding / 2 - icon.size.height;
        warningImageView_->setFrame(icon);
        if (warningView_->superview() != content) {
            content->addSubview(warningView_.get());
        }
    } else if (warningView_->superview() != nullptr) {
        warningView_->removeFromSuperview();
    }
    if (categoryView != nullptr) {
        categoryView->setFrame(NSMakeRect(0, b, c.width, c.height));
        if (categoryView->superview() != content) {
            content->addSubview(categoryView);
        }
    }
    buttonsView_->setFrame(NSMakeRect(0, 0, c.width, b));
}

void KXVMSnapshotSettingsWindowController::onDone(id)
{
    NSWindow *sheet = window();
    // Giving up first responder makes a field being edited commit its value. If it refuses, the
    // sheet stays open.
    if (sheet->makeFirstResponder(nullptr)) {
        NSApp->endSheet(sheet, 0);
    }
}

void KXVMSnapshotSettingsWindowController::sheetDidEnd(NSWindow *sheet, int)
{
    if (sheet != nullptr) {
        // Ending a sheet doesn't hide its window, so it is ordered out here.
        sheet->orderOut(nullptr);
    }
    if (currentCategory_ != nullptr) {
        if (NSView *view = currentCategory_->view()) {
            view->removeFromSuperview();
        }
        currentCategory_->closeView();
    }
    // Balances the new in beginSheetModalForWindow. The release is deferred because this method is
    // still running on the controller.
    autorelease();
}
