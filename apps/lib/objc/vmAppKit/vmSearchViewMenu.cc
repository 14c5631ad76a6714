#include "vmSearchViewMenu.h"

namespace {

const EventTypeSpec kContentViewEvents[] = {
    {kEventClassControl, kEventControlGetFrameMetrics},
    {kEventClassControl, kEventControlOwningWindowChanged},
};

}  // namespace

const NSClassInfo &VMSearchViewMenu::Class()
{
    static const NSClassInfo info("VMSearchViewMenu", &NSMenu::Class());
    return info;
}

VMSearchViewMenu *VMSearchViewMenu::init()
{
    initWithTitle("");
    installHandler();
    return this;
}

void VMSearchViewMenu::awakeFromNib()
{
    installHandler();
}

void VMSearchViewMenu::installHandler()
{
    if (!NSMenuItem::Class().instancesRespondToSelector(sel_registerName("setView:"))) {
        return;
    }
    HIViewRef content = nullptr;
    if (HIMenuGetContentView(carbonMenu(), kThemeMenuTypePullDown, &content) != noErr) {
        return;
    }
    contentViewHandlerUPP_ = contentViewHandler;
    InstallEventHandler(GetControlEventTarget(content), contentViewHandlerUPP_,
                        std::size(kContentViewEvents), kContentViewEvents, this, nullptr);
}

OSStatus VMSearchViewMenu::contentViewHandler(EventHandlerCallRef, EventRef event, void *data)
{
    auto *menu = static_cast<VMSearchViewMenu *>(data);
    HIViewRef view = nullptr;
    if (GetEventClass(event) != kEventClassControl ||
        GetEventParameter(event, kEventParamDirectObject, typeControlRef, nullptr, sizeof view,
                          nullptr, &view) != noErr ||
        view == nullptr) {
        return eventNotHandledErr;
    }
    switch (GetEventKind(event)) {
        case kEventControlGetFrameMetrics: {
            const HIViewFrameMetrics metrics = {
                0, 0, menu->itemArray().size() >= 2 ? menu->standardBottom_ : 0, 0};
            SetEventParameter(event, kEventParamControlFrameMetrics, typeControlFrameMetrics,
                              sizeof metrics, &metrics);
            return noErr;
        }
        case kEventControlOwningWindowChanged: {
            HIViewRef superview = HIViewGetSuperview(view);
            if (superview == nullptr) {
                return eventNotHandledErr;
            }
            HIRect frame = {};
            const bool measure = menu->standardBottom_ == 0;
            if (measure) {
                HIViewGetFrame(superview, &frame);
                EventRef ask = nullptr;
                CreateEvent(nullptr, kEventClassControl, kEventControlGetFrameMetrics,
                            GetCurrentEventTime(), 0, &ask);
                SetEventParameter(ask, kEventParamDirectObject, typeControlRef, sizeof superview,
                                  &superview);
                SendEventToEventTarget(ask, GetControlEventTarget(superview));
                HIViewFrameMetrics metrics = {};
                if (GetEventParameter(ask, kEventParamControlFrameMetrics, typeControlFrameMetrics,
                                      nullptr, sizeof metrics, nullptr, &metrics) == noErr) {
                    menu->standardBottom_ = metrics.bottom;
                }
                ReleaseEvent(ask);
                frame.height -= 0.1;
            }
            InstallEventHandler(GetControlEventTarget(superview), menu->contentViewHandlerUPP_,
                                std::size(kContentViewEvents), kContentViewEvents, menu, nullptr);
            if (measure) {
                // The content is laid out again.
                HIViewSetFrame(superview, &frame);
            }
            return eventNotHandledErr;
        }
        default:
            return eventNotHandledErr;
    }
}
