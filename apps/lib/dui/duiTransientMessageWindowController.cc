/*
 * Shows a message in a borderless child window and animates its opacity with a repeating timer.
 * The initializer builds the window, attaches it to the parent, places it on the parent's screen
 * and starts the timer. The fade's whole state, frame counter included, travels in the timer's
 * user information, and updateWindowFade reads and advances it at each tick. Both the end of the
 * fade and close detach the window from its parent and drop the timer.
 */
#include "duiTransientMessageWindowController.h"

#include "appKitControls.h"
#include "appKitScreen.h"
#include "borderlessWindow.h"
#include "cfNumber.h"
#include "foundationTimer.h"
#include "foundationValues.h"
#include "vmBubbleView.h"

namespace {

constexpr CGFloat kBubbleRadius = 7;
constexpr CGFloat kPeakAlpha = 0.75;
// The fade-out covers ticks 195 to 225 inclusive, so 31 steps take off 31 * 0.025 = 0.775, as much
// as the 31 fade-in steps add from a start of 0.
constexpr float kFadeOutDelta = -0.025f;
constexpr CFTimeInterval kTickInterval = 1.0 / 60;

// The fade state's keys in the timer's user information.
const char kParentWindow[] = "parentWindow";
const char kWindow[] = "window";
const char kFrameNumber[] = "frameNumber";
const char kFirstFrameForFadeIn[] = "firstFrameForFadeIn";
const char kLastFrameForFadeIn[] = "lastFrameForFadeIn";
const char kAlphaDeltaForFadeIn[] = "alphaDeltaForFadeIn";
const char kFirstFrameForFadeOut[] = "firstFrameForFadeOut";
const char kLastFrameForFadeOut[] = "lastFrameForFadeOut";
const char kAlphaDeltaForFadeOut[] = "alphaDeltaForFadeOut";

id FloatNumber(float value)
{
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberFloatType, &value);
    id object = NSObjectFromPropertyList(number);
    // CFNumberCreate hands over a reference, which is given up here once the number is wrapped.
    CFRelease(number);
    return object;
}

float FloatValue(id object)
{
    // Anything that does not convert to a number reads as 0, which as an alpha step leaves the
    // window's opacity unchanged.
    float value = 0;
    if (CFPropertyListRef number = NSPropertyListFromObject(object)) {
        if (CFGetTypeID(number) == CFNumberGetTypeID()) {
            CFNumberGetValue((CFNumberRef)number, kCFNumberFloatType, &value);
        }
    }
    return value;
}

int IntValue(NSDictionary *state, const char *key)
{
    auto *number = dynamic_cast<NSNumber *>(state->objectForKey(key));
    // A missing or non-numeric entry reads as 0.
    return number != nullptr ? number->intValue() : 0;
}

}  // namespace

const NSClassInfo &DUITransientMessageWindowController::Class()
{
    // The timer calls by selector name, so updateWindowFade has to be listed here to be reached.
    // An argument that is not a timer arrives as null, and the tick then does nothing.
    static const NSClassInfo info(
        "DUITransientMessageWindowController", &NSWindowController::Class(),
        {{"updateWindowFade:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<DUITransientMessageWindowController *>(self)->updateWindowFade(
                  dynamic_cast<NSTimer *>(inv.arguments()[0].object));
              return NSArgument();
          }}});
    return info;
}

DUITransientMessageWindowController *DUITransientMessageWindowController::initWithMessage(
    NSString *message, NSWindow *parent)
{
    const auto text = NSAdopt(new NSTextField);
    text->initWithFrame(NSMakeRect(0, 0, 300, 20));
    text->setFont(NSFont::systemFontOfSize(NSFont::systemFontSizeForControlSize(
        NSRegularControlSize)));
    text->setStringValue(message != nullptr ? message->UTF8String() : std::string());
    // Sized to fit: the width stays, the height takes the wrapped text.
    NSSize needed = NSTextMeasure(text->stringValue(), text->font(), 300);
    text->setFrameSize(NSSize{300, needed.height});

    const auto bubble = NSAdopt(new VMBubbleView);
    bubble->initWithInnerView(text.get(), kBubbleRadius);

    const auto window = NSAdopt(new BorderlessWindow);
    window->initWithContentRect(bubble->frame(), NSBackingStoreBuffered, false);
    initWithWindow(window.get());

    updateMessageWindowFrame();
    window->setOpaque(false);
    window->setBackgroundAlpha(0);
    // Starts invisible. scheduleMessageFade reads this value as the start of the fade-in, so it
    // has to be set before that call.
    window->setAlphaValue(0);
    window->contentView()->addSubview(bubble.get());
    // Without a parent the timer still starts, but its first tick finds no parent and ends it.
    if (parent != nullptr) {
        parent->addChildWindow(window.get());
    }
    // The screen is found through the parent window, so the placing can take effect only once the
    // window is attached.
    updateMessageWindowFrame();
    scheduleMessageFade();
    return this;
}

DUITransientMessageWindowController::~DUITransientMessageWindowController()
{
    setMessageFadeTimer(nullptr);
}

