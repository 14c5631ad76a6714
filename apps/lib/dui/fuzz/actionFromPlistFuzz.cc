// Actions from another process's property list: nil or an action, never a message sent.
#include <stdint.h>

#include "duiAction.h"
#include "fuzzSupport.h"

namespace {

// Every action method a document could be asked to perform; none may run.
class Tripwire : public NSObject {
public:
    // The function-local static builds the class record once, on first use, and hands back the
    // same one afterwards. Both methods it lists trap, so performing either on an instance stops
    // the run at once.
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DUIFuzzTripwire", &NSObject::Class(),
                                      {{"vmPowerOn:", "v@:@", [](id, NSInvocation &) -> NSArgument {
                                            __builtin_trap();
                                        }},
                                       {"vmSuspend:", "v@:@", [](id, NSInvocation &) -> NSArgument {
                                            __builtin_trap();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
};
NS_REGISTER_CLASS(Tripwire);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    NSAutoreleasePool pool;
    // The null deallocator makes the data object borrow the input buffer, so releasing it leaves
    // that memory alone.
    CFDataRef bytes = CFDataCreateWithBytesNoCopy(NULL, data, (CFIndex)size, kCFAllocatorNull);
    CFPropertyListRef plist = CFPropertyListCreateWithData(NULL, bytes, 0, NULL, NULL);
    CFRelease(bytes);
    id object = NSObjectFromPropertyList(plist);
    // Unparseable input leaves this null, and CFRelease must not be given null.
    if (plist != NULL) {
        CFRelease(plist);
    }
    // The class test has to come before the static_cast below, which checks nothing itself.
    if (object == nullptr || !object->isKindOfClass(NSDictionary::Class())) {
        return 0;
    }
    DUIAction *action = DUIActionFromPlist(static_cast<NSDictionary *>(object));
    if (action != nullptr) {
        // Null is an accepted answer, but a returned action must carry a selector that counts as
        // an action method.
        if (!NSSelectorIsActionMethod(action->selector())) {
            __builtin_trap();
        }
        (void)action->description();
        (void)action->plistRepresentation();
    }
    return 0;
}
