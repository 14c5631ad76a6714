// Opened objects, control positions, cycle keys, hint states, agreements, single-entry list
// changes and the host's help addresses, over the host services.
#include <memory>
#include <string>
#include <vector>

#include "cuiCnx.h"
#include "cuiHostMgr.h"
#include "cuiHttpDownload.h"
#include "cuiKoruServerMgr.h"
#include "cuiPrefsFixture.h"
#include "cuiTeam.h"
#include "cuiVM.h"
#include "gmorelCnx.h"
#include "libgmorel.h"
#include "pollRegistry.h"
#include "productState.h"

namespace {

// Common root of the nodes written here. For opened objects a branch name follows, "trq" or
// "console", depending on the kind of host.
const std::string kVmui = "/user/prefState/val/vmui/";

// A VM whose configuration path and host are whatever the test hands in. The host is only pointed
// to and never deleted here, so it has to outlive the VM.
struct OpenedVM : cui::VM {
    OpenedVM(const char *dudoPath, const char *cfg, cui::Host *h)
        : VM(dudoPath), cfgPath(cfg), host(h)
    {
    }
    utf::string GetCfgPath() const override { return cfgPath.c_str(); }
    cui::Host *GetHost() const override { return host; }
    std::string cfgPath;
    cui::Host *host;
};
// Unlike OpenedVM it is filled in after construction: until the test sets them, the path is empty
// and the host null.
struct OpenedTeam : cui::Team {
    OpenedTeam() : Team(nullptr, "", nullptr) {}
    cui::VM *GetCurrentVM() override { return nullptr; }
    utf::string GetPath() const override { return path.c_str(); }
    cui::Host *GetHost() const override { return host; }
    std::string path;
    cui::Host *host = nullptr;
};

// Prints the type as its number, 1 for a VM and 2 for a team, followed by the id. For a VM the id
// is the path in the tree, for a team it is the file, so the last list case reads
// "1:/p/l,2:/t.team".
std::string Render(const std::list<cui::Prefs::OpenedObject> &objects)
{
    std::string text;
    for (const auto &o : objects) {
        text += (text.empty() ? "" : ",") + std::to_string(o.type) + ":" + o.id.c_str();
    }
    return text;
}

// type, path, file, present
using Element = std::vector<const char *>;

}  // namespace

// The preferences over the host model: the local host, a desktop product until a test makes
// it a server.
class CuiPrefsOpenedTest : public CuiPrefsTest {
protected:
    void SetUp() override
    {
        // The base comes first because the host manager and SetProductType work on the services
        // and the tree it brings up.
        CuiPrefsTest::SetUp();
        hosts = std::make_unique<cui::HostMgr>();
        cui::SetHostMgr(hosts.get());
        desktop = hosts->GetLocalHost();
        SetProductType("trestle");
    }
    void TearDown() override
    {
        // The global pointer is cleared before the manager is destroyed, so nothing can reach a
        // dead manager through it while the base shuts down.
        cui::SetHostMgr(nullptr);
        hosts.reset();
        CuiPrefsTest::TearDown();
    }
    // Writes the type below the host's own root, so a test can turn the same host object from a
    // desktop into a server halfway through.
    void SetProductType(const char *type)
    {
        ASSERT_EQ(DUDO_S_OK, SetNode(hostRoot + "setup/product/type", type));
    }
    // Replaces a branch's list of opened objects. Each element must hold exactly four texts, since
    // they are read by position without a check of the length.
    void WriteOpened(const char *branch, const std::vector<Element> &elements)
    {
        const std::string list = kVmui + branch + "/openedObj";
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, list.c_str()));
        int n = 0;
        for (const Element &e : elements) {
            // Elements are named #0, #1 and so on in the order given, which is what the lookup
            // test relies on when it expects a certain element's path.
            std::string item = list + "/#" + std::to_string(n++) + "/";
            ASSERT_EQ(DUDO_S_OK, SetNode(item + "type", e[0]));
            ASSERT_EQ(DUDO_S_OK, SetNode(item + "path", e[1]));
            ASSERT_EQ(DUDO_S_OK, SetNode(item + "file", e[2]));
            ASSERT_EQ(DUDO_S_OK, SetNode(item + "present", e[3]));
        }
    }
    std::unique_ptr<cui::HostMgr> hosts;
    cui::Host *desktop = nullptr;
};

