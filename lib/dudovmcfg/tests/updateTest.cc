// Write-back of requests (hints end to end), deleting files under their lock, and the typed
// transfer primitives with the dictionary source.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "logCapture.h"
#include "vmcfgFixture.h"

using namespace vmcfgtest;
using ombrix::test::ReadFile;

namespace {

// The trailing slash matters, since relative element paths are appended directly.
const char kHints[] = "/user/hintsState/";

// HintsTest drives hints through a full round: WritePrefs supplies the file, ReadHints loads it
// into val/, Request queues changes, and WriteHints applies them to the file. Hints() turns the
// loaded tree into one string for comparison.
class HintsTest : public VmCfgTest {
protected:
    DudoRet ReadHints()
    {
        return DudoVmCfg_ReadFileHere(ctx, "/user/hintsState/val/", NULL, NULL,
                                      DUDOVMCFG_KIND_HINTS, NULL);
    }

    // The hints as "id=enabled", sorted.
    std::string Hints()
    {
        std::vector<std::string> hints;
        char element[DUDO_PATH_BUF_SIZE] = "/user/hintsState/val/hint/#";
        // The bare "#" stands before the first element, and each call overwrites element with the
        // next one. A result other than DUDO_S_OK ends the walk.
        while (Dudo_GetNextSibling(ctx, element, element) == DUDO_S_OK) {
            std::string base = Dir(element);
            hints.push_back(Get(base + "id") + "=" + Get(base + "enabled"));
        }
        // Sorting makes the text independent of the order in which the elements were created.
        std::sort(hints.begin(), hints.end());
        std::string text;
        for (const std::string &h : hints) {
            text += (text.empty() ? "" : " ") + h;
        }
        return text;
    }

    // A request holding the given hints, made the pending one.
    void Request(const std::vector<std::pair<std::string, bool>> &hints, bool reset = false,
                 bool hideAll = false)
    {
        char element[DUDO_PATH_BUF_SIZE];
        // An ASSERT in this helper leaves just the helper; the calling test goes on, so a failure
        // here can bring further ones after it.
        ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, kHints));
        ASSERT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, "req/#", element));
        std::string req = std::string(kHints) + Dir(element);
        // reset lies under param/, apart from val/, because it is an instruction to the writer and
        // not a value to store.
        ASSERT_EQ(DUDO_S_OK, Dudo_SetBool(ctx, (req + "param/reset").c_str(), reset));
        ASSERT_EQ(DUDO_S_OK, Dudo_SetBool(ctx, (req + "val/hideAll").c_str(), hideAll));
        for (const auto &h : hints) {
            char hint[DUDO_PATH_BUF_SIZE];
            // Each hint's index is made relative to this request's val/, so the current path moves
            // here from the state node. It goes back to "/" after the loop.
            ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, (req + "val/").c_str()));
            ASSERT_EQ(DUDO_S_OK, Dudo_NewArrayIndex(ctx, "hint/#", hint));
            std::string at = req + "val/" + Dir(hint);
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (at + "id").c_str(), h.first.c_str()));
            ASSERT_EQ(DUDO_S_OK, Dudo_SetBool(ctx, (at + "enabled").c_str(), h.second));
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/user/hintsState/new", req.c_str()));
    }

    DudoRet WriteHints()
    {
        // The error of an earlier write is released first, so errorText() speaks of the latest
        // call.
        free(error);
        error = NULL;
        return DudoVmCfg_WriteFileHere(ctx, "/user/hintsState/val/", NULL, NULL,
                                       DUDOVMCFG_KIND_HINTS, &error);
    }
};

