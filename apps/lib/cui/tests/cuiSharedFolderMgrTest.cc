// The shared folder manager of a VM the host services manage: the folders and flags read from
// the VM's tree, the sharing state, the disabling save, the remembered folder states, and host
// paths and share URIs over real folders with a link that points out of a share.
#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <list>
#include <memory>
#include <string>

#include "cuiHostFixture.h"
#include "cuiPrefs.h"
#include "cuiSharedFolderMgr.h"
#include "cuiTestPower.h"
#include "cuiVM.h"
#include "cuiVMEditable.h"
#include "logCapture.h"
#include "testSupport.h"

namespace {

using cui::SharedFolder;
using cui::SharedFolderMgr;

// An editable whose save the test answers: through the slots later, at once, or by throwing.
class ScriptedEditable : public cui::VMEditable {
public:
    // HOLD keeps both slots until the test calls one; THROW leaves Save by an exception with
    // neither slot stored.
    enum Outcome { HOLD, THROW };

    // The flag belongs to the creator and has to outlive the editable, since the destructor writes
    // to it. Through it a test can see that the object was deleted without touching freed memory.
    ScriptedEditable(cui::Host *host, Outcome outcome, bool *alive)
        : cui::VMEditable(host), mOutcome(outcome), mAlive(alive)
    {
        *mAlive = true;
    }
    ~ScriptedEditable() override { *mAlive = false; }
    void Load() override { loaded = true; }
    void Save(const cui::AbortSlot &abort, const cui::DoneSlot &done) override
    {
        // The state is copied when Save is called, so it shows what the caller had set by that
        // moment.
        savedState = GetSharedFoldersState().c_str();
        if (mOutcome == THROW) {
            // Thrown before the slots are kept, so an abort that reaches the test after this must
            // have been raised by the code that called Save.
            throw dudo::Error("the tree is gone");
        }
        pendingAbort = abort;
        pendingDone = done;
    }
    cui::DeviceMgr *GetDeviceMgr() override { return nullptr; }
    bool IsOutOfDate() override { return false; }

    bool loaded = false;
    std::string savedState;
    cui::AbortSlot pendingAbort;
    cui::DoneSlot pendingDone;

private:
    Outcome mOutcome;
    bool *mAlive;
};

class EditableVM : public cui::VM {
public:
    using cui::VM::VM;
    cui::VMEditable *NewEditable() override
    {
        // The caller of NewEditable takes ownership; last is a borrowed pointer for the test. Once
        // editableAlive has turned false, last still holds the old address and must not be
        // followed.
        last = new ScriptedEditable(cui::GetLocalHost(), outcome, &editableAlive);
        return last;
    }