// Entries are taken in order, and a later one is dropped if its path or its file matches one
// already kept, whatever the types. Entries with present "0" are left out before that comparison,
// so a closed "/a.rux" does not block the open one. Empty texts are compared like others: two VMs
// without a file leave only the first.
TEST_F(CuiPrefsOpenedTest, TheListDropsClosedEntriesAndDuplicatesByFileOrPath)
{
    struct Case {
        const char *name;
        std::vector<Element> elements;
        const char *expected;
    } cases[] = {
        {"empty", {}, ""},
        {"two VMs of one path: the first",
         {{"vm", "/p/a", "/a.rux", "1"}, {"vm", "/p/a", "/b.rux", "1"}},
         "1:/p/a"},
        {"a team whose path was taken is dropped",
         {{"vm", "/p/a", "/a.rux", "1"}, {"team", "/p/a", "/t.team", "1"}},
         "1:/p/a"},
        {"a closed entry takes no part in the duplicate test",
         {{"vm", "/p/a", "/a.rux", "0"}, {"vm", "/p/b", "/a.rux", "1"}},
         "1:/p/b"},
        {"empty files are duplicates of each other",
         {{"vm", "/p/a", "", "1"}, {"vm", "/p/b", "", "1"}},
         "1:/p/a"},
        {"lockedVM reads as a VM named by its path",
         {{"lockedVM", "/p/l", "/l.rux", "1"}, {"team", "", "/t.team", "1"}},
         "1:/p/l,2:/t.team"},
    };
    for (const Case &c : cases) {
        WriteOpened("trq", c.elements);
        EXPECT_EQ(c.expected, Render(prefs->GetOpenedObjects(*desktop))) << c.name;
    }
}

TEST_F(CuiPrefsOpenedTest, TheHostsBranchDecidesTheListAndTheCurrentObject)
{
    // Both branches are filled before any read, so a reader looking in the wrong one would return
    // the other path instead of an empty list.
    WriteOpened("trq", {{"vm", "/p/desk", "/d.rux", "1"}});
    WriteOpened("console", {{"vm", "/p/server", "/s.rux", "1"}});
    EXPECT_EQ("1:/p/desk", Render(prefs->GetOpenedObjects(*desktop)));
    EXPECT_EQ("trq", std::string(cui::GetVMUIPrefsBranch(*desktop).c_str()));

    // Both outputs start with values that cannot be the answer, which shows that the call
    // overwrites them with Home and an empty path when no current object is stored.
    cui::Prefs::ObjectType kind = cui::Prefs::Team;
    utf::string path = "x";
    prefs->GetCurrentObject(*desktop, kind, path);
    EXPECT_EQ(cui::Prefs::Home, kind);
    EXPECT_EQ("", std::string(path.c_str()));

    SetProductType("tarn-server");
    // Only a second name for the same host. The changed answers come from the product type in the
    // tree, which shows that the branch is worked out anew and not remembered from the first call.
    cui::Host &server = *desktop;
    EXPECT_EQ("1:/p/server", Render(prefs->GetOpenedObjects(server)));
    EXPECT_EQ("console", std::string(cui::GetVMUIPrefsBranch(server).c_str()));
    ASSERT_EQ(DUDO_S_OK, SetNode(kVmui + "console/currentObj/type", "team"));
    ASSERT_EQ(DUDO_S_OK, SetNode(kVmui + "console/currentObj/path", "/t.team"));
    prefs->GetCurrentObject(server, kind, path);
    EXPECT_EQ(cui::Prefs::Team, kind);
    EXPECT_EQ("/t.team", std::string(path.c_str()));
}

