/*
 * Routes each application event through the current document before the standard dispatch, and
 * adds an about window, a gated quit and a hidden sample VM. sendEvent wraps routeEvent, which
 * offers the event, then tests for the key chord, then falls through to NSApplication. The chord
 * leads to DUICreateHiddenVM, which hands DUIOpenHiddenVM to the local host as the slot that
 * receives the new path. Methods that are called by selector are reachable through the table in
 * Class.
 */
#include "duiApplication.h"

#include <exception>
#include <mutex>

#include "appKitImage.h"
#include "appKitMenu.h"
#include "appKitSound.h"
#include "cuiGlobal.h"
#include "cuiHost.h"
#include "cuiHostMgr.h"
#include "cuiLocalHost.h"
#include "duiController.h"
#include "duiDocumentController.h"
#include "foundationValues.h"
#include "log.h"
#include "vmAboutWindowController.h"

namespace {

// The keyboard's eject key arrives as this subtype of a system-defined event.
constexpr short kEjectKeySubtype = 10;
// The V key of the ANSI layout.
constexpr unsigned short kHiddenVMKeyCode = 9;
constexpr unsigned kHiddenVMModifiers = NSEventModifierFlagShift | NSEventModifierFlagControl |
                                        NSEventModifierFlagOption | NSEventModifierFlagCommand;
const char kSendEventName[] = "-[DUIApplication(NSApplication) sendEvent:]";

bool IsHiddenVMChord(NSEvent *event)
{
    // isKeyEvent comes first because a key code has meaning only for key events. All four
    // modifiers must be down; others, such as caps lock, fall outside the mask and do not matter.
    return event->isKeyEvent() && event->keyCode() == kHiddenVMKeyCode &&
           (event->modifierFlags() & kHiddenVMModifiers) == kHiddenVMModifiers;
}

// The current document's answer to handleEvent:, NO without one.
bool OfferToCurrentDocument(NSEvent *event)
{
    NSDocument *document = DUIDocumentController::sharedDocumentController()->currentDocument();
    NSArgument handled;
    // handled is read only after an answered send; the short circuit skips it otherwise.
    return NSSendIfAnswered(document, "handleEvent:", {NSArgument::Object(event)}, &handled) &&
           handled.integer != 0;
}

}  // namespace

const NSClassInfo &DUIApplication::Class()
{
    static const NSClassInfo info(
        "DUIApplication", &NSApplication::Class(),
        {{"orderFrontStandardAboutPanelWithOptions:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<DUIApplication *>(self)->orderFrontStandardAboutPanelWithOptions(
                  dynamic_cast<NSDictionary *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"menuNeedsUpdate:", "v@:@",
          [](id self, NSInvocation &inv) {
              // An argument of another class becomes null in the cast, and menuNeedsUpdate returns
              // on null.
              static_cast<DUIApplication *>(self)->menuNeedsUpdate(
                  dynamic_cast<NSMenu *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"menuHasKeyEquivalent:forEvent:target:action:", "c@:@@^@^:",
          [](id self, NSInvocation &inv) {
              // The target and action arguments stay unwritten, as the answer is no for any menu
              // and event.
              return NSArgument::Integer(static_cast<DUIApplication *>(self)->menuHasKeyEquivalent(
                  dynamic_cast<NSMenu *>(inv.arguments()[0].object),
                  dynamic_cast<NSEvent *>(inv.arguments()[1].object)));
          }}});
    return info;
}

bool DUIApplication::install()
{
    // The constructor is protected, so the factory has to be written inside a member of the class.
    return NSApplication::setPrincipalClass([] { return new DUIApplication; });
}

void DUIApplication::orderFrontStandardAboutPanelWithOptions(NSDictionary *)
{
    // Shown first: on the first command there is no instance yet to take the icon.
    VMAboutWindowController::show();
    if (VMAboutWindowController *about = VMAboutWindowController::instance()) {
        about->setApplicationIcon(aboutBoxApplicationIcon());
    }
}

NSImage *DUIApplication::aboutBoxApplicationIcon()
{
    static std::once_flag loaded;
    static NSImage *icon = nullptr;
    std::call_once(loaded, [] {
        // The load may run on a thread without a pool of its own. The retain keeps the image when
        // this pool drains at the end of the block.
        NSAutoreleasePool pool;
        // Kept for the life of the process.
        icon = static_cast<NSImage *>(NSRetain(NSImage::imageNamed("aboutBox-application.png")));
    });
    return icon;
}

void DUIApplication::sendEvent(NSEvent *event)
{
    try {
        routeEvent(event);
    } catch (const std::exception &e) {
        Warning("%s: Error: Unhandled exception %s.\n", kSendEventName, e.what());
    } catch (...) {
        Warning("%s: Error: unhandled exception. Ignoring\n", kSendEventName);
    }
}

void DUIApplication::routeEvent(NSEvent *event)
{
    if (event == nullptr) {
        return;
    }
    bool handled;
    if (event->type() == NSEventTypeSystemDefined && event->subtype() == kEjectKeySubtype) {
        // Eject alone means drive 1, Option with eject means drive 2.
        const int drive = (event->modifierFlags() & NSEventModifierFlagOption) != 0 ? 2 : 1;
        handled =
            DUIDocumentController::sharedDocumentController()->handleEjectForHostCDROMNumber(drive);
    } else {
        handled = OfferToCurrentDocument(event);
    }
    if (handled) {
        return;
    }
    // The whole chord is swallowed, key down and repeats included, but only the key up acts, so
    // holding the keys creates one VM. A document that handles the event hides the chord.
    if (IsHiddenVMChord(event)) {
        if (event->type() == NSEventTypeKeyUp) {
            if (NSSound *sound = NSSound::soundNamed("Sosumi")) {
                sound->play();
            }
            DUICreateHiddenVM();
        }
        return;
    }
    NSApplication::sendEvent(event);
}

void DUIApplication::terminate(id sender)
{
    id controller = delegate();
    NSArgument closing;
    // Only an answered zero stops the quit; a delegate without the method lets it go on.
    // DUIController answers zero while a document close is pending, so a second quit command has
    // no effect.
    if (NSSendIfAnswered(controller, "closeDocumentsForApplicationTermination", {}, &closing) &&
        closing.integer == 0) {
        return;
    }
    NSApplication::terminate(sender);
}

int DUIApplication::requestUserAttention(int type)
{
    return NSApplication::requestUserAttention(type == NSCriticalRequest ? NSInformationalRequest
                                                                         : type);
}

void DUIApplication::menuNeedsUpdate(NSMenu *menu)
{
    // The null test is not covered by the comparison: with no windows menu set, a null menu would
    // compare equal and pass.
    if (menu == nullptr || menu != windowsMenu()) {
        return;
    }
    // Null until DUIController::initDUI has finished; the menu then stays as it is.
    if (DUIController *controller = DUIController::sharedController()) {
        controller->updateWindowsMenu(menu);
    }
}

void DUICreateHiddenVM()
{
    cui::HostMgr *hosts = cui::GetHostMgr();
    cui::Host *local = hosts != nullptr ? hosts->GetLocalHost() : nullptr;
    if (local == nullptr) {
        return;
    }
    // The open is left to the slot, since the path of the new VM comes from the host.
    local->CreateEasterEggVM("ombrixvm", cui::AbortSlot(), &DUIOpenHiddenVM);
}

void DUIOpenHiddenVM(const utf::string &path)
{
    DUIDocumentController::sharedDocumentController()->openDocumentWithContentsOfURL(
        NSString::stringWithUTF8String(path.c_str()), true, true, nullptr);
}
