// The interface's guest application: which icons a caller gets for a box, hostile icon sizes,
// the face once the application is gone, and the proxy application's life driven by uses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appKitImage.h"
#include "cfPropertyList.h"
#include "duiGuestApp.h"
#include "foundationObject.h"
#include "vmProcess.h"

namespace {

// Makes a well-formed icon: the stated size and the length of the data are both width * height *
// 4, so 16 x 16 carries 1024 bytes of 0x7f. The product is formed in signed 32 bits before the
// cast, so pass small sides only; hostile sizes are written out by hand in the tests.
cui::GuestApp::Icon Icon(int32 width, int32 height)
{
    uint32 size = (uint32)(width * height * 4);
    return {width, height, size, std::vector<uint8>(size, 0x7f)};
}

// The icons the face answers, as "WxH".
std::vector<std::string> Sizes(NSArray *icons)
{
    std::vector<std::string> sizes;
    // A nil array gives the same empty list as an array with no icons, which is why callers that
    // care check for nil themselves.
    for (CFIndex i = 0; icons != nullptr && i < icons->count(); i++) {
        auto *icon = dynamic_cast<NSDictionary *>(icons->objectAtIndex(i));
        auto *w = NSDictionary::objectOfClassForKey<NSNumber>(icon, "width");
        auto *h = NSDictionary::objectOfClassForKey<NSNumber>(icon, "height");
        auto *format = NSDictionary::objectOfClassForKey<NSString>(icon, "format");
        auto *data = NSDictionary::objectOfClassForKey<NSData>(icon, "data");
        EXPECT_EQ("bgra", format != nullptr ? format->UTF8String() : "");
        // Four bytes per pixel are expected, so a 16 x 16 entry must hold 1024 bytes. Absent data
        // counts as -1, which no real size equals, so it fails here without a null access.
        EXPECT_EQ(w->longLongValue() * h->longLongValue() * 4,
                  data != nullptr ? CFDataGetLength((CFDataRef)data->propertyList()) : -1);
        sizes.push_back(std::to_string(w->intValue()) + "x" + std::to_string(h->intValue()));
    }
    return sizes;
}

TEST(DuiGuestAppTest, RawIconsForABox)
{
    NSAutoreleasePool pool;
    cui::GuestApp::Icon wrapping{0x40000000, 4, 0, {}};  // 2^34 bytes: 0 in 32 bits
    cui::GuestApp::Icon shortData = Icon(8, 8);
    // The vector still holds the full 256 bytes that 8 x 8 needs; only the stated size disagrees
    // with the sides.
    shortData.size = 10;
    struct Case {
        const char *name;
        cui::GuestApp::IconList icons;
        NSSize box;
        std::vector<std::string> expected;  // empty: nil
        // Rows that leave this out get false from aggregate initialisation, so only the nil rows
        // spell it.
        bool isNil;
    } cases[] = {
        {"fits and smaller",
         {Icon(16, 16), Icon(32, 32), Icon(48, 48)},
         {32, 32},
         {"16x16", "32x32"}},
        {"smallest larger", {Icon(16, 16), Icon(48, 48)}, {32, 32}, {"16x16", "48x48"}},
        {"of equal scales the first", {Icon(64, 32), Icon(32, 64)}, {32, 32}, {"64x32"}},
        {"only a large one", {Icon(256, 256)}, {32, 32}, {"256x256"}},
        {"none", {}, {32, 32}, {}, true},
        {"malformed left out", {shortData, Icon(32, 32)}, {32, 32}, {"32x32"}},
        {"a size that wraps in 32 bits", {wrapping, Icon(16, 16)}, {32, 32}, {"16x16"}},
        {"negative sides",
         {cui::GuestApp::Icon{-4, -4, 64, std::vector<uint8>(64)}},
         {32, 32},
         {},
         true},
        {"empty box", {Icon(16, 16)}, {0, 0}, {}, true},
    };
    for (Case &c : cases) {
        dui::GuestApp app(nullptr, "file:///a.exe", "A", c.icons, "", false, 0);
        // With a 32 x 32 box, sides 16, 32 and 48 must give 16 and 32, while 16 and 48 give both:
        // the larger icon is expected only where none matches the box.
        NSArray *icons = app.GetPeer()->rawIconsForMaximumSize(c.box);
        // Nil is checked apart from the sizes, because Sizes answers an empty list for nil too.
        EXPECT_EQ(c.isNil, icons == nullptr) << c.name;
        EXPECT_EQ(c.expected, Sizes(icons)) << c.name;
    }
}

TEST(DuiGuestAppTest, IconHoldsTheWellFormedOnes)
{
    NSAutoreleasePool pool;
    cui::GuestApp::Icon wrapping{0x40000000, 4, 0, {}};
    dui::GuestApp none(nullptr, "file:///a.exe", "A", {wrapping}, "", false, 0);
    // With its one icon malformed the application has no image at all, rather than an empty one.
    EXPECT_EQ(nullptr, none.GetPeer()->icon());
    dui::GuestApp app(nullptr, "file:///a.exe", "A", {wrapping, Icon(16, 16), Icon(32, 32)}, "",
                      false, 0);
    NSImage *image = app.GetPeer()->icon();
    ASSERT_NE(nullptr, image);
    // The image takes the larger of the two good icons as its size, and the malformed one ahead of
    // them does not disturb that.
    EXPECT_EQ(32, image->size().width);
}

TEST(DuiGuestAppTest, TheFaceOutlivesTheApplication)
{
    NSAutoreleasePool pool;
    // Allocated on the heap so that it can be deleted while the face is still in use.
    auto *app = new dui::GuestApp(nullptr, "file:///a.exe", "A", {Icon(16, 16)}, "h1", true, 0);
    // This retain is what keeps the face alive past the delete; the release at the end of the test
    // balances it.
    DUIGuestApp *face = static_cast<DUIGuestApp *>(NSRetain(app->GetPeer()));
    // Gives the face a process to lose, so that the nil expected after the delete means something.
    face->setProxyAppProcess(VMProcess::currentProcess());
    EXPECT_EQ("file:///a.exe", face->execPath()->UTF8String());
    delete app;
    EXPECT_FALSE(face->adaptationIsValid());
    EXPECT_EQ(nullptr, face->execPath());
    EXPECT_EQ(nullptr, face->name());
    // Unlike the path and the name, the hash becomes an empty string and not nil, and callers may
    // read its text directly.
    EXPECT_EQ("", face->nameAndIconHash()->UTF8String());
    EXPECT_EQ(nullptr, face->rawIconsForMaximumSize({32, 32}));
    EXPECT_EQ(nullptr, face->proxyAppProcess());
    EXPECT_FALSE(face->hasLiveData());
    NSRelease(face);
}

// Counts what a use asks for instead of writing bundles and starting programs.
class CountingApp : public dui::GuestApp {
public:
    CountingApp() : dui::GuestApp(nullptr, "file:///a.exe", "A", {}, "", false, 0) {}
    void Publish(const PublishDoneSlot &done) override
    {
        publishes++;
        // Answers before returning, so the counts can be read right after the steps without
        // waiting.
        done(this);
    }
    void LaunchProxyApp() override { launches++; }
    int publishes = 0;
    int launches = 0;
};

TEST(DuiGuestAppTest, UsesStartAndStopTheProxyApplication)
{
    NSAutoreleasePool pool;
    struct Case {
        const char *name;
        bool processAlive;  // the old proxy process is still valid while it quits
        const char *steps;  // + use, - last use, d death
        int launches;
        int deaths;
    } cases[] = {
        {"first use launches once", false, "++", 1, 0},
        {"use again before any quit was sent", false, "+-+", 2, 0},
        {"use while quitting relaunches at death", true, "+-+", 1, 0},
        {"relaunch at death", true, "+-+d", 2, 1},
        {"no relaunch when nobody uses it", true, "+-+-d", 1, 1},
        {"one relaunch only", true, "+-+dd", 2, 2},
    };
    for (const Case &c : cases) {
        // Each row gets a new application, so no use, process or count carries over from the row
        // before.
        CountingApp app;
        int deaths = 0;
        app.proxyAppDied.connect([&] { deaths++; });
        for (const char *s = c.steps; *s != '\0'; s++) {
            if (*s == '+') {
                app.AddUse();
                if (c.processAlive) {
                    // The test's own process stands for a proxy that is still running. In "+-+d"
                    // the second use therefore starts nothing, and the death brings the second
                    // launch; without a live process, "+-+" launches twice by itself.
                    app.GetPeer()->setProxyAppProcess(VMProcess::currentProcess());
                }
            } else if (*s == '-') {
                app.RemoveUse();
            } else {
                app.OnProxyAppDeath();
            }
        }
        EXPECT_EQ(c.launches, app.launches) << c.name;
        // Each launch must have had its own publish, relaunches included.
        EXPECT_EQ(c.launches, app.publishes) << c.name;
        EXPECT_EQ(c.deaths, deaths) << c.name;
        // Takes the test's own process off the face before the application is destroyed.
        app.GetPeer()->setProxyAppProcess(nullptr);
    }
}

}  // namespace