TEST_F(HintsTest, HintsAreReadRequestedWrittenAndReadAgain)
{
    // The prefix matches in either case, "no" reads as off, and so does "1", which is not taken as
    // a true value. pref.x is no hint and must not show up in the list.
    WritePrefs("hint.foo = \"TRUE\"\nHINT.bar = \"no\"\nhint.one = \"1\"\npref.x = \"7\"\n");
    ASSERT_EQ(0, ReadHints());
    EXPECT_EQ("bar=0 foo=1 one=0", Hints());
    EXPECT_EQ("0", Get("/user/hintsState/val/hideAll"));

    // foo and one are left out of the request on purpose: hints that are not listed keep their
    // state.
    Request({{"bar", true}, {"new", false}}, false, true);
    EXPECT_EQ(0, WriteHints()) << errorText();
    std::string text = ReadFile(prefs());
    // The existing entry is updated under its own spelling, HINT.bar, while a hint new to the file
    // is written with the small prefix.
    EXPECT_NE(std::string::npos, text.find("HINT.bar = \"TRUE\"")) << text;
    EXPECT_NE(std::string::npos, text.find("hint.new = \"FALSE\"")) << text;
    EXPECT_NE(std::string::npos, text.find("hints.hideAll = \"TRUE\"")) << text;
    EXPECT_NE(std::string::npos, text.find("pref.x = \"7\"")) << text;
    ASSERT_EQ(0, ReadHints());
    EXPECT_EQ("bar=1 foo=1 new=0 one=0", Hints());

    // A reset turns every hint on, after the listed ones were written.
    Request({{"foo", false}}, true);
    EXPECT_EQ(0, WriteHints()) << errorText();
    ASSERT_EQ(0, ReadHints());
    // foo is on although the request listed it as off, because the reset comes last. one, off
    // since the first load, is turned on as well.
    EXPECT_EQ("bar=1 foo=1 new=1 one=1", Hints());
}

TEST_F(HintsTest, NothingIsWrittenWithoutAChange)
{
    // No request pending.
    WritePrefs("hint.foo = \"TRUE\"\n");
    // DUDO_S_FALSE tells "nothing pending" apart from the 0 returned below for a request that was
    // handled but changed nothing.
    EXPECT_EQ(DUDO_S_FALSE, WriteHints());

    // A request without hints whose hideAll equals the default leaves the file alone.
    struct stat before;
    ASSERT_EQ(0, stat(prefs().c_str(), &before));
    std::string text = ReadFile(prefs());
    Request({}, false, false);
    EXPECT_EQ(0, WriteHints());
    struct stat after;
    ASSERT_EQ(0, stat(prefs().c_str(), &after));
    // Equal text alone would not show that the file was left alone. Writing in place would move
    // the modification time, and replacing the file would give another inode.
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(text, ReadFile(prefs()));
}

TEST_F(HintsTest, ADeviceSwitchedOffKeepsOnlyItsPresentKey)
{
    // ethernet1 is off and loses its other keys. ethernet10 begins with the same letters but is
    // another device, so matching must stop at the dot. "maybe" is not FALSE, so sound keeps its
    // fileName.
    WritePrefs(
        "ethernet1.present = \"FALSE\"\nethernet1.address = \"00:11\"\n"
        "ethernet1.virtualDev = \"e1000\"\nethernet10.present = \"TRUE\"\n"
        "sound.present = \"maybe\"\nsound.fileName = \"x\"\n");
    // The hint has nothing to do with the devices; it gives the writer a change, so that the file
    // is written at all.
    Request({{"a", true}});
    EXPECT_EQ(0, WriteHints()) << errorText();
    // The present key is set again after its group was removed, so it moves to the end.
    EXPECT_EQ(
        ".encoding = \"UTF-8\"\nethernet10.present = \"TRUE\"\n"
        "sound.present = \"maybe\"\nsound.fileName = \"x\"\nhint.a = \"TRUE\"\n"
        "ethernet1.present = \"FALSE\"\n",
        ReadFile(prefs()));
}

TEST_F(HintsTest, HintIdsThatWouldBreakTheFileAreRefused)
{
    WritePrefs("hint.foo = \"TRUE\"\n");
    std::string text = ReadFile(prefs());
    // The id becomes part of the key "hint.<id>". A blank, quote, '#', '|' or control character
    // would spoil the line, and the newline in the third id would begin a second entry.
    for (const char *id :
         {"", "a b", "x = \"1\"\nisolation.tools.hgfs.disable", "a#b", "q\"", "p|q", "t\tab"}) {
        Request({{id, true}});
        EXPECT_EQ(DUDO_E_INVALID_ARG, WriteHints()) << id;
        EXPECT_EQ(text, ReadFile(prefs())) << id;
    }
}