    // Read when an editable is created, so a change affects the next one and not one already
    // handed out.
    ScriptedEditable::Outcome outcome = ScriptedEditable::HOLD;
    ScriptedEditable *last = nullptr;
    bool editableAlive = false;
};

// Four slots that differ in what matters to the reader: 0 is read-only and expires with the
// session, 1 is disabled and has no expiration, access or tag lines, 2 is not present, and 3 has
// full access and a trailing comma in its tags. The gap at 2 shows that reading goes on past an
// absent entry. The two root share flags have opposite values, so getters that were swapped would
// be noticed.
const char kFolders[] =
    "sharedFolder.maxNum = \"4\"\n"
    "sharedFolder0.present = \"TRUE\"\n"
    "sharedFolder0.enabled = \"TRUE\"\n"
    "sharedFolder0.readAccess = \"TRUE\"\n"
    "sharedFolder0.writeAccess = \"FALSE\"\n"
    "sharedFolder0.hostPath = \"/a/Doc\"\n"
    "sharedFolder0.guestName = \"Doc\"\n"
    "sharedFolder0.expiration = \"session\"\n"
    "sharedFolder0.shareTags = \"\"\n"
    "sharedFolder1.present = \"TRUE\"\n"
    "sharedFolder1.enabled = \"FALSE\"\n"
    "sharedFolder1.hostPath = \"/b\"\n"
    "sharedFolder1.guestName = \"Hidden\"\n"
    "sharedFolder2.present = \"FALSE\"\n"
    "sharedFolder2.hostPath = \"/c\"\n"
    "sharedFolder2.guestName = \"Absent\"\n"
    "sharedFolder3.present = \"TRUE\"\n"
    "sharedFolder3.enabled = \"TRUE\"\n"
    "sharedFolder3.readAccess = \"TRUE\"\n"
    "sharedFolder3.writeAccess = \"TRUE\"\n"
    "sharedFolder3.hostPath = \"/d\"\n"
    "sharedFolder3.guestName = \"Work Files\"\n"
    "sharedFolder3.expiration = \"never\"\n"
    "sharedFolder3.shareTags = \"a,b,\"\n"
    "hgfs.linkRootShare = \"TRUE\"\n"
    "hgfs.mapRootShare = \"FALSE\"\n"
    "hgfs.redirectShellFolder.maxNum = \"2\"\n"
    "hgfs.redirectShellFolder0.name = \"Desktop\"\n"
    "hgfs.redirectShellFolder0.enabled = \"TRUE\"\n"
    "hgfs.redirectShellFolder1.name = \"Music\"\n"
    "hgfs.redirectShellFolder1.enabled = \"FALSE\"\n";

class CuiSharedFolderMgrTest : public CuiHostModelTest {
protected:
    void TearDown() override
    {
        // The VM goes first, while the preferences still exist. The global pointer is then cleared
        // before the object behind it is freed, so that it is not left dangling for the next test.
        vm.reset();
        cui::SetPrefs(nullptr);
        prefs.reset();
        CuiHostModelTest::TearDown();
    }
    // Writes a configuration file, has the host services manage it, and opens the VM at the root
    // path they hand back in rootPath. The assertions return from this helper alone, so callers
    // wrap it in ASSERT_NO_FATAL_FAILURE to avoid going on with a null mgr.
    void Open(const std::string &cfgLines)
    {
        cfgPath = home.dir().write("vms/vm1/vm1.rux", "config.version = \"8\"\n" + cfgLines);
        char rootPath[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(DUDO_S_OK, VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, rootPath));
        vmRoot = rootPath;
        vm = std::make_unique<EditableVM>(vmRoot.c_str());
        // The power object gets the address of powerState, so a test changes the VM's power by
        // assigning to that field.
        vm->SetPower(std::make_unique<ombrix::test::TestPower>(&powerState));
        mgr = vm->GetSharedFolderMgr();
        ASSERT_NE(nullptr, mgr);
    }
    // The relative path is appended to vmRoot without a separator, so it is given without a
    // leading slash.
    void SetNode(const std::string &rel, const std::string &value)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (vmRoot + rel).c_str(), value.c_str())) << rel;
    }
    // One folder of a share list, as the editable keeps it.
    static SharedFolder Folder(const std::string &name, const std::string &hostPath,
                               bool enabled = true, bool read = true, bool write = true)
    {
        SharedFolder folder;
        folder.guestName = name.c_str();
        folder.hostPath = hostPath.c_str();
        folder.enabled = enabled;
        folder.readAccess = read;
        folder.writeAccess = write;
        return folder;
    }

    // Declared before vm and so destroyed after it, which keeps the address held by the test power
    // valid for as long as the VM lives.
    int powerState = 2;
    std::string cfgPath;
    std::string vmRoot;
    std::unique_ptr<EditableVM> vm;
    // Borrowed from vm, so it must not be used after vm is reset.
    SharedFolderMgr *mgr = nullptr;
    std::unique_ptr<cui::Prefs> prefs;
};