// A VM is looked up by its path and a team by its file. That is why the last search finds nothing:
// "/p/a" is the path of a team, but not its file. The result leaves out the leading
// "/user/prefState/" and is empty when there is no match.
TEST_F(CuiPrefsOpenedTest, TheLookupFindsTheFirstElementEvenAClosedOne)
{
    WriteOpened("trq", {{"vm", "/p/a", "/x.rux", "0"},
                        {"vm", "/p/a", "/y.rux", "1"},
                        {"team", "/p/a", "/t.team", "1"}});
    EXPECT_EQ(
        "val/vmui/trq/openedObj/#0/",
        std::string(prefs->FindOpenedObjectPath(*desktop, cui::Prefs::VM, "/p/a", "").c_str()));
    EXPECT_EQ("val/vmui/trq/openedObj/#2/",
              std::string(
                  prefs->FindOpenedObjectPath(*desktop, cui::Prefs::Team, "", "/t.team").c_str()));
    EXPECT_EQ("", std::string(
                      prefs->FindOpenedObjectPath(*desktop, cui::Prefs::Team, "", "/p/a").c_str()));
}

// Neither call has anything to write: the VM to add has an element already, and the one to update
// has none. The done count is read without running the loop, so done must be called before the
// method returns.
TEST_F(CuiPrefsOpenedTest, AListedOrUnlistedObjectOnlyCallsDoneAtOnce)
{
    WriteOpened("trq", {{"vm", "/p/a", "/a.rux", "0"}});
    auto fail = [](bool, const cui::Error &) { ADD_FAILURE(); };
    int done = 0;
    prefs->AddOpenedObject(desktop, cui::Prefs::VM, "/p/a", "/a.rux", "/host2/#_client/", fail,
                           [&done] { done++; });
    EXPECT_EQ(1, done);
    prefs->UpdateOpenedObject(desktop, cui::Prefs::VM, "/p/none", fail, [&done] { done++; });
    EXPECT_EQ(2, done);
    EXPECT_TRUE(Idle());
    // The element was closed at the start, and adding it again does not reopen it.
    EXPECT_EQ("0", Get(kVmui + "trq/openedObj/#0/present"));
}

TEST_F(CuiPrefsOpenedTest, TheFourWrappersRecordAndCloseInTheFile)
{
    // The wrappers take no preferences argument, so the object under test has to be registered
    // globally first.
    cui::SetPrefs(prefs.get());
    // Pins the host's path, because the dest line expected in the file further down is derived
    // from it.
    ASSERT_EQ("/host2/#_client/", desktop->GetDUDOPath());
    OpenedVM vm("/vm/#1/", "/vms/a.rux", desktop);
    OpenedTeam team;
    team.path = "/teams/t.team";
    team.host = desktop;
    cui::AddOpenedVM(desktop, &vm);
    // Waiting after each call fixes the numbering: the VM is in the file as openedObj0 before the
    // team asks for a place and becomes openedObj1.
    ASSERT_TRUE(SettleRequests());
    cui::AddOpenedTeam(desktop, &team);
    ASSERT_TRUE(SettleRequests());
    // The file's writer escapes "#".
    EXPECT_TRUE(FileHas("pref.trq.openedObj0.path = \"/vm/|231/\""));
    EXPECT_TRUE(FileHas("pref.trq.openedObj0.file = \"/vms/a.rux\""));
    // "#" is byte 0x23, so it is stored as a bar and the two hex digits: "/host2/#_client/"
    // becomes "/host2/|23_client/".
    EXPECT_TRUE(FileHas("pref.trq.openedObj0.dest = \"/host2/|23_client/\""));
    EXPECT_TRUE(FileHas("pref.trq.openedObj1.file = \"/teams/t.team\""));
    EXPECT_EQ("1:/vm/#1/,2:/teams/t.team", Render(prefs->GetOpenedObjects(*desktop)));
    prefs->SetViewTabs(!prefs->GetViewTabs());  // an unrelated request keeps both entries
    ASSERT_TRUE(SettleRequests());
    EXPECT_EQ("1:/vm/#1/,2:/teams/t.team", Render(prefs->GetOpenedObjects(*desktop)));

    cui::UpdateOpenedVM(desktop, &vm);
    ASSERT_TRUE(SettleRequests());
    cui::UpdateOpenedTeam(desktop, &team);
    ASSERT_TRUE(SettleRequests());
    // Both objects were open until here, so an empty list shows that the update wrappers close the
    // entries they name.
    EXPECT_EQ("", Render(prefs->GetOpenedObjects(*desktop)));
    EXPECT_FALSE(FileHas("pref.trq.openedObj0.file = \"/vms/a.rux\""));
    // Unregisters the preferences while they still exist; the fixture destroys them only
    // afterwards.
    cui::SetPrefs(nullptr);
}

