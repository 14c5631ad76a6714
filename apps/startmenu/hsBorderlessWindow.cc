#include "hsBorderlessWindow.h"

#include <dlfcn.h>

#include "cfBase.h"
#include "cfCollections.h"
#include "cfNumber.h"
#include "hsThemeView.h"

namespace {

const char kQuartzCore[] = "/System/Library/Frameworks/QuartzCore.framework/QuartzCore";

// The window server's private filter interface.
struct BlurInterface {
    int (*connection)();
    int (*newFilter)(int connection, CFStringRef name, void **filter);
    int (*setValues)(int connection, void *filter, CFDictionaryRef values);
    int (*addWindowFilter)(int connection, int window, void *filter, int flags);
};

const BlurInterface *Blur()
{
    static const BlurInterface *found = [] {
        static BlurInterface blur;
        void *library = dlopen(kQuartzCore, RTLD_LAZY | RTLD_GLOBAL);
        if (library == nullptr) {
            return static_cast<const BlurInterface *>(nullptr);
        }
        blur.connection = (int (*)())dlsym(library, "_CGSDefaultConnection");
        blur.newFilter = (int (*)(int, CFStringRef, void **))dlsym(library, "CGSNewCIFilterByName");
        blur.setValues = (int (*)(int, void *, CFDictionaryRef))dlsym(
            library, "CGSSetCIFilterValuesFromDictionary");
        blur.addWindowFilter = (int (*)(int, int, void *, int))dlsym(library, "CGSAddWindowFilter");
        const bool all = blur.connection != nullptr && blur.newFilter != nullptr &&
                         blur.setValues != nullptr && blur.addWindowFilter != nullptr;
        return all ? static_cast<const BlurInterface *>(&blur) : nullptr;
    }();
    return found;
}

bool blurAttached = false;

void AttachBlur(int windowNumber)
{
    const BlurInterface *blur = Blur();
    const int connection = blur->connection();
    void *filter = nullptr;
    CFStringRef name = CFStringCreateWithCString(nullptr, "CIGaussianBlur", kCFStringEncodingUTF8);
    const int made = blur->newFilter(connection, name, &filter);
    CFRelease(name);
    if (made != 0 || filter == nullptr) {
        return;
    }
    CFMutableDictionaryRef values = CFDictionaryCreateMutable(
        nullptr, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    const double radius = 8.0;
    CFStringRef key = CFStringCreateWithCString(nullptr, "inputRadius", kCFStringEncodingUTF8);
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberDoubleType, &radius);
    CFDictionarySetValue(values, key, number);
    CFRelease(key);
    CFRelease(number);
    blur->setValues(connection, filter, values);
    CFRelease(values);
    blur->addWindowFilter(connection, windowNumber, filter, 1);
    blurAttached = true;
}

}  // namespace

bool HSWindowBlurAvailable()
{
    return Blur() != nullptr;
}

HSBorderlessWindow *HSBorderlessWindow::initWithContentRect(NSRect rect, unsigned,
                                                            NSBackingStoreType backing, bool defer)
{
    NSWindow::initWithContentRect(rect, NSWindowStyleMaskNonactivatingPanel, backing, defer);
    setHasShadow(true);
    setOpaque(false);
    setBackgroundAlpha(0);
    setLevel(NSStatusWindowLevel + 1);
    setCollectionBehavior(NSWindowCollectionBehaviorCanJoinAllSpaces);
    return this;
}

HSMenuWindowDelegate *HSBorderlessWindow::menuDelegate() const
{
    return dynamic_cast<HSMenuWindowDelegate *>(static_cast<NSObject *>(delegate()));
}

void HSBorderlessWindow::sendEvent(NSEvent *event)
{
    NSPanel::sendEvent(event);
    if (event != nullptr && event->type() == NSEventTypeFlagsChanged) {
        if (auto *responder = dynamic_cast<NSResponder *>(static_cast<NSObject *>(delegate()))) {
            responder->flagsChanged(event);
        }
    }
}

void HSBorderlessWindow::makeKeyAndOrderFront(id sender)
{
    if (auto *theme = dynamic_cast<HSThemeView *>(contentView())) {
        theme->setBackgroundImage(nullptr);
        theme->setNeedsDisplay(true);
    }
    NSPanel::makeKeyAndOrderFront(sender);
    if (HSWindowBlurAvailable() && !blurAttached) {
        AttachBlur(windowNumber());
    }
}

const NSClassInfo &HSBorderlessWindow::Class()
{
    static const NSClassInfo info("HSBorderlessWindow", &NSPanel::Class());
    return info;
}
