// Numbers in the user's decimal style, size transformers, encodings and invocations.
#include <gtest/gtest.h>

#include "foundationText.h"
#include "testSupport.h"
#include "vmInvoke.h"
#include "vmNumbers.h"

using ns::String;

namespace {

TEST(VMNumbersTest, NumbersReadAndWriteInTheUsersDecimalStyle)
{
    NSAutoreleasePool pool;
    const struct {
        const char *locale;
        const char *text;
        double value;
        const char *written;
    } cases[] = {
        {"de_DE.UTF-8", "1,5", 1.5, "1,5"}, {"de_DE.UTF-8", "1.234,5", 1234.5, "1234,5"},
        {"en_US.UTF-8", "1.5", 1.5, "1.5"}, {"en_US.UTF-8", "1,234.5", 1234.5, "1234.5"},
        {"fr_FR", "abc", 0, "0"},           {"C", nullptr, 0, "0"},
    };
    for (const auto &c : cases) {
        ombrix::test::ScopedEnv all("LC_ALL", c.locale);
        EXPECT_DOUBLE_EQ(c.value, VMDoubleFromLocalizedString(String(c.text))) << c.locale;
        EXPECT_EQ(c.written, VMLocalizedStringFromDouble(c.value)->UTF8String()) << c.locale;
        auto formatter = NSHolder<NSNumberFormatter>::Adopt(VMNewNumberFormatter());
        NSNumber *read = formatter->numberFromString(String(c.text));
        EXPECT_EQ(c.value != 0, read != nullptr) << c.locale;
        if (read != nullptr) {
            EXPECT_EQ(c.written, formatter->stringFromNumber(read)->UTF8String());
        }
    }
}

TEST(VMNumbersTest, TransformersAreRegisteredByClassName)
{
    NSAutoreleasePool pool;
    VMRegisterValueTransformers();
    VMRegisterValueTransformers();
    NSValueTransformer *bytes =
        NSValueTransformer::valueTransformerForName("VMStringFromUnsignedNumberInBytes");
    NSValueTransformer *size =
        NSValueTransformer::valueTransformerForName("VMStringFromFloatForSizeDisplay");
    ASSERT_NE(nullptr, bytes);
    ASSERT_NE(nullptr, size);
    EXPECT_FALSE(bytes->allowsReverseTransformation());
    EXPECT_EQ(&NSString::Class(), &size->transformedValueClass());
    EXPECT_EQ("1 byte", bytes->transformedValue(NSNumber::numberWithInt(1))->description());
    EXPECT_EQ("2.0", size->transformedValue(NSNumber::numberWithInt(2))->description());
    EXPECT_EQ(nullptr, bytes->transformedValue(nullptr));
}

TEST(VMNumbersTest, CodesetsMapToThePlatformsEncodings)
{
    EXPECT_EQ((CFStringEncoding)kCFStringEncodingUTF8,
              VMStringEncodingForCodeset(STRING_ENCODING_UTF8));
    EXPECT_EQ((CFStringEncoding)kCFStringEncodingUTF16LE,
              VMStringEncodingForCodeset(STRING_ENCODING_UTF16_LE));
    EXPECT_EQ((CFStringEncoding)kCFStringEncodingASCII,
              VMStringEncodingForCodeset(STRING_ENCODING_US_ASCII));
    EXPECT_EQ(kCFStringEncodingInvalidId, VMStringEncodingForCodeset((StringEncoding)99999));
}

class Pair : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "VMInvokeTestPair", &NSObject::Class(),
            {{"take:and:", "i@:@@", [](id self, NSInvocation &inv) {
                  auto *p = static_cast<Pair *>(self);
                  p->count = (int)inv.arguments().size();
                  p->first = inv.arguments().empty() ? nullptr : inv.arguments()[0].object;
                  return NSArgument::Integer(42);
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int count = -1;
    id first = nullptr;
};

TEST(VMNumbersTest, InvocationsCarryTheArgumentsUpToTheFirstNil)
{
    NSAutoreleasePool pool;
    auto pair = NSHolder<Pair>::Adopt(new Pair);
    SEL take = sel_registerName("take:and:");
    NSString *a = String("a");
    NSString *b = String("b");
    NSInvocation invocation = VMInvocationWithArgs(pair.get(), take, {a, nullptr, b});
    // Up to the nil; the method's second argument is nil, not b.
    ASSERT_EQ(2u, invocation.arguments().size());
    EXPECT_EQ(a, invocation.arguments()[0].object);
    EXPECT_EQ(nullptr, invocation.arguments()[1].object);
    VMInvokeSelector(pair.get(), take, a, b, nullptr);
    EXPECT_EQ(2, pair->count);
    EXPECT_EQ(a, pair->first);
    NSArgument result;
    VMInvokeSelectorWithReturn(pair.get(), take, &result, b, a, nullptr);
    EXPECT_EQ(42, result.integer);
    EXPECT_EQ(b, pair->first);
}

}  // namespace