TEST_F(CuiPrefsOpenedTest, ControlPositionsGoStraightToTheTreeAndNotWhenEqual)
{
    int changes = 0;
    // A context of its own observes the nodes from outside, so the count reflects real changes in
    // the tree and not calls made on the preferences.
    dudo::Ctx watcher = cui::NewCtx();
    watcher["/user/prefState/val/vmui/recordControl/"].Register([&changes] { changes++; }, true);
    prefs->SetRecordControlPosition(12, -34);
    EXPECT_TRUE(Idle());  // no request
    ASSERT_TRUE(RunUntil([&] { return changes > 0; }));
    EXPECT_EQ("12", Get(kVmui + "recordControl/left"));
    EXPECT_EQ("-34", Get(kVmui + "recordControl/top"));
    EXPECT_FALSE(FileHas("pref.recordControl.left = \"12\""));
    const int seen = changes;
    prefs->SetRecordControlPosition(12, -34);
    // A change would be reported through the loop, not necessarily at once, so a few passes are
    // run before concluding that an equal position was not written.
    AwaitLoopPasses(10);
    EXPECT_EQ(seen, changes);

    prefs->SetReplayControlPosition(1, 2, 300);
    int left = 0, top = 0, width = 0;
    EXPECT_TRUE(prefs->GetReplayControlPosition(left, top, width));
    EXPECT_EQ(300, width);
    EXPECT_TRUE(Idle());
}

// The bytes next to the range are tried on both sides: "@" comes just before "A" and "[" just
// after "Z", and both must stay. The two bytes of a letter outside ASCII stay as well, so the
// result does not depend on a locale.
TEST_F(CuiPrefsOpenedTest, CycleKeysAreLowerCasedOnlyInAToZ)
{
    struct Case {
        const char *stored;
        const char *read;
    } cases[] = {
        {"0x25,0xFFFF", "0x25,0xffff"},
        {"PageUp", "pageup"},
        {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},  // "ÉTÉ": the É bytes stay
        {"[@Z]", "[@z]"},
        {"", ""},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(DUDO_S_OK, SetNode("/user/prefState/val/mks/cycleVMPrevKey", c.stored));
        ASSERT_EQ(DUDO_S_OK, SetNode("/user/prefState/val/mks/cycleVMNextKey", c.stored));
        utf::string prev, next;
        prefs->GetCycleVMKeys(prev, next);
        EXPECT_EQ(c.read, std::string(prev.c_str())) << c.stored;
        EXPECT_EQ(c.read, std::string(next.c_str())) << c.stored;
    }
}

