// The Default Applications pane against the launch-services table of this process: the rows
// a first launch stores (read back from the defaults file by another reader), the push table
// for the guest, stored rows of wrong types, the add menu, the candidate applications, a
// handler change with its rollback, and rows leaving the window.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "appKitControls.h"
#include "appKitMenu.h"
#include "appKitPopUpButton.h"
#include "appKitWindow.h"
#include "foundationNotificationCenter.h"
#include "foundationPropertyListFile.h"
#include "foundationText.h"
#include "foundationUserDefaults.h"
#include "foundationValues.h"
#include "kxPrefsWindowController.h"
#include "kxURLHandlingPrefsPaneController.h"
#include "launchServices.h"
#include "logCapture.h"
#include "scriptedUser.h"
#include "testSupport.h"

using ns::String;

namespace {

using ns::Sel;
using ns::Text;
using Names = std::vector<std::string>;

// The order of the names is kept, because the order of a stored row's protocols shows again in the
// push table. An empty list gives an empty array, not null.
NSArray *Strings(const Names &names)
{
    NSMutableArray *a = NSMutableArray::array();
    for (const std::string &n : names) {
        a->addObject(String(n.c_str()));
    }
    return a;
}

// Builds one stored row with the four keys the pane reads. A null name leaves the "name" key out
// altogether instead of storing an empty text, which is how the load test makes a row that has to
// be dropped.
NSDictionary *Row(const char *name, const Names &protocols, int tag, bool enabled)
{
    NSMutableDictionary *d = NSMutableDictionary::dictionary();
    if (name != nullptr) {
        d->setObject(String(name), "name");
    }
    d->setObject(Strings(protocols), "protocols");
    d->setObject(NSNumber::numberWithInt(tag), "tag");
    d->setObject(NSNumber::numberWithBool(enabled), "enabled");
    return d;
}

// Writes to the standard defaults directly, behind the pane's back. It has to run before the call
// that should see the value: handlersToPush() or the first view().
void Store(id value)
{
    NSUserDefaults::standardUserDefaults()->setObject(value, "URLHandlers");
}

// The push table as "scheme=handler/on" lines.
Names Pushed(NSArray *push)
{
    // A null table gives an empty list here, so a caller that cares about the difference has to
    // test for null itself. A value that is missing or of the wrong class shows as "?", while an
    // empty handler text leaves nothing between "=" and "/", as in "ftp=/off".
    Names out;
    for (CFIndex i = 0; push != nullptr && i < push->count(); i++) {
        auto *e = dynamic_cast<NSDictionary *>(push->objectAtIndex(i));
        auto *scheme = NSDictionary::objectOfClassForKey<NSString>(e, "URLHandlingScheme");
        auto *handler = NSDictionary::objectOfClassForKey<NSString>(e, "URLHandlingHandler");
        auto *on = NSDictionary::objectOfClassForKey<NSNumber>(e, "URLHandlingEnabled");
        out.push_back(std::string(scheme ? scheme->UTF8String() : "?") + "=" +
                      (handler ? handler->UTF8String() : "?") + "/" +
                      (on ? (on->boolValue() ? "on" : "off") : "?"));
    }
    return out;
}

// The known schemes in the order the table lists them when no row names them. The lists are
// compared whole, so the order here is part of what is expected.
const Names kKnownOff = {"ftp=/off", "sftp=/off", "mailto=/off", "news=/off", "telnet=/off",
                         "ssh=/off", "feed=/off", "http=/off",   "https=/off"};

// Puts the head first and appends those tail entries whose scheme the head doesn't have yet. With
// the head {"http=com.example.browser/on"} the tail's "http=/off" is dropped and the other eight
// follow in their own order.
Names Then(Names head, const Names &tail)
{
    for (const std::string &t : tail) {
        bool listed = false;
        for (const std::string &h : head) {
            // Compares the text up to "=", not a prefix, so a head entry for http doesn't hide the
            // tail's entry for https.
            listed = listed || h.substr(0, h.find('=')) == t.substr(0, t.find('='));
        }
        if (!listed) {
            head.push_back(t);
        }
    }
    return head;
}

// Counts the pane's change notices.
class Notices : public NSObject {
public:
    // The notification centre reaches the observer by selector name, so the method has to be
    // listed in the class info. It receives the object as a plain id; the static cast holds
    // because the method is registered on this class.
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("KXTestURLHandlingNotices", &NSObject::Class(),
                                      {{"onUpdated:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<Notices *>(self)->count++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int count = 0;
};

// Rows, defaults and bundles live in a sandbox home made for the test, but the launch services
// table and the list of pane classes belong to the process. What a test changes in those two has
// to be undone in the destructor.
class KXURLHandlingPrefsPaneTest : public ::testing::Test {
protected:
    // The body runs before the members are destroyed, so the window and the pane go while the
    // autorelease pool and the sandbox home still exist.
    ~KXURLHandlingPrefsPaneTest() override
    {
        if (KXPrefsWindowController *c = KXPrefsWindowController::instance()) {
            c->window()->close();
        }
        // The window test replaces this list with a single pane. Without putting it back, later
        // tests in the process would see that one pane only.
        KXPrefsPaneClasses() = saved;
        // Still null in a test that never called Pane(), such as the window test, which works on
        // the pane its window controller made.
        NSRelease(pane);
        // Applications left in the table would turn up as candidates and default handlers in the
        // next test.
        LaunchServices_ForgetApplications();
    }
    // An application bundle on disk, registered for the schemes.
    void App(const char *identifier, const char *name, const Names &schemes,
             bool withIdentifier = true)
    {
        // The bundle lies directly in the sandbox home and is named after its identifier; the open
        // panel test relies on this when it answers with com.example.picked.app.
        const std::string path = home.path() + "/" + identifier + ".app";
        // mkdir fails when the directory exists, so an identifier can be used once per test. A
        // failed ASSERT here leaves this helper, not the test that called it.
        ASSERT_EQ(0, mkdir(path.c_str(), 0755));
        ASSERT_EQ(0, mkdir((path + "/Contents").c_str(), 0755));
        NSMutableDictionary *info = NSMutableDictionary::dictionary();
        // Without the key the bundle is still registered under the identifier, so its property
        // list and the launch services table disagree. The candidates test expects such an
        // application to be left out of the menu.
        if (withIdentifier) {
            info->setObject(String(identifier), "CFBundleIdentifier");
        }
        if (name != nullptr) {
            info->setObject(String(name), "CFBundleName");
        }
        ASSERT_TRUE(PropertyListFile_Write((path + "/Contents/Info.plist").c_str(),
                                           NSPropertyListFromObject(info),
                                           kCFPropertyListXMLFormat_v1_0));
        // The application and its schemes are registered separately: the first call ties the
        // identifier to the bundle's path, the loop adds the identifier to each scheme. An
        // identifier with the second step alone is a handler without a bundle, which the
        // candidates test also uses.
        LaunchServices_RegisterApplication(identifier, path.c_str());
        for (const std::string &s : schemes) {
            LaunchServices_RegisterURLHandler(s.c_str(), identifier);
        }
    }
    KXURLHandlingPrefsPaneController *Pane()
    {
        // Made on first use, so that a test can fill the defaults and register applications before
        // the pane exists. Later calls return the same pane, which the destructor releases.
        if (pane == nullptr) {
            pane = static_cast<KXURLHandlingPrefsPaneController *>(
                KXURLHandlingPrefsPaneController::Make());
        }
        return pane;
    }
    KXURLHandlingTemplate *RowWithTag(int tag)
    {
        // Rows outside the known groups carry tag 0, so looking for 0 would give the first of them
        // and not a particular row. Null means that no row has the tag.
        for (KXURLHandlingTemplate *row : Pane()->handlerViews()) {
            if (row->knownProtocolsTag() == tag) {
                return row;
            }
        }
        return nullptr;
    }
    // The represented objects of the row's application items, in menu order.
    static Names MenuApps(KXURLHandlingTemplate *row)
    {
        // Items whose represented object isn't a string are passed over, so "Select..." doesn't
        // appear among the applications.
        Names out;
        for (NSMenuItem *item : row->handlers()->itemArray()) {
            if (auto *id = dynamic_cast<NSString *>(item->representedObject())) {
                out.push_back(id->UTF8String());
            }
        }
        return out;
    }
    // The stored rows as another reader of property lists sees them in the defaults file.
    std::string StoredByPython()
    {
        // A separate interpreter parses the file on disk, so the answer shows what was really
        // written out and not what this process holds in memory. Files without the key print
        // nothing, so an empty result means that no rows were found. Sorted keys make the text
        // independent of dictionary order, and print adds the newline that the expected texts end
        // with.
        const std::string script = home.path() + "/stored.py";
        FILE *f = fopen(script.c_str(), "w");
        if (f == nullptr) {
            return "no script";
        }
        fputs(
            "import glob,json,plistlib,sys\n"
            "for f in glob.glob(sys.argv[1]+'/Library/Preferences/*.plist'):\n"
            "  d=plistlib.load(open(f,'rb'))\n"
            "  if 'URLHandlers' in d: print(json.dumps(d['URLHandlers'],sort_keys=True))\n",
            f);
        fclose(f);
        // The single quotes keep a home path with spaces together as one argument for the shell.
        FILE *p = popen(("python3 '" + script + "' '" + home.path() + "'").c_str(), "r");
        std::string out;
        char buffer[4096];
        // fgets hands over at most 4095 characters at a time, so a longer JSON line arrives in
        // pieces and is joined here.
        while (p != nullptr && fgets(buffer, sizeof buffer, p) != nullptr) {
            out += buffer;
        }
        if (p != nullptr) {
            pclose(p);
        }
        return out;
    }

    // Copied while the fixture is constructed, before a test body can replace the list, so the
    // destructor has the original to put back.
    std::vector<KXPrefsPaneClass> saved = KXPrefsPaneClasses();
    // Members are destroyed in reverse order of declaration, so the pool declared below goes
    // before the home directory does.
    ombrix::test::SandboxHome home;
    NSAutoreleasePool pool;
    ScriptedUser user;
    KXURLHandlingPrefsPaneController *pane = nullptr;
};

TEST_F(KXURLHandlingPrefsPaneTest, AFirstLaunchStoresMailAndWebPagesSwitchedOff)
{
    // Nothing is stored yet, so there is no table at all, not even one of the known schemes. This
    // has to be asked before the view loads, because loading the view is what stores the two
    // default rows.
    EXPECT_EQ(nullptr, Pane()->handlersToPush());
    ASSERT_NE(nullptr, Pane()->view());
    ASSERT_EQ(2u, Pane()->handlerViews().size());
    EXPECT_EQ(
        "[{\"enabled\": false, \"name\": \"Mail\", \"protocols\": [\"mailto\"], \"tag\": 2}, "
        "{\"enabled\": false, \"name\": \"Web Pages\", \"protocols\": [\"http\", \"https\"], "
        "\"tag\": 6}]\n",
        StoredByPython());
    // The stored rows' schemes first, then the other known ones.
    EXPECT_EQ(Then({"mailto=/off", "http=/off", "https=/off"}, kKnownOff),
              Pushed(Pane()->handlersToPush()));
    // The newest row lies at the bottom of the container.
    EXPECT_GT(RowWithTag(2)->view()->frame().origin.y, RowWithTag(6)->view()->frame().origin.y);
    EXPECT_EQ("Open Web Pages (http, https) with:", RowWithTag(6)->labelText()->stringValue());
}

// One pane answers all the cases, and its table follows the defaults as they are at each call. The
// view is never loaded here, since loading would check the stored rows and write them back.
TEST_F(KXURLHandlingPrefsPaneTest, ThePushTableListsEachSchemeOnceTheFirstRowDeciding)
{
    App("com.example.browser", "Browser", {"http", "https"});
    App("com.example.mailer", "Mailer", {"mailto"});
    // A number in place of a row, and a row whose protocols are a number. Both are passed over, so
    // the table is the same as for an empty array.
    NSMutableArray *wrongInside = NSMutableArray::array();
    wrongInside->addObject(NSNumber::numberWithInt(7));
    NSMutableDictionary *badProtocols = NSMutableDictionary::dictionary();
    badProtocols->setObject(String("Odd"), "name");
    badProtocols->setObject(NSNumber::numberWithInt(3), "protocols");
    wrongInside->addObject(badProtocols);
    // Both rows name http. The first row decides, so http is on, and the second adds ftp and
    // mailto, both off. The handler belongs to the row and not to the scheme: Mixed takes Browser
    // for mailto too, although Mailer is the one registered for it.
    NSMutableArray *shared = NSMutableArray::array();
    shared->addObject(Row("Web", {"http"}, 0, true));
    shared->addObject(Row("Mixed", {"http", "ftp", "mailto"}, 0, false));
    // The row is switched on, but no application is registered for news, so it is pushed as off
    // with an empty handler.
    NSMutableArray *noHandler = NSMutableArray::array();
    noHandler->addObject(Row("News", {"news"}, 3, true));
    const struct {
        const char *what;
        id stored;
        // Pushed() gives an empty list for a null table, so null is checked on its own. A missing
        // value or one that is no array gives null, while an empty array gives a table of the
        // known schemes.
        bool nil;
        Names expected;
    } cases[] = {
        {"nothing stored", nullptr, true, {}},
        {"no array", String("http"), true, {}},
        {"an empty array", NSMutableArray::array(), false, kKnownOff},
        {"entries of wrong types", wrongInside, false, kKnownOff},
        {"a shared scheme", shared, false,
         Then({"http=com.example.browser/on", "ftp=com.example.browser/off",
               "mailto=com.example.browser/off"},
              kKnownOff)},
        {"a row without handler", noHandler, false, Then({"news=/off"}, kKnownOff)},
    };
    for (const auto &c : cases) {
        Store(c.stored);
        NSArray *push = Pane()->handlersToPush();
        EXPECT_EQ(c.nil, push == nullptr) << c.what;
        EXPECT_EQ(c.expected, Pushed(push)) << c.what;
    }
}

// A stored protocol name with a NUL inside, as another writer of property lists can store
// it, is no scheme: it is left out, not pushed as the text before the NUL a second time.
TEST_F(KXURLHandlingPrefsPaneTest, AStoredProtocolWithANulInsideIsLeftOut)
{
    App("com.example.browser", "Browser", {"http", "https"});
    // Puts the key into the defaults file first: the script below skips files without it, and
    // would otherwise change nothing and still end with 0.
    Store(NSMutableArray::array());
    const std::string script = home.path() + "/nul.py";
    FILE *f = fopen(script.c_str(), "w");
    ASSERT_NE(nullptr, f);
    // The doubled backslash leaves the escape for Python to read, so the names become http with a
    // NUL at its end and irc with a NUL before an x. The binary format is needed because an XML
    // property list can't hold a NUL.
    fputs("import glob,plistlib,sys\n"
          "for f in glob.glob(sys.argv[1]+'/Library/Preferences/*.plist'):\n"
          "  d=plistlib.load(open(f,'rb'))\n"
          "  if 'URLHandlers' not in d: continue\n"
          "  d['URLHandlers']=[{'name':'Web','protocols':['http','http\\x00','irc\\x00x'],\n"
          "                     'tag':0,'enabled':True}]\n"
          "  plistlib.dump(d,open(f,'wb'),fmt=plistlib.FMT_BINARY)\n",
          f);
    fclose(f);
    // system() waits for the script to end, so the file is complete before the pane is made and
    // reads it.
    ASSERT_EQ(0, system(("python3 '" + script + "' '" + home.path() + "'").c_str()));
    // Had the names been cut at the NUL, http would stand in the table twice and irc once. Neither
    // may show.
    EXPECT_EQ(Then({"http=com.example.browser/on"}, kKnownOff), Pushed(Pane()->handlersToPush()));
}

// Loading checks the stored rows and writes the outcome back, so the rows in memory and the file
// are both looked at. Five entries leave two rows: the nameless one and the text are dropped, and
// the two for mailto become one.
TEST_F(KXURLHandlingPrefsPaneTest, StoredRowsAreCheckedAsTheyLoad)
{
    NSMutableArray *stored = NSMutableArray::array();
    stored->addObject(Row("Whatever", {"mailto"}, 0, true));  // a known group's schemes
    stored->addObject(Row(nullptr, {"gopher"}, 0, true));     // no name: dropped
    stored->addObject(String("junk"));
    stored->addObject(Row("Own", {"irc"}, 0, false));
    stored->addObject(Row("Mail again", {"mailto"}, 2, false));  // replaces the first
    Store(stored);
    ASSERT_NE(nullptr, Pane()->view());
    ASSERT_EQ(2u, Pane()->handlerViews().size());
    EXPECT_EQ("Own", Pane()->handlerViews()[0]->name());
    EXPECT_EQ(0, Pane()->handlerViews()[0]->knownProtocolsTag());
    // The name comes from the known group and not from the entry, so "Mail again" loads as "Mail".
    // The row stands after Own, in the place of the later entry, and it is off as that entry says.
    EXPECT_EQ("Mail", Pane()->handlerViews()[1]->name());
    EXPECT_EQ(2, Pane()->handlerViews()[1]->knownProtocolsTag());
    EXPECT_FALSE(Pane()->handlerViews()[1]->isEnabled());
    EXPECT_EQ(
        "[{\"enabled\": false, \"name\": \"Own\", \"protocols\": [\"irc\"], \"tag\": 0}, "
        "{\"enabled\": false, \"name\": \"Mail\", \"protocols\": [\"mailto\"], \"tag\": 2}]\n",
        StoredByPython());

    // An empty array counts as stored rows, unlike a missing value, so the default rows aren't put
    // in and the placeholder view shows instead.
    Store(NSMutableArray::array());
    // A second pane is needed because the first has already loaded its rows. The destructor knows
    // nothing of it, so it is released at the end of the test.
    auto *empty =
        static_cast<KXURLHandlingPrefsPaneController *>(KXURLHandlingPrefsPaneController::Make());
    empty->view();
    EXPECT_TRUE(empty->handlerViews().empty());
    EXPECT_EQ(empty->containerView(), empty->noTemplateView()->superview());
    empty->release();
}

TEST_F(KXURLHandlingPrefsPaneTest, TheAddMenuOffersOnlyGroupsWithoutARow)
{
    // With nothing stored, loading the view makes the rows with tags 2 and 6, and these are the
    // two groups the menu must not offer. Their items stay in the menu but have no action.
    ASSERT_NE(nullptr, Pane()->view());
    NSMenu *menu = Pane()->protocolMenu();
    ASSERT_EQ(6u, menu->itemArray().size());
    EXPECT_EQ("Web Pages (http, https)", menu->itemWithTag(6)->title());
    const struct {
        int tag;
        bool offered;
    } before[] = {{1, true}, {2, false}, {3, true}, {4, true}, {5, true}, {6, false}};
    for (const auto &b : before) {
        EXPECT_EQ(b.offered, menu->itemWithTag(b.tag)->action() != nullptr) << b.tag;
    }
    EXPECT_FALSE(user.chooseMenuItemWithTag(menu, 6));
    ASSERT_TRUE(user.chooseMenuItemWithTag(menu, 4));
    KXURLHandlingTemplate *added = RowWithTag(4);
    ASSERT_NE(nullptr, added);
    // A row added by the user starts switched on, unlike the rows of a first launch.
    EXPECT_TRUE(added->isEnabled());
    EXPECT_EQ(Pane()->handlerViews().back(), added);
    // The item loses its action as soon as its group has a row, so the menu can't add a second row
    // for the same group.
    EXPECT_EQ(nullptr, menu->itemWithTag(4)->action());
    EXPECT_EQ(3u, Pane()->handlerViews().size());
}

TEST_F(KXURLHandlingPrefsPaneTest, CandidatesSortByNameAndTheCurrentHandlerIsSelected)
{
    // Registered out of name order, so the sorted menu can't come from the order of registration.
    // Alpha handles https alone and the others http alone: a row offers whatever handles at least
    // one of its schemes.
    App("com.example.zeta", "zeta", {"http"});
    App("com.example.alpha", "Alpha", {"https"});
    App("com.example.plain", nullptr, {"http"});
    App("com.example.broken", "Broken", {"http"}, false);
    // An identifier without a bundle. Like Broken, it is registered for http but must not appear
    // in the menu.
    LaunchServices_RegisterURLHandler("http", "com.example.nowhere");
    // The default is the second application in the sorted menu, so a pop-up that simply selected
    // its first item would fail.
    ASSERT_EQ(0, LSSetDefaultHandlerForURLScheme("http", "com.example.zeta"));
    ASSERT_NE(nullptr, Pane()->view());
    KXURLHandlingTemplate *web = RowWithTag(6);
    ASSERT_NE(nullptr, web);
    web->rebuildApplicationMenu();
    // The application without a name comes after the named ones.
    EXPECT_EQ((Names{"com.example.alpha", "com.example.zeta", "com.example.plain"}), MenuApps(web));
    NSMenuItem *selected = web->handlers()->selectedItem();
    ASSERT_NE(nullptr, selected);
    EXPECT_EQ("com.example.zeta", Text(dynamic_cast<NSString *>(selected->representedObject())));
    // The current handler took the place of None.
    EXPECT_NE(nullptr, web->handlers()->itemAtIndex(0)->representedObject());
    EXPECT_EQ("Select...", web->handlers()->lastItem()->title());

    // A row whose schemes nobody handles selects None.
    KXURLHandlingTemplate *mail = RowWithTag(2);
    EXPECT_EQ("None", mail->handlers()->titleOfSelectedItem());
}

TEST_F(KXURLHandlingPrefsPaneTest, AChoiceChangesEverySchemeOrRollsBack)
{
    // No default is set explicitly: Old is registered first, and both schemes report it until a
    // step changes them. The steps depend on this order of registration.
    App("com.example.old", "Old", {"http", "https"});
    App("com.example.half", "Half", {"http"});
    App("com.example.full", "Full", {"http", "https"});
    ASSERT_NE(nullptr, Pane()->view());
    KXURLHandlingTemplate *web = RowWithTag(6);
    const char kMethod[] = "-[KXURLHandlingTemplate setDefaultHandlerByBundleIdentifier:]";
    // Asks launch services and not the row, so a rollback has to have reached the table itself.
    auto handlers = [] {
        return Names{LSCopyDefaultHandlerForURLScheme("http"),
                     LSCopyDefaultHandlerForURLScheme("https")};
    };
    // The steps run on one row and build on each other. Half handles http alone, so http changes,
    // https is refused and http goes back to Old. The third step then moves both schemes to Full,
    // which the fourth finds already set.
    const struct {
        const char *what;
        bool enabled;
        const char *app;
        Names after;
        Names logged;
    } steps[] = {
        {"a disabled row",
         false,
         "com.example.full",
         {"com.example.old", "com.example.old"},
         {"skipping disabled template for protocols: {http, https}"}},
        {"https refuses",
         true,
         "com.example.half",
         {"com.example.old", "com.example.old"},
         {"changing handler for protocol 'http' from 'com.example.old' to 'com.example.half'",
          "error -10814 while setting handler for 'https' to 'com.example.half'",
          "resetting handler for protocol 'http' to 'com.example.old'"}},
        {"both change",
         true,
         "com.example.full",
         {"com.example.full", "com.example.full"},
         {"changing handler for protocol 'https' from 'com.example.old' to 'com.example.full'"}},
        {"already set",
         true,
         "com.example.full",
         {"com.example.full", "com.example.full"},
         {"skipping protocol 'http', already set to handler 'com.example.full'",
          "skipping protocol 'https', already set to handler 'com.example.full'"}},
    };
    for (const auto &s : steps) {
        // A new capture for each step, so that a line logged earlier can't satisfy a later step.
        ombrix::test::LogCapture log;
        web->displayTemplateUIEnabled(s.enabled);
        web->rebuildApplicationMenu();
        // Looked up in each step because the menu has just been rebuilt. The -1 stays when no item
        // carries the identifier, and the ASSERT below stops the test before it is used as an
        // index.
        long choice = -1;
        for (long i = 0; i < web->handlers()->numberOfItems(); i++) {
            auto *id =
                dynamic_cast<NSString *>(web->handlers()->itemAtIndex(i)->representedObject());
            choice = id != nullptr && Text(id) == s.app ? i : choice;
        }
        ASSERT_LE(0, choice) << s.what;
        // The user's choice rebuilds the menu the chosen item lies in; a disabled row's pop-up
        // takes no choice, so its item's action is sent as a stale menu would.
        EXPECT_EQ(s.enabled, web->handlers()->chooseItemAtIndex(choice)) << s.what;
        if (!s.enabled) {
            // Goes past the pop-up's own refusal, so here it is the row that has to turn the
            // change down, with the "skipping disabled template" line.
            NSMenuItem *item = web->handlers()->itemAtIndex(choice);
            NSApplicationSendAction(item->action(), item->target(), item);
        }
        EXPECT_EQ(s.after, handlers()) << s.what;
        // The lines only have to be present; their order and further lines aren't checked. The
        // third step lists the https change alone, though http changes too.
        for (const std::string &line : s.logged) {
            EXPECT_TRUE(log.contains(std::string(kMethod) + ": " + line))
                << s.what << ": " << line << "\n"
                << log.text();
        }
        // After a refused or rolled back choice the pop-up has to show the real handler again, not
        // the item that was chosen. One scheme is enough to compare with, as both have the same
        // handler after each step.
        EXPECT_EQ(
            s.after[0],
            Text(dynamic_cast<NSString *>(web->handlers()->selectedItem()->representedObject())))
            << s.what;
    }
}

// Every change the user makes is told to the guest layer, which asks for the push table.
TEST_F(KXURLHandlingPrefsPaneTest, EveryChangePostsTheUpdateNotice)
{
    App("com.example.mailer", "Mailer", {"mailto"});
    ASSERT_NE(nullptr, Pane()->view());
    auto *notices = new Notices;
    NSNotificationCenter::defaultCenter()->addObserver(notices, Sel("onUpdated:"),
                                                       KXURLHandlingUpdatedNotification, nullptr);
    KXURLHandlingTemplate *mail = RowWithTag(2);
    // The order matters: the row is switched on before the choice, since a disabled row's pop-up
    // takes none, and tag 5 has to be added before it can be removed. That row is looked up inside
    // its step because it doesn't exist when the list is built.
    const struct {
        const char *what;
        std::function<void()> act;
    } steps[] = {
        {"switch on", [&] { mail->handlerEnabled()->performClick(); }},
        {"choose", [&] { mail->handlers()->chooseItemAtIndex(0); }},
        {"add", [&] { user.chooseMenuItemWithTag(Pane()->protocolMenu(), 5); }},
        {"remove", [&] { Pane()->removeTemplate(RowWithTag(5)); }},
        {"reset", [&] { NSApplicationSendAction(Sel("resetDefaults:"), Pane(), nullptr); }},
    };
    for (const auto &s : steps) {
        // Asks for at least one new notice in the step, not for exactly one.
        const int before = notices->count;
        s.act();
        EXPECT_LT(before, notices->count) << s.what;
    }
    EXPECT_EQ("com.example.mailer", LSCopyDefaultHandlerForURLScheme("mailto"));
    // Taken out of the centre before the reference is given up, so that no notice can reach a
    // freed object.
    NSNotificationCenter::defaultCenter()->removeObserver(notices);
    notices->release();
}

// "Select..." runs an open panel: a chosen application bundle becomes the handler, Cancel
// changes nothing and leaves the current handler selected.
TEST_F(KXURLHandlingPrefsPaneTest, AnApplicationChosenInThePanelBecomesTheHandler)
{
    App("com.example.old", "Old", {"mailto"});
    App("com.example.picked", "Picked", {"mailto"});
    ASSERT_NE(nullptr, Pane()->view());
    KXURLHandlingTemplate *mail = RowWithTag(2);
    // The row of a first launch is switched off, and a row that is off refuses a new handler, so
    // it is switched on first.
    mail->displayTemplateUIEnabled(true);
    NSMenuItem *select = mail->handlers()->lastItem();
    ASSERT_STREQ("selectOtherHandler:", sel_getName(select->action()));

    // The answer is queued before the action is sent, because the action returns only after the
    // panel has been answered.
    user.answerWithCode(NSCancelButton);
    NSApplicationSendAction(select->action(), select->target(), select);
    EXPECT_EQ("com.example.old", LSCopyDefaultHandlerForURLScheme("mailto"));
    EXPECT_EQ(
        "com.example.old",
        Text(dynamic_cast<NSString *>(mail->handlers()->selectedItem()->representedObject())));

    user.answerOpenPanel(home.path() + "/com.example.picked.app");
    // Fetched again because the menu may have been rebuilt since, and the earlier item pointer
    // would then be stale.
    select = mail->handlers()->lastItem();
    NSApplicationSendAction(select->action(), select->target(), select);
    EXPECT_EQ("com.example.picked", LSCopyDefaultHandlerForURLScheme("mailto"));
    EXPECT_EQ(
        "com.example.picked",
        Text(dynamic_cast<NSString *>(mail->handlers()->selectedItem()->representedObject())));
    // Both queued answers were used, so the panel really ran each time, the cancelled one
    // included.
    EXPECT_EQ(0u, user.pendingAnswers());
}

TEST_F(KXURLHandlingPrefsPaneTest, RemovingRowsShrinksTheWindowBelowItsTopEdge)
{
    // Set before the window is made, so that it holds this pane alone and its height can be
    // compared directly with the pane's.
    KXPrefsPaneClasses() = {
        {"KXURLHandlingPrefsPaneController", &KXURLHandlingPrefsPaneController::Make}};
    KXPrefsWindowController::show();
    KXPrefsWindowController *controller = KXPrefsWindowController::instance();
    ASSERT_NE(nullptr, controller);
    NSWindow *window = controller->window();
    auto *shown = static_cast<KXURLHandlingPrefsPaneController *>(
        controller->paneController(KXURLHandlingPrefsPaneController::prefPaneIdentifier()));
    ASSERT_EQ(2u, shown->handlerViews().size());
    // The origin is the lower left corner and y grows upwards, so the top edge is origin plus
    // height. To keep it in place, the window has to move its origin up by as much as it shrinks.
    const CGFloat top = window->frame().origin.y + window->frame().size.height;
    const CGFloat full = window->frame().size.height;
    // Measured before a row goes. The sums below take it off once for each removed row, so they
    // count on both rows being equally high.
    const CGFloat rowHeight = shown->handlerViews()[0]->view()->frame().size.height;
    EXPECT_EQ(shown->view()->frame().size.height, full);

    // The row's own remove button, which goes with the row.
    NSButton *removeButton = nullptr;
    for (NSView *v : shown->handlerViews()[0]->view()->subviews()) {
        auto *b = dynamic_cast<NSButton *>(v);
        removeButton = b != nullptr && b->action() == Sel("remove:") ? b : removeButton;
    }
    ASSERT_NE(nullptr, removeButton);
    ASSERT_TRUE(removeButton->performClick());
    ASSERT_EQ(1u, shown->handlerViews().size());
    EXPECT_EQ(full - rowHeight, window->frame().size.height);
    EXPECT_EQ(top, window->frame().origin.y + window->frame().size.height);
    EXPECT_EQ(0, shown->handlerViews()[0]->view()->frame().origin.y);

    // Sent to the row directly this time, without its button. Index 0 is now the row that was
    // second.
    NSApplicationSendAction(Sel("remove:"), shown->handlerViews()[0], nullptr);
    EXPECT_TRUE(shown->handlerViews().empty());
    EXPECT_EQ(shown->containerView(), shown->noTemplateView()->superview());
    // The placeholder takes the place of the last row, so the height loses both rows and gains the
    // placeholder.
    EXPECT_EQ(full - 2 * rowHeight + shown->noTemplateView()->frame().size.height,
              window->frame().size.height);
    EXPECT_EQ(top, window->frame().origin.y + window->frame().size.height);
    // The key stays with an empty array and isn't removed; a missing key would bring the default
    // rows back at the next load.
    EXPECT_EQ("[]\n", StoredByPython());

    // Restoring the defaults brings both rows back and grows the window again.
    NSApplicationSendAction(Sel("resetDefaults:"), shown, nullptr);
    EXPECT_EQ(2u, shown->handlerViews().size());
    EXPECT_EQ(full, window->frame().size.height);
    EXPECT_EQ(top, window->frame().origin.y + window->frame().size.height);
}

}  // namespace
