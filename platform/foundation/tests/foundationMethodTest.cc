// Method rows made from member functions: the type codes their signatures give, and calls
// that carry each kind of argument and result through an invocation.
#include <gtest/gtest.h>

#include <string>

#include "foundationMethod.h"
#include "foundationText.h"
#include "foundationValues.h"

namespace {

using ns::Sel;

// Receiver whose methods cover void, bool, int, 64-bit and object results, and object, flag,
// integer and pointer arguments. Its rows state no type code by hand, so the codes have to come
// from the signatures.
class Typed : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "FoundationMethodTestTyped", &NSObject::Class(),
            {
                NSMethodOf<&Typed::take>("take:"),
                NSMethodOf<&Typed::isNamed>("isNamed:"),
                NSMethodOf<&Typed::count>("count"),
                NSMethodOf<&Typed::sheetDidEnd>("sheetDidEnd:returnCode:contextInfo:"),
                NSMethodOf<&Typed::pick>("pick:flag:"),
                NSMethodOf<&Typed::self>("self"),
            });
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    void take(id object) { taken = object; }
    // The null test is needed because an argument that is no NSString reaches this method as
    // nullptr.
    bool isNamed(NSString *name) { return name != nullptr && name->UTF8String() == "typed"; }
    int count() const { return 7; }
    void sheetDidEnd(NSObject *sheet, int code, void *context)
    {
        taken = sheet;
        lastCode = code;
        lastContext = context;
    }
    // Three answers tell the cases apart: -1 for a null name whatever the flag is, otherwise 1 or
    // 0 for the flag.
    long long pick(NSString *name, bool flag) { return name == nullptr ? -1 : flag ? 1 : 0; }
    Typed *self() { return this; }

    id taken = nullptr;
    int lastCode = 0;
    void *lastContext = nullptr;
};
NS_REGISTER_CLASS(Typed);

TEST(FoundationMethodTest, TheSignatureGivesTheTypeCodes)
{
    NSHolder<Typed> t = NSHolder<Typed>::Adopt(new Typed);
    // A code string starts with the result, then "@:" for the receiver and the selector, then the
    // arguments. For "pick:flag:" the long long gives q, the NSString pointer @ and the bool c,
    // hence "q@:@c"; the void pointer of the sheet method gives ^v.
    const struct {
        const char *selector, *types;
    } cases[] = {
        {"take:", "v@:@"},       {"isNamed:", "c@:@"},
        {"count", "i@:"},        {"sheetDidEnd:returnCode:contextInfo:", "v@:@i^v"},
        {"pick:flag:", "q@:@c"}, {"self", "@@:"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.selector);
        const NSMethodSignature *signature = t->methodSignatureForSelector(Sel(c.selector));
        // Stops the test on null, as the next check reads through the pointer.
        ASSERT_NE(nullptr, signature);
        EXPECT_STREQ(c.types, signature->types);
    }
}

TEST(FoundationMethodTest, ArgumentsAndResultsCrossTheInvocation)
{
    NSAutoreleasePool pool;
    NSHolder<Typed> t = NSHolder<Typed>::Adopt(new Typed);
    NSString *name = NSString::stringWithUTF8String("typed");
    NSString *other = NSString::stringWithUTF8String("other");

    t->performSelector(Sel("take:"), name);
    EXPECT_EQ(name, t->taken);
    EXPECT_EQ(1, t->performSelector(Sel("isNamed:"), name).integer);
    EXPECT_EQ(0, t->performSelector(Sel("isNamed:"), other).integer);
    // An object of another class arrives as nil.
    EXPECT_EQ(0, t->performSelector(Sel("isNamed:"), t.get()).integer);
    EXPECT_EQ(7, t->performSelector(Sel("count")).integer);
    EXPECT_EQ(t.get(), t->performSelector(Sel("self")).object);

    int context = 0;
    // The pointer travels as a 64-bit integer and must come back as the same address. The negative
    // code shows that the sign survives the narrowing to int.
    NSInvocation sheet(Sel("sheetDidEnd:returnCode:contextInfo:"),
                       {NSArgument::Object(name), NSArgument::Integer(-1000),
                        NSArgument::Integer((int64)(intptr_t)&context)});
    sheet.invokeWithTarget(t.get());
    EXPECT_EQ(name, t->taken);
    EXPECT_EQ(-1000, t->lastCode);
    EXPECT_EQ(&context, t->lastContext);

    // The integer 2 arrives as true, for which pick returns 1.
    NSInvocation pick(Sel("pick:flag:"), {NSArgument::Object(name), NSArgument::Integer(2)});
    pick.invokeWithTarget(t.get());
    EXPECT_EQ(1, pick.returnValue().integer);
    // t is no NSString, so the name arrives null and pick returns -1 before it looks at the flag.
    NSInvocation nilName(Sel("pick:flag:"), {NSArgument::Object(t.get()), NSArgument::Integer(0)});
    nilName.invokeWithTarget(t.get());
    EXPECT_EQ(-1, nilName.returnValue().integer);
}

}  // namespace
