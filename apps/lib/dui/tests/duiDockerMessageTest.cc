// Values read from a Docker's messages: rectangle text, integers from floats, and values of
// the wrong type.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "duiDockerMessage.h"
#include "foundationText.h"

namespace {

using dui::docker::Info;
using dui::docker::RectFromString;
using dui::docker::TruncatedInt;
using ns::String;

// A text counts when the whole of it is one rectangle. Spaces around it or between its parts do no
// harm, but a cut-off text, trailing words, a third pair, a missing comma or a number that is not
// finite gives the zero rectangle. A caller therefore cannot tell a bad text from a real zero
// rectangle.
TEST(DuiDockerMessageTest, RectTextReadsOnlyTheFullForm)
{
    NSAutoreleasePool pool;
    const struct {
        std::string text;
        NSRect rect;
    } cases[] = {
        {"{{10, 20}, {640, 480}}", NSMakeRect(10, 20, 640, 480)},
        {"{{-1.5, 2e3}, {0, 0.25}}", NSMakeRect(-1.5, 2000, 0, 0.25)},
        {"{{10,20},{640,480}}", NSMakeRect(10, 20, 640, 480)},
        {"  {{1, 2}, {3, 4}}  ", NSMakeRect(1, 2, 3, 4)},
        {"", NSRect()},
        {"nonsense", NSRect()},
        {"{{10, 20}, {640", NSRect()},
        {"{{10, 20}, {640, 480}} tail", NSRect()},
        {"{{1, 2}, {3, 4}, {5, 6}}", NSRect()},
        {"{{inf, 2}, {3, 4}}", NSRect()},
        {"{{nan, 2}, {3, 4}}", NSRect()},
        {"{{1e999, 2}, {3, 4}}", NSRect()},
        {"{{1 2}, {3, 4}}", NSRect()},
        {"{{1, 2}, {3, 4}" + std::string(300, ' ') + "}", NSRect()},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.rect, RectFromString(String(c.text))) << c.text;
    }
    // A null string reads like an empty one, so callers may pass on a missing value unchecked.
    EXPECT_EQ(NSRect(), RectFromString(nullptr));
}

// What the Docker reads back is what another Docker-side writer would produce: the braces
// form with a comma and a space between the numbers.
TEST(DuiDockerMessageTest, RectTextIsTheBracesForm)
{
    NSAutoreleasePool pool;
    EXPECT_EQ("{{10, 730}, {100, 50}}",
              ns::Text(dui::docker::StringFromRect(NSMakeRect(10, 730, 100, 50))));
    // A fraction is kept, while whole numbers are written without a decimal point.
    EXPECT_EQ("{{-3.5, 0}, {1280, 800}}",
              ns::Text(dui::docker::StringFromRect(NSMakeRect(-3.5, 0, 1280, 800))));
}

// Converting a double outside the range of int is undefined in C++, so such values are clamped
// first. 2147483647.9 truncates to INT_MAX, 1e300 is clamped to it, and NaN, which compares with
// nothing, needs its own answer of 0.
TEST(DuiDockerMessageTest, FloatsTruncateTowardZeroAndSaturate)
{
    NSAutoreleasePool pool;
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        int expected;
    } cases[] = {
        {1.7, 1},
        {-2.9, -2},
        {-0.5, 0},
        {0, 0},
        {2147483647.9, INT_MAX},
        {1e300, INT_MAX},
        {inf, INT_MAX},
        {-2147483648.9, INT_MIN},
        {-inf, INT_MIN},
        {std::nan(""), 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.expected, TruncatedInt(c.value)) << c.value;
    }
}

TEST(DuiDockerMessageTest, WrongTypesReadAsAbsent)
{
    NSAutoreleasePool pool;
    // The first keys name the type that is asked for, not the one stored: "number" holds a string,
    // "string" holds a number.
    NSMutableDictionary *d = NSMutableDictionary::dictionary();
    d->setObject(String("7"), "number");
    d->setObject(NSNumber::numberWithInt(7), "string");
    d->setObject(NSNumber::numberWithInt(1), "rect");
    d->setObject(NSNumber::numberWithDouble(std::nan("")), "nan");
    // 1 << 40 is 1099511627776, far above INT_MAX, so Int() saturates instead of keeping the low
    // bits. The cast comes before the shift because a 32-bit int cannot be shifted by 40.
    d->setObject(NSNumber::numberWithLongLong(int64(1) << 40), "huge");
    d->setObject(NSNumber::numberWithBool(true), "flag");
    d->setObject(String("{{1, 2}, {3, 4}}"), "frame");
    const Info info(d);
    EXPECT_EQ(0, info.Integer("number"));
    EXPECT_FALSE(info.Bool("number"));
    EXPECT_EQ(0.0, info.Float("number"));
    EXPECT_EQ(nullptr, info.String("string"));
    EXPECT_EQ("", info.Text("string"));
    EXPECT_EQ(NSRect(), info.Rect("rect"));
    EXPECT_EQ(0.0, info.Float("nan"));
    EXPECT_EQ(INT_MAX, info.Int("huge"));
    EXPECT_TRUE(info.Bool("flag"));
    EXPECT_EQ(NSMakeRect(1, 2, 3, 4), info.Rect("frame"));
    // An Info without a dictionary answers as if the key were absent.
    EXPECT_EQ(0, Info(nullptr).Int("anything"));
}

}  // namespace