TEST_F(CuiSharedFolderMgrTest, FoldersAndMappingsComeFromTheConfiguration)
{
    ASSERT_NO_FATAL_FAILURE(Open(kFolders));
    std::list<SharedFolder> folders = mgr->GetSharedFolders();
    // Slot 2 is left out because it is not present, while the disabled slot 1 stays in the list
    // with its enabled flag off.
    ASSERT_EQ(3u, folders.size());
    auto it = folders.begin();
    EXPECT_EQ(utf::string("Doc"), it->guestName);
    EXPECT_EQ(utf::string("/a/Doc"), it->hostPath);
    EXPECT_TRUE(it->enabled && it->readAccess && !it->writeAccess);
    EXPECT_TRUE(it->expiresWithSession);
    // Splitting the tags keeps empty parts: an empty string gives one empty tag and not an empty
    // list, and "a,b," gives three, the last of them empty.
    ASSERT_EQ(1u, it->shareTags.size());
    EXPECT_EQ(utf::string(""), it->shareTags[0]);
    ++it;
    EXPECT_EQ(utf::string("Hidden"), it->guestName);
    EXPECT_FALSE(it->enabled);
    // No expiration at all is not a session's.
    EXPECT_FALSE(it->expiresWithSession);
    ++it;
    EXPECT_EQ(utf::string("Work Files"), it->guestName);
    EXPECT_FALSE(it->expiresWithSession);
    ASSERT_EQ(3u, it->shareTags.size());
    EXPECT_EQ(utf::string("b"), it->shareTags[1]);
    EXPECT_EQ(utf::string(""), it->shareTags[2]);

    std::list<cui::SharedFolderMapping> mappings = mgr->GetShellFolderMappings();
    ASSERT_EQ(2u, mappings.size());
    EXPECT_EQ(utf::string("Desktop"), mappings.front().name);
    EXPECT_TRUE(mappings.front().enabled);
    EXPECT_EQ(utf::string("Music"), mappings.back().name);
    EXPECT_FALSE(mappings.back().enabled);
    EXPECT_TRUE(mgr->GetLinkRootShare());
    EXPECT_FALSE(mgr->GetMapRootShare());

    // An entry that stops being present leaves the list; the list keeps the file's indexes.
    ASSERT_NO_FATAL_FAILURE(SetNode("rux/cfgState/val/sharedFolder/#1/present", "0"));
    // The same manager is asked again without a reload, so the list is built from the tree's
    // current values. Slots 0 and 3 remain, in that order.
    folders = mgr->GetSharedFolders();
    ASSERT_EQ(2u, folders.size());
    EXPECT_EQ(utf::string("Work Files"), folders.back().guestName);
}

TEST_F(CuiSharedFolderMgrTest, SharingStateFollowsPowerConfigurationAndGuest)
{
    ASSERT_NO_FATAL_FAILURE(Open(""));
    // With hgfsDisable "0" the state is "alwaysEnabled" at both power values tried. With "1" the
    // guest's flag counts at power 1, where it separates "onetimeEnabled" from "disabled"; at 2
    // and 3 a flag still set to "1" is ignored.
    struct Case {
        int power;
        const char *hgfsDisable;
        const char *runTime;
        const char *state;
    } cases[] = {
        {2, "0", "0", "alwaysEnabled"}, {2, "1", "1", "disabled"},       {3, "1", "1", "disabled"},
        {1, "0", "0", "alwaysEnabled"}, {1, "1", "1", "onetimeEnabled"}, {1, "1", "0", "disabled"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.power << " " << c.hgfsDisable << " " << c.runTime);
        powerState = c.power;
        ASSERT_NO_FATAL_FAILURE(
            SetNode("rux/cfgState/val/guestIsolation/hgfsDisable", c.hgfsDisable));
        ASSERT_NO_FATAL_FAILURE(SetNode("rux/guestTools/currentStatus/hgfsEnabled", c.runTime));
        EXPECT_EQ(utf::string(c.state), mgr->GetEnabledState());
        // The configuration check follows hgfsDisable alone: it is false in the "onetimeEnabled"
        // row although sharing is on at that moment.
        EXPECT_EQ(std::string(c.hgfsDisable) == "0", mgr->IsEnabledInConfig());
    }
}

