// The preferences file and its tree: defaults, single rows with their special rules, and the
// list families, read from a file and written back through a request.
#include <sys/stat.h>

#include <functional>
#include <string>

#include "dudoSchemaTable.h"
#include "productState.h"
#include "utilMacos.h"
#include "vmcfgFixture.h"

using namespace vmcfgtest;
using ombrix::test::ReadFile;

namespace {

// The tree the file is read into, and the tree a request falls back to when it is written.
const char kVal[] = "/user/prefState/val/";

// Adds the cycle of a preferences client to the VM fixture: write a file, read it into the tree,
// make a request, edit it, and write the request back. EditRequest or Request must run before R()
// or WritePrefsBack() is used, and after ReadPrefs() if the loaded values matter.
class PrefTest : public VmCfgTest {
protected:
    DudoRet ReadPrefs()
    {
        return DudoVmCfg_ReadFileHere(ctx, kVal, NULL, NULL, DUDOVMCFG_KIND_PREFS, NULL);
    }

    std::string V(const std::string &rel) { return kVal + rel; }

    // A request holding only its own edits, as clients make them, made the pending one; edits
    // go to R(). Every other node reads through to the loaded tree and counts as unset.
    void EditRequest()
    {
        char element[DUDO_PATH_BUF_SIZE];
        // The new element is named by a path relative to the current one, so this has to be set
        // before Dudo_NewArrayIndex and used again as the prefix when the full path is built.
        ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/user/prefState/"));
        ASSERT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, "req/#", element));
        request = "/user/prefState/" + Dir(element) + "val/";
        ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/"));
        // The pending node names the request itself, not its value tree, so the last four
        // characters, "val/", are cut off: ".../req/#1/val/" becomes ".../req/#1/". WriteFileHere
        // is not given the request; it has to find it through this node.
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/user/prefState/new",
                                      request.substr(0, request.size() - 4).c_str()));
    }
    // A request holding a copy of the loaded tree.
    void Request()
    {
        EditRequest();
        // Copies what is in the tree at this moment, so ReadPrefs() must have run first. Edits
        // made afterwards replace single nodes of the copy.
        ASSERT_GE(Dudo_CopyTreeForce(ctx, ctx, kVal, request.c_str()), 0);
    }
    std::string R(const std::string &rel) { return request + rel; }

    DudoRet WritePrefsBack()
    {
        // Releases the message of an earlier write, so that errorText() speaks of this one.
        free(error);
        error = NULL;
        return DudoVmCfg_WriteFileHere(ctx, kVal, NULL, NULL, DUDOVMCFG_KIND_PREFS, &error);
    }

    // The array path must end in a slash, since the '#' is appended directly.
    int32 Count(const std::string &array)
    {
        int32 count = -1;
        EXPECT_EQ(DUDO_S_OK, Dudo_GetArrayCount(ctx, (array + "#").c_str(), &count));
        return count;
    }

    // Reads the file anew on each call, so it sees the state after the latest write.
    bool Has(const std::string &text) { return ReadFile(prefs()).find(text) != std::string::npos; }

    // Full path of the current request's value tree, ending in "val/".
    std::string request;
};

