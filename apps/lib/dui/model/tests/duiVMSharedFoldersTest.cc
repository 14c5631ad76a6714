// Shared folders: share URLs and containment over real folders (siblings with the same
// prefix, links out, ".."), the folder item's edits and validation, and the list against a VM
// the host services manage, each save read back from the ".rux".
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "appKitApplication.h"
#include "cuiSharedFolderMgr.h"
#include "cuiVM.h"
#include "duiSettingsFixture.h"
#include "duiVMSharedFolders.h"
#include "foundationNotificationCenter.h"
#include "logCapture.h"
#include "scriptedUser.h"
#include "testSupport.h"

namespace {

using ombrix::test::CommitDelegate;
using ombrix::test::RuxEntries;
namespace fs = std::filesystem;

// Real folders: "Work" with "sub", a sibling "Workshop", a link from inside "Work" to
// "Outside", a link that stays inside, and a file.
class ShareFolders {
public:
    // The paths built here are the expected values of the URL tests, so the layout has to match
    // what those tests spell out.
    ShareFolders()
    {
        // The root is resolved first because the functions under test answer with resolved paths.
        // If the temporary directory were itself reached through a link, an expected root +
        // "/Work" would differ from the result though both name the same folder.
        root = fs::canonical(dir.path()).string();
        fs::create_directories(root + "/Work/sub");
        fs::create_directories(root + "/Workshop");
        fs::create_directories(root + "/Outside");
        // This link is inside "Work" by its text but outside by its target, so a check on the text
        // of the path alone would let "Work/out/secret" through.
        fs::create_symlink(root + "/Outside", root + "/Work/out");
        // The target is relative, so it is resolved against the folder that holds the link:
        // "Work/inner" becomes "Work/sub" and stays within the share.
        fs::create_symlink("sub", root + "/Work/inner");
        // The space in the file name forces a "%20" in its URL, which exercises escaping in one
        // direction and unescaping in the other.
        dir.write("Work/sub/a b.txt", "x");
        dir.write("Workshop/secret", "x");
        dir.write("Outside/secret", "x");
    }
    ombrix::test::TempDir dir;
    std::string root;
};

TEST(DuiShareURLTest, ContainmentComparesWholeComponents)
{
    // The pairs pin the borders of the comparison. "/home/bobby" starts with the text "/home/bob"
    // but has a different second component, so it is outside. A folder contains itself, a trailing
    // slash on the folder changes nothing, "/" contains an absolute path, and an empty path or an
    // empty folder gives false.
    struct Case {
        const char *path;
        const char *folder;
        bool inside;
    } cases[] = {
        {"/home/bob", "/home/bob", true},
        {"/home/bob/x", "/home/bob", true},
        {"/home/bob/x", "/home/bob/", true},
        {"/home/bobby/x", "/home/bob", false},
        {"/home/bobby", "/home/bob", false},
        {"/home", "/home/bob", false},
        {"/anything", "/", true},
        {"", "/home/bob", false},
        {"/home/bob", "", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.inside, DUIPathIsInsideFolder(c.path, c.folder))
            << c.path << " in " << c.folder;
    }
}

TEST(DuiShareURLTest, PathFromShareURLStaysInsideItsFolder)
{
    ShareFolders f;
    // Stands in for the list's search by name. "My/Work?" can match only if the name is cut from
    // the URL at the first literal slash and unescaped afterwards. An unknown name gives no
    // folder, and with it no path.
    auto lookup = [&f](const std::string &name) -> std::optional<std::string> {
        if (name == "Work" || name == "My/Work?") {
            return f.root + "/Work";
        }
        return std::nullopt;
    };
    // A path is judged after unescaping and after links are resolved: "sub/.." ends at the share
    // itself and is allowed, while ".." and "%2E%2E" climb out and are refused. The raw NUL case
    // passes its length, 17 for the scheme, 8 for "Work/sub" and 4 for the NUL and "/..", because
    // a plain literal would end at "Work/sub", which is a valid path. A name without a slash after
    // it is refused as well.
    struct Case {
        std::string url;
        std::optional<std::string> path;
    } cases[] = {
        {"x-ombrix-share://Work/", f.root + "/Work"},
        {"x-ombrix-share://Work/sub/a%20b.txt", f.root + "/Work/sub/a b.txt"},
        {"x-ombrix-share://My%2FWork%3F/sub", f.root + "/Work/sub"},
        {"x-ombrix-share://Work/inner/a%20b.txt", f.root + "/Work/sub/a b.txt"},
        {"x-ombrix-share://Work/sub/..", f.root + "/Work"},
        {"x-ombrix-share://Work/..", std::nullopt},
        {"x-ombrix-share://Work/../Workshop/secret", std::nullopt},
        {"x-ombrix-share://Work/%2E%2E/Workshop/secret", std::nullopt},
        {"x-ombrix-share://Work/out/secret", std::nullopt},
        {"x-ombrix-share://Work/missing", std::nullopt},
        {"x-ombrix-share://Work/sub%00/a", std::nullopt},
        {std::string("x-ombrix-share://Work/sub\0/..", 29), std::nullopt},
        {"x-ombrix-share://Work/sub/%zz", std::nullopt},
        {"x-ombrix-share://Work/sub\n/../..", std::nullopt},
        {"x-ombrix-share://Nobody/sub", std::nullopt},
        {"file://Work/sub", std::nullopt},
        {"x-ombrix-share://Work", std::nullopt},
        {"x-ombrix-share:///sub", std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.path, DUIPathFromShareURL(c.url, lookup)) << c.url;
    }
}

TEST(DuiShareURLTest, URLFromPathEscapesAndRefusesPathsOutside)
{
    ShareFolders f;
    std::string work = f.root + "/Work";
    // An empty path stands for the share's root. "inner" comes out as "sub" because the URL is
    // built from the resolved path. In the name, a slash and a question mark are escaped so that
    // they cannot end it early, while the bytes of the accented letter are sent as they are. A
    // missing file gets no URL.
    struct Case {
        std::string path;
        std::string name;
        std::optional<std::string> url;
    } cases[] = {
        {work, "Work", "x-ombrix-share://Work/"},
        {"", "Work", "x-ombrix-share://Work/"},
        {work + "/sub/a b.txt", "Work", "x-ombrix-share://Work/sub/a%20b.txt"},
        {work + "/inner", "Work", "x-ombrix-share://Work/sub"},
        {work + "/sub", "My/Work?", "x-ombrix-share://My%2FWork%3F/sub"},
        // A decomposed name is sent precomposed.
        {work, "Cafe\xcc\x81", "x-ombrix-share://Caf\xc3\xa9/"},
        {f.root + "/Workshop/secret", "Work", std::nullopt},
        {work + "/out/secret", "Work", std::nullopt},
        {work + "/missing", "Work", std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.url, DUIShareURLFromPath(c.path, c.name, work)) << c.path;
        // A refused path has no URL to send back, and fs::canonical throws for an empty path, so
        // both kinds stay out of the round trip.
        if (c.url && !c.path.empty()) {
            // The lookup answers "Work" for whatever name it gets, so this round trip checks the
            // path part. The comparison uses the canonical path because a URL made from "inner"
            // leads back to "sub".
            auto back = DUIPathFromShareURL(*c.url, [&](const std::string &) { return work; });
            EXPECT_EQ(fs::canonical(c.path).string(), back) << *c.url;
        }
    }
}

// Works on the shared folder list of one opened VM. Saves finish in the run loop after the call
// that starts them, so a test wraps a change in SavedBy or Finished, or waits on Generation()
// itself, before it reads the ".rux".
class DuiVMSharedFoldersTest : public ombrix::test::SettingsTest {
protected:
    void TearDown() override
    {
        // The recorder leaves the centre before it is released, so that a notification posted
        // later, for instance during the base class's teardown, is not sent to a freed object.
        // This also runs in the tests that never registered it.
        NSNotificationCenter::defaultCenter()->removeObserver(recorder);
        NSRelease(recorder);
        SettingsTest::TearDown();
    }
    void OpenList(const std::string &cfg = ombrix::test::kSettingsDevices)
    {
        Open(cfg);
        list = vm->sharedFolders();
        ASSERT_NE(nullptr, list);
    }
    // Creates the folder below the test's home directory and returns its absolute path, so "Docs"
    // can also be reached as "~/Docs". Calling it again for an existing folder is harmless.
    std::string Folder(const std::string &rel)
    {
        std::string path = home.dir().file(rel);
        fs::create_directories(path);
        return path;
    }
    // Runs the change and waits for the save it starts and the list's reload after it.
    RuxEntries SavedBy(const std::function<void()> &change)
    {
        // The count is read before the change runs, so a save that completes inside change() is
        // still seen as new.
        int generation = Generation();
        change();
        // A raised generation shows that the file was written, and Settled() that the items have
        // let go of their editables. Both are needed before the list and the file can be compared.
        // The check is an EXPECT because an ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(RunUntil([&] { return Generation() > generation && Settled(); })) << "no save";
        return Rux();
    }
    // Runs an operation of the list that saves through its own editable and waits for its
    // done selector.
    RuxEntries Finished(const std::function<void(CommitDelegate *)> &operation)
    {
        int dones = 0, aborts = 0;
        // The delegate counts into these two locals through their addresses, which is why the
        // outcome is awaited before the function returns.
        auto *delegate = new CommitDelegate(&dones, &aborts);
        operation(delegate);
        // Waits for either selector, so an abort ends the wait at once and is reported by the next
        // check instead of by a timeout.
        EXPECT_TRUE(RunUntil([&] { return dones + aborts > 0 && Settled(); })) << "no outcome";
        EXPECT_EQ(0, aborts);
        delegate->release();
        return Rux();
    }
    // True when no item of the list has an editable loaded, which includes an empty list. It looks
    // at the folder items alone. Changes to the list's own switches are awaited through isDirty()
    // instead.
    bool Settled()
    {
        for (DUIVMSharedFolderProxy *folder : list->objectEnumerator()) {
            if (folder->isEditableLoaded()) {
                return false;
            }
        }
        return true;
    }
    // The ".rux" entries of the folder stored under guestName, keys without their prefix.
    RuxEntries Stored(const std::string &guestName)
    {
        RuxEntries rux = Rux();
        for (const auto &[key, value] : rux) {
            const std::string suffix = ".guestName";
            // The length is tested first because the subtraction in the comparison would wrap
            // around for a key shorter than the suffix. A key equal to the suffix has no prefix
            // and is passed over too.
            if (value != guestName || key.size() <= suffix.size() ||
                key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0) {
                continue;
            }
            // The dot is kept: "folder3.guestName" has 17 characters and the suffix 10, so the
            // first 8, "folder3.", are the prefix. With the dot at its end, "folder1." cannot
            // match the keys of "folder10.".
            std::string prefix = key.substr(0, key.size() - suffix.size() + 1);
            // Entries can carry a name without being a present folder, so these are skipped and
            // the search goes on for another one with the same name. A missing flag reads as an
            // empty string and is skipped as well.
            if (rux[prefix + "present"] != "TRUE") {
                continue;
            }
            RuxEntries folder;
            for (const auto &[k, v] : rux) {
                if (k.compare(0, prefix.size(), prefix) == 0) {
                    folder[k.substr(prefix.size())] = v;
                }
            }
            return folder;
        }
        return {};
    }
    // The stored usability flag of a mapping's tag; "" when none is stored.
    std::string Redirect(const std::string &tag)
    {
        RuxEntries rux = Rux();
        for (int i = 0; i < 16; i++) {
            std::string prefix = "hgfs.redirectShellFolder" + std::to_string(i);
            if (rux[prefix + ".name"] == tag) {
                return rux[prefix + ".enabled"];
            }
        }
        return "";
    }
    static std::vector<std::string> Keys(DUIVMSharedFolders *list) { return list->keyEnumerator(); }