TEST_F(CuiSharedFolderMgrTest, AManagerWithoutItsVMThrowsAndItsHooksGoOnAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(Open(""));
    // A second manager over the same VM, owned by the test, so that it can outlive the VM below.
    auto orphan = std::make_unique<SharedFolderMgr>(vm.get());
    EXPECT_EQ(mgr->GetNotificationTitle(), orphan->GetNotificationTitle());
    orphan->SetNotificationTexts("T", "D");
    EXPECT_EQ(utf::string("D"), orphan->GetNotificationDetail());
    int continued = 0;
    int aborted = 0;
    cui::AbortSlot abort = [&](bool, const cui::Error &) { aborted++; };
    // Calls the abort slot it was given, so the abort count shows that the hooks hand a working
    // slot on to the next step. Two hooks give two continuations and two aborts; a hook that
    // aborted by itself as well would push the count higher.
    auto next = [&](const cui::AbortSlot &given) {
        continued++;
        given(false, cui::Error("x"));
    };
    orphan->PrePowerOn(abort, next);
    orphan->PrePowerOff(abort, next);
    EXPECT_EQ(2, continued);
    EXPECT_EQ(2, aborted);
    // From here mgr must not be used. The orphan notices that its VM is gone and throws where it
    // would otherwise need it.
    vm.reset();
    EXPECT_THROW(orphan->GetSharedFolders(), cui::NullPointerError);
    EXPECT_THROW(orphan->GetEnabledState(), cui::NullPointerError);
    EXPECT_THROW(orphan->SetEnabledAtRunTime(true), cui::NullPointerError);
}

TEST_F(CuiSharedFolderMgrTest, DisablingSavesTheStateAndEndsTheBusyMarkOnce)
{
    ASSERT_NO_FATAL_FAILURE(Open(""));
    int done = 0;
    int aborted = 0;
    // Starts as true so that the false expected at the end can only come from the abort slot
    // having run.
    bool lastCancelled = true;
    cui::AbortSlot onAbort = [&](bool cancelled, const cui::Error &) {
        aborted++;
        lastCancelled = cancelled;
    };
    // The save is held, so this returns with the work unfinished: the editable is loaded and
    // carries the "disabled" state, and the VM has one busy mark until a slot is called.
    mgr->DisableSharing(onAbort, [&] { done++; });
    ScriptedEditable *editable = vm->last;
    ASSERT_NE(nullptr, editable);
    EXPECT_TRUE(editable->loaded);
    EXPECT_EQ("disabled", editable->savedState);
    EXPECT_EQ(1u, vm->GetCuiBusyCount());
    // Finishing the save also deletes the editable, so the local pointer is not followed after
    // this line; the flag in the VM is checked instead.
    editable->pendingDone();
    EXPECT_EQ(1, done);
    EXPECT_EQ(0, aborted);
    EXPECT_EQ(0u, vm->GetCuiBusyCount());
    EXPECT_FALSE(vm->editableAlive);

    // A save that throws at once is an abort, not cancelled, and leaves nothing behind.
    vm->outcome = ScriptedEditable::THROW;
    mgr->DisableSharing(onAbort, [&] { done++; });
    // The counters run on from the first half: done stays at 1 while aborted goes from 0 to 1, so
    // the failed save reported itself once and through one slot.
    EXPECT_EQ(1, done);
    EXPECT_EQ(1, aborted);
    EXPECT_FALSE(lastCancelled);
    EXPECT_EQ(0u, vm->GetCuiBusyCount());
    EXPECT_FALSE(vm->editableAlive);
}