// The flag stands for all hints together and not for the last one changed. Enabling #3 leaves it
// true because #2 is still disabled; it turns false only when #2 is enabled again.
TEST_F(CuiPrefsOpenedTest, TheHintFlagFollowsEveryChangeAndSignalsEachTime)
{
    int signals = 0;
    prefs->hintsChanged.connect([&signals] { signals++; });
    const std::string hints = "/user/hintsState/val/hint/";
    struct Step {
        const char *item;
        const char *enabled;
        bool someDisabled;
    } steps[] = {
        {"#1/", "1", false}, {"#2/", "0", true},  {"#3/", "1", true},
        {"#2/", "1", false}, {"#1/", "1", false},
    };
    for (const Step &s : steps) {
        const int before = signals;
        ASSERT_EQ(DUDO_S_OK, SetNode(hints + s.item + "enabled", s.enabled));
        // The signal may arrive during the write or only once the loop runs, so the loop is run
        // only if nothing has come yet. The result of the wait is ignored because the last step
        // writes the value already there.
        if (signals == before) {
            RunUntil([&] { return signals > before; });
        }
        EXPECT_EQ(s.someDisabled, prefs->GetSomeHintsDisabled()) << s.item << s.enabled;
    }
    // Five steps, of which four really change something, so at least four signals are due and a
    // fifth is allowed.
    EXPECT_LE(4, signals);  // setting a value to what it was may not notify
}

// The first row meets all three conditions and each other row breaks just one of them, so a
// condition that was not tested would show up as a wrong acceptance.
TEST_F(CuiPrefsOpenedTest, OnlyThisBuildsPresentAgreementCounts)
{
    const std::string build = std::to_string(ProductState_GetBuildNumber());
    const std::string other = std::to_string(ProductState_GetBuildNumber() + 1);
    struct Case {
        const char *name;
        const char *present;
        const char *app;
        std::string buildNumber;
        bool accepted;
    } cases[] = {
        {"this build", "1", "halvar", build, true},
        {"another build", "1", "halvar", other, false},
        {"not present", "0", "halvar", build, false},
        {"another application", "1", "halvarX", build, false},
    };
    for (const Case &c : cases) {
        // Every row writes the same element, so the one before is removed first.
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, (kVmui + "eula").c_str()));
        ASSERT_EQ(DUDO_S_OK, SetNode(kVmui + "eula/#1/present", c.present));
        ASSERT_EQ(DUDO_S_OK, SetNode(kVmui + "eula/#1/appName", c.app));
        ASSERT_EQ(DUDO_S_OK, SetNode(kVmui + "eula/#1/buildNumber", c.buildNumber));
        EXPECT_EQ(c.accepted, prefs->IsEulaAccepted("halvar")) << c.name;
    }
}

TEST_F(CuiPrefsOpenedTest, RenamingAnUnknownVMAbortsWithTheTextAndWritesNothing)
{
    // One known VM is put into the list, so the first rename fails because of the name and not
    // because the list is empty.
    ASSERT_EQ(DUDO_S_OK, SetNode(kVmui + "vmdrover/mruVM/item/#0/index", "0"));
    ASSERT_EQ(DUDO_S_OK, SetNode(kVmui + "vmdrover/mruVM/item/#0/filename", "/vms/a.rux"));
    std::string message;
    int aborts = 0;
    prefs->RenameMRUVMEntry(
        "/vms/none.rux", "New",
        [&](bool cancelled, const cui::Error &e) {
            EXPECT_FALSE(cancelled);
            message = e.what();
            aborts++;
        },
        [] { ADD_FAILURE(); });
    // Read without running the loop: the refusal must come during the call itself, and no request
    // may be left behind.
    EXPECT_EQ(1, aborts);
    EXPECT_EQ("\"/vms/none.rux\" is not in the list of recently used virtual machines.", message);
    EXPECT_TRUE(Idle());

    int done = 0;
    prefs->RenameMRUVMEntry(
        "/vms/a.rux", "Renamed", [](bool, const cui::Error &) { ADD_FAILURE(); },
        [&done] { done++; });
    // A rename that finds its entry goes through a request, so done is awaited here, and once it
    // has been called the file must hold the new name.
    ASSERT_TRUE(RunUntil([&] { return done == 1; }));
    EXPECT_TRUE(FileHas("pref.mruVM0.displayname = \"Renamed\""));
}