TEST_F(HintsTest, AHeldWriteLockTimesOut)
{
    WritePrefs("hint.foo = \"TRUE\"\n");
    // The lock must be held before the write starts, so that the writer waits for it and gives up.
    ChildLock lock(prefs());
    Request({{"foo", false}});
    // The failure is reported as DUDO_E_MESSAGE, with the details in the error text, which names
    // the file and the timeout.
    EXPECT_EQ(DUDO_E_MESSAGE, WriteHints());
    EXPECT_NE(std::string::npos, errorText().find("Failed to obtain write lock on file " + prefs() +
                                                  ": Lock timed out"))
        << errorText();
    EXPECT_EQ("hint.foo = \"TRUE\"\n", ReadFile(prefs()));
    lock.release();
    // No new Request is made: the one that timed out is still pending and is applied now.
    EXPECT_EQ(0, WriteHints());
    EXPECT_EQ(".encoding = \"UTF-8\"\nhint.foo = \"FALSE\"\n", ReadFile(prefs()));
}

TEST_F(VmCfgTest, UpdatesOfMissingOrLockedFilesFail)
{
    std::string missing = home.path() + "/gone.rux";
    // The third argument decides what a missing file means. With TRUE the call fails with
    // DUDO_E_FILE_NOT_FOUND; with FALSE, further down, the same path is created.
    EXPECT_EQ(DUDO_E_FILE_NOT_FOUND,
              DudoVmCfg_WriteConfigFile(ctx, missing.c_str(), TRUE, NULL, NULL, val("").c_str(),
                                        NULL, 8, 7, NULL));
    // FALSE does not excuse a NULL path, which is refused as an argument.
    EXPECT_EQ(DUDO_E_INVALID_ARG, DudoVmCfg_WriteConfigFile(ctx, NULL, FALSE, NULL, NULL,
                                                            val("").c_str(), NULL, 8, 7, NULL));
    // Kinds that are not hints or preferences need no request to be pending: the writer runs
    // and creates the file.
    ASSERT_EQ(0, Load(""));
    EXPECT_EQ(0, DudoVmCfg_WriteConfigFile(ctx, missing.c_str(), FALSE, NULL, NULL, val("").c_str(),
                                           NULL, 8, 7, NULL));
    // The new file carries version 8, the first of the two numbers passed in the call.
    EXPECT_NE(std::string::npos, ReadFile(missing).find("config.version = \"8\""));
}

TEST_F(VmCfgTest, FilesAreDeletedUnderTheirLock)
{
    ASSERT_EQ(0, Load("memsize = \"64\"\n"));
    {
        // The inner block limits the lock's lifetime: it ends at the closing brace, which is what
        // lets the second delete succeed.
        ChildLock lock(configFile());
        EXPECT_EQ(DUDO_E_FAIL, DudoVmCfg_DeleteFileAndState(ctx, configFile().c_str(),
                                                            val("dev/#_vcpu").c_str()));
        // A delete that can't get the lock must leave both halves in place, the file and its
        // state, so that they still agree.
        EXPECT_EQ(0, access(configFile().c_str(), F_OK));
        EXPECT_TRUE(Exists(val("dev/#_vcpu")));
    }
    EXPECT_EQ(0,
              DudoVmCfg_DeleteFileAndState(ctx, configFile().c_str(), val("dev/#_vcpu").c_str()));
    EXPECT_NE(0, access(configFile().c_str(), F_OK));
    EXPECT_FALSE(Exists(val("dev/#_vcpu")));
    // The file is already gone here, and deleting it again counts as success.
    EXPECT_EQ(0, DudoVmCfg_DeleteFile(ctx, configFile().c_str()));
    EXPECT_EQ(DUDO_E_INVALID_ARG, DudoVmCfg_DeleteFile(ctx, NULL));
}