TEST_F(PrefTest, AnEmptyFileGivesEveryDefaultAndIsNotRewritten)
{
    WritePrefs("");
    ASSERT_EQ(0, ReadPrefs());
    EXPECT_EQ("down", Get(V("mks/hotkey/ctrl")));
    EXPECT_EQ("up", Get(V("mks/hotkey/alt")));
    EXPECT_EQ("0x25,0xffff", Get(V("mks/cycleVMPrevKey")));
    EXPECT_EQ("default", Get(V("vmui/defaultVMPath")));
    // The default folder depends on the user running the test, so the expected value is asked for
    // rather than written down.
    char *folder = UtilMacos_GetDefaultVMFolder();
    EXPECT_EQ(folder, Get(V("vmui/defaultVMPath/default")));
    free(folder);
    EXPECT_EQ(ProductState_IsProduct(PRODUCT_TRESTLE) ? "1" : "0", Get(V("vmui/trestleMode")));
    EXPECT_EQ("fitGuestToHost", Get(V("vmui/autoFitFullScreen")));
    EXPECT_EQ("7", Get(V("vmui/defaultVirtualHW/version")));
    EXPECT_EQ("hosted", Get(V("vmui/defaultVirtualHW/productCompatibility")));
    EXPECT_EQ("85,3,0", Get(V("vmui/seamworkHelperLaunchMenuHotkey")));
    EXPECT_EQ(99, Count(V("vmui/vmdrover/mruVM/item/")));
    // Element keys are hexadecimal: #62 is element 98, the last of the 99 that exist even with an
    // empty file. Lists of this kind have a fixed number of places, whereas mruDest has no
    // elements until the file names some.
    EXPECT_EQ("98", Get(V("vmui/vmdrover/mruVM/item/#62/index")));
    EXPECT_EQ(10, Count(V("vmui/vmWizard/mruISO/item/")));
    EXPECT_EQ(0, Count(V("vmui/mruDest/item/")));

    // The request holds a copy of all the defaults, so the writer has to see that none of them
    // needs storing. The inode is compared as well as the text, because replacing the file with an
    // equal one would give it a new inode.
    struct stat before;
    ASSERT_EQ(0, stat(prefs().c_str(), &before));
    Request();
    EXPECT_EQ(0, WritePrefsBack()) << errorText();
    struct stat after;
    ASSERT_EQ(0, stat(prefs().c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ("", ReadFile(prefs()));

    // A second read of the same file changes no node.
    EXPECT_EQ(0, ReadPrefs());
    // Reading again must reuse the existing elements, not append another 99.
    EXPECT_EQ(99, Count(V("vmui/vmdrover/mruVM/item/")));
}

// With an empty file the default is taken from the product at the time of the read, so each round
// sets the product before reading.
TEST_F(PrefTest, TrestleModeFollowsTheRunningProduct)
{
    const Product products[] = {PRODUCT_TRESTLE, PRODUCT_SERVER};
    for (Product product : products) {
        ProductState_Set(product, "Product", "1.0", 0, 0);
        WritePrefs("");
        ASSERT_EQ(0, ReadPrefs());
        EXPECT_EQ(product == PRODUCT_TRESTLE ? "1" : "0", Get(V("vmui/trestleMode")));
    }
    // The product is state of the whole process, and the test of the empty file also asks for it.
    ProductState_Reset();
}

// TRUE and FALSE are accepted in either case and "default" reads as unused. An empty text falls
// back to the key's own default, which is down for control.
TEST_F(PrefTest, HotKeysAcceptOnlyTheirThreeTexts)
{
    const struct {
        const char *file;
        const char *tag;
    } cases[] = {
        {"TRUE", "down"}, {"true", "down"}, {"false", "up"}, {"default", "unused"}, {"", "down"},
    };
    for (const auto &c : cases) {
        WritePrefs(std::string("pref.hotkey.control = \"") + c.file + "\"\n");
        ASSERT_EQ(0, ReadPrefs()) << c.file;
        EXPECT_EQ(c.tag, Get(V("mks/hotkey/ctrl"))) << c.file;
    }

    // "down" equals the default: a file without the key stays without it.
    WritePrefs("pref.grabOnKeyPress = \"FALSE\"\n");
    ASSERT_EQ(0, ReadPrefs());
    Request();
    // The request changes three nodes. Two of them reach the file; cycleVMPrevKey can be set in
    // the tree but is not written.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, R("mks/hotkey/alt").c_str(), "unused"));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetBool(ctx, R("mks/grabOnKeyPress").c_str(), TRUE));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, R("mks/cycleVMPrevKey").c_str(), "0x1,0x2"));
    EXPECT_EQ(0, WritePrefsBack()) << errorText();
    // Both lines are searched for as one text, so the changed key must keep its place and the new
    // one must follow directly after it.
    EXPECT_TRUE(Has("pref.grabOnKeyPress = \"TRUE\"\npref.hotkey.alt = \"default\"\n"))
        << ReadFile(prefs());
    // The control key still has its default value, so the writer must not add a line for it.
    EXPECT_FALSE(Has("control")) << ReadFile(prefs());
    EXPECT_FALSE(Has("cycleVMPrevKey")) << ReadFile(prefs());
    ASSERT_EQ(0, ReadPrefs());
    EXPECT_EQ("1", Get(V("mks/grabOnKeyPress")));
    EXPECT_EQ("unused", Get(V("mks/hotkey/alt")));
}

// The preference schema holds hot-key tags to the table's, so a looser tree stands in.
constexpr DudoSchemaRow kLooseHotKeyRows[] = {
    dudorow::Node(0, "loose"),
    dudorow::Node(1, "mks"),
    dudorow::Node(2, "hotkey"),
    dudorow::Str(3, "ctrl"),
};
// The name and the rows make up a second tree, /loose, whose ctrl node takes arbitrary text.
constexpr DudoSchemaTable kLooseHotKey("LooseHotKey", kLooseHotKeyRows);

// Calls the writer itself rather than the file function, so that it can be pointed at the other
// tree. A tag the table cannot translate must stop the write instead of being stored as it is or
// dropped.
TEST_F(PrefTest, ATagOutsideTheHotKeyTableFailsTheWriter)
{
    DudoSchemaDeclState state;
    DudoSchemaStep_Init(&state, db);
    DudoSchemaTable_Declare(&state, &kLooseHotKey);
    ASSERT_GE(state.ret, 0);
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/loose/mks/hotkey/ctrl", "sideways"));
    Source source("pref.x = \"1\"\n");
    // The writer uses paths relative to the current one, so mks/hotkey/ctrl resolves to the node
    // set above.
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/loose/"));
    Bool changed = FALSE;
    EXPECT_EQ(DUDO_E_NO_SCHEMA, DudoVmCfgWritePrefs(ctx, &source.ops, &changed));
    // After the failure, changed must still be false and the source text the same, or a caller
    // might save a half-made edit.
    EXPECT_FALSE(changed);
    EXPECT_EQ("pref.x = \"1\"\n", source.text());
}

// Until pref.fullscreen.v5 is TRUE the file uses the older meaning of two names, so the reader
// swaps them: fitHostToGuest becomes stretchGuestToHost and the reverse. With the mark set they
// are taken as written. A name in the wrong case is not recognised and gives the default,
// fitGuestToHost, while none is the same under both meanings.
TEST_F(PrefTest, TheFullScreenChoiceMigratesUntilV5)
{
    const struct {
        const char *file;
        const char *tag;
    } cases[] = {
        {"pref.autoFitFullScreen = \"fitHostToGuest\"\n", "stretchGuestToHost"},
        {"pref.autoFitFullScreen = \"FitHostToGuest\"\n", "fitGuestToHost"},
        {"pref.autoFitFullScreen = \"fitHostToGuest\"\npref.fullscreen.v5 = \"TRUE\"\n",
         "fitHostToGuest"},
        {"pref.autoFitFullScreen = \"stretchGuestToHost\"\npref.fullscreen.v5 = \"TRUE\"\n",
         "stretchGuestToHost"},
        {"pref.autoFitFullScreen = \"stretchGuestToHost\"\n", "fitHostToGuest"},
        {"pref.autoFitFullScreen = \"none\"\n", "none"},
    };
    for (const auto &c : cases) {
        WritePrefs(c.file);
        ASSERT_EQ(0, ReadPrefs()) << c.file;
        EXPECT_EQ(c.tag, Get(V("vmui/autoFitFullScreen"))) << c.file;
    }
}

TEST_F(PrefTest, UseLatestPinsTheVersionAndFollowsIt)
{
    WritePrefs(
        "pref.defaultVirtualHW.useLatest = \"TRUE\"\npref.defaultVirtualHW.version = \"4\"\n");
    ASSERT_EQ(0, ReadPrefs());
    // While useLatest is on, the stored version 4 is ignored and the latest, 7, is shown.
    EXPECT_EQ("7", Get(V("vmui/defaultVirtualHW/version")));
    Request();
    // Choosing a version that is not the latest has to turn useLatest off in the file. If it
    // stayed TRUE, the next read would show 7 again and the user's choice would be lost.
    ASSERT_EQ(DUDO_S_OK, Dudo_SetInt(ctx, R("vmui/defaultVirtualHW/version").c_str(), 4));
    EXPECT_EQ(0, WritePrefsBack()) << errorText();
    EXPECT_TRUE(Has("pref.defaultVirtualHW.useLatest = \"FALSE\"\n")) << ReadFile(prefs());
    EXPECT_TRUE(Has("pref.defaultVirtualHW.version = \"4\"\n")) << ReadFile(prefs());
    ASSERT_EQ(0, ReadPrefs());
    EXPECT_EQ("4", Get(V("vmui/defaultVirtualHW/version")));
    EXPECT_EQ("0", Get(V("vmui/defaultVirtualHW/useLatest")));
}

TEST_F(PrefTest, ChoosingTheDefaultFolderClearsTheStoredOne)
{
    WritePrefs("prefrux.defaultVMPath = \"/vms\"\n");
    ASSERT_EQ(0, ReadPrefs());
    // The node's own value says which kind of folder is chosen, and a child of the same name holds
    // the path.
    EXPECT_EQ("path", Get(V("vmui/defaultVMPath")));
    EXPECT_EQ("/vms", Get(V("vmui/defaultVMPath/path")));
    Request();
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, R("vmui/defaultVMPath").c_str(), "default"));
    EXPECT_EQ(0, WritePrefsBack()) << errorText();
    // The key is kept with an empty text rather than removed, and the read below shows that an
    // empty text means the default folder.
    EXPECT_TRUE(Has("prefrux.defaultVMPath = \"\"\n")) << ReadFile(prefs());
    ASSERT_EQ(0, ReadPrefs());
    EXPECT_EQ("default", Get(V("vmui/defaultVMPath")));
}

