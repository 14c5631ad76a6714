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
#include "foundationUserDefaults.h"
#include "spotlightQuery.h"
#include "testSupport.h"
#include "vmLibraryEntries.h"
#include "vmSupportPaths.h"

namespace {

const char kDomain[] = "com.ombrix.halvarCommonTest";

NSString *S(const std::string &text)
{
    return NSString::stringWithUTF8String(text.c_str());
}

std::string Text(NSString *s)
{
    return s != nullptr ? s->UTF8String() : "(nil)";
}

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
    void saveLibraryData(NSArray *data, const char *key) override
    {
        std::vector<std::string> paths;
        for (CFIndex i = 0; i < data->count(); i++) {
            auto *record = dynamic_cast<NSDictionary *>(data->objectAtIndex(i));
            paths.push_back(Text(VMLibraryEntry::pathFromInfoDictionary(record)));
        }
        saves.push_back(paths);
        NSUserDefaults::standardUserDefaults()->setObject(data, key);
    }
    std::vector<std::vector<std::string>> saves;
};

// The updates of one store: their count and the entry each named as the new value.
class Updates : public NSObject {
public:
    static const NSClassInfo &Class()
    {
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
    explicit Updates(id store)
    {
        NSNotificationCenter::defaultCenter()->addObserver(
            this, sel_registerName("heard:"), VM_LIBRARY_ENTRIES_UPDATED_NOTIFICATION, store);
    }
    ~Updates() override { NSNotificationCenter::defaultCenter()->removeObserver(this); }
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
                  static_cast<RemoveDelegate *>(self)->contexts.push_back(
                      inv.arguments().empty() ? nullptr : (void *)inv.arguments()[0].object);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::vector<void *> contexts;
};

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
        NSBundle_SetMainBundleIdentifier(kDomain);
        DUIDocumentController::initialize();
        mkdir(home.dir().file("Library").c_str(), 0755);
        mkdir(home.dir().file("Library/Preferences").c_str(), 0755);
        mkdir(home.dir().file("search").c_str(), 0755);
        MDQuery_SetSearchRoots({home.dir().file("search")});
    }
    void TearDown() override { MDQuery_SetSearchRoots({}); }

    // The own domain's file, as XML with the dict body given.
    void WriteDefaults(const std::string &body)
    {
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
        return ombrix::test::RunTool(
            "python3 -c 'import plistlib,sys\n"
            "d=plistlib.load(open(sys.argv[1],\"rb\"))\n"
            "for k in sorted(d):\n"
            "  v=d[k]\n"
            "  print(k, [sorted(r.items()) if isinstance(r, dict) else r for r in v] "
            "if isinstance(v, list) else v)' '" +
            home.dir().file(std::string("Library/Preferences/") + kDomain + ".plist") + "'");
    }
    std::string Bundle(const std::string &name)
    {
        return home.dir().write("VMs/" + name + ".ombrixvm/" + name + ".rux",
                                "config.version = \"8\"\n")
            .substr(0, home.dir().file("VMs/" + name + ".ombrixvm").size());
    }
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
            paths.push_back(Text(entry->url()));
        }
        return paths;
    }

    NSAutoreleasePool pool;
    ombrix::test::SandboxHome home;
    NSHolder<WritingEntries> store;
};

}  // namespace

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
    const std::string foundBundle = found.substr(0, found.rfind('/'));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(home.dir().file(std::string("Library/Preferences/") + kDomain + ".plist").c_str());
        if (!c.stored.empty()) {
            WriteDefaults(c.stored);
        }
        MakeStore();
        EXPECT_EQ(Paths(), c.entries);
        ASSERT_FALSE(store->saves.empty());
        EXPECT_EQ(store->saves.back(), c.entries);
        Turn();  // the search's one pass
        EXPECT_FALSE(store->isSearching());
        EXPECT_FALSE(store->needsSpotlightSearch());
        std::vector<std::string> after = c.entries;
        if (c.searched) {
            after.push_back(foundBundle);
        }
        EXPECT_EQ(Paths(), after);
        std::string written = c.written;
        if (size_t at = written.find('@'); at != std::string::npos) {
            written.replace(at, 1, foundBundle);
        }
        EXPECT_EQ(ReadDefaults(), written);
        store.reset();
    }
}
