/*
 * Sends control events to views and checks which handler answers and with what status. Traced
 * records the calls in a string and Bottom wraps one create, send, read and release round, so a
 * case compares a bottom margin, a status and a trace. The later cases cover refused arguments and
 * the event a menu's content gets when the menu is shown. Handlers write into locals of the test
 * through their data pointer, so those locals must outlive every send.
 */
#include <gtest/gtest.h>

#include <string>

#include "carbonControlEvents.h"

namespace {

const EventTypeSpec kMetrics[] = {{kEventClassControl, kEventControlGetFrameMetrics}};

// Appends its letter to the trace; 'p' handlers pass the event on, the others answer a
// bottom of 7.
OSStatus Traced(EventHandlerCallRef, EventRef event, void *data)
{
    // The role comes from the length of the shared trace, not from which handler is running: at
    // length 0 the call passes, at length 1 it answers. Two installed handlers therefore give
    // "ph", and a single one gives "p". The trace must be cleared between sends, or the next send
    // starts with the wrong role.
    auto *trace = static_cast<std::string *>(data);
    const bool passes = trace->size() % 2 == 0;
    trace->push_back(passes ? 'p' : 'h');
    if (passes) {
        return eventNotHandledErr;
    }
    const HIViewFrameMetrics m = {0, 0, 7, 0};
    SetEventParameter(event, kEventParamControlFrameMetrics, typeControlFrameMetrics, sizeof m, &m);
    return noErr;
}

// The bottom the view answers for its frame metrics, and the send's status.
double Bottom(HIViewRef view, uint32 kind, OSStatus *status)
{
    // The view goes in as the direct object and is also the source of the target the event is sent
    // to.
    EventRef event = nullptr;
    CreateEvent(nullptr, kEventClassControl, kind, GetCurrentEventTime(), 0, &event);
    SetEventParameter(event, kEventParamDirectObject, typeControlRef, sizeof view, &view);
    *status = SendEventToEventTarget(event, GetControlEventTarget(view));
    // Stays at -1 when nothing sets the metrics, which tells "no answer" apart from a real margin
    // of 0. The status of the read is ignored for that reason.
    HIViewFrameMetrics m = {-1, -1, -1, -1};
    GetEventParameter(event, kEventParamControlFrameMetrics, typeControlFrameMetrics, nullptr,
                      sizeof m, nullptr, &m);
    ReleaseEvent(event);
    return m.bottom;
}

}  // namespace

// Handlers run newest first; one that passes hands the event to the next, and the view's
// standard handler answers what no handler took.
TEST(CarbonControlEvents, HandlersNewestFirstThenTheStandardAnswer)
{
    // The third inset, 3, is the bottom that the standard handler answers below.
    HIViewRef view = HIViewCreate({0, 0, 10, 10}, {1, 2, 3, 4});
    OSStatus status = 0;
    EXPECT_EQ(3, Bottom(view, kEventControlGetFrameMetrics, &status));
    EXPECT_EQ(noErr, status);
    // The standard handler has no answer for this kind, so Bottom's starting value of -1 comes
    // back.
    EXPECT_EQ(-1, Bottom(view, kEventControlOwningWindowChanged, &status));
    EXPECT_EQ(eventNotHandledErr, status);

    std::string trace;
    EventHandlerRef older = nullptr, newer = nullptr;
    // Both installs share one function and one trace, so only the call order tells them apart.
    ASSERT_EQ(noErr, InstallEventHandler(GetControlEventTarget(view), Traced, 1, kMetrics, &trace,
                                         &older));
    ASSERT_EQ(noErr, InstallEventHandler(GetControlEventTarget(view), Traced, 1, kMetrics, &trace,
                                         &newer));
    EXPECT_EQ(7, Bottom(view, kEventControlGetFrameMetrics, &status));
    EXPECT_EQ("ph", trace);  // the newer passed, the older answered
    trace.clear();
    EXPECT_EQ(-1, Bottom(view, kEventControlOwningWindowChanged, &status));
    EXPECT_EQ("", trace);  // an event kind not installed for

    // With the older handler gone, the newer one starts on an empty trace and passes, so the
    // answer falls through to the standard 3 instead of 7.
    EXPECT_EQ(noErr, RemoveEventHandler(older));
    trace.clear();
    EXPECT_EQ(3, Bottom(view, kEventControlGetFrameMetrics, &status));
    EXPECT_EQ("p", trace);
    EXPECT_EQ(noErr, RemoveEventHandler(newer));
    HIViewRelease(view);
}

