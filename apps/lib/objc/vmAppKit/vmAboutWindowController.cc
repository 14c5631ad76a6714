/*
 * Builds and runs an About window whose views are made in code. show() registers the window
 * builder and hands over to the one-shot base class; windowDidLoad() makes the views and then
 * calls awakeFromNib(), which fills them from the bundle's info dictionary and string table. The
 * two buttons reach the controller through the selectors listed in Class(), and each opens a
 * bundled document. Icons can be set before or after the window exists, because the controller
 * holds them itself.
 */
#include "vmAboutWindowController.h"

#include <cctype>

#include "appKitControls.h"
#include "appKitImage.h"
#include "appKitWindow.h"
#include "appKitWorkspace.h"
#include "foundationFileManager.h"
#include "log.h"
#include "vmColoredBackgroundView.h"
#include "vmFoundationAdditions.h"

namespace {

// The window of the interface file "vmAboutWindow": the icons at the top, the name and the
// version beside them, the buttons on the bottom band.
const NSRect kWindowFrame = {{0, 0}, {480, 260}};
// Origins are at the bottom left, so the icon's top edge is 112 + 128 = 240, 20 below the window's
// top. The text column starts at 168, 20 past the icon's right edge at 148, and ends at 460, 20
// short of the window's right edge.
const NSRect kIconFrame = {{20, 112}, {128, 128}};
const NSRect kCompanyIconFrame = {{20, 60}, {128, 40}};
const NSRect kApplicationFieldFrame = {{168, 190}, {292, 24}};
const NSRect kVersionFieldFrame = {{168, 162}, {292, 20}};
const NSRect kBottomFrame = {{0, 0}, {480, 48}};
const NSRect kAcknowledgementsFrame = {{168, 10}, {140, 28}};
const NSRect kLicenseFrame = {{320, 10}, {140, 28}};

const char kStringTable[] = "vmCocoa";

NSWindow *MakeAboutWindow()
{
    return (new NSWindow)
        ->initWithContentRect(kWindowFrame, NSWindowStyleMaskTitled | NSWindowStyleMaskClosable,
                              NSBackingStoreBuffered, true);
}

std::string TableText(const char *key)
{
    return NSBundle::mainBundle()->localizedStringForKey(key, "", kStringTable);
}

// Gives an empty string when the key is absent or its value is not a string. The type test has to
// come before the cast, because an info dictionary can also hold numbers, arrays and dictionaries.
std::string InfoString(const char *key)
{
    id value = NSBundle::mainBundle()->objectForInfoDictionaryKey(key);
    return value != nullptr && value->isKindOfClass(NSString::Class())
               ? static_cast<NSString *>(value)->UTF8String()
               : std::string();
}

template <class T>
T *AddView(NSView *to, T *view)
{
    // The holder takes over the reference from new and drops it on return; the superview's own
    // reference then keeps the view alive, so the returned pointer is borrowed.
    const NSHolder<T> held = NSHolder<T>::Adopt(view);
    to->addSubview(view);
    return view;
}

NSTextField *Label(NSView *to, NSRect frame)
{
    return AddView(to, static_cast<NSTextField *>((new NSTextField)->initWithFrame(frame)));
}

NSButton *Button(NSView *to, NSRect frame, const char *title, const char *action, id target)
{
    NSButton *button = AddView(to, static_cast<NSButton *>((new NSButton)->initWithFrame(frame)));
    button->setTitle(title);
    button->setTarget(target);
    button->setAction(sel_registerName(action));
    return button;
}

// The encoding means a void return, self, the selector and one object, so the sender is argument
// 0. The action's bool result is dropped here; only direct callers see it.
NSClassInfo::Method ActionMethod(const char *selector,
                                 bool (VMAboutWindowController::*action)(id))
{
    return {selector, "v@:@", [action](id self, NSInvocation &inv) {
                (static_cast<VMAboutWindowController *>(self)->*action)(
                    inv.arguments().at(0).object);
                return NSArgument();
            }};
}

}  // namespace

// Works in one pass from left to right. Inserted arguments are not scanned again, so a "%@" inside
// an argument stays as text.
std::string VMFormatWithStrings(const std::string &format, const std::vector<std::string> &args)
{
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); i++) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            i++;
            continue;
        }
        size_t end = i + 1;
        size_t index = next;
        if (std::isdigit(static_cast<unsigned char>(format[end]))) {
            size_t digits = end;
            while (digits < format.size() && std::isdigit(static_cast<unsigned char>(format[digits]))) {
                digits++;
            }
            // Digits count as a position only when "$@" follows. Otherwise end stays on the first
            // digit, the '@' test below fails and the '%' is copied alone, so "%5d" comes out
            // unchanged.
            if (digits + 1 < format.size() && format[digits] == '$' && format[digits + 1] == '@') {
                // Positions count from 1. The cut to six digits keeps stoul from throwing on a
                // long number. "%0$@" wraps to the largest size_t, fails the bounds test below and
                // inserts nothing.
                index = std::stoul(format.substr(end, std::min<size_t>(digits - end, 6))) - 1;
                end = digits + 1;
            }
        }
        if (format[end] != '@') {
            out += format[i];
            continue;
        }
        if (index < args.size()) {
            out += args[index];
        }
        // A position moves the running index only when it names the argument due next. With {"a",
        // "b"}, "%2$@ %@" gives "b a", while "%1$@ %@" gives "a b".
        if (index == next) {
            next++;
        }
        i = end;
    }
    return out;
}