// The tree holds the stored text of both credentials as it is in the file. Reading and writing
// pass it through without decoding it, so a client has to scramble a new value before it sets it.
TEST_F(PrefTest, ProxyCredentialsStayScrambledText)
{
    const std::string file =
        "pref.downloadProxy.username = \"c2NyYW1ibGVk\"\n"
        "pref.downloadProxy.password = \"b3RoZXI=\"\n";
    WritePrefs(file);
    ASSERT_EQ(0, ReadPrefs());
    EXPECT_EQ("c2NyYW1ibGVk", Get(V("vmui/downloadProxyUsername")));
    EXPECT_EQ("b3RoZXI=", Get(V("vmui/downloadProxyPassword")));
    Request();
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, R("vmui/downloadProxyPassword").c_str(), "bmV3"));
    EXPECT_EQ(0, WritePrefsBack());
    EXPECT_TRUE(Has("pref.downloadProxy.password = \"bmV3\"\n")) << ReadFile(prefs());
}

// A list the reader read to its 4,096-entry bound refuses an entry past it: the write-back
// fails with the message and the file keeps every entry.
TEST_F(PrefTest, AnEntryPastTheListBoundIsRefused)
{
    // The file names 10,000 destinations, but the reader stops at 4,096, so the tree is already
    // full while the file holds more than the tree shows.
    std::string destinations = "pref.mruDest.maxItems = \"10000\"\n";
    for (int n = 0; n < 10000; n++) {
        std::string key = "pref.mruDest" + std::to_string(n);
        destinations += key + ".present = \"TRUE\"\n" + key + ".destString = \"server" +
                        std::to_string(n) + ".example\"\n";
    }
    // This list has exactly 4,096 entries, so it is full without anything being cut off.
    std::string folders = "pref.sharedFolder.maxNum = \"4096\"\n";
    for (int n = 0; n < 4096; n++) {
        folders += "pref.sharedFolder" + std::to_string(n) + ".hostPath = \"/srv/" +
                   std::to_string(n) + "\"\n";
    }
    const struct {
        const char *name;
        const std::string &file;
        std::function<void()> add;
        const char *message;
    } cases[] = {
        {"a destination added to a list of 10,000", destinations,
         // As an add does: every entry moves one place down, the new one goes first.
         [this] {
             std::string items = R("vmui/mruDest/item/");
             char element[DUDO_PATH_BUF_SIZE];
             // The entries with index 0 to 4095 move to 1 to 4096, which frees index 0 for the new
             // one. The list then has 4,097 entries and its last index lies past the bound.
             for (int n = 0; n < 4096; n++) {
                 snprintf(element, sizeof element, "%s#%x/index", items.c_str(), n);
                 ASSERT_EQ(DUDO_S_OK, Dudo_SetInt(ctx, element, n + 1));
             }
             std::string item = items + "#_new/";
             ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (item + "present").c_str(), "1"));
             ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (item + "index").c_str(), "0"));
             ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (item + "destString").c_str(), "new.example"));
         },
         "The list of recent destinations is full: it holds at most 4096 entries."},
        {"a shared folder appended to a full list", folders,
         [this] {
             // The count is raised together with the new entry; otherwise the entry would lie
             // beyond the count and not be part of the list.
             ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, R("vmui/sharedFolder/maxNum").c_str(), "4097"));
             ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, R("vmui/sharedFolder/item/#4096/hostPath").c_str(),
                                           "/srv/new"));
         },
         "The list of shared folders is full: it holds at most 4096 entries."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WritePrefs(c.file);
        ASSERT_EQ(0, ReadPrefs());
        Request();
        c.add();
        EXPECT_EQ(DUDO_E_MESSAGE, WritePrefsBack());
        EXPECT_NE(std::string::npos, errorText().find(c.message)) << errorText();
        // The whole file is compared, so entries 4,096 to 9,999, which the reader never loaded,
        // must also survive the refused write.
        EXPECT_EQ(c.file, ReadFile(prefs()));
    }
}