// Listeners receive the address exactly as it was passed in, with or without a scheme, even if no
// entry matched. An address that cannot be parsed starts no request at all.
TEST_F(CuiPrefsOpenedTest, RemovingAServerEmitsTheAddressMatchedOrNotAndNothingWhenUnparsable)
{
    std::vector<std::string> emitted;
    prefs->mruATSItemChanged.connect(
        [&emitted](const utf::string &a) { emitted.push_back(a.c_str()); });
    prefs->RemoveMRUATS("https://nobody.server.example:443");
    ASSERT_TRUE(RunUntil([&] { return emitted.size() == 1; }));
    EXPECT_EQ("https://nobody.server.example:443", emitted[0]);
    // One example for each reason to reject: empty text, a foreign scheme, a colon without a port,
    // a missing host, and a port one above 65535.
    for (const char *bad :
         {"", "ftp://server.example", "server.example:", ":80", "server.example:65536"}) {
        prefs->RemoveMRUATS(bad);
        EXPECT_TRUE(Idle()) << bad;
    }
    // Gives a late signal from the rejected addresses time to arrive before the count is checked
    // again.
    AwaitLoopPasses(20);
    EXPECT_EQ(1u, emitted.size());
    prefs->UpdateMRUATSItem("server.example:443");
    ASSERT_TRUE(RunUntil([&] { return emitted.size() == 2; }));
    EXPECT_EQ("server.example:443", emitted[1]);

    int added = 0;
    // Adding is reported by a different signal from the one for a single address, and it carries
    // no argument.
    prefs->mruATSChanged.connect([&added] { added++; });
    prefs->AddMRUATS("a.server.example", "ann", "", true, 443);
    ASSERT_TRUE(RunUntil([&] { return added == 1; }));
}

TEST_F(CuiPrefsOpenedTest, NamesWithQuotesHashesBarsAndNewlinesAddNoKey)
{
    // If the newline were written raw, the rest of the value would form a line of its own starting
    // with "injected", which a loader would take for a key. The user text below does the same with
    // "other.key".
    const std::string hostile = "a\"b#c|d\ninjected = \"x\"\\";
    prefs->AddMRUDestination(hostile.c_str(), "u\nother.key = \"1\"");
    ASSERT_TRUE(SettleRequests());
    for (const std::string &line : ReadLines(PrefsFile())) {
        // rfind with position 0 can match only at the start of the line, so the words may still
        // occur inside an escaped value.
        EXPECT_NE(0u, line.rfind("injected", 0)) << line;
        EXPECT_NE(0u, line.rfind("other.key", 0)) << line;
    }
    ASSERT_EQ(1u, prefs->GetMRUDests().size());
    // Escaping must not change what the caller sees, so the reader has to return the text with
    // every special character in place.
    EXPECT_EQ(hostile, prefs->GetMRUDests()[0].destString.c_str());
}

