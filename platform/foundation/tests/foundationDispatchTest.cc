// A message reaches its method only with at least the arguments the method's type string
// declares: fewer are refused with the runtime's exception before the method runs, more are
// ignored. The count reads every kind of type code the classes use.
#include <gtest/gtest.h>

#include <string>

#include "foundationObject.h"

namespace {

// Counts the calls of each method; every method reads all the arguments it declares.
class Counted : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        auto reads = [](size_t n) {
            return [n](id self, NSInvocation &inv) {
                int64 sum = 0;
                for (size_t i = 0; i < n; i++) {
                    sum += inv.arguments()[i].integer;
                }
                static_cast<Counted *>(self)->calls++;
                return NSArgument::Integer(sum);
            };
        };
        static const NSClassInfo info(
            "FoundationDispatchTestCounted", &NSObject::Class(),
            {{"none", "@@:", reads(0)},
             {"one:", "v@:@", reads(1)},
             {"two:and:", "v@:@@", reads(2)},
             {"pointer:flag:", "v@:^vc", reads(2)},
             {"rect:size:", "v@:{CGRect={CGPoint=dd}{CGSize=dd}}q", reads(2)},
             {"framed:at:", "v24@0:8@16i20", reads(2)},
             {"qualified:block:", "v@:r^*@?", reads(2)},
             {"named:", "v@:@\"NSString\"", reads(1)},
             {"doubled:", "v@:^^v", reads(1)}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int calls = 0;
};

// Inherits its methods: the check is the method's, wherever it is declared.
class Derived : public Counted {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("FoundationDispatchTestDerived", &Counted::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
};

std::vector<NSArgument> Arguments(size_t n)
{
    std::vector<NSArgument> arguments;
    for (size_t i = 0; i < n; i++) {
        arguments.push_back(NSArgument::Integer((int64)i + 1));
    }
    return arguments;
}

TEST(NSObjectDispatch, FewerArgumentsThanTheMethodTakesAreRefused)
{
    const struct {
        const char *selector;
        size_t takes;
    } cases[] = {
        {"none", 0},         {"one:", 1},         {"two:and:", 2},
        {"pointer:flag:", 2}, {"rect:size:", 2},   {"framed:at:", 2},
        {"qualified:block:", 2}, {"named:", 1},   {"doubled:", 1},
    };
    for (bool derived : {false, true}) {
        auto target = NSHolder<Counted>::Adopt(derived ? new Derived : new Counted);
        for (const auto &c : cases) {
            for (size_t given = 0; given <= c.takes + 1; given++) {
                SCOPED_TRACE(std::string(c.selector) + " given " + std::to_string(given) +
                             (derived ? ", inherited" : ""));
                const int before = target->calls;
                NSInvocation call(sel_registerName(c.selector), Arguments(given));
                if (given < c.takes) {
                    try {
                        call.invokeWithTarget(target.get());
                        ADD_FAILURE() << "no exception";
                    } catch (const NSException &e) {
                        EXPECT_EQ(NSInvalidArgumentException, e.name());
                        EXPECT_NE(std::string::npos, e.reason().find(c.selector)) << e.reason();
                    }
                    EXPECT_EQ(before, target->calls) << "the method ran";
                } else {
                    call.invokeWithTarget(target.get());
                    EXPECT_EQ(before + 1, target->calls);
                    const int64 sum = (int64)(c.takes * (c.takes + 1) / 2);
                    EXPECT_EQ(sum, call.returnValue().integer);
                }
            }
        }
    }
}

// performSelector passes one object: enough for methods of none or one argument, refused for
// a method of two.
TEST(NSObjectDispatch, PerformSelectorReachesOnlyMethodsOfAtMostOneArgument)
{
    auto target = NSHolder<Counted>::Adopt(new Counted);
    target->performSelector(sel_registerName("none"));
    target->performSelector(sel_registerName("one:"), target.get());
    EXPECT_EQ(2, target->calls);
    EXPECT_THROW(target->performSelector(sel_registerName("two:and:"), target.get()), NSException);
    EXPECT_THROW(NSSend(target.get(), sel_registerName("two:and:"), nullptr), NSException);
    EXPECT_EQ(2, target->calls);
}

}  // namespace