const NSClassInfo &VMAboutWindowController::Class()
{
    // These selector names must match the ones windowDidLoad() gives the buttons, or a click finds
    // no method.
    static const NSClassInfo info(
        "VMAboutWindowController", &VMOneShotWindowController::Class(),
        {ActionMethod("showAcknowledgements:", &VMAboutWindowController::showAcknowledgements),
         ActionMethod("showLicenseAgreement:", &VMAboutWindowController::showLicenseAgreement)});
    return info;
}

VMAboutWindowController *VMAboutWindowController::instance()
{
    return VMOneShotWindowController::instance<VMAboutWindowController>();
}

void VMAboutWindowController::show()
{
    // The builder has to be known under the nib name before the base class loads the window; the
    // static makes this happen once.
    static const bool registered = [] {
        NSNibRegisterWindowBuilder(windowNibName(), MakeAboutWindow);
        return true;
    }();
    (void)registered;
    VMOneShotWindowController::show<VMAboutWindowController>();
}

VMAboutWindowController::~VMAboutWindowController() {}

void VMAboutWindowController::showWindow(id sender)
{
    NSWindow *w = window();
    if (w != nullptr && !w->isVisible()) {
        w->center();
    }
    VMOneShotWindowController::showWindow(sender);
}

void VMAboutWindowController::windowDidLoad()
{
    // The buttons go into the bottom view, so that view must exist before them. Its origin is that
    // of the window's content, so their frames read the same in both.
    NSView *content = window()->contentView();
    backgroundView_ = AddView(content, static_cast<VMColoredBackgroundView *>(
                                           (new VMColoredBackgroundView)->initWithFrame(content->bounds())));
    bottomView_ = AddView(backgroundView_, static_cast<VMColoredBackgroundView *>(
                                               (new VMColoredBackgroundView)->initWithFrame(kBottomFrame)));
    applicationIcon_ = AddView(backgroundView_,
                               static_cast<NSImageView *>((new NSImageView)->initWithFrame(kIconFrame)));
    companyIcon_ = AddView(
        backgroundView_, static_cast<NSImageView *>((new NSImageView)->initWithFrame(kCompanyIconFrame)));
    applicationField_ = Label(backgroundView_, kApplicationFieldFrame);
    versionField_ = Label(backgroundView_, kVersionFieldFrame);
    acknowledgementsButton_ = Button(bottomView_, kAcknowledgementsFrame, "Acknowledgments",
                                     "showAcknowledgements:", this);
    licenseButton_ =
        Button(bottomView_, kLicenseFrame, "License Agreement", "showLicenseAgreement:", this);
    // Icons set before loading found no view to go to, so they are applied here.
    applicationIcon_->setImage(icon_.get());
    companyIcon_->setImage(companyImage_.get());
    // Called last, because awakeFromNib() uses the views without null checks.
    awakeFromNib();
}

void VMAboutWindowController::awakeFromNib()
{
    backgroundView_->setBackgroundColor(NSColor::colorWithCalibratedWhite(1.0, 1));
    bottomView_->setBackgroundColor(NSColor::colorWithCalibratedWhite(0.9, 1));
    // With a table text of "Version %@ (%@)", a short version of "2.1" and a build of "77", the
    // field reads "Version 2.1 (77)".
    versionField_->setStringValue(
        VMFormatWithStrings(TableText("AboutWindowVersion"),
                            {InfoString("CFBundleShortVersionString"), InfoString("CFBundleVersion")}));
    const std::string name = InfoString("CFBundleName");
    applicationField_->setStringValue(name);
    window()->setTitle(VMFormatWithStrings(TableText("AboutWindowTitle"), {name}));
    window()->setDelegate(this);
}

void VMAboutWindowController::setApplicationIcon(NSImage *image)
{
    icon_.reset(image);
    if (applicationIcon_ != nullptr) {
        applicationIcon_->setImage(image);
    }
}

void VMAboutWindowController::setCompanyIcon(NSImage *image)
{
    companyImage_.reset(image);
    if (companyIcon_ != nullptr) {
        companyIcon_->setImage(image);
    }
}

// Finds the file in the main bundle, then asks the workspace to open its URL. Each failure is
// logged with the resource name and gives false.
bool VMAboutWindowController::openResource(const char *name, const char *type)
{
    NSString *path = NSBundle::mainBundle()->pathForResource(
        NSString::stringWithUTF8String(name), NSString::stringWithUTF8String(type));
    if (path == nullptr) {
        Log("About window: no resource %s.%s\n", name, type);
        return false;
    }
    NSURL *url = NSURL::fileURLWithPath(path);
    if (url == nullptr || !NSWorkspace::sharedWorkspace()->openURL(url->description())) {
        Log("About window: cannot open %s.%s\n", name, type);
        return false;
    }
    return true;
}

bool VMAboutWindowController::showAcknowledgements(id)
{
    return openResource("Acknowledgments", "pdf");
}

bool VMAboutWindowController::showLicenseAgreement(id)
{
    return openResource("EULA", "rtf");
}
