// Stands in for the Docker processes inside a test: an in-process VMIPC server endpoint whose
// recorder hears the messages the main application posts to Dockers, and posts of the
// messages Dockers send. Make it before the objects that listen.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "appKitApplication.h"
#include "duiController.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationValues.h"
#include "vmipc.h"

namespace ombrix::test {

// Listens on the VMIPC endpoint for a fixed list of message names and keeps each arrival in order,
// both as data and as one line of text that tests compare. Traffic the other way is posted through
// the same endpoint, so the code under test receives it as if a Docker had sent it. Start has to
// come before the traffic of interest, and results have to be read before Stop, which discards
// them. A separate application delegate turns down every quit and counts how often it was asked.
class DockerRecorder : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DockerRecorder", &NSObject::Class(),
                                      {{"onMessage:", "v@:@", [](id self, NSInvocation &inv) {
                                            // Anything that is not a notification becomes null
                                            // here, and Record drops it.
                                            auto *n = dynamic_cast<NSNotification *>(
                                                static_cast<NSObject *>(inv.arguments()[0].object));
                                            static_cast<DockerRecorder *>(self)->Record(n);
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    struct Message {
        std::string name;
        std::string object;
        // A copied Message takes no reference of its own, so its userInfo must not be used after
        // Clear.
        NSDictionary *userInfo;  // retained, may be nil
        std::string text;        // name and the user information, see Render
    };

    // The names of what the main application posts to Dockers.
    static const std::vector<const char *> &ToDockerNames()
    {
        // Start and Stop both walk this list, which keeps listening and unlistening matched. A
        // message whose name is missing here is never recorded, so a test expecting it would see a
        // count of 0.
        static const std::vector<const char *> names = {"setGuestApp",
                                                        "windowTitle",
                                                        "setFrame",
                                                        "setNeedsDisplay",
                                                        "orderWindow",
                                                        "miniaturize",
                                                        "deminiaturize",
                                                        "exposeHidden",
                                                        "refreshRegion",
                                                        "orderOut",
                                                        "closeWindow",
                                                        "setTopmost",
                                                        "setScreenUpdatesDisabled",
                                                        "synchronize",
                                                        "systemQuitReply",
                                                        "hideDocker",
                                                        "unhideDocker",
                                                        "shouldQuitDockerReply",
                                                        "keyboardShortcut",
                                                        "dnd.dragText",
                                                        "fileList"};
        return names;
    }

    // Creates the server endpoint (when there is none) and listens for every name.
    void Start()
    {
        NSAutoreleasePool pool;
        // An endpoint that already exists is shared and left running by Stop; only one created
        // here is marked as owned.
        if (VMIPC_Endpoint() == nullptr) {
            VMIPC_CreateServer();
            ownsEndpoint_ = true;
        }
        for (const char *name : ToDockerNames()) {
            VMIPCRegistration row = {name, sel_registerName("onMessage:"), nullptr};
            VMIPC_Listen(this, &row, 1);
        }
    }
    void Stop()
    {
        NSAutoreleasePool pool;
        for (const char *name : ToDockerNames()) {
            VMIPCRegistration row = {name, sel_registerName("onMessage:"), nullptr};
            VMIPC_Unlisten(this, &row, 1);
        }
        // Ending the endpoint comes after the loop, so that unlistening still finds it in place.
        if (ownsEndpoint_) {
            VMIPC_Terminate(nullptr, nullptr);
            ownsEndpoint_ = false;
        }
        Clear();
    }

    // What a Docker sends.
    static void Send(const char *name, const std::string &object, NSDictionary *userInfo)
    {
        VMIPC_PostMessage(name, object.empty() ? nullptr : object.c_str(), userInfo);
    }

    // "name key=value ...", the keys in a fixed order; rectangles and strings as text,
    // numbers as integers unless fractional, arrays as [a|b].
    static std::string Render(const std::string &name, NSDictionary *info)
    {
        // This order, not the dictionary's, decides the text, so whole lines can be compared. A
        // key not listed is left out silently: a false shouldTerminate beside an unlisted key
        // gives "shouldQuitDockerReply shouldTerminate=0".
        static const char *const keys[] = {
            "execPath",  "forceKeyWindow", "windowUUID",      "rect",           "isMinimized",
            "title",     "needsDisplay",   "otherWindowID",   "isExposeHidden", "region",
            "isTopmost", "disabled",       "shouldTerminate", "selector",       "shortcutID"};
        std::string text = name;
        for (const char *key : keys) {
            // Without user information every lookup yields null and the text is just the name.
            id value = info != nullptr ? info->objectForKey(key) : nullptr;
            if (value != nullptr) {
                text += std::string(" ") + key + "=" + Value(value);
            }
        }
        return text;
    }

    // The texts of the messages with this object, in order.
    std::vector<std::string> Texts(const std::string &object) const
    {
        std::vector<std::string> texts;
        for (const Message &m : messages) {
            // The match is exact, so messages addressed to a VM, a window or an application path
            // are read separately.
            if (m.object == object) {
                texts.push_back(m.text);
            }
        }
        return texts;
    }
    size_t Count(const std::string &name, const std::string &object) const
    {
        size_t n = 0;
        for (const Message &m : messages) {
            // The comparison adds 1 when both name and object match, otherwise 0.
            n += m.name == name && m.object == object;
        }
        return n;
    }
    void Clear()
    {
        for (Message &m : messages) {
            // Gives back the reference Record took; clearing the vector alone would drop the
            // pointers and leak the dictionaries.
            NSRelease(m.userInfo);
        }
        messages.clear();
    }

    std::vector<Message> messages;

protected:
    // Being protected, it rules out stack instances: the recorder is made with new and ended by
    // NSRelease. It frees the messages but does not unlisten, so Stop belongs before the last
    // release.
    ~DockerRecorder() override { Clear(); }

private:
    static std::string Value(id value)
    {
        if (auto *s = dynamic_cast<NSString *>(static_cast<NSObject *>(value))) {
            return s->UTF8String();
        }
        if (auto *n = dynamic_cast<NSNumber *>(static_cast<NSObject *>(value))) {
            const double d = n->doubleValue();
            // A whole number prints without decimals, so 3.0 gives "3" and a false boolean "0",
            // while 2.5 gives "2.500000".
            return d == std::floor(d) ? std::to_string(n->longLongValue()) : std::to_string(d);
        }
        if (auto *a = dynamic_cast<NSArray *>(static_cast<NSObject *>(value))) {
            std::string text = "[";
            for (CFIndex i = 0; i < a->count(); i++) {
                // Elements go through Value again, so nested arrays work: the string a and the
                // number 2 give "[a|2]", and an empty array gives "[]".
                text += (i > 0 ? "|" : "") + Value(a->objectAtIndex(i));
            }
            return text + "]";
        }
        // A value of another type still shows that its key was present, though not what it held.
        return "?";
    }
    void Record(NSNotification *n)
    {
        if (n == nullptr) {
            return;
        }
        auto *object = dynamic_cast<NSString *>(static_cast<NSObject *>(n->object()));
        NSDictionary *info = n->userInfo();
        // The dictionary is retained because it is kept beyond this delivery. The text is made
        // now, so later changes to a mutable dictionary do not alter it.
        messages.push_back({n->name(), ns::Text(object),
                            static_cast<NSDictionary *>(NSRetain(info)), Render(n->name(), info)});
    }

    bool ownsEndpoint_ = false;
};

// Refuses to terminate, as the application does while documents stay open, and tells it as
// the application controller does.
class RefusingDelegate : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "RefusingDelegate", &NSObject::Class(),
            {{"applicationShouldTerminate:", "i@:@", [](id self, NSInvocation &) {
                  static_cast<RefusingDelegate *>(self)->asks++;
                  // Observers run before this call returns, so they hear of the refusal before the
                  // asker gets its answer; asks has already been raised by then.
                  NSNotificationCenter::defaultCenter()->postNotificationName(
                      DUIControllerDidCancelTerminateNotification, nullptr);
                  return NSArgument::Integer(NSTerminateCancel);
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int asks = 0;
};

}  // namespace ombrix::test