// Each install below has just one bad argument: no target, no handler function, or an event type
// count of zero.
TEST(CarbonControlEvents, BadCallsAreRefused)
{
    HIViewRef view = HIViewCreate({0, 0, 10, 10}, {});
    std::string trace;
    EXPECT_EQ(paramErr, InstallEventHandler(nullptr, Traced, 1, kMetrics, &trace, nullptr));
    EXPECT_EQ(paramErr, InstallEventHandler(GetControlEventTarget(view), nullptr, 1, kMetrics,
                                            &trace, nullptr));
    EXPECT_EQ(paramErr, InstallEventHandler(GetControlEventTarget(view), Traced, 0, kMetrics,
                                            &trace, nullptr));
    EXPECT_EQ(paramErr, RemoveEventHandler(nullptr));
    // A view cannot be its own subview, and a null parent is refused as well.
    EXPECT_EQ(paramErr, HIViewAddSubview(view, view));
    EXPECT_EQ(paramErr, HIViewAddSubview(nullptr, view));

    EventRef event = nullptr;
    // 9999 is a kind that no handler here takes; the event serves the parameter checks first and
    // the unhandled send after them.
    CreateEvent(nullptr, kEventClassControl, 9999, 0, 0, &event);
    HIViewRef out = nullptr;
    // In order: a type that does not fit the parameter name, a size one byte short of the type,
    // and a parameter name that is not known.
    struct Case {
        uint32 name, type;
        size_t size;
        OSStatus set;
    } cases[] = {
        {kEventParamDirectObject, typeControlFrameMetrics, sizeof(HIViewFrameMetrics), paramErr},
        {kEventParamDirectObject, typeControlRef, sizeof(HIViewRef) - 1, paramErr},
        {0x61626364, typeControlRef, sizeof(HIViewRef), paramErr},
    };
    for (const Case &c : cases) {
        HIViewFrameMetrics buffer = {};
        EXPECT_EQ(c.set, SetEventParameter(event, c.name, c.type, c.size, &buffer)) << c.name;
    }
    // The refused sets must leave nothing behind, so the direct object is still absent.
    EXPECT_EQ(eventParameterNotFoundErr,
              GetEventParameter(event, kEventParamDirectObject, typeControlRef, nullptr, sizeof out,
                                nullptr, &out));
    // A valid value has to be stored first; otherwise the short read below would fail as not found
    // and not as a bad size.
    ASSERT_EQ(noErr, SetEventParameter(event, kEventParamDirectObject, typeControlRef, sizeof view,
                                       &view));
    EXPECT_EQ(paramErr, GetEventParameter(event, kEventParamDirectObject, typeControlRef, nullptr,
                                          sizeof out - 1, nullptr, &out));
    // An unknown event kind is not handled and changes nothing.
    EXPECT_EQ(eventNotHandledErr, SendEventToEventTarget(event, GetControlEventTarget(view)));
    EXPECT_EQ(paramErr, SendEventToEventTarget(nullptr, GetControlEventTarget(view)));
    ReleaseEvent(event);
    HIViewRelease(view);
    // A null menu shows nothing and answers a bottom margin of 0.
    EXPECT_EQ(0, HIMenuShow(nullptr));
    EXPECT_EQ(paramErr, HIMenuGetContentView(nullptr, kThemeMenuTypePullDown, &out));
}

// Showing a menu moves its content into the frame view once, telling the content its owning
// window changed, and answers the frame view's standard bottom margin.
TEST(CarbonControlEvents, AShownMenuLaysItsContentInTheFrameView)
{
    static const EventTypeSpec kOwner[] = {{kEventClassControl, kEventControlOwningWindowChanged}};
    MenuRef menu = CreateNewMenu();
    HIViewRef content = nullptr;
    ASSERT_EQ(noErr, HIMenuGetContentView(menu, kThemeMenuTypePullDown, &content));
    EXPECT_EQ(nullptr, HIViewGetSuperview(content));
    int told = 0;
    // The lambda captures nothing, so it converts to a plain handler function and reaches the
    // counter through data. It passes the event on after counting, which leaves any further
    // handling as it was.
    auto count = [](EventHandlerCallRef, EventRef, void *data) -> OSStatus {
        ++*static_cast<int *>(data);
        return eventNotHandledErr;
    };
    // Installed before the first show, since that is when the content gets its new window.
    InstallEventHandler(GetControlEventTarget(content), count, 1, kOwner, &told, nullptr);
    EXPECT_EQ(kHIMenuFrameStandardBottom, HIMenuShow(menu));
    EXPECT_NE(nullptr, HIViewGetSuperview(content));
    // The content already sits in the frame view, so a second show gives the same margin without
    // another event and told stays at 1.
    EXPECT_EQ(kHIMenuFrameStandardBottom, HIMenuShow(menu));
    EXPECT_EQ(1, told);
    DisposeMenu(menu);
}