// One file per family: what the reader builds, an edit of the request, and the file after the
// write-back.
struct ListCase {
    // The name appears in the trace of a failure, since all cases of a test run through the same
    // lines.
    const char *name;
    const char *file;
    // Runs after the read and before the request is made, so it sees the loaded tree. It may be
    // empty, as may edit. Both take a PrefTest because the derived fixture is declared further
    // down, and the lambdas cast it back.
    std::function<void(PrefTest *)> checkRead;
    std::function<void(PrefTest *)> edit;
    std::vector<std::string> present;  // lines the written file holds
    std::vector<std::string> absent;   // texts it no longer holds
};

// Makes the protected helpers public, because the lambdas of the cases are not members and could
// not call them otherwise.
class PrefListTest : public PrefTest {
public:
    using PrefTest::Count;
    using PrefTest::EditRequest;
    using PrefTest::Get;
    using PrefTest::R;
    using PrefTest::Request;
    using PrefTest::V;
    DudoCtxH context() { return ctx; }

    // Reads the case's file, edits a request of the given kind and checks the file written back.
    void Run(const ListCase &c, void (PrefListTest::*request)())
    {
        SCOPED_TRACE(c.name);
        WritePrefs(c.file);
        ASSERT_EQ(0, ReadPrefs());
        // Calling an empty std::function throws, so a case that gives nullptr here has to be
        // skipped.
        if (c.checkRead) {
            c.checkRead(this);
        }
        (this->*request)();
        if (c.edit) {
            c.edit(this);
        }
        EXPECT_EQ(0, WritePrefsBack()) << errorText();
        std::string text = ReadFile(prefs());
        // Each expected line is looked for anywhere in the file, so the order of the lines is not
        // checked. Lines that end in a line break also prove that nothing follows the value.
        for (const std::string &line : c.present) {
            EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
        }
        for (const std::string &gone : c.absent) {
            EXPECT_EQ(std::string::npos, text.find(gone)) << gone << "\n" << text;
        }
    }
};

