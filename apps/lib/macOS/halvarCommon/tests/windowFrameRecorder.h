// A test observer that records a window's frame at each change of its size (or, listening
// to the move notification, of its origin).
#pragma once

#include <vector>

#include "appKitWindow.h"
#include "foundationNotificationCenter.h"

// Frames are copied while the notification is being delivered, so intermediate sizes are kept even
// if the window changes again later.
class WindowFrameRecorder : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "HalvarCommonTestWindowFrameRecorder", &NSObject::Class(),
            {{"changed:", "v@:@", [](id self, NSInvocation &inv) {
                  auto *note = dynamic_cast<NSNotification *>(inv.arguments()[0].object);
                  // The notification's object is taken to be a window without a check, which holds
                  // as long as observers are added through Listen.
                  static_cast<WindowFrameRecorder *>(self)->frames.push_back(
                      static_cast<NSWindow *>(note->object())->frame());
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // The centre does not retain its observers, so a recorder must be taken out before its memory
    // goes.
    ~WindowFrameRecorder() override { NSNotificationCenter::defaultCenter()->removeObserver(this); }

    // Passing the window as the object filters out other windows. Calling it again with another
    // name records both kinds of change into the same list.
    void Listen(NSWindow *window, const char *name = NSWindowDidResizeNotification)
    {
        NSNotificationCenter::defaultCenter()->addObserver(this, sel_registerName("changed:"), name,
                                                           window);
    }

    std::vector<NSRect> frames;
};
