// The library store on a private home: what it reads from each user-defaults key and what it
// writes back (read by plistlib, not by the store), adds by URL, moves, the first-run search
// and its limit, removal, and a second process reading what the first wrote.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "cfRunLoop.h"
#include "duiDocumentController.h"
#include "foundationKeyValue.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationUserDefaults.h"
#include "nsTextOrNil.h"
#include "spotlightQuery.h"
#include "testSupport.h"
#include "vmLibraryEntries.h"
#include "vmSupportPaths.h"

using ns::String;
using ombrix::test::TextOrNil;

namespace {

// SetUp installs this as the main bundle identifier, and WriteDefaults and ReadDefaults build the
// plist's file name from it. The two uses must agree, or the store would read another file than
// the one the test wrote.
const char kDomain[] = "com.ombrix.halvarCommonTest";

// The application's store: writes every save into the user defaults, and keeps the paths.
class WritingEntries : public VMLibraryEntries {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("VMLibraryEntriesTestWritingEntries",
                                      &VMLibraryEntries::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // Notes the paths of each save before it looks at writes, so a test that switches writing off
    // can still check what would have been saved.
    void saveLibraryData(NSArray *data, const char *key) override
    {
        std::vector<std::string> paths;
        for (CFIndex i = 0; i < data->count(); i++) {
            auto *record = dynamic_cast<NSDictionary *>(data->objectAtIndex(i));
            paths.push_back(TextOrNil(VMLibraryEntry::pathFromInfoDictionary(record)));
        }
        saves.push_back(paths);
        if (writes) {
            NSUserDefaults::standardUserDefaults()->setObject(data, key);
        }
    }
    std::vector<std::vector<std::string>> saves;
    // Cleared by a test that wants the defaults file left alone. It governs only the write, not
    // the record in saves.
    bool writes = true;
};

// The updates of one store: their count and the entry each named as the new value.
class Updates : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        // The notification arrives as the first invocation argument. A post without user info, or
        // without a new value in it, is noted as null, so named has one element per post and its
        // size is the number of updates.
        static const NSClassInfo info(
            "VMLibraryEntriesTestUpdates", &NSObject::Class(),
            {{"heard:", "v@:@", [](id self, NSInvocation &inv) {
                  auto *n = static_cast<NSNotification *>(inv.arguments()[0].object);
                  id entry = n->userInfo() != nullptr
                                 ? n->userInfo()->objectForKey(NSKeyValueChangeNewKey)
                                 : nullptr;
                  static_cast<Updates *>(self)->named.push_back(entry);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // Listens to this one store only, and from now on: updates posted while the store was
    // initialised are not counted.
    explicit Updates(id store)
    {
        NSNotificationCenter::defaultCenter()->addObserver(
            this, sel_registerName("heard:"), VM_LIBRARY_ENTRIES_UPDATED_NOTIFICATION, store);
    }
    // Ends the registration made in the constructor, so that a later post is not sent to a
    // destroyed observer.
    ~Updates() override { NSNotificationCenter::defaultCenter()->removeObserver(this); }
    // Plain pointers that are not retained. The tests compare them for identity and never look
    // inside, so an entry removed since then does no harm.
    std::vector<id> named;
};

// Told of a removal: the context it got.
class RemoveDelegate : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "VMLibraryEntriesTestRemoveDelegate", &NSObject::Class(),
            {{"removed:", "v@:^v", [](id self, NSInvocation &inv) {
                  // The context travels in the object slot of the first argument and is cast back
                  // to the pointer the caller gave. A call without arguments is noted as null, so
                  // it still counts as a call.
                  static_cast<RemoveDelegate *>(self)->contexts.push_back(
                      inv.arguments().empty() ? nullptr : (void *)inv.arguments()[0].object);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::vector<void *> contexts;
};

// Lets work queued on the run loop happen: five passes, each waiting up to 10 ms and returning
// early once a source was handled. Idle, it costs about 50 ms. Each pass drains its own pool, so
// temporaries do not pile up in the fixture's pool.
void Turn()
{
    for (int i = 0; i < 5; i++) {
        NSAutoreleasePool pass;
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    }
}

class VMLibraryEntriesTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Must come before a store is made, since the identifier decides which preferences file is
        // read.
        NSBundle_SetMainBundleIdentifier(kDomain);
        DUIDocumentController::initialize();
        // mkdir creates one level at a time, so Library has to exist before Library/Preferences.
        mkdir(home.dir().file("Library").c_str(), 0755);
        mkdir(home.dir().file("Library/Preferences").c_str(), 0755);
        mkdir(home.dir().file("search").c_str(), 0755);
        // Confines searches to a folder of the sandbox, so a test finds just the bundles it put
        // there and not those of the machine it runs on.
        MDQuery_SetSearchRoots({home.dir().file("search")});
    }
    void TearDown() override { MDQuery_SetSearchRoots({}); }

    // The own domain's file, as XML with the dict body given.
    void WriteDefaults(const std::string &body)
    {
        // The body goes in unescaped, so it must already be valid plist XML: pairs of key and
        // value elements.
        home.dir().write(std::string("Library/Preferences/") + kDomain + ".plist",
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                         "<plist version=\"1.0\"><dict>" +
                             body + "</dict></plist>\n");
    }
    // What another reader finds in the own domain's file: each key, then each record's keys.
    std::string ReadDefaults()
    {
        // Prints one line per key. Keys are sorted, and so are the pairs of each record, so the
        // expected texts do not depend on the order in which the store wrote them.
        return ombrix::test::RunTool(
            "python3 -c 'import plistlib,sys\n"
            "d=plistlib.load(open(sys.argv[1],\"rb\"))\n"
            "for k in sorted(d):\n"
            "  v=d[k]\n"
            "  print(k, [sorted(r.items()) if isinstance(r, dict) else r for r in v] "
            "if isinstance(v, list) else v)' '" +
            home.dir().file(std::string("Library/Preferences/") + kDomain + ".plist") + "'");
    }
    // Creates VMs/A.ombrixvm/A.rux for the name A and returns the path of the bundle folder,
    // cutting off the trailing "/A.rux" by length.
    std::string Bundle(const std::string &name)
    {
        return home.dir().write("VMs/" + name + ".ombrixvm/" + name + ".rux",
                                "config.version = \"8\"\n")
            .substr(0, home.dir().file("VMs/" + name + ".ombrixvm").size());
    }
    // The defaults file has to be in place first, because init loads it. init runs after
    // construction, when virtual calls already reach the override of saveLibraryData, so the saves
    // of the load are noted too. The fixture's holder keeps ownership of the returned pointer, and
    // a second call replaces the earlier store.
    WritingEntries *MakeStore()
    {
        store = NSHolder<WritingEntries>::Adopt(new WritingEntries);
        store->init();
        return store.get();
    }
    std::vector<std::string> Paths() const
    {
        std::vector<std::string> paths;
        for (const auto &entry : store->libraryEntries()) {
            paths.push_back(TextOrNil(entry->url()));
        }
        return paths;
    }

    // Members are destroyed in reverse order: the store goes first, then the home it writes to,
    // and the pool last, so objects autoreleased during that teardown still have a pool.
    NSAutoreleasePool pool;
    ombrix::test::SandboxHome home;
    NSHolder<WritingEntries> store;
};

}  // namespace

// A list of the right type under an old key is moved to VMFavoritesListDefaults2 and its old key
// disappears, while an old key holding a wrong type stays in the file. A legacy path takes its
// name from the file ("/v/b.ombrixvm" gives "b"), but a current record without a name keeps an
// empty one.
TEST_F(VMLibraryEntriesTest, ReadsEachKeyInItsTurnAndWritesTheCurrentOne)
{
    struct {
        const char *name;
        std::string stored;                 // the dict body of the defaults; "" for no file
        std::vector<std::string> entries;  // the library read (and saved last)
        bool searched;                     // the first-run search ran ("@" its find)
        std::string written;               // the file afterwards, as plistlib reads it
    } cases[] = {
        {"first run",
         "",
         {},
         true,
         "VMFavoritesListDefaults2 [[('name', 'found'), ('path', '@'), ('uuid', '')]]\n"},
        {"the legacy paths in their order, the current key not read",
         "<key>VMFavoritesListDefaults</key><array><string>/v/b.ombrixvm</string><integer>4"
         "</integer><string>/v/a.ombrixvm</string></array>"
         "<key>VMFavoritesListDefaults2</key><array><dict><key>path</key><string>/v/c.ombrixvm"
         "</string></dict></array>",
         {"/v/b.ombrixvm", "/v/a.ombrixvm"},
         false,
         "VMFavoritesListDefaults2 [[('name', 'b'), ('path', '/v/b.ombrixvm'), ('uuid', '')], "
         "[('name', 'a'), ('path', '/v/a.ombrixvm'), ('uuid', '')]]\n"},
        {"the oldest key is removed; undecodable, it leaves the current list alone",
         "<key>VMSelectionDataType</key><array><data>AAEC</data></array>"
         "<key>VMFavoritesListDefaults2</key><array><dict><key>path</key><string>/v/c.ombrixvm"
         "</string><key>name</key><string>C</string></dict></array>",
         {"/v/c.ombrixvm"},
         false,
         "VMFavoritesListDefaults2 [[('name', 'C'), ('path', '/v/c.ombrixvm'), ('uuid', '')]]\n"},
        {"records: unknown keys kept, no path or no record skipped, a repeat dropped",
         "<key>VMFavoritesListDefaults2</key><array>"
         "<dict><key>path</key><string>/v/c.ombrixvm</string><key>name</key><string>C</string>"
         "<key>uuid</key><string>56 4d</string><key>color</key><integer>3</integer></dict>"
         "<string>/v/x.ombrixvm</string>"
         "<dict><key>name</key><string>no path</string></dict>"
         "<dict><key>path</key><integer>1</integer></dict>"
         "<dict><key>path</key><string>/v/c.ombrixvm</string></dict>"
         "<dict><key>path</key><string>/v/d.ombrixvm</string></dict></array>"
         "<key>other</key><string>kept</string>",
         {"/v/c.ombrixvm", "/v/d.ombrixvm"},
         false,
         "VMFavoritesListDefaults2 [[('color', 3), ('name', 'C'), ('path', '/v/c.ombrixvm'), "
         "('uuid', '56 4d')], [('name', ''), ('path', '/v/d.ombrixvm'), ('uuid', '')]]\n"
         "other kept\n"},
        {"wrong types under every key read as no library",
         "<key>VMSelectionDataType</key><string>x</string>"
         "<key>VMFavoritesListDefaults</key><integer>2</integer>"
         "<key>VMFavoritesListDefaults2</key><dict><key>path</key><string>/v/c.ombrixvm</string>"
         "</dict>",
         {},
         true,
         "VMFavoritesListDefaults 2\nVMFavoritesListDefaults2 [[('name', 'found'), ('path', '@'), "
         "('uuid', '')]]\nVMSelectionDataType x\n"},
    };
    const std::string found =
        home.dir().write("search/found.ombrixvm/found.rux", "config.version = \"8\"\n");
    // Cuts off "/found.rux", because the library lists the bundle folder and not the file inside
    // it.
    const std::string foundBundle = found.substr(0, found.rfind('/'));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what the previous case left behind, so a case with no stored text really starts
        // without a file.
        unlink(home.dir().file(std::string("Library/Preferences/") + kDomain + ".plist").c_str());
        if (!c.stored.empty()) {
            WriteDefaults(c.stored);
        }
        MakeStore();
        // Looked at before the run loop turns, when the library holds only what was loaded and no
        // find of the search.
        EXPECT_EQ(Paths(), c.entries);
        // An assertion that ends the test, because back() on an empty vector is undefined.
        ASSERT_FALSE(store->saves.empty());
        EXPECT_EQ(store->saves.back(), c.entries);
        Turn();  // the search's one pass
        EXPECT_FALSE(store->isSearching());
        EXPECT_FALSE(store->needsSpotlightSearch());
        std::vector<std::string> after = c.entries;
        if (c.searched) {
            // In the cases that search, the loaded library is empty, so the find becomes the sole
            // entry.
            after.push_back(foundBundle);
        }
        EXPECT_EQ(Paths(), after);
        std::string written = c.written;
        // The sandbox path differs from run to run and cannot stand in the table, so "@" holds its
        // place. One replacement is enough, as no expected text has more than one "@".
        if (size_t at = written.find('@'); at != std::string::npos) {
            written.replace(at, 1, foundBundle);
        }
        EXPECT_EQ(ReadDefaults(), written);
        // Releases the store before the next case removes and rewrites the file it was using.
        store.reset();
    }
}

TEST_F(VMLibraryEntriesTest, AddsByURLInOrderAndMovesByTheOldPositions)
{
    WriteDefaults("<key>VMFavoritesListDefaults2</key><array/>");
    MakeStore();
    Updates updates(store.get());
    const std::string a = Bundle("A"), b = Bundle("B"), c = Bundle("C"), d = Bundle("D");
    store->addEntriesFromURLs({String(a), String(b), String(c), String(d)}, -1);
    EXPECT_EQ(Paths(), (std::vector<std::string>{a, b, c, d}));

    // A URL that normalises to a bundle already there: that entry, unmoved, and still posted.
    VMLibraryEntry *existing = store->entryAtIndex(2);
    // Forgets the posts of the four additions above, so the comparison below covers just the two
    // repeats.
    updates.named.clear();
    // Asks for position 0, yet C must stay where it is. The check of the whole order further down,
    // where C still follows the new bundles, would show a move.
    EXPECT_EQ(store->addEntryFromURL(String(c + "/C.rux"), 0), existing);
    EXPECT_EQ(store->addEntryFromURL(String(c + "/"), -1), existing);
    EXPECT_EQ(updates.named, (std::vector<id>{existing, existing}));
    EXPECT_EQ(store->numberOfEntries(), 4);

    const std::string x = Bundle("X"), y = Bundle("Y"), z = Bundle("Z");
    std::vector<VMLibraryEntry *> added =
        store->addEntriesFromURLs({String(x), String(y), String(z)}, 2);
    // The three take positions 2 to 4 in the order they were given, and C and D shift behind them,
    // although the returned list runs the other way, from Z to X.
    EXPECT_EQ(Paths(), (std::vector<std::string>{a, b, x, y, z, c, d}));
    ASSERT_EQ(added.size(), 3u);
    EXPECT_EQ(TextOrNil(added[0]->url()), z);  // visited backwards
    // The last post of a batch names no entry, unlike the posts for a single addition.
    EXPECT_EQ(updates.named.back(), nullptr);

    // The target counts in the list as it was before the move. With {0, 1} to 3 in [A, B, C, D],
    // position 3 is D, so A and B land just before it: [C, A, B, D]. Taken as a position in the
    // remaining [C, D], 3 would mean the end.
    struct {
        const char *name;
        std::vector<int> indexes;
        int to;
        std::vector<std::string> expected;
    } moves[] = {
        {"two to 3", {0, 1}, 3, {c, a, b, d}},
        {"in the order given", {1, 0}, 4, {c, d, b, a}},
        {"to the end", {0}, 4, {b, c, d, a}},
        {"to the front", {3}, 0, {d, a, b, c}},
        {"out of range left out, repeats once", {7, -1, 2, 2}, 0, {c, a, b, d}},
        {"a target past the end appends", {0}, 99, {b, c, d, a}},
    };
    for (const auto &m : moves) {
        // Only the first round has X, Y and Z to remove. Later rounds look up URLs that are no
        // longer in the library, and the removal has to cope with that.
        store->removeEntriesInArray({store->entryForURL(String(x)), store->entryForURL(String(y)),
                                     store->entryForURL(String(z))});
        while (Paths() != std::vector<std::string>{a, b, c, d}) {  // back to [A, B, C, D]
            // All four entries are fetched before the call starts, so the removal cannot shift the
            // indexes being read.
            store->removeEntriesInArray({store->entryAtIndex(0), store->entryAtIndex(1),
                                         store->entryAtIndex(2), store->entryAtIndex(3)});
            store->addEntriesFromURLs({String(a), String(b), String(c), String(d)}, -1);
        }
        store->moveEntriesAtIndexes(m.indexes, m.to);
        EXPECT_EQ(Paths(), m.expected) << m.name;
        // A move must also be saved, with the new order, and not just change the list in memory.
        EXPECT_EQ(store->saves.back(), m.expected) << m.name;
    }
}

TEST_F(VMLibraryEntriesTest, TheSearchStopsOnceTheLibraryPassesAHundred)
{
    // The Boot Camp helper VM is found but never taken.
    const std::string helper = TextOrNil(VMHelperSupportPath()) + "/tamsel-1.0.ombrixvm";
    // write() takes a path relative to the home, so the home's own path and the slash after it are
    // cut off.
    home.dir().write(helper.substr(home.path().size() + 1) + "/tamsel.rux", "");
    // The helper's folder is made a search root on purpose: without it the bundle would not turn
    // up, and its absence from the library would prove nothing.
    MDQuery_SetSearchRoots({home.dir().file("search"), TextOrNil(VMHelperSupportPath())});
    std::set<std::string> found;
    for (int i = 0; i < 10; i++) {
        // Cutting at the length of the vm0 path fits all ten, since their numbers have one digit.
        // A vm10 would lose its last character.
        found.insert(home.dir().write("search/vm" + std::to_string(i) + ".ombrixvm/x.rux", "")
                         .substr(0, home.dir().file("search/vm0.ombrixvm").size()));
    }
    // The limit is tested after an entry is added. From 95, six finds are taken, as 101 is the
    // first count above 100. From 100 one more is taken, and even from 120 one is added before the
    // search stops.
    struct {
        int before;
        int added;
    } cases[] = {{0, 10}, {95, 6}, {100, 1}, {120, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before);
        WriteDefaults("<key>VMFavoritesListDefaults2</key><array/>");
        // Writing is switched off after init has run, so it is the saves from here on that leave
        // the defaults untouched.
        MakeStore()->writes = false;
        std::vector<NSString *> kept;
        for (int i = 0; i < c.before; i++) {
            // These bundles do not exist on disk, and the store lists them all the same. They only
            // bring the count up to the wanted start.
            kept.push_back(String("/kept/" + std::to_string(i) + ".ombrixvm"));
        }
        store->addEntriesFromURLs(kept, -1);
        store->startSpotlightSearch(nullptr);
        Turn();
        EXPECT_FALSE(store->isSearching());
        ASSERT_EQ(store->numberOfEntries(), c.before + c.added);
        for (int i = c.before; i < store->numberOfEntries(); i++) {
            // Which bundles are taken when the limit cuts the search short is left open. Each new
            // entry must be one of the ten, which also rules out the helper bundle.
            EXPECT_EQ(found.count(TextOrNil(store->entryAtIndex(i)->url())), 1u);
        }
        store.reset();
    }
}

TEST_F(VMLibraryEntriesTest, RemovingAnEntryWithoutDocumentCallsTheDelegateAfter)
{
    WriteDefaults("<key>VMFavoritesListDefaults2</key><array/>");
    MakeStore();
    const std::string a = Bundle("A"), b = Bundle("B");
    store->addEntriesFromURLs({String(a), String(b)}, -1);
    RemoveDelegate delegate;
    int context = 0;
    store->removeEntry(store->entryAtIndex(0), &delegate, sel_registerName("removed:"), &context);
    EXPECT_EQ(Paths(), std::vector<std::string>{b});
    // Exactly one call, with the caller's own pointer passed through unchanged. The run loop is
    // not turned in between, so the call has to come before removeEntry returns.
    EXPECT_EQ(delegate.contexts, std::vector<void *>{&context});
    EXPECT_EQ(store->saves.back(), std::vector<std::string>{b});
    store->removeEntry(store->entryAtIndex(0));
    EXPECT_TRUE(Paths().empty());
    // A null entry is accepted, here with the library already empty.
    store->removeEntry(nullptr);
}

TEST_F(VMLibraryEntriesTest, ASecondProcessReadsTheLibraryTheFirstWrote)
{
    // Starts from the legacy key, so the child can see three entries only if the first store saved
    // the converted list under the current key.
    WriteDefaults("<key>VMFavoritesListDefaults</key><array><string>/v/one.ombrixvm</string>"
                  "<string>/v/two.ombrixvm</string></array>");
    MakeStore();
    // Goes in front of the two converted entries, giving three, one, two.
    store->addEntryFromURL(String("/v/three.ombrixvm"), 0);
    ombrix::test::ExpectChildPassed(ombrix::test::RunInChild([] {
        NSAutoreleasePool childPool;
        // The helper's plain store: reads, never writes.
        NSHolder<VMLibraryEntries> reader = NSHolder<VMLibraryEntries>::Adopt(new VMLibraryEntries);
        reader->init();
        // CHILD_REQUIRE rather than EXPECT, since a failure has to reach the parent process
        // through the child's outcome.
        CHILD_REQUIRE(reader->numberOfEntries() == 3);
        CHILD_REQUIRE(TextOrNil(reader->entryAtIndex(0)->url()) == "/v/three.ombrixvm");
        CHILD_REQUIRE(TextOrNil(reader->entryAtIndex(1)->url()) == "/v/one.ombrixvm");
        // The name was derived from the legacy path by the first store and comes back from the
        // saved record.
        CHILD_REQUIRE(TextOrNil(reader->entryAtIndex(2)->cachedName()) == "two");
        CHILD_REQUIRE(!reader->needsSpotlightSearch() && !reader->isSearching());
        return 0;
    }),
                                    "");
}

TEST_F(VMLibraryEntriesTest, ABootCampBundleGetsItsOwnEntryClass)
{
    WriteDefaults("<key>VMFavoritesListDefaults2</key><array/>");
    MakeStore();
    const std::string bootCamp = TextOrNil(VMBootCampSupportPath()) + "/Partition.ombrixvm";
    VMLibraryEntry *entry = store->addEntryFromURL(String(bootCamp), -1);
    // Has "Boot Camp" in its path but lies outside the support folder, which shows that the
    // location decides and not the words.
    VMLibraryEntry *plain = store->addEntryFromURL(String("/v/Boot Camp/x.ombrixvm"), -1);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->isBootCampEntry());
    EXPECT_TRUE(entry->isKindOfClass(VMLibraryBootCampEntry::Class()));
    // A fixed name, not the "Partition" of the bundle's file name.
    EXPECT_EQ(TextOrNil(entry->cachedName()), "Boot Camp partition");
    EXPECT_FALSE(plain->isBootCampEntry());
}

TEST_F(VMLibraryEntriesTest, AHundredThousandRecordsLoadOnce)
{
    std::string body = "<key>VMFavoritesListDefaults2</key><array>";
    for (int i = 0; i < 100000; i++) {
        // Even numbers give a record with a path, odd ones a record without. The 50,000 paths run
        // from 0 to 39999 and then repeat 0 to 9999, so 40,000 distinct ones remain.
        body += i % 2 == 0 ? "<dict><key>path</key><string>/v/" + std::to_string(i / 2 % 40000) +
                                 ".ombrixvm</string></dict>"
                           : std::string("<dict><key>name</key><string>x</string></dict>");
    }
    WriteDefaults(body + "</array>");
    // MakeStore is not used here because writes must be false before init, which already saves
    // during the load.
    store = NSHolder<WritingEntries>::Adopt(new WritingEntries);
    store->writes = false;
    store->init();
    EXPECT_EQ(store->numberOfEntries(), 40000);  // repeats and records without path left out
    // The last distinct path sits at the last index, so dropping repeats kept the first
    // occurrences in their order.
    EXPECT_EQ(TextOrNil(store->entryAtIndex(39999)->url()), "/v/39999.ombrixvm");
    // Saved once by the load and once after the open documents (none) joined.
    ASSERT_EQ(store->saves.size(), 2u);
    EXPECT_EQ(store->saves[0].size(), 40000u);
}