TEST_F(CuiSharedFolderMgrTest, FolderStatesAreRememberedPerVMAndFolder)
{
    ASSERT_NO_FATAL_FAILURE(Open(""));
    prefs = std::make_unique<cui::Prefs>();
    // The preferences are reached through a global pointer, so they must be set before the states
    // are remembered; TearDown takes the pointer back.
    cui::SetPrefs(prefs.get());
    // Made directly on the stack, not through NewEditable, so the test owns it and no save takes
    // part.
    ScriptedEditable editable(Local(), ScriptedEditable::HOLD, &vm->editableAlive);
    for (const SharedFolder &folder : {Folder("A", "/x/a", true), Folder("B", "/x/b", false)}) {
        editable.SetSharedFolder("", folder, {}, {});
    }
    mgr->RememberFolderStates(&editable);
    // A record is identified by the VM's path, the folder's name and its host path together. The
    // last check pairs the name "A" with the path of "B" and finds nothing, which a lookup by name
    // alone would get wrong.
    auto record = [&](const char *name, const char *path) {
        return cui::Prefs::SharedFolder{vm->GetDUDOPath(), name, path};
    };
    // Polled until both records are there instead of being read once straight after the call.
    ASSERT_TRUE(RunUntil([&] {
        return prefs->HasSharedFolder(record("A", "/x/a")) &&
               prefs->HasSharedFolder(record("B", "/x/b"));
    }));
    // Both records exist, but their values differ: a disabled folder is remembered as disabled and
    // not left out.
    EXPECT_TRUE(prefs->GetSharedFolderEnabled(record("A", "/x/a")));
    EXPECT_FALSE(prefs->GetSharedFolderEnabled(record("B", "/x/b")));
    EXPECT_FALSE(prefs->HasSharedFolder(record("A", "/x/b")));
}

