// How a run request splits its locations among the guest applications that open them: by a
// file's extension or a URL's scheme through the handlers' "run" entry, else to the requested
// application; and how the file and URL groupings are merged.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "duiRunGuestApp.h"
#include "foundationText.h"
#include "foundationURL.h"
#include "foundationValues.h"

namespace {

using Grouping = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The requested application in the first test: a location is expected under it when its handler
// lookup gives no usable "run" text.
const char kDefault[] = "C:/App.exe";

// Flattens the URL objects to text so that EXPECT_EQ can compare whole groupings. Vectors keep
// order, so a changed order of targets, or of locations within one target, fails a test too.
Grouping Texts(const DUIRunGuestApp::Actions &actions)
{
    Grouping texts;
    for (const auto &[target, urls] : actions) {
        std::vector<std::string> locations;
        for (const NSHolder<NSURL> &url : urls) {
            locations.push_back(url->description());
        }
        texts.emplace_back(target, locations);
    }
    return texts;
}

NSArray *URLs(const std::vector<std::string> &texts)
{
    NSMutableArray *array = NSMutableArray::array();
    for (const std::string &text : texts) {
        array->addObject(NSURL::URLWithString(ns::String(text)));
    }
    return array;
}

// Handlers as a requester sends them: key → {action → value}, the value's kind chosen.
NSDictionary *Handlers()
{
    // setObject takes the value before the key. The value is an id, so one helper can store a
    // string or a number under the action.
    auto byAction = [](const char *action, id value) {
        NSMutableDictionary *d = NSMutableDictionary::dictionary();
        d->setObject(value, action);
        return d;
    };
    NSMutableDictionary *handlers = NSMutableDictionary::dictionary();
    handlers->setObject(byAction("run", ns::String("C:/Notepad.exe")), "txt");
    handlers->setObject(byAction("run", ns::String("C:/Word.exe")), "doc");
    // This entry has "edit" but no "run", so a.png is expected under kDefault and not under Paint.
    handlers->setObject(byAction("edit", ns::String("C:/Paint.exe")), "png");
    handlers->setObject(byAction("run", ns::String("")), "jpg");
    handlers->setObject(byAction("run", NSNumber::numberWithInt(5)), "csv");
    // The value is a plain string where the others hold an inner dictionary, so there is no "run"
    // to look up and d.xml goes to kDefault.
    handlers->setObject(ns::String("C:/Wrong.exe"), "xml");
    handlers->setObject(byAction("run", ns::String("C:/Mail.exe")), "mailto");
    return handlers;
}

TEST(DuiRunGuestAppActionsTest, LocationsGoToTheirHandlersRunEntryElseToTheRequestedApp)
{
    // Declared first, so it is destroyed after the test's other locals.
    NSAutoreleasePool pool;
    struct Case {
        const char *name;
        std::vector<std::string> locations;
        bool files;
        Grouping expected;
    };
    // In the first case c.txt joins a.txt although b.doc lies between them: a target takes its
    // place at its first location, and later ones are appended to its list.
    const Case cases[] = {
        {"two files of one handler and one of another, in first-seen order",
         {"file:///h/a.txt", "file:///h/b.doc", "file:///h/c.txt"},
         true,
         {{"C:/Notepad.exe", {"file:///h/a.txt", "file:///h/c.txt"}},
          {"C:/Word.exe", {"file:///h/b.doc"}}}},
        {"no run entry, an empty one, a number, a handler that is no dictionary",
         {"file:///h/a.png", "file:///h/b.jpg", "file:///h/c.csv", "file:///h/d.xml"},
         true,
         {{kDefault,
           {"file:///h/a.png", "file:///h/b.jpg", "file:///h/c.csv", "file:///h/d.xml"}}}},
        {"no extension, another case, a dot in a folder name",
         {"file:///h/README", "file:///h/A.TXT", "file:///h/x.txt/readme"},
         true,
         {{kDefault, {"file:///h/README", "file:///h/A.TXT", "file:///h/x.txt/readme"}}}},
        {"an escaped name keeps its extension",
         {"file:///h/a%20b.txt"},
         true,
         {{"C:/Notepad.exe", {"file:///h/a%20b.txt"}}}},
        {"URLs by scheme",
         {"mailto:a@server.example", "https://server.example/a.txt"},
         false,
         {{"C:/Mail.exe", {"mailto:a@server.example"}},
          {kDefault, {"https://server.example/a.txt"}}}},
        {"none", {}, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, Texts(DUIRunGuestApp::actionsForLocations(
                                  URLs(c.locations), Handlers(), "run", c.files, kDefault)));
    }
    // Without handlers, or with elements that are no URLs, nothing breaks.
    NSMutableArray *odd = NSMutableArray::array();
    // This is a string, not an NSURL, so it must be skipped even though its text reads like a URL.
    odd->addObject(ns::String("file:///h/a.txt"));
    odd->addObject(NSURL::URLWithString(ns::String("file:///h/b.txt")));
    // Only b.txt remains, and with null handlers it goes to kDefault instead of Notepad.
    EXPECT_EQ((Grouping{{kDefault, {"file:///h/b.txt"}}}),
              Texts(DUIRunGuestApp::actionsForLocations(odd, nullptr, "run", true, kDefault)));
    EXPECT_TRUE(
        DUIRunGuestApp::actionsForLocations(nullptr, Handlers(), "run", true, kDefault).empty());
}

TEST(DuiRunGuestAppActionsTest, CombiningKeepsEveryTargetWithTheFirstsLocationsBeforeTheSeconds)
{
    NSAutoreleasePool pool;
    // Null handlers send each location to the given target, which gives a grouping of exactly one
    // chosen application.
    auto group = [](const std::vector<std::string> &texts, const char *target) {
        return DUIRunGuestApp::actionsForLocations(URLs(texts), nullptr, "run", false, target);
    };
    DUIRunGuestApp::Actions first = DUIRunGuestApp::combineGuestAppActons(
        group({"file:///h/1"}, "A"), group({"file:///h/2"}, "B"));
    DUIRunGuestApp::Actions second = DUIRunGuestApp::combineGuestAppActons(
        group({"https://server.example/3"}, "B"), group({"https://server.example/4"}, "C"));
    // B is in both inputs: it keeps its place from the first, with location 2 before 3. C is only
    // in the second and comes last.
    EXPECT_EQ((Grouping{{"A", {"file:///h/1"}},
                        {"B", {"file:///h/2", "https://server.example/3"}},
                        {"C", {"https://server.example/4"}}}),
              Texts(DUIRunGuestApp::combineGuestAppActons(first, second)));
    // An empty first grouping must leave the second's targets and their order unchanged.
    EXPECT_EQ(Texts(second), Texts(DUIRunGuestApp::combineGuestAppActons({}, second)));
    EXPECT_TRUE(DUIRunGuestApp::combineGuestAppActons({}, {}).empty());
}

}  // namespace