TEST_F(VmCfgTest, LoadsOnTwoThreadsKeepTheirOwnMessages)
{
    // The second line can't be parsed, so each load fails and yields a message naming its file.
    // Those messages are what could get mixed up between the threads.
    std::string a = home.dir().write("a.rux", "config.version = \"8\"\nbroken line a\n");
    std::string b = home.dir().write("b.rux", "config.version = \"8\"\nbroken line b\n");
    auto loadMany = [&](const std::string &file, bool *ok) {
        // Each thread has its own context on the shared database; messages must stay with the
        // context whose load produced them.
        DudoCtxH mine = NULL;
        Dudo_AllocCtx(db, &mine);
        for (int i = 0; i < 20; i++) {
            // Reset in each round, so that a pointer freed in the round before is not read or
            // freed again.
            char *text = NULL;
            uint32 cfg;
            uint32 hw;
            DudoRet ret = DudoVmCfg_ReadConfigFile(mine, file.c_str(), NULL, NULL, val("").c_str(),
                                                   NULL, &cfg, &hw, &text);
            std::string message = text == NULL ? "" : text;
            free(text);
            // Three things count as a mix-up: another result than a corrupt file, a message
            // without the own file's name, or one that names the other thread's file.
            if (ret != DUDO_E_CONFIG_CORRUPT || message.find(file) == std::string::npos ||
                message.find(file == a ? b : a) != std::string::npos) {
                *ok = false;
            }
        }
        Dudo_FreeCtx(mine);
    };
    // Each flag is written by one thread and read after both joins, so no lock is needed.
    bool okA = true;
    bool okB = true;
    std::thread ta(loadMany, a, &okA);
    std::thread tb(loadMany, b, &okB);
    ta.join();
    tb.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
}

// A dictionary loaded from text, with its source.
TEST_F(VmCfgTest, SetAnyRefusesKeysThatWouldBreakTheFile)
{
    // One Source serves all the cases, so its text at the end shows what the whole series stored.
    Source src;
    const struct {
        const char *key;
        DudoRet ret;
    } cases[] = {
        {"memsize", 0},
        {"", DUDO_E_INVALID_ARG},
        {"a b", DUDO_E_INVALID_ARG},
        {"a=b", DUDO_E_INVALID_ARG},
        {"a\"b", DUDO_E_INVALID_ARG},
        {"a#b", DUDO_E_INVALID_ARG},
        {"a|b", DUDO_E_INVALID_ARG},
        {"a\nb", DUDO_E_INVALID_ARG},
        {"a\x7f", DUDO_E_INVALID_ARG},
        {"GuestInfo.x", 0},
    };
    // setAny takes the value before the key.
    for (const auto &c : cases) {
        EXPECT_EQ(c.ret, src.ops.setAny(src.ops.data, "1", c.key)) << c.key;
    }
    // GuestInfo.x is accepted with 0 and yet does not appear in the text, so a return of 0 does
    // not prove that an entry was stored.
    EXPECT_EQ("memsize = \"1\"\n", src.text());
}

TEST_F(VmCfgTest, WritersTouchOnlyEntriesThatDiffer)
{
    const char *node = "/user/hintsState/val/hideAll";  // boolean, default FALSE
    // An absent key counts as its default: node 0 with default FALSE writes nothing, and neither
    // does node 1 with default TRUE. An existing key is compared by meaning, so "yes" stays as it
    // is for node 1, while "TRUE" with node 0 becomes "FALSE" even though that is the default.
    const struct {
        std::string file;
        const char *dudo;  // NULL: unset
        Bool def;
        bool changed;
        std::string after;
    } cases[] = {
        {"", "0", FALSE, false, ""},
        {"", "1", FALSE, true, "k = \"TRUE\"\n"},
        {"k = \"TRUE\"\n", "0", FALSE, true, "k = \"FALSE\"\n"},
        {"k = \"yes\"\n", "1", FALSE, false, "k = \"yes\"\n"},
        {"", "1", TRUE, false, ""},
    };
    for (const auto &c : cases) {
        Source src(c.file);
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, node, c.dudo));
        // Starting from FALSE in each case ties a TRUE afterwards to this one write.
        Bool changed = FALSE;
        EXPECT_EQ(0, DudoVmCfgWriteBool(ctx, node, &src.ops, "k", c.def, &changed));
        EXPECT_EQ(c.changed, changed != FALSE) << c.file << c.dudo;
        EXPECT_EQ(c.after, src.text()) << c.file << c.dudo;
    }
}