// Uses a request with a full copy of the tree, so each case shows how one family is numbered and
// cleaned up, without relying on values read through from the loaded tree.
TEST_F(PrefListTest, ListFamiliesReadAndWriteBack)
{
    const ListCase cases[] = {
        {"recent destinations keep their numbers",
         "pref.mruDest.maxItems = \"8\"\npref.mruDest0.present = \"TRUE\"\n"
         "pref.mruDest0.destString = \"a.example\"\npref.mruDest5.present = \"TRUE\"\n"
         "pref.mruDest5.destString = \"server.example\"\npref.mruDest5.user = \"u\"\n",
         [](PrefTest *t) {
             auto *l = static_cast<PrefListTest *>(t);
             // Numbers 0 and 5 are used, with a gap between them. There are two elements, and the
             // second keeps its file number 5 as key and index, so the edit below goes back to
             // pref.mruDest5.
             EXPECT_EQ(2, l->Count(l->V("vmui/mruDest/item/")));
             EXPECT_EQ("5", l->Get(l->V("vmui/mruDest/item/#5/index")));
             EXPECT_EQ("server.example", l->Get(l->V("vmui/mruDest/item/#5/destString")));
         },
         [](PrefTest *t) {
             auto *l = static_cast<PrefListTest *>(t);
             Dudo_Set(l->context(), l->R("vmui/mruDest/item/#5/user").c_str(), "v");
         },
         {"pref.mruDest0.destString = \"a.example\"\n", "pref.mruDest5.user = \"v\"\n"},
         {}},
        {"a recent destination marked not present leaves the file",
         "pref.mruDest0.present = \"TRUE\"\npref.mruDest0.destString = \"a.example\"\n"
         "pref.mruDest1.present = \"TRUE\"\npref.mruDest1.destString = \"b.example\"\n",
         nullptr,
         [](PrefTest *t) {
             auto *l = static_cast<PrefListTest *>(t);
             // Clearing present removes every key of the entry. Entry 1 keeps its number: this
             // family does not close gaps.
             Dudo_SetBool(l->context(), l->R("vmui/mruDest/item/#0/present").c_str(), FALSE);
         },
         {"pref.mruDest1.destString = \"b.example\"\n"},
         {"pref.mruDest0."}},
        {"opened objects are renumbered and swept",
         "pref.console.openedObj.maxNum = \"3\"\n"
         "pref.console.openedObj0.present = \"TRUE\"\npref.console.openedObj0.path = \"/a\"\n"
         "pref.console.openedObj1.present = \"TRUE\"\npref.console.openedObj1.path = \"/b\"\n"
         "pref.console.openedObj1.name = \"B\"\n"
         "pref.console.openedObj2.present = \"TRUE\"\npref.console.openedObj2.path = \"/c\"\n"
         "pref.console.openedObj2.type = \"vm\"\n",
         [](PrefTest *t) {
             auto *l = static_cast<PrefListTest *>(t);
             EXPECT_EQ(3, l->Count(l->V("vmui/console/openedObj/")));
             // The element keys of this family have eight digits, so a path with #1 would name
             // another element.
             EXPECT_EQ("/b", l->Get(l->V("vmui/console/openedObj/#00000001/path")));
         },
         [](PrefTest *t) {
             auto *l = static_cast<PrefListTest *>(t);
             // With entry 1 gone, entry 2 takes its number and the count falls to 2. The name "B"
             // belonged to the old entry 1 and must not pass to the one that moves there, and no
             // key of openedObj2 may stay.
             Dudo_SetBool(l->context(), l->R("vmui/console/openedObj/#00000001/present").c_str(),
                          FALSE);
         },
         {"pref.console.openedObj.maxNum = \"2\"\n", "pref.console.openedObj1.path = \"/c\"\n",
          "pref.console.openedObj1.type = \"vm\"\n"},
         {"openedObj2", "/b", "name = \"B\""}},
        {"a removed profile loses its keys",
         "pref.keyboardAndMouse.maxProfiles = \"4\"\n"
         "pref.keyboardAndMouse.profile0.profileKey = \"p0\"\n"
         "pref.keyboardAndMouse.profile0.maxMappings = \"1\"\n"
         "pref.keyboardAndMouse.profile0.mapping0.mappingKey = \"4\"\n"
         "pref.keyboardAndMouse.profile1.profileKey = \"p1\"\n"
         "pref.keyboardAndMouse.profile1.profileName = \"One\"\n"
         "pref.keyboardAndMouse.profile2.profileKey = \"p2\"\n"
         "pref.keyboardAndMouse.profile3.profileKey = \"\"\n",
         [](PrefTest *t) {
             auto *l = static_cast<PrefListTest *>(t);
             // The file announces four profiles, but the one with an empty key is not counted.
             EXPECT_EQ(3, l->Count(l->V("vmui/keyboardAndMouse/profile/")));
             EXPECT_EQ("4", l->Get(l->V("vmui/keyboardAndMouse/profile/#0/mapping/#0/mappingKey")));
         },
         [](PrefTest *t) {
             auto *l = static_cast<PrefListTest *>(t);
             // Here the remaining profiles keep their numbers, 0 and 2. The stored maximum becomes
             // 3, one more than the highest number in use, although two profiles are left.
             Dudo_SetBool(l->context(), l->R("vmui/keyboardAndMouse/profile/#1/present").c_str(),
                          FALSE);
         },
         {"pref.keyboardAndMouse.profile0.profileKey = \"p0\"\n",
          "pref.keyboardAndMouse.profile2.profileKey = \"p2\"\n",
          "pref.keyboardAndMouse.maxProfiles = \"3\"\n"},
         {"One", "profile1"}},
        {"USB devices are keyed by their identifier",
         "pref.usbDev.maxDevs = \"5\"\npref.usbDev0.deviceID = \"0\"\n"
         "pref.usbDev1.deviceID = \"4660\"\npref.usbDev1.iconID = \"3\"\n"
         "pref.usbDev4.deviceID = \"17\"\n",
         [](PrefTest *t) {
             auto *l = static_cast<PrefListTest *>(t);
             // The file has identifiers at numbers 0, 1 and 4. The identifier 0 gives no element,
             // so two remain.
             EXPECT_EQ(2, l->Count(l->V("vmui/usbDev/")));
             // The element key is the identifier in hexadecimal, not the number in the file: 4660
             // is 1234.
             EXPECT_EQ("3", l->Get(l->V("vmui/usbDev/#1234/iconID")));
         },
         nullptr,
         {"pref.usbDev.maxDevs = \"2\"\n", "pref.usbDev4.deviceID = \"17\"\n"},
         {}},
        {"window positions beyond a smaller count go",
         "pref.vmdrover.vmPos0.index = \"0\"\npref.vmdrover.vmPos0.vmPath = \"/a.rux\"\n"
         "pref.vmdrover.vmPos4.index = \"4\"\npref.vmdrover.vmPos5.index = \"5\"\n"
         "pref.vmdrover.vmPos5.vmPath = \"/b.rux\"\n",
         [](PrefTest *t) {
             auto *l = static_cast<PrefListTest *>(t);
             // The positions 0, 4 and 5 are found although the file gives no maximum.
             EXPECT_EQ(3, l->Count(l->V("vmui/vmdrover/vmPos/")));
         },
         [](PrefTest *t) {
             auto *l = static_cast<PrefListTest *>(t);
             // Both elements are removed from the copy and the maximum is lowered to 4, which
             // leaves numbers 0 to 3. The lines of positions 4 and 5 then have to disappear from
             // the file.
             Dudo_Unset(l->context(), l->R("vmui/vmdrover/vmPos/#4/").c_str());
             Dudo_Unset(l->context(), l->R("vmui/vmdrover/vmPos/#5/").c_str());
             Dudo_SetInt(l->context(), l->R("vmui/vmdrover/maxVMPos").c_str(), 4);
         },
         {"pref.vmdrover.maxVMPos = \"4\"\n", "pref.vmdrover.vmPos0.vmPath = \"/a.rux\"\n"},
         {"vmPos4", "vmPos5"}},
        {"agreements stop at a gap, close up and leave no stale entry",
         "pref.eula.0.appName = \"a\"\npref.eula.1.appName = \"b\"\n"
         "pref.eula.1.buildNumber = \"9\"\npref.eula.3.appName = \"d\"\n",
         [](PrefTest *t) {
             auto *l = static_cast<PrefListTest *>(t);
             // Reading stops at the first missing number, which is 2, so the agreement at 3 is not
             // loaded.
             EXPECT_EQ(2, l->Count(l->V("vmui/eula/")));
         },
         [](PrefTest *t) {
             auto *l = static_cast<PrefListTest *>(t);
             // Agreement 1 moves down to 0 and takes its build number along, and its old lines go.
             // The entry at 3 was never read, so the writer leaves its line alone.
             Dudo_SetBool(l->context(), l->R("vmui/eula/#0/present").c_str(), FALSE);
         },
         {"pref.eula.0.appName = \"b\"\n", "pref.eula.0.buildNumber = \"9\"\n",
          "pref.eula.3.appName = \"d\"\n"},
         {"pref.eula.1."}},
        {"recent VMs without a file name are swept",
         "pref.mruVM.maxItems = \"3\"\npref.mruVM0.filename = \"/x.rux\"\n"
         "pref.mruVM1.filename = \"\"\npref.mruVM1.displayname = \"gone\"\n",
         [](PrefTest *t) {
             auto *l = static_cast<PrefListTest *>(t);
             // The three places exist because of maxItems, filled or not. On writing, a place
             // without a file name loses its other keys too, such as the display name of entry 1.
             EXPECT_EQ(3, l->Count(l->V("vmui/vmdrover/mruVM/item/")));
         },
         nullptr,
         {"pref.mruVM0.filename = \"/x.rux\"\n"},
         {"gone"}},
        {"toolbar items of the view toolbar carry their suffix",
         "pref.view.toolbars.view.1.items.count = \"2\"\n"
         "pref.view.toolbars.view.1.item0.id = \"zoom\"\npref.view.toolbars.power.text = \"1\"\n",
         [](PrefTest *t) {
             auto *l = static_cast<PrefListTest *>(t);
             // In the file the view toolbar has an extra ".1" after its name, which the tree path
             // does not show. The power toolbar has none, so the reader and the writer must treat
             // the two differently.
             EXPECT_EQ("zoom", l->Get(l->V("vmui/view/toolbars/view/item/#0/id")));
             EXPECT_EQ("2", l->Get(l->V("vmui/view/toolbars/view/items/count")));
         },
         [](PrefTest *t) {
             auto *l = static_cast<PrefListTest *>(t);
             // The new item has to be written with the suffix as well, or the next read would not
             // find it.
             Dudo_Set(l->context(), l->R("vmui/view/toolbars/view/item/#1/id").c_str(), "fit");
         },
         {"pref.view.toolbars.view.1.item1.id = \"fit\"\n",
          "pref.view.toolbars.power.text = \"1\"\n"},
         {}},
        {"counts from the file are bounded",
         "pref.sharedFolder.maxNum = \"2000000000\"\n",
         [](PrefTest *t) {
             auto *l = static_cast<PrefListTest *>(t);
             // A count of 2,000,000,000 must not create that many elements. The tree stops at the
             // bound, while the number in the file is left as the user has it.
             EXPECT_EQ(DUDOVMCFG_MAX_LIST_COUNT, l->Count(l->V("vmui/sharedFolder/item/")));
         },
         nullptr,
         {"pref.sharedFolder.maxNum = \"2000000000\"\n"},
         {}},
    };
    for (const ListCase &c : cases) {
        Run(c, &PrefListTest::Request);
    }
}