TEST_F(CuiPrefsOpenedTest, HelpAddressesComeFromTheHostsTableFirstMatchWinning)
{
    ASSERT_EQ(hostRoot, std::string(desktop->GetDUDOPath().c_str()));
    const std::string support = cui::FindHelpURL(*desktop, "support", false).c_str();
    EXPECT_EQ(0u, support.rfind("https://", 0)) << support;
    // The last argument asks for the address meant for serial numbers. A topic without one gives
    // an empty text and does not fall back to the ordinary address.
    EXPECT_EQ("", std::string(cui::FindHelpURL(*desktop, "support", true).c_str()));
    EXPECT_EQ("", std::string(cui::FindHelpURL(*desktop, "no such topic", false).c_str()));

    auto element = [&] {
        std::string e = NewElement(hostRoot, "setup/help/url/#");
        // The callers append "/name" and the like, so a trailing slash is cut off to avoid a
        // double one.
        return e.back() == '/' ? e.substr(0, e.size() - 1) : e;
    };
    std::string second = element();
    ASSERT_EQ(DUDO_S_OK, SetNode(second + "/name", "support"));
    ASSERT_EQ(DUDO_S_OK, SetNode(second + "/address", "https://other.server.example/"));
    // The second entry named "support" comes later in the table, so the address found before it
    // was added must still be returned.
    EXPECT_EQ(support, cui::FindHelpURL(*desktop, "support", false).c_str());
    std::string serial = element();
    ASSERT_EQ(DUDO_S_OK, SetNode(serial + "/name", "serialOnly"));
    ASSERT_EQ(DUDO_S_OK, SetNode(serial + "/addressSerialNb", "https://server.example/sn"));
    EXPECT_EQ("https://server.example/sn",
              std::string(cui::FindHelpURL(*desktop, "serialOnly", true).c_str()));

    // A server's host has no tree.
    gmorel_init(Poll_Callback, Poll_CallbackRemove);
    auto *cnx = new cui::Cnx(new gmorel::Cnx());
    GObject *system = (GObject *)g_object_new(tessel_qor_host_system_get_type(), "name",
                                              "server.example", nullptr);
    cui::Host::Params params;
    params.cnx = cnx;
    params.hostSystem = system;
    params.session = G_OBJECT(cnx->GetMorelCnx()->GetSession());
    auto *remote = new cui::Host(&params);  // ends with its connection
    // Drops the reference this test got from g_object_new; the host has been built from the object
    // by then.
    g_object_unref(system);
    EXPECT_EQ("", remote->GetDUDOPath());
    EXPECT_EQ("", std::string(cui::FindHelpURL(*remote, "support", false).c_str()));
    // Ends the remote host together with its connection, so remote must be neither used nor
    // deleted after this.
    delete cnx;
}

// Needs no fixture, since the parser works on its arguments alone. The limits are tried on both
// sides, 65535 accepted and 65536 refused, and a number far too long for an int is refused instead
// of wrapping into the valid range.
TEST(CuiKoruServerAddress, SplitsSchemeHostAndPort)
{
    struct Case {
        const char *address;
        bool ok;
        const char *host;
        int port;
        bool secure;
    } cases[] = {
        {"server.example", true, "server.example", -1, true},
        {"http://server.example", true, "server.example", -1, false},
        {"https://server.example:8443", true, "server.example", 8443, true},
        {"server.example:0", true, "server.example", 0, true},
        {"server.example:65535", true, "server.example", 65535, true},
        {"server.example:65536", false, "", -1, true},
        {"server.example:99999999999999999999", false, "", -1, true},
        {"server.example:", false, "", -1, true},
        // Leading digits, as atoi reads them; none gives 0.
        {"server.example:8a", true, "server.example", 8, true},
        {"server.example:abc", true, "server.example", 0, true},
        {"", false, "", -1, true},
        {"ftp://server.example", false, "", -1, true},
        {"https://", false, "", -1, true},
        {":443", false, "", -1, true},
    };
    for (const Case &c : cases) {
        // Starts with a value no row expects, so the rows that fail also prove that the host is
        // emptied and not left as it was.
        utf::string host = "stale";
        int port = -1;       // untouched without a port
        bool secure = true;  // untouched without a scheme
        // The returned text is the error, so an empty one means success. A missing port leaves -1
        // in place and a missing scheme leaves true, which lets callers set their own defaults
        // beforehand.
        utf::string error = cui::KoruServerParseAddress(c.address, host, port, secure);
        EXPECT_EQ(c.ok, error.empty()) << c.address;
        EXPECT_EQ(c.host, std::string(host.c_str())) << c.address;
        EXPECT_EQ(c.port, port) << c.address;
        EXPECT_EQ(c.secure, secure) << c.address;
    }
}
