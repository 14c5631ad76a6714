// Invocations from variable object arguments: the arguments up to the first nil, in order,
// delivered to the target, the method's later ones nil.
#include <gtest/gtest.h>

#include <vector>

#include "foundationValues.h"
#include "vmInvoke.h"

namespace {

class Receiver : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "VMInvocationTestReceiver", &NSObject::Class(),
            {{"take:and:", "v@:@@", [](id self, NSInvocation &inv) {
                  auto *r = static_cast<Receiver *>(self);
                  for (const NSArgument &a : inv.arguments()) {
                      r->got.push_back(a.object);
                  }
                  return NSArgument::Integer(7);
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::vector<id> got;
};

}  // namespace

TEST(VMInvocation, ObjectsUpToTheFirstNil)
{
    NSAutoreleasePool pool;
    NSHolder<Receiver> receiver = NSHolder<Receiver>::Adopt(new Receiver);
    NSString *a = NSString::stringWithUTF8String("a");
    NSString *b = NSString::stringWithUTF8String("b");
    SEL sel = sel_registerName("take:and:");
    struct {
        const char *name;
        NSInvocation invocation;
        std::vector<id> expected;
    } cases[] = {
        {"two objects", VMInvocationWithSelector(receiver.get(), sel, a, b, nil), {a, b}},
        // The method's later arguments are nil, never missing.
        {"stops at nil", VMInvocationWithSelector(receiver.get(), sel, b, nil, a, nil), {b, nil}},
        {"none", VMInvocationWithSelector(receiver.get(), sel, nil), {nil, nil}},
    };
    for (auto &c : cases) {
        EXPECT_EQ(c.invocation.target(), receiver.get()) << c.name;
        EXPECT_EQ(c.invocation.selector(), sel) << c.name;
        receiver->got.clear();
        c.invocation.invoke();
        EXPECT_EQ(receiver->got, c.expected) << c.name;
        EXPECT_EQ(c.invocation.returnValue().integer, 7) << c.name;
    }
}

TEST(VMInvocation, NilTargetSendsNothing)
{
    NSInvocation invocation =
        VMInvocationWithSelector(nil, sel_registerName("take:and:"), nil);
    invocation.invoke();
    EXPECT_EQ(invocation.returnValue().integer, 0);
}