// A request carries only what it changes. Entries that a writer blanks or renumbers must
// still get the fields the request leaves alone, read through to the stored tree.
TEST_F(PrefListTest, EntriesMovedOrBlankedKeepTheFieldsARequestLeavesAlone)
{
    // Builds an edit that sets one node. The inner lambda copies the two pointers, which stays
    // valid because the callers pass string literals.
    auto set = [](const char *rel, const char *value) {
        return [=](PrefTest *t) {
            auto *l = static_cast<PrefListTest *>(t);
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(l->context(), l->R(rel).c_str(), value));
        };
    };
    // The two searches have different optional fields: the first a server and an owner, the second
    // custom9. After a swap, a field left behind at the old number or lost on the way is therefore
    // visible.
    const char kSearches[] =
        "pref.instanceSearch.maxNum = \"2\"\n"
        "pref.instanceSearch0.present = \"TRUE\"\npref.instanceSearch0.name = \"a\"\n"
        "pref.instanceSearch0.server = \"s1\"\npref.instanceSearch0.owner = \"ann\"\n"
        "pref.instanceSearch0.ownerExact = \"TRUE\"\n"
        "pref.instanceSearch1.present = \"TRUE\"\npref.instanceSearch1.name = \"b\"\n"
        "pref.instanceSearch1.custom9 = \"x y\"\n";
    // The swap cases change nothing but the index nodes; the element keys stay, and the index
    // decides the number in the file. The webBrowser cases edit an unrelated key, yet the writer
    // still goes over each list: a profile at number 2 behind one without key moves to 1, and a
    // window position at 3 behind a gap moves to 1. In both, all the fields have to move along.
    const ListCase cases[] = {
        {"instance searches swapped by their indexes",
         kSearches,
         nullptr,
         [&](PrefTest *t) {
             set("vmui/instanceSearch/item/#0/index", "1")(t);
             set("vmui/instanceSearch/item/#1/index", "0")(t);
         },
         {"pref.instanceSearch1.name = \"a\"\n", "pref.instanceSearch1.server = \"s1\"\n",
          "pref.instanceSearch1.owner = \"ann\"\n", "pref.instanceSearch1.ownerExact = \"TRUE\"\n",
          "pref.instanceSearch0.name = \"b\"\n", "pref.instanceSearch0.custom9 = \"x y\"\n",
          "pref.instanceSearch0.present = \"TRUE\"\n"},
         {"pref.instanceSearch0.owner = \"ann\"", "pref.instanceSearch1.custom9 = \"x y\""}},
        {"instance searches untouched by a request on another key",
         kSearches,
         nullptr,
         set("vmui/webBrowser", "w"),
         {"pref.instanceSearch0.name = \"a\"\n", "pref.instanceSearch0.owner = \"ann\"\n",
          "pref.instanceSearch1.name = \"b\"\n", "pref.instanceSearch1.custom9 = \"x y\"\n"},
         {}},
        {"opened objects untouched by a request on another key",
         "pref.console.openedObj.maxNum = \"1\"\n"
         "pref.console.openedObj0.present = \"TRUE\"\npref.console.openedObj0.path = \"/a\"\n"
         "pref.console.openedObj0.type = \"vm\"\npref.console.openedObj0.name = \"A\"\n",
         nullptr,
         set("vmui/webBrowser", "w"),
         {"pref.console.openedObj0.path = \"/a\"\n", "pref.console.openedObj0.type = \"vm\"\n",
          "pref.console.openedObj0.name = \"A\"\n"},
         {}},
        {"an opened object moving down takes its own fields",
         "pref.console.openedObj.maxNum = \"2\"\n"
         "pref.console.openedObj0.present = \"TRUE\"\npref.console.openedObj0.path = \"/a\"\n"
         "pref.console.openedObj0.name = \"A\"\n"
         "pref.console.openedObj1.present = \"TRUE\"\npref.console.openedObj1.path = \"/b\"\n",
         nullptr,
         set("vmui/console/openedObj/#00000000/present", "0"),
         {"pref.console.openedObj0.path = \"/b\"\n", "pref.console.openedObj.maxNum = \"1\"\n"},
         {"/a", "name = \"A\"", "openedObj1"}},
        {"an agreement moving down takes its own name",
         "pref.eula.0.appName = \"a\"\npref.eula.1.appName = \"b\"\n"
         "pref.eula.1.buildNumber = \"9\"\n",
         nullptr,
         set("vmui/eula/#0/present", "0"),
         {"pref.eula.0.appName = \"b\"\n", "pref.eula.0.buildNumber = \"9\"\n"},
         {"appName = \"a\""}},
        {"recent destinations swapped by their indexes",
         "pref.mruDest0.present = \"TRUE\"\npref.mruDest0.destString = \"a.example\"\n"
         "pref.mruDest0.user = \"u\"\n"
         "pref.mruDest1.present = \"TRUE\"\npref.mruDest1.destString = \"server.example\"\n",
         nullptr,
         [&](PrefTest *t) {
             set("vmui/mruDest/item/#0/index", "1")(t);
             set("vmui/mruDest/item/#1/index", "0")(t);
         },
         {"pref.mruDest0.destString = \"server.example\"\n",
          "pref.mruDest1.destString = \"a.example\"\n", "pref.mruDest1.user = \"u\"\n"},
         {"pref.mruDest0.user = \"u\""}},
        {"a profile after one without key moves up whole",
         "pref.keyboardAndMouse.maxProfiles = \"3\"\n"
         "pref.keyboardAndMouse.profile0.profileKey = \"p0\"\n"
         "pref.keyboardAndMouse.profile1.profileKey = \"\"\n"
         "pref.keyboardAndMouse.profile2.profileKey = \"p2\"\n"
         "pref.keyboardAndMouse.profile2.profileName = \"Two\"\n",
         nullptr,
         set("vmui/webBrowser", "w"),
         {"pref.keyboardAndMouse.profile1.profileKey = \"p2\"\n",
          "pref.keyboardAndMouse.profile1.profileName = \"Two\"\n",
          "pref.keyboardAndMouse.maxProfiles = \"2\"\n"},
         {}},
        {"a window position after a gap moves down whole",
         "pref.vmdrover.vmPos0.index = \"0\"\npref.vmdrover.vmPos0.vmPath = \"/a.rux\"\n"
         "pref.vmdrover.vmPos3.index = \"3\"\npref.vmdrover.vmPos3.vmPath = \"/b.rux\"\n"
         "pref.vmdrover.vmPos3.geometry = \"1,2\"\n",
         nullptr,
         set("vmui/webBrowser", "w"),
         {"pref.vmdrover.vmPos1.vmPath = \"/b.rux\"\n",
          "pref.vmdrover.vmPos1.geometry = \"1,2\"\n"},
         {}},
    };
    for (const ListCase &c : cases) {
        // EditRequest is essential here. Request would copy every field into the request, and a
        // writer that forgot to read through to the loaded tree would still pass.
        Run(c, &PrefListTest::EditRequest);
    }
}

}  // namespace