TEST_F(VmCfgTest, StringAndEnumerationTransfers)
{
    ASSERT_EQ(0, Load(""));
    Source src("a = \"x\"\nauto = \"TRUE\"\n");
    Bool changed = FALSE;
    // An unset string node writes nothing; an empty one equals a NULL default.
    std::string annotation = val("annotation");
    EXPECT_EQ(0, DudoVmCfgWriteString(ctx, annotation.c_str(), &src.ops, "b", NULL, &changed));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, annotation.c_str(), ""));
    EXPECT_EQ(0, DudoVmCfgWriteString(ctx, annotation.c_str(), &src.ops, "b", NULL, &changed));
    EXPECT_FALSE(changed);
    // Unlike the absent "b", the key "a" holds "x", so the empty node is a real difference and "a"
    // is emptied rather than removed.
    EXPECT_EQ(0, DudoVmCfgWriteString(ctx, annotation.c_str(), &src.ops, "a", NULL, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ("a = \"\"\nauto = \"TRUE\"\n", src.text());

    // An integer equal to the dictionary value is still set when the node is only a default.
    std::string order = val("autostartOrder");
    // Unset, the node already reads as 0, the same number the read below supplies for the absent
    // key. Comparing values alone would skip the set.
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, order.c_str()));
    EXPECT_EQ(0, DudoVmCfgReadInt(ctx, order.c_str(), &src.ops, "absent", 0));
    // 0 means that the node holds a value of its own.
    EXPECT_EQ(0, Dudo_IsUnset(ctx, order.c_str()));

    // Enumerations: a text in another case than the table's gets the default mapped; a tag
    // outside the table is refused and the dictionary stays as it was; the fallback tag
    // writes nothing.
    static const DudoVmCfgEnumPair kPairs[] = {
        {"true", "poweron"}, {"off", "softpoweron"}, {NULL, "none"}};
    std::string autostart = val("autostart");
    // Messages from the load above would otherwise upset the exact comparison below.
    PostedMessages().clear();
    // "TRUE" is not the table's "true", so the node gets "none" and one message is posted.
    EXPECT_EQ(0, DudoVmCfgReadEnum(ctx, autostart.c_str(), &src.ops, "auto", "none", kPairs));
    EXPECT_EQ("none", Get(autostart));
    EXPECT_EQ(std::vector<std::string>{"msg.dictionary.notEnum"}, PostedMessages());
    // An empty text takes the default as well, but silently: the message count stays at 1.
    Source empty("auto = \"\"\n");
    EXPECT_EQ(0, DudoVmCfgReadEnum(ctx, autostart.c_str(), &empty.ops, "auto", "none", kPairs));
    EXPECT_EQ(1u, PostedMessages().size());
    std::string mmu = val("useVirtualMmu");
    // "software" is not among the tags in kPairs.
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, mmu.c_str(), "software"));
    // changed is still TRUE from the string write above and has to be cleared before the checks
    // below.
    changed = FALSE;
    std::string before = src.text();
    EXPECT_EQ(DUDO_E_NO_SCHEMA,
              DudoVmCfgWriteEnum(ctx, mmu.c_str(), &src.ops, "auto", NULL, kPairs, &changed));
    EXPECT_EQ(before, src.text());
    // autostart holds "none", whose table text is NULL. There is nothing to write for it, so the
    // "TRUE" in the dictionary stays.
    EXPECT_EQ(
        0, DudoVmCfgWriteEnum(ctx, autostart.c_str(), &src.ops, "auto", "none", kPairs, &changed));
    EXPECT_FALSE(changed);
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, autostart.c_str(), "poweron"));
    EXPECT_EQ(
        0, DudoVmCfgWriteEnum(ctx, autostart.c_str(), &src.ops, "auto", "none", kPairs, &changed));
    EXPECT_TRUE(changed);
    // poweron maps to the table's text, so the capitals of the old entry are replaced.
    EXPECT_NE(std::string::npos, src.text().find("auto = \"true\""));
}