    // Receives both kinds of callback the tests need: "added:" as the target of the open panel,
    // and "told:" as a notification observer. The class table ties each selector to a lambda, and
    // "v@:@" describes a method that returns nothing and takes one object.
    class Recorder : public NSObject {
    public:
        static const NSClassInfo &Class()
        {
            static const NSClassInfo info(
                "DuiVMSharedFoldersTestRecorder", &NSObject::Class(),
                {{"added:", "v@:@",
                  [](id self, NSInvocation &inv) {
                      // A nil argument is recorded like any other, so a cancelled panel still adds
                      // an entry that a test can count and inspect.
                      static_cast<Recorder *>(self)->added.push_back(inv.arguments()[0].object);
                      return NSArgument();
                  }},
                 {"told:", "v@:@", [](id self, NSInvocation &inv) {
                      auto *r = static_cast<Recorder *>(self);
                      auto *note = static_cast<NSNotification *>(inv.arguments()[0].object);
                      r->names.push_back(note->name());
                      // A notification without a dictionary leaves the keys of an earlier one in
                      // place, so oldKey and newKey belong to the last notification that carried
                      // one.
                      if (NSDictionary *info = note->userInfo()) {
                          r->oldKey = TextOrNil(dynamic_cast<NSString *>(
                              info->objectForKey(DUIVMSharedFolderOldKey)));
                          r->newKey = TextOrNil(dynamic_cast<NSString *>(
                              info->objectForKey(DUIVMSharedFolderNewKey)));
                      }
                      return NSArgument();
                  }}});
            return info;
        }
        const NSClassInfo &classInfo() const override { return Class(); }
        std::vector<std::string> names;
        std::vector<id> added;
        std::string oldKey;
        std::string newKey;
    };
    // Listens for one name from one sender. The sender matters: the key change is posted by the VM
    // and the removal by the list, and an observer registered for the other object would record
    // nothing.
    void Record(const char *name, id object)
    {
        NSNotificationCenter::defaultCenter()->addObserver(recorder, sel_registerName("told:"),
                                                           name, object);
    }