TEST(SharedFolderMgrFindTest, TheEnabledFolderWithTheMostAccessHoldingThePathWins)
{
    auto folder = [](const char *name, const char *path, bool enabled, bool read, bool write) {
        SharedFolder f;
        f.guestName = name;
        f.hostPath = path;
        f.enabled = enabled;
        f.readAccess = read;
        f.writeAccess = write;
        return f;
    };
    // The order matters. "ro" stands before "rw" to show that more access beats an earlier place,
    // while "rw", "rw2" and "doc" have equal access, so the first of them wins. For "/a/Doc/x"
    // that is "rw", even though "doc" has the longer matching path.
    std::list<SharedFolder> folders = {
        folder("ro", "/a", true, true, false),  folder("rw", "/a", true, true, true),
        folder("rw2", "/a", true, true, true),  folder("doc", "/a/Doc", true, true, true),
        folder("off", "/z", false, true, true), folder("none", "/n", true, false, false),
        folder("wo", "/w", true, false, true),
    };
    // The path must lie below the folder: "/a" itself finds nothing, and "/ab/x" does not match
    // "/a" because the match has to end at a slash. A disabled folder, or one with neither read
    // nor write access, is passed over, but write access alone is enough, as "wo" shows.
    struct Case {
        const char *path;
        const char *chosen;  // null: no folder
    } cases[] = {
        {"/a/x", "rw"},    {"/a/Doc/x", "rw"}, {"/a/Documents/x", "rw"},
        {"/a", nullptr},   {"/ab/x", nullptr}, {"/z/x", nullptr},
        {"/n/x", nullptr}, {"/w/x", "wo"},     {"/", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const SharedFolder *found = SharedFolderMgr::FindFolderForPath(c.path, folders);
        if (c.chosen == nullptr) {
            EXPECT_EQ(nullptr, found);
        } else {
            ASSERT_NE(nullptr, found);
            EXPECT_EQ(utf::string(c.chosen), found->guestName);
        }
    }
    // With "rw" in the list a wrong match of "/a/Doc" against "/a/Documents/x" would stay hidden,
    // since "rw" wins there anyway. With this folder alone it would show.
    std::list<SharedFolder> docOnly = {folder("doc", "/a/Doc", true, true, false)};
    EXPECT_EQ(nullptr, SharedFolderMgr::FindFolderForPath("/a/Documents/x", docOnly));
    EXPECT_NE(nullptr, SharedFolderMgr::FindFolderForPath("/a/Doc/x", docOnly));
}

TEST(SharedFolderMgrURITest, ShareURIsEscapeTheNameWholeAndThePathButItsSlashes)
{
    SharedFolder work;
    // The name holds a space, a slash and a question mark, which become %20, %2F and %3F, so the
    // slash cannot be taken for the end of the name; the ä stays as it is. In the path the host
    // folder's part is cut off and the slashes stay, while "a b#.txt" becomes "a%20b%23.txt".
    work.guestName = "Work Files/ä?";
    work.hostPath = "/Users/u/Work";
    EXPECT_EQ(utf::string("x-ombrix-share://Work%20Files%2Fä%3F/sub/a%20b%23.txt"),
              SharedFolderMgr::MakeShareURI("/Users/u/Work/sub/a b#.txt", work));
}

// Real folders: a share, a folder beside it, a link inside the share to that folder and one
// to a file that does not exist there yet.
class CuiShareURITest : public CuiSharedFolderMgrTest {
protected:
    void SetUp() override
    {
        CuiSharedFolderMgrTest::SetUp();
        // The temporary folder may itself be reached through a link. Resolving it first lets the
        // expected paths be compared with ones the manager has resolved. With NULL as second
        // argument realpath allocates the result, hence the free after the copy.
        char *real = realpath(files.path().c_str(), NULL);
        ASSERT_NE(nullptr, real);
        base = real;
        free(real);
        share = base + "/Work";
        files.write("Work/sub/a.txt", "a");
        files.write("Outside/secret", "s");
        files.write("Off/x", "x");
        files.write("Mute/x", "x");
        // These links need the Work folder, which the writes above have created. "out" leads to an
        // existing folder outside the share, "dangling" to a file there that is not created, and
        // "inner" is a relative link that stays inside.
        ASSERT_EQ(0, symlink((base + "/Outside").c_str(), (share + "/out").c_str()));
        ASSERT_EQ(0, symlink((base + "/Outside/new").c_str(), (share + "/dangling").c_str()));
        ASSERT_EQ(0, symlink("sub", (share + "/inner").c_str()));
        std::string lines = "sharedFolder.maxNum = \"3\"\n";
        lines += Entry(0, "Work Files", share, true, true);
        lines += Entry(1, "Off", base + "/Off", false, true);
        lines += Entry(2, "Mute", base + "/Mute", true, false);
        ASSERT_NO_FATAL_FAILURE(Open(lines));
    }
    // Builds the configuration lines of one present folder. Write access is on in each entry, so
    // "Mute" is writable but not readable, and its refusal comes from the missing read access.
    static std::string Entry(int i, const std::string &name, const std::string &path, bool enabled,
                             bool read)
    {
        std::string p = "sharedFolder" + std::to_string(i) + ".";
        return p + "present = \"TRUE\"\n" + p + "enabled = \"" + (enabled ? "TRUE" : "FALSE") +
               "\"\n" + p + "readAccess = \"" + (read ? "TRUE" : "FALSE") + "\"\n" + p +
               "writeAccess = \"TRUE\"\n" + p + "hostPath = \"" + path + "\"\n" + p +
               "guestName = \"" + name + "\"\n";
    }

    ombrix::test::TempDir files;
    std::string base;
    std::string share;
};

TEST_F(CuiShareURITest, URIsGiveAPathInsideAnEnabledReadableShareOrNothing)
{
    // The path is given below the share and joined to it when compared. The "inner" row therefore
    // expects the link's own path back, not the "/sub/a.txt" it leads to: links are followed to
    // judge where a path ends, but the answer keeps the path as it was asked for.
    struct Case {
        std::string uri;
        std::string path;  // below the share; "" for no path
        const char *logged;
    } cases[] = {
        {"x-ombrix-share://Work%20Files/sub/a.txt", "/sub/a.txt", nullptr},
        // A file that does not exist yet, and a link that stays inside.
        {"x-ombrix-share://Work%20Files/sub/new.txt", "/sub/new.txt", nullptr},
        {"x-ombrix-share://Work%20Files/inner/a.txt", "/inner/a.txt", nullptr},
        {"x-ombrix-share://Work%20Files/%C3%A4%20b", "/ä b", nullptr},
        {"x-ombrix-share://Work%20Files/sub/../../x", "", nullptr},
        {"x-ombrix-share://Work%20Files/..", "", nullptr},
        {"x-ombrix-share://Work", "", "URI regex split yielded 1 parts instead of 5\n"},
        {"file://host/x", "", "URL file://host/x isn't a x-ombrix-share uri\n"},
        {"x-ombrix-share://Nobody/x", "", nullptr},
        // Links out of the share, existing or not yet, and the share itself.
        {"x-ombrix-share://Work%20Files/out/secret", "", nullptr},
        {"x-ombrix-share://Work%20Files/out", "", nullptr},
        {"x-ombrix-share://Work%20Files/dangling", "", nullptr},
        {"x-ombrix-share://Work%20Files/.", "", nullptr},
        // An escaped NUL would cut the path short; a bad escape means nothing.
        {"x-ombrix-share://Work%20Files/sub/a.txt%00.png", "", nullptr},
        {"x-ombrix-share://Work%20Files%00/sub/a.txt", "", nullptr},
        {"x-ombrix-share://Work%20Files/sub/%zz", "", nullptr},
        // A disabled or unreadable share maps nothing.
        {"x-ombrix-share://Off/x", "", nullptr},
        {"x-ombrix-share://Mute/x", "", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uri);
        // A new capture for each row, so a line logged by an earlier row cannot satisfy a later
        // one.
        ombrix::test::LogCapture log;
        std::string expected = c.path.empty() ? "" : share + c.path;
        EXPECT_EQ(expected, std::string(mgr->GetHostPathFromURI(c.uri.c_str()).c_str()));
        // A null entry means that the log is not checked for that row, not that it must be empty.
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
    }
}

TEST_F(CuiShareURITest, HostPathsBecomeURIsThatLeadBack)
{
    // The entry already in the list shows that new URIs are appended and earlier content is left
    // alone.
    std::deque<utf::string> uris = {"kept"};
    std::deque<utf::string> unshared;
    std::string inner = share + "/inner/a.txt";
    // Five paths are sorted into two lists, each keeping the input order: the first two become
    // URIs, the other three land in unshared. "/Off/x" is a real file in a configured folder, but
    // that folder is disabled.
    mgr->MapHostPaths({(share + "/sub/a.txt").c_str(), inner.c_str(), "/no/such/file",
                       (base + "/Off/x").c_str(), share.c_str()},
                      uris, unshared);
    ASSERT_EQ(3u, uris.size());
    EXPECT_EQ(utf::string("kept"), uris[0]);
    EXPECT_EQ(utf::string("x-ombrix-share://Work%20Files/sub/a.txt"), uris[1]);
    EXPECT_EQ(uris[1], uris[2]);
    // The link inside the share is resolved before the folder is chosen; a path that cannot
    // be resolved stays as given, and the share itself is not inside the share.
    ASSERT_EQ(3u, unshared.size()) << unshared.size();
    EXPECT_EQ(utf::string("/no/such/file"), unshared[0]);
    EXPECT_EQ(utf::string((base + "/Off/x").c_str()), unshared[1]);
    EXPECT_EQ(utf::string(share.c_str()), unshared[2]);
    // The way back gives the resolved path. The file named through "inner" has the same URI as the
    // one in "sub", so the link's name is lost on the round trip.
    EXPECT_EQ(utf::string((share + "/sub/a.txt").c_str()), mgr->GetHostPathFromURI(uris[1]));
}

}  // namespace