// A typed node is kept when its text reads as the number set and it is set; otherwise the
// number's text replaces it, and a node that only gave its default is set.
TEST_F(VmCfgTest, TypedSetsKeepOnlyASetNodeReadingAsTheNumber)
{
    ASSERT_EQ(0, Load(""));
    // The pairs 2 and 12, 12 and 2, and 12 and 1 share digits at one end, so a comparison that
    // stops early would keep the wrong text. "007" reads as 7 and is kept as written; -3 against 3
    // and 9 against -9 check the sign.
    const struct {
        const char *node;
        const char *held;  // NULL: unset, reading as its default "0"
        bool flag;         // a flag's set, else an integer's
        int32 value;
        const char *after;
    } cases[] = {
        {"autostartOrder", NULL, false, 0, "0"},
        {"autostartOrder", "7", false, 8, "8"},
        {"autostartOrder", "2", false, 12, "12"},
        {"autostartOrder", "12", false, 2, "2"},
        {"autostartOrder", "12", false, 1, "1"},
        {"autostartOrder", "12", false, 12, "12"},
        {"autostartOrder", "007", false, 7, "007"},
        {"autostartOrder", "-3", false, -3, "-3"},
        {"autostartOrder", "-3", false, 3, "3"},
        {"autostartOrder", "9", false, -9, "-9"},
        {"nvramFileExists", NULL, true, 0, "0"},
        {"nvramFileExists", "0", true, 1, "1"},
        {"nvramFileExists", "1", true, 0, "0"},
        {"nvramFileExists", "1", true, 1, "1"},
    };
    for (const auto &c : cases) {
        std::string node = val(c.node);
        // Each row puts the node into its starting state itself, so the rows don't depend on their
        // order.
        ASSERT_EQ(DUDO_S_OK,
                  c.held == NULL ? Dudo_Unset(ctx, node.c_str()) : Dudo_Set(ctx, node.c_str(), c.held));
        EXPECT_EQ(0, c.flag ? DudoVmCfgSetBoolIfChanged(ctx, node.c_str(), c.value != 0)
                            : DudoVmCfgSetIntIfChanged(ctx, node.c_str(), c.value));
        EXPECT_EQ(c.after, Get(node)) << c.node << " " << (c.held ? c.held : "unset") << " "
                                      << c.value;
        // This matters most for the unset rows with value 0: they read as "0" before and after,
        // and just this check shows that the node was really set.
        EXPECT_EQ(DUDO_S_OK, Dudo_IsUnset(ctx, node.c_str())) << c.node << " " << c.value;
    }
}

TEST_F(VmCfgTest, ATypeMismatchTakesTheDefaultWithAWarning)
{
    ASSERT_EQ(0, Load(""));
    // "soon" is fine as a string, but the integer node refuses it, so the mismatch shows up when
    // the node is set.
    Source src("order = \"soon\"\n");
    std::string order = val("autostartOrder");  // an integer node
    // The capture must exist before the read, or the warning would be missed.
    ombrix::test::LogCapture log;
    EXPECT_EQ(0, DudoVmCfgReadString(ctx, order.c_str(), &src.ops, "order", "3"));
    EXPECT_EQ("3", Get(order));
    EXPECT_TRUE(log.contains("Value `soon' for variable `order' is not valid.")) << log.text();
    // With a NULL default there is nothing to fall back on, so the mismatch itself is returned.
    EXPECT_EQ(DUDO_E_TYPE_MISMATCH,
              DudoVmCfgReadString(ctx, order.c_str(), &src.ops, "order", NULL));
}

}  // namespace