    DUIVMSharedFolders *list = nullptr;
    Recorder *recorder = new Recorder;
};

TEST_F(DuiVMSharedFoldersTest, AddingAFolderStoresItAndSharingItAgainFindsIt)
{
    OpenList();
    std::string docs = Folder("Docs");
    DUIVMSharedFolderProxy *added = nullptr;
    // The item is handed back before its save has finished. The checks below show that the list
    // still holds the same object after the reload, so a caller may go on using the pointer.
    SavedBy([&] { added = list->addSharedFolder(String(docs)); });
    RuxEntries stored = Stored("Docs");
    EXPECT_EQ(docs, stored["hostPath"]);
    EXPECT_EQ("TRUE", stored["enabled"]);
    EXPECT_EQ("TRUE", stored["readAccess"]);
    EXPECT_EQ("TRUE", stored["writeAccess"]);
    // count() is used because operator[] would read a missing entry as an empty string and could
    // not tell the two apart.
    EXPECT_EQ(0u, stored.count("expiration")) << "\"never\" is the default";
    ASSERT_EQ(added, list->sharedFolderForKey(String("Docs")));
    EXPECT_FALSE(added->isNew());
    // Sharing a path that is already in the list returns the existing item, so no second entry
    // "Docs 2" appears for the same folder.
    EXPECT_EQ(added, list->addSharedFolder(String(docs)));
    // The tilde is expanded before paths are compared, so this finds the folder that was stored
    // under its absolute path.
    EXPECT_EQ(added, list->customSharedFolderForPath(String("~/Docs")));
    EXPECT_EQ(added, list->valueForKey("Docs"));
    // The first part of the key path is looked up as a folder's key and the second as a property
    // of that item. The plain key "name" below reaches a property of the list itself.
    EXPECT_EQ(docs, TextOrNil(static_cast<NSString *>(list->valueForKeyPath("Docs.path"))));
    EXPECT_EQ("Shared Folders", TextOrNil(static_cast<NSString *>(list->valueForKey("name"))));

    // Another folder whose display name is Docs gets the next free name.
    std::string other = Folder("elsewhere/Docs");
    SavedBy([&] { list->addSharedFolder(String(other)); });
    EXPECT_EQ((std::vector<std::string>{"Docs", "Docs 2"}), Keys(list));
    EXPECT_EQ(other, Stored("Docs 2")["hostPath"]);
    // With "Docs" and "Docs 2" taken, the next free number is 3. A prefix nobody uses is returned
    // without a number.
    EXPECT_EQ("Docs 3", TextOrNil(list->nextNameWithPrefix(String("Docs"))));
    EXPECT_EQ("Other", TextOrNil(list->nextNameWithPrefix(String("Other"))));
}

TEST_F(DuiVMSharedFoldersTest, AFolderItemReadsBackEveryFieldAndItsTags)
{
    OpenList();
    std::string docs = Folder("Docs");
    DUIVMSharedFolderProxy *folder = nullptr;
    SavedBy([&] { folder = list->addSharedFolder(String(docs)); });
    // With autocommit held, the edits gather in the item's editable and reach the file together in
    // the explicit commit below.
    DUISetAutocommitDisabled(true);
    folder->setReadable(false);
    folder->setWillExpire(true);
    folder->setConnected(false);
    folder->addTag("red");
    // Adding a tag twice keeps one, and removing an absent tag does nothing, so the stored value
    // is "red" alone and the count at the end is 1.
    folder->addTag("red");
    folder->addTag("blue");
    folder->removeTag("blue");
    folder->removeTag("absent");
    DUISetAutocommitDisabled(false);
    int dones = 0, aborts = 0;
    auto *delegate = new CommitDelegate(&dones, &aborts);
    SavedBy([&] {
        EXPECT_TRUE(folder->commitWithTarget(delegate, CommitDelegate::Done(),
                                             CommitDelegate::Aborted(), nullptr));
    });
    EXPECT_EQ(1, dones);
    RuxEntries stored = Stored("Docs");
    EXPECT_EQ("FALSE", stored["readAccess"]);
    EXPECT_EQ("session", stored["expiration"]);
    EXPECT_EQ("FALSE", stored["enabled"]);
    EXPECT_EQ("red", stored["shareTags"]);
    std::string text = folder->description();
    ASSERT_NE(std::string::npos, text.find(" Proxy {"));
    // The text in front of " Proxy {" is left out of the comparison. In "-w--" the first place is
    // the read access that was taken away and the second the write access that was kept.
    EXPECT_EQ(" Proxy {Name = Docs, Path = " + docs + ", Access = -w--}",
              text.substr(text.find(" Proxy {")));
    EXPECT_FALSE(folder->isDirty());
    EXPECT_EQ(1, folder->tags()->count());
    delegate->release();
}

TEST_F(DuiVMSharedFoldersTest, ARenamePostsTheKeyChangeAndTheListFindsTheNewName)
{
    OpenList();
    DUIVMSharedFolderProxy *folder = nullptr;
    SavedBy([&] { folder = list->addSharedFolder(String(Folder("Docs"))); });
    Record(DUIVMSharedFolderKeyWillChangeNotification, vm);
    // Read before setName, so the edit and the commit together have to account for exactly one
    // save.
    int generation = Generation();
    folder->setName(String("  Papers\n"));
    // Blanks and line ends around the name are trimmed at once, but key() keeps answering with the
    // stored name until the commit. Code that finds items by key must therefore use the old name
    // up to then.
    EXPECT_EQ("Papers", TextOrNil(folder->name()));
    EXPECT_EQ("Docs", TextOrNil(folder->key()));
    SavedBy([&] { EXPECT_TRUE(folder->commitWithTarget(nullptr, nullptr, nullptr, nullptr)); });
    ASSERT_EQ(std::vector<std::string>{DUIVMSharedFolderKeyWillChangeNotification},
              recorder->names);
    EXPECT_EQ("Docs", recorder->oldKey);
    EXPECT_EQ("Papers", recorder->newKey);
    EXPECT_EQ(generation + 1, Generation()) << "the key moves before the one save";
    EXPECT_EQ(folder, list->sharedFolderForKey(String("Papers")));
    EXPECT_EQ(nullptr, list->sharedFolderForKey(String("Docs")));
    // The rename moves the existing entry, with its path, instead of leaving a second one under
    // the old name.
    EXPECT_TRUE(Stored("Docs").empty());
    EXPECT_EQ(home.dir().file("Docs"), Stored("Papers")["hostPath"]);
}

TEST_F(DuiVMSharedFoldersTest, ASecondCommitWhileTheFirstRunsIsRefused)
{
    OpenList();
    DUIVMSharedFolderProxy *folder = nullptr;
    SavedBy([&] { folder = list->addSharedFolder(String(Folder("Docs"))); });
    DUISetAutocommitDisabled(true);
    folder->setReadable(false);
    DUISetAutocommitDisabled(false);
    int generation = Generation();
    EXPECT_TRUE(folder->commitWithTarget(nullptr, nullptr, nullptr, nullptr));
    // No run loop turn lies between the two calls, so the first commit is still under way and the
    // second returns false without queueing anything. The generation rises by one, not two.
    EXPECT_FALSE(folder->commitWithTarget(nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(RunUntil([&] { return Generation() > generation && Settled(); }));
    EXPECT_EQ(generation + 1, Generation());
    EXPECT_EQ("FALSE", Stored("Docs")["readAccess"]);
    // A commit with nothing open does nothing and says so.
    EXPECT_TRUE(folder->commitWithTarget(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(generation + 1, Generation());
}

TEST_F(DuiVMSharedFoldersTest, ValidationNamesEachProblem)
{
    OpenList();
    SavedBy([&] { list->addSharedFolder(String(Folder("Docs"))); });
    std::string file = home.dir().write("plain.txt", "x");
    // Each case lists the complete set of expected messages, and an empty set means that
    // validate() returns true. A path that does not exist yet passes, whereas a path that names a
    // plain file does not.
    struct Case {
        const char *name;
        std::string path;
        std::vector<std::string> descriptions;
    } cases[] = {
        {"Fresh", Folder("Fresh"), {}},
        {"Fresh", home.dir().file("not-yet"), {}},
        {"Docs", Folder("Other"), {"A shared folder with the name \"Docs\" already exists."}},
        {"", Folder("Other"), {"Cannot create a shared folder without a name."}},
        {"Fresh", "", {"Cannot create a shared folder without a path."}},
        {"Fresh", file, {"Cannot create a shared folder from a file."}},
    };
    for (const Case &c : cases) {
        // The item is built directly for the VM and is not added through the list, so several
        // cases can reuse the name "Fresh" without conflicting with each other.
        auto *item =
            (new DUIVMSharedFolderProxy)
                ->initWithEditableFactory(vm, String("Probe"), String(""), true, true, false, true);
        DUISetAutocommitDisabled(true);
        item->setName(String(c.name));
        item->setPath(String(c.path));
        DUISetAutocommitDisabled(false);
        // The array may still be null after a call that finds no problem, so the loop below tests
        // it before asking for its count.
        NSMutableArray *errors = nullptr;
        EXPECT_EQ(c.descriptions.empty(), item->validate(&errors)) << c.name << " " << c.path;
        std::vector<std::string> found;
        for (CFIndex i = 0; errors != nullptr && i < errors->count(); i++) {
            auto *error = static_cast<NSError *>(errors->objectAtIndex(i));
            EXPECT_EQ(DUIVMSharedFolderErrorDomain, error->domain());
            EXPECT_EQ(-10, error->code());
            found.push_back(error->localizedDescription());
        }
        // Comparing the whole vector also catches an extra message, for example a name conflict
        // reported on top of a missing path.
        EXPECT_EQ(c.descriptions, found) << c.name << " " << c.path;
        item->release();
    }
    // The folder itself does not conflict with its own name.
    NSMutableArray *errors = nullptr;
    EXPECT_TRUE(list->sharedFolderForKey(String("Docs"))->validate(&errors));
}

TEST_F(DuiVMSharedFoldersTest, ThePanelAddsTheChosenFolderOrNothing)
{
    OpenList();
    ScriptedUser user;
    NSWindow *window =
        (new NSWindow)
            ->initWithContentRect(NSMakeRect(0, 0, 800, 600), NSWindowStyleMaskTitled,
                                  NSBackingStoreBuffered, false);
    std::string docs = Folder("Docs");
    // The answer is queued before the panel is opened, because the panel is answered while the run
    // loop turns in runUntil.
    user.answerOpenPanel(docs);
    int generation = Generation();
    list->promptUserToAddSharedFolderWithWindow(window, recorder, sel_registerName("added:"));
    ASSERT_TRUE(user.runUntil([&] { return recorder->added.size() == 1; }));
    EXPECT_EQ(list->sharedFolderForKey(String("Docs")), recorder->added[0]);
    // The target is called with the item independently of the save, so the save needs its own wait
    // before the file is read.
    ASSERT_TRUE(RunUntil([&] { return Generation() > generation && Settled(); }));
    EXPECT_EQ(docs, Stored("Docs")["hostPath"]);

    user.answerWithCode(NSCancelButton);
    list->promptUserToAddSharedFolderWithWindow(window, recorder, sel_registerName("added:"));
    ASSERT_TRUE(user.runUntil([&] { return recorder->added.size() == 2; }));
    // Cancelling still calls the target, with nil, so a caller can end its own waiting state in
    // both cases.
    EXPECT_EQ(nullptr, recorder->added[1]);
    EXPECT_EQ(1, list->count());
    EXPECT_TRUE(user.unanswered().empty());
    window->release();
}

TEST_F(DuiVMSharedFoldersTest, AFolderOfASharedConfigurationIsStoredWithATilde)
{
    OpenList();
    // Mode 0666 lets other users write the configuration. It has to be set before the folder is
    // added, since the form of the path is chosen when it is stored: "~/Docs" here, the full path
    // in the tests that leave the mode alone.
    ASSERT_EQ(0, chmod(bundle.cfgPath.c_str(), 0666));
    std::string docs = Folder("Docs");
    DUIVMSharedFolderProxy *folder = nullptr;
    SavedBy([&] { folder = list->addSharedFolder(String(docs)); });
    EXPECT_EQ("~/Docs", Stored("Docs")["hostPath"]);
    // path() gives the stored form, tilde included. Code that opens the folder needs
    // absolutePath(), which expands it.
    EXPECT_EQ("~/Docs", TextOrNil(folder->path()));
    EXPECT_EQ(docs, TextOrNil(folder->absolutePath()));
}

TEST_F(DuiVMSharedFoldersTest, RemovingAFolderDeletesItOrDropsANeverSavedOne)
{
    OpenList();
    DUIVMSharedFolderProxy *saved = nullptr;
    SavedBy([&] { saved = list->addSharedFolder(String(Folder("Docs"))); });
    Record(DUIVMSharedFoldersWillRemoveFolderNotification, list);
    int dones = 0, aborts = 0;
    auto *delegate = new CommitDelegate(&dones, &aborts);
    SavedBy([&] {
        list->removeSharedFolder(saved, delegate, CommitDelegate::Done(), CommitDelegate::Aborted(),
                                 NSMutableDictionary::dictionary());
    });
    // The save can be visible in the file before the done selector has run, so the selector gets a
    // wait of its own.
    EXPECT_TRUE(RunUntil([&] { return dones == 1; }));
    EXPECT_TRUE(Stored("Docs").empty());
    EXPECT_EQ(0, list->count());

    // A folder added while commits are held is only in the list: it goes at once, and the
    // caller hears.
    int generation = Generation();
    DUISetAutocommitDisabled(true);
    DUIVMSharedFolderProxy *unsaved = list->addSharedFolder(String(Folder("Later")));
    DUISetAutocommitDisabled(false);
    ASSERT_TRUE(unsaved->isNew());
    ASSERT_EQ(1, list->count());
    list->removeSharedFolder(unsaved, delegate, CommitDelegate::Done(), CommitDelegate::Aborted(),
                             NSMutableDictionary::dictionary());
    // Checked without turning the run loop: for a folder that was never saved, the done selector
    // is called before removeSharedFolder returns.
    EXPECT_EQ(2, dones);
    EXPECT_EQ(0, aborts);
    EXPECT_EQ(0, list->count());
    EXPECT_EQ(generation, Generation()) << "nothing to save";
    // One notification for each removal, so observers also hear about the folder that was never
    // stored.
    EXPECT_EQ(2u, recorder->names.size());
    delegate->release();
}

TEST_F(DuiVMSharedFoldersTest, TheFourUserFolderMappingsComeAndGo)
{
    OpenList();
    // Ties each mapping key to its tag, its folder below the home directory and the name it gets.
    // The keys run from 1 to 4, and key 0, checked further down, has no path.
    struct Case {
        int key;
        const char *tag;
        const char *folder;
        const char *name;
    } cases[] = {
        {1, "desktop", "Desktop", "My Desktop"},
        {2, "documents", "Documents", "My Documents"},
        {3, "music", "Music", "My Music"},
        {4, "pictures", "Pictures", "My Pictures"},
    };
    for (const Case &c : cases) {
        Folder(c.folder);
        EXPECT_EQ(c.tag,
                  TextOrNil(DUIVMSharedFolders::usabilityTagForUserFolderMappingByKey(c.key)));
        EXPECT_EQ(std::string("~/") + c.folder,
                  TextOrNil(DUIVMSharedFolders::folderPathForUserFolderMappingByKey(c.key)));
        EXPECT_FALSE(list->isExistingUserFolderMapping(c.key));
        SavedBy(
            [&] { list->setUserFolderMapping(c.key, true, nullptr, nullptr, nullptr, nullptr); });
        EXPECT_TRUE(list->isExistingUserFolderMapping(c.key)) << c.tag;
        RuxEntries stored = Stored(c.name);
        EXPECT_EQ(home.dir().file(c.folder), stored["hostPath"]) << c.tag;
        // A mapping carries two tags, "auto" and its own, such as "auto,desktop". All four are
        // counted as automatic and none as custom.
        EXPECT_EQ(std::string("auto,") + c.tag, stored["shareTags"]) << c.tag;
        EXPECT_EQ("TRUE", Redirect(c.tag)) << c.tag;
        // The mapping's own folder does not count as a conflict, so the name stays "My Desktop"
        // after the mapping has taken it.
        EXPECT_EQ(c.name, TextOrNil(list->nameForUserFolderMappingByKey(c.key)));
    }
    EXPECT_EQ(4, list->automaticCount());
    EXPECT_EQ(0, list->customCount());
    EXPECT_EQ(nullptr, DUIVMSharedFolders::folderPathForUserFolderMappingByKey(0));
    for (const Case &c : cases) {
        Finished([&](CommitDelegate *d) {
            list->setUserFolderMapping(c.key, false, d, CommitDelegate::Done(),
                                       CommitDelegate::Aborted(), nullptr);
        });
        // The list follows once the VM reports its changed configuration.
        EXPECT_TRUE(RunUntil([&] { return !list->isExistingUserFolderMapping(c.key); })) << c.tag;
        EXPECT_TRUE(Stored(c.name).empty()) << c.tag;
        // Switching a mapping off deletes its folder entry but keeps the redirect entry with
        // "FALSE", so a reader has to look at the value and not just at its presence.
        EXPECT_EQ("FALSE", Redirect(c.tag)) << c.tag;
    }
    EXPECT_EQ(0, list->count());
}

TEST_F(DuiVMSharedFoldersTest, TheMappingNameAvoidsACustomFolderOfTheSameName)
{
    OpenList();
    SavedBy([&] { list->addSharedFolder(String(Folder("elsewhere/My Documents"))); });
    // "My Documents" belongs to the custom folder, so the mapping falls back to the name without
    // "My". The answer is the same before the mapping exists and after it has been stored under
    // that name.
    EXPECT_EQ("Documents", TextOrNil(list->nameForUserFolderMappingByKey(2)));
    Folder("Documents");
    SavedBy([&] { list->setUserFolderMapping(2, true, nullptr, nullptr, nullptr, nullptr); });
    EXPECT_EQ(home.dir().file("Documents"), Stored("Documents")["hostPath"]);
    EXPECT_EQ("Documents", TextOrNil(list->nameForUserFolderMappingByKey(2)));
}

TEST_F(DuiVMSharedFoldersTest, TheContainingShareHasTheMostAccessAndWholeComponents)
{
    OpenList();
    std::string bob = Folder("bob");
    Folder("bobby/x");
    Folder("bob/inner");
    DUIVMSharedFolderProxy *outer = nullptr;
    DUIVMSharedFolderProxy *inner = nullptr;
    SavedBy([&] { outer = list->addSharedFolder(String(bob)); });
    SavedBy([&] { inner = list->addSharedFolder(String(bob + "/inner")); });
    int generation = Generation();
    list->setAlwaysConnected(true);
    // This save belongs to the list and not to a folder item, so the wait uses the list's
    // isDirty().
    ASSERT_TRUE(RunUntil([&] { return Generation() > generation && !list->isDirty(); }));
    DUISetAutocommitDisabled(true);
    // Both shares contain "bob/inner", and the inner one is the closer match. Once it loses write
    // access, the outer share offers more, so the lookup prefers access over the longer path.
    inner->setWritable(false);
    DUISetAutocommitDisabled(false);
    SavedBy([&] { inner->commitWithTarget(nullptr, nullptr, nullptr, nullptr); });
    EXPECT_EQ(outer, list->sharedFolderContainingPath(String(bob + "/inner")));
    EXPECT_EQ(outer, list->sharedFolderContainingPath(String(bob)));
    // "bobby/x" exists on disk, so the nil comes from comparing whole components with "bob" and
    // not from a missing folder.
    EXPECT_EQ(nullptr, list->sharedFolderContainingPath(String(home.dir().file("bobby/x"))));
    EXPECT_EQ(nullptr, list->sharedFolderContainingPath(String(home.dir().file("missing"))));
    // The URL is put together from the item's key, so the expectation follows whatever name the
    // list gave the folder.
    EXPECT_EQ("x-ombrix-share://" + TextOrNil(outer->key()) + "/inner",
              TextOrNil(list->urlFromPath(String(bob + "/inner"), outer)));
    EXPECT_EQ(nullptr, list->urlFromPath(String(home.dir().file("bobby/x")), outer));
    EXPECT_EQ(fs::canonical(bob + "/inner").string(),
              TextOrNil(list->pathFromShareURL(
                  String("x-ombrix-share://" + TextOrNil(outer->key()) + "/inner"))));
    // The ".." leads from "bob" to its sibling "bobby", outside the share, so the path is refused
    // even though the folder exists.
    EXPECT_EQ("(nil)", TextOrNil(list->pathFromShareURL(
                           String("x-ombrix-share://" + TextOrNil(outer->key()) + "/../bobby/x"))));
}

TEST_F(DuiVMSharedFoldersTest, TheSharingSwitchesAreStored)
{
    OpenList();
    EXPECT_FALSE(list->alwaysConnected());
    RuxEntries before = Rux();
    int generation = Generation();
    // One setter turns on both sharing switches and clears the disable entry. The difference
    // between the two readings shows three added entries and nothing else touched.
    list->setAlwaysConnected(true);
    ASSERT_TRUE(RunUntil([&] { return Generation() > generation && !list->isDirty(); }));
    RuxEntries after = Rux();
    EXPECT_TRUE(list->sharedFoldersEnableAtPowerOn());
    EXPECT_TRUE(list->sharedFoldersDiscoverable());
    EXPECT_TRUE(list->alwaysConnected());
    EXPECT_FALSE(list->isDirty());
    ombrix::test::RuxDiff diff = ombrix::test::DiffRux(before, after);
    EXPECT_EQ((RuxEntries{{"hgfs.linkRootShare", "TRUE"},
                          {"hgfs.mapRootShare", "TRUE"},
                          {"isolation.tools.hgfs.disable", "FALSE"}}),
              diff.added);
    EXPECT_TRUE(diff.changed.empty());
    EXPECT_TRUE(diff.removed.empty());
}

TEST_F(DuiVMSharedFoldersTest, SeveralFoldersAreAddedInOneSave)
{
    OpenList();
    std::string docs = Folder("Docs");
    SavedBy([&] { list->addSharedFolder(String(docs)); });
    int generation = Generation();
    NSMutableArray *paths = NSMutableArray::array();
    // The first path is already shared and gets no second entry. The two other folders called
    // "Docs" must avoid each other as well as the stored one, although neither is saved yet, so
    // they become "Docs 2" and "Docs 3".
    for (const std::string &path : {docs, Folder("a/Docs"), Folder("b/Docs"), Folder("Music")}) {
        paths->addObject(String(path));
    }
    Finished([&](CommitDelegate *d) {
        list->addSharedFolders(paths, d, CommitDelegate::Done(), CommitDelegate::Aborted(),
                               nullptr);
    });
    EXPECT_EQ(generation + 1, Generation());
    // The done selector can arrive before the list has reloaded, so the count is awaited and not
    // read directly.
    EXPECT_TRUE(RunUntil([&] { return list->count() == 4; }));
    EXPECT_EQ((std::vector<std::string>{"Docs", "Docs 2", "Docs 3", "Music"}), Keys(list));
    EXPECT_EQ(home.dir().file("a/Docs"), Stored("Docs 2")["hostPath"]);
    EXPECT_EQ(home.dir().file("b/Docs"), Stored("Docs 3")["hostPath"]);
    EXPECT_EQ("TRUE", Stored("Music")["enabled"]);
    EXPECT_EQ(0u, Stored("Music").count("shareTags"));
}

// Sharing a folder while sharing is off turns it on in the configuration, in the folder's
// one save, and hands the folder back in the context.
TEST_F(DuiVMSharedFoldersTest, SharingAndEnablingTurnsSharingOn)
{
    OpenList();
    EXPECT_FALSE(list->alwaysConnected());
    std::string docs = Folder("Docs");
    int dones = 0, aborts = 0;
    auto *delegate = new CommitDelegate(&dones, &aborts);
    int generation = Generation();
    NSMutableDictionary *context = NSMutableDictionary::dictionary();
    DUIVMSharedFolderProxy *folder = list->shareFolderAndEnableAtPath(
        String(docs), delegate, CommitDelegate::Done(), CommitDelegate::Aborted(), context);
    // The item is in the context as soon as the call returns, before the save is done, so the done
    // selector can already find it there.
    EXPECT_EQ(folder, context->objectForKey("target"));
    ASSERT_TRUE(RunUntil([&] { return dones == 1 && Settled(); }));
    EXPECT_EQ(generation + 1, Generation());
    RuxEntries rux = Rux();
    EXPECT_EQ("FALSE", rux["isolation.tools.hgfs.disable"]);
    EXPECT_EQ("TRUE", rux["hgfs.linkRootShare"]);
    EXPECT_EQ("TRUE", rux["hgfs.mapRootShare"]);
    EXPECT_EQ(docs, Stored("Docs")["hostPath"]);
    EXPECT_EQ("TRUE", Stored("Docs")["enabled"]);
    EXPECT_EQ(folder, list->sharedFolderForKey(String("Docs")));
    EXPECT_TRUE(list->alwaysConnected());
    // Sharing it again finds it.
    EXPECT_EQ(folder,
              list->shareFolderAndEnableAtPath(String(docs), delegate, CommitDelegate::Done(),
                                               CommitDelegate::Aborted(), nullptr));
    ASSERT_TRUE(RunUntil([&] { return dones == 2 && Settled(); }));
    EXPECT_EQ(0, aborts);
    EXPECT_EQ(1, list->count());
    delegate->release();
}

TEST_F(DuiVMSharedFoldersTest, TheSwitchesFollowThePowerState)
{
    Open(ombrix::test::kSettingsDevices, {"ombrix.test.hgfsEnabled=1"});
    list = vm->sharedFolders();
    // The switch set on opening describes a running VM, so it has no effect until power on.
    EXPECT_FALSE(list->sharedFoldersEnabled()) << "nothing runs";
    PowerOn();
    EXPECT_TRUE(RunUntil([&] { return list->sharedFoldersEnabled(); }));
    // Nothing was stored by this test, so the true value comes from the running VM, while
    // startConnected() stays false.
    EXPECT_TRUE(list->alwaysConnected()) << "while on: the running VM's state";
    EXPECT_FALSE(list->startConnected());
}

// Saves the VM process refuses, the folder's and the list's: the target gets the error in
// its context, the failure is logged, and what is stored stays.
TEST_F(DuiVMSharedFoldersTest, ARefusedSaveReachesTheAbortSelector)
{
    OpenList(ombrix::test::kSettingsDevices);
    DUIVMSharedFolderProxy *folder = nullptr;
    SavedBy([&] { folder = list->addSharedFolder(String(Folder("Docs"))); });
    // The refusal is set after the folder has been saved, so that first save succeeds and leaves a
    // stored state to compare with.
    ASSERT_EQ(DUDO_S_OK, SetVMSwitches(bundle.cfgPath,
                                       {"ombrix.test.cfgRefuse=msg.test.refused,msg.test.again"}));
    PowerOn();
    ombrix::test::LogCapture log;
    int dones = 0, aborts = 0;
    auto *delegate = new CommitDelegate(&dones, &aborts);
    DUISetAutocommitDisabled(true);
    folder->setReadable(false);
    DUISetAutocommitDisabled(false);
    NSMutableDictionary *context = NSMutableDictionary::dictionary();
    // The return value says that the commit was started, not that it succeeded. The refusal
    // arrives later through the abort selector.
    ASSERT_TRUE(folder->commitWithTarget(delegate, CommitDelegate::Done(),
                                         CommitDelegate::Aborted(), context));
    ASSERT_TRUE(RunUntil([&] { return dones + aborts > 0 && Settled(); }));
    EXPECT_EQ(1, aborts);
    auto *error = static_cast<NSError *>(context->objectForKey(DUICBInfoAbortError));
    ASSERT_NE(nullptr, error);
    EXPECT_EQ("com.ombrix.halvar.dui.devices", error->domain());
    EXPECT_EQ(1, error->code());
    EXPECT_TRUE(log.contains("[com.ombrix.halvar.dui.devices] ")) << log.text();
    // After the refusal the item drops the edit and shows the stored value again, and it is no
    // longer dirty, so the failed change is not sent along with a later commit.
    EXPECT_TRUE(folder->readable()) << "read back from the configuration";
    EXPECT_FALSE(folder->isDirty());

    // The list's own save: the removal is refused, logged, and the folder stays.
    context = NSMutableDictionary::dictionary();
    list->removeSharedFolder(folder, delegate, CommitDelegate::Done(), CommitDelegate::Aborted(),
                             context);
    ASSERT_TRUE(RunUntil([&] { return dones + aborts == 2; }));
    EXPECT_EQ(2, aborts);
    EXPECT_NE(nullptr, context->objectForKey(DUICBInfoAbortError));
    EXPECT_TRUE(log.contains("saving the shared folders failed")) << log.text();
    // The same item is still in the list, so pointers to it stay usable after a refused removal.
    EXPECT_EQ(folder, list->sharedFolderForKey(String("Docs")));
    EXPECT_FALSE(Stored("Docs").empty());
    delegate->release();
}

}  // namespace