void DUITransientMessageWindowController::updateMessageWindowFrame()
{
    NSWindow *w = window();
    NSWindow *parent = w != nullptr ? w->parentWindow() : nullptr;
    NSScreen *screen = parent != nullptr ? parent->screen() : nullptr;
    if (screen == nullptr) {
        return;
    }
    NSRect frame = w->frame();
    NSRect on = screen->frame();
    frame.origin.x = on.origin.x + (on.size.width - frame.size.width) * 0.5;
    // Cocoa's y grows upwards, so 0.9 of the spare height puts the window near the top. A 320 by
    // 40 window on a 1440 by 900 screen at the origin goes to x = 560, y = 774.
    frame.origin.y = on.origin.y + (on.size.height - frame.size.height) * 0.9;
    w->setFrame(NSIntegralRect(frame), false);
}

void DUITransientMessageWindowController::scheduleMessageFade()
{
    NSWindow *w = window();
    NSMutableDictionary *state = NSMutableDictionary::dictionary();
    state->setAnyObject(w != nullptr ? w->parentWindow() : nullptr, kParentWindow);
    state->setAnyObject(w, kWindow);
    state->setObject(NSNumber::numberWithInt(0), kFrameNumber);
    state->setObject(NSNumber::numberWithInt(kDUIMessageFirstFrameForFadeIn), kFirstFrameForFadeIn);
    state->setObject(NSNumber::numberWithInt(kDUIMessageLastFrameForFadeIn), kLastFrameForFadeIn);
    CGFloat start = w != nullptr ? w->alphaValue() : 0;
    const int fadeInTicks = kDUIMessageLastFrameForFadeIn - kDUIMessageFirstFrameForFadeIn;
    // From alpha 0 each step is 0.75 / 30 = 0.025; a window that is already partly visible gets
    // smaller steps.
    state->setObject(FloatNumber((float)((kPeakAlpha - start) / fadeInTicks)),
                     kAlphaDeltaForFadeIn);
    state->setObject(NSNumber::numberWithInt(kDUIMessageFirstFrameForFadeOut),
                     kFirstFrameForFadeOut);
    state->setObject(NSNumber::numberWithInt(kDUIMessageLastFrameForFadeOut),
                     kLastFrameForFadeOut);
    state->setObject(FloatNumber(kFadeOutDelta), kAlphaDeltaForFadeOut);
    // Storing the new timer ends a fade that is still running, and the new one counts again from
    // 0.
    setMessageFadeTimer(NSTimer::scheduledTimerWithTimeInterval(
        kTickInterval, this, sel_registerName("updateWindowFade:"), state, true));
}

void DUITransientMessageWindowController::setMessageFadeTimer(NSTimer *timer)
{
    // Setting the current timer again must not invalidate it.
    if (timer == messageFadeTimer_) {
        return;
    }
    // The member already holds the new timer when the old one is invalidated. That may drop the
    // last reference to this controller, so no member is touched afterwards.
    const NSHolder<NSTimer> old = std::move(messageFadeTimer_);
    messageFadeTimer_.reset(timer);
    if (old != nullptr) {
        old->invalidate();
    }
}

void DUITransientMessageWindowController::updateWindowFade(NSTimer *timer)
{
    auto *state = timer != nullptr ? dynamic_cast<NSMutableDictionary *>(timer->userInfo())
                                   : nullptr;
    if (state == nullptr) {
        return;
    }
    // Ending the timer lets go of this controller, its window and the parent.
    NSHolder<NSObject> keep(this);
    NSHolder<NSWindow> parent(dynamic_cast<NSWindow *>(state->objectForKey(kParentWindow)));
    NSHolder<NSWindow> message(dynamic_cast<NSWindow *>(state->objectForKey(kWindow)));
    // A parent that is gone or hidden ends the fade at once.
    if (!parent || !message || !parent->isVisible()) {
        setMessageFadeTimer(nullptr);
        return;
    }
    const int n = IntValue(state, kFrameNumber);
    const int lastFadeOut = IntValue(state, kLastFrameForFadeOut);
    bool end = false;
    // Ticks before the fade-in and between the two fades change nothing and only count on.
    if (n >= IntValue(state, kFirstFrameForFadeIn)) {
        if (n <= IntValue(state, kLastFrameForFadeIn)) {
            message->setAlphaValue(message->alphaValue() +
                                   FloatValue(state->objectForKey(kAlphaDeltaForFadeIn)));
        } else if (n >= IntValue(state, kFirstFrameForFadeOut) && n <= lastFadeOut) {
            message->setAlphaValue(message->alphaValue() +
                                   FloatValue(state->objectForKey(kAlphaDeltaForFadeOut)));
        } else if (n > lastFadeOut) {
            end = true;
        }
    }
    // Tick 225 takes its last step above and ends here as well, so no further tick is needed.
    if (end || n >= lastFadeOut) {
        timer->invalidate();
        setMessageFadeTimer(nullptr);
        parent->removeChildWindow(message.get());
        return;
    }
    state->setObject(NSNumber::numberWithInt(n + 1), kFrameNumber);
}

void DUITransientMessageWindowController::close()
{
    // Dropping the timer may release the last reference to this controller, while the base class's
    // close still has to run.
    NSHolder<NSObject> keep(this);
    if (NSWindow *w = window()) {
        if (NSWindow *parent = w->parentWindow()) {
            parent->removeChildWindow(w);
        }
    }
    setMessageFadeTimer(nullptr);
    NSWindowController::close();
}
