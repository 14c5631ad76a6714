#include "vmSmallControls.h"

#include "appKitResponder.h"
#include "quartzEventSource.h"

const NSClassInfo &VMClickActionImageView::Class()
{
    static const NSClassInfo info("VMClickActionImageView", &NSImageView::Class());
    return info;
}

void VMClickActionImageView::perform(SEL action)
{
    if (action != nullptr) {
        NSApplicationSendAction(action, target_, this);
    }
}

void VMClickActionImageView::mouseDown(NSEvent *event)
{
    perform(event != nullptr && event->clickCount() == 2 ? doubleAction_ : action_);
}

void VMClickActionImageView::rightMouseDown(NSEvent *)
{
    perform(rightAction_);
}

void VMMouseButtonsState(bool *left, bool *right, bool *middle, bool *fourth, bool *fifth)
{
    bool *outputs[] = {left, right, middle, fourth, fifth};
    for (unsigned button = 0; button < 5; button++) {
        if (outputs[button] != nullptr) {
            *outputs[button] = CGEventSourceButtonState(kCGEventSourceStateCombinedSessionState,
                                                        (CGMouseButton)button);
        }
    }
}
