// Read views: every read through a view answers what the store answers, for every kind of
// node, after changes made under it, and inside a transaction.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dudoReadView.h"
#include "dudoSchemaDecl.h"
#include "dudoTestSupport.h"
#include "testPolicy.h"

namespace {

class ReadViewTest : public DudoTest {
protected:
    void SetUp() override
    {
        DudoTest::SetUp();
        for (const char *p : {"/v/", "/v/a/", "/v/a/#/", "/t/", "/t/#/"}) {
            ASSERT_EQ(DUDO_S_OK, Declare(db, p));
        }
        struct {
            const char *path;
            DudoDataType type;
            const char *def;
        } nodes[] = {
            {"/v/s/", DUDO_TYPE_STR, NULL},      {"/v/e/", DUDO_TYPE_STR, "notEmpty"},
            {"/v/n/", DUDO_TYPE_INT, "7"},       {"/v/wide/", DUDO_TYPE_STR, NULL},
            {"/v/flag/", DUDO_TYPE_BOOL, "0"},   {"/v/u/", DUDO_TYPE_STR, "dflt"},
            {"/v/d/", DUDO_TYPE_STR, "dd"},      {"/v/a/#/x/", DUDO_TYPE_STR, NULL},
            {"/t/#/name/", DUDO_TYPE_STR, NULL}, {"/v/o/", DUDO_TYPE_ONEOF, NULL},
            {"/v/o/p/", DUDO_TYPE_NONE, NULL},   {"/v/o/p/k/", DUDO_TYPE_STR, "pk"},
            {"/v/o/q/", DUDO_TYPE_NONE, NULL},   {"/v/o/q/k/", DUDO_TYPE_STR, "qk"},
            {"/v/big/", DUDO_TYPE_STR, NULL},    {"/v/pad39/", DUDO_TYPE_STR, NULL},
            {"/v/pad40/", DUDO_TYPE_STR, NULL},  {"/v/digit/", DUDO_TYPE_STR, NULL},
            {"/v/sign/", DUDO_TYPE_STR, NULL},
        };
        for (const auto &n : nodes) {
            ASSERT_EQ(DUDO_S_OK, Declare(db, n.path, n.type, n.def)) << n.path;
        }
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/v/ref/", DUDO_TYPE_XREF, NULL, 1, "/t/#/"));
        ASSERT_EQ(DUDO_S_OK, Declare(db, "/v/fixed/", DUDO_TYPE_XREF, NULL, 1, "/v/s/"));
        const std::pair<const char *, const char *> values[] = {
            {"/v/s/", "text"},     {"/v/e/", ""},
            {"/v/n/", "-12"},      {"/v/wide/", "4294967295"},
            {"/v/flag/", "1"},     {"/v/u/", "gone"},
            {"/v/a/#1/x/", "one"}, {"/t/#1/name/", "target"},
            {"/v/ref/", "/t/#1/"}, {"/v/o/", "p"},
            {"/v/o/p/k/", "kept"}, {"/v/big/", "123456789012345678901234567890123456789012345"},
            {"/v/digit/", "9"},    {"/v/sign/", "-"},
        };
        for (const auto &[path, value] : values) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, path, value)) << path;
        }
        // A number after blanks, in the most a number's read takes and in one byte more.
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/v/pad39/", (std::string(36, ' ') + "123").c_str()));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/v/pad40/", (std::string(37, ' ') + "123").c_str()));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/v/a/#3", NULL));  // an element with a node of its own
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/v/a/#5/x", "five"));
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/v/a/#5/x"));  // an element of a node unset
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/v/u/"));
        ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/v/"));
    }

    // What every getter answers for the path, in one line.
    std::string Reading(const char *path)
    {
        std::string line;
        char *value = NULL;
        DudoRet ret = Dudo_AllocGet(ctx, NULL, path, &value);
        line += std::to_string(ret) + ":" + (value == NULL ? "<null>" : value);
        free(value);
        value = NULL;
        Bool unset = 7;
        ret = Dudo_AllocGetState(ctx, NULL, path, &value, &unset);
        line += " " + std::to_string(ret) + ":" + (value == NULL ? "<null>" : value) + ":" +
                std::to_string(unset);
        free(value);
        char buf[16] = "";
        ret = Dudo_Get(ctx, path, buf, sizeof buf);
        line += " " + std::to_string(ret) + ":" + buf;
        int32 number = -99;
        ret = Dudo_GetInt(ctx, path, &number);
        line += " " + std::to_string(ret) + ":" + std::to_string(number);
        Bool flag = 7;
        ret = Dudo_GetBool(ctx, path, &flag);
        line += " " + std::to_string(ret) + ":" + std::to_string(flag);
        line += " " + std::to_string(Dudo_IsUnset(ctx, path));
        return line;
    }

    // The elements after start, one Dudo_GetNextSibling after another.
    std::string Walk(const char *start)
    {
        char element[DUDO_PATH_BUF_SIZE];
        snprintf(element, sizeof element, "%s", start);
        std::string walked = start;
        DudoRet ret;
        while ((ret = Dudo_GetNextSibling(ctx, element, element)) == DUDO_S_OK) {
            walked += std::string(" ") + element;
        }
        return walked + " " + std::to_string(ret);
    }

    // The reading of each path, after the path.
    std::vector<std::string> Readings(const std::vector<const char *> &paths)
    {
        std::vector<std::string> lines;
        for (const char *path : paths) {
            lines.push_back(std::string(path) + " -> " + Reading(path));
        }
        return lines;
    }

    // Each path read below its current path through a view of "/v/" reads what the store reads
    // there.
    void ExpectReadsBelowAsTheStore(const std::vector<std::pair<std::string, std::string>> &steps)
    {
        auto readings = [&] {
            std::vector<std::string> lines;
            for (const auto &[current, path] : steps) {
                EXPECT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, current.c_str()));
                lines.push_back(current + " " + path + " -> " + Reading(path.c_str()));
            }
            return lines;
        };
        std::vector<std::string> expected = readings();
        ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/v/"));
        DudoReadViewH view = NULL;
        ASSERT_EQ(DUDO_S_OK, Dudo_OpenReadView(ctx, "", &view));
        EXPECT_EQ(expected, readings());
        Dudo_CloseReadView(view);
    }

    struct View {
        DudoReadViewH handle = NULL;
        View(DudoCtxH ctx, const char *path)
        {
            EXPECT_EQ(DUDO_S_OK, Dudo_OpenReadView(ctx, path, &handle));
        }
        ~View() { Dudo_CloseReadView(handle); }
    };
};

// Set, empty, numeric, too wide for a number's buffer, a number's text as long as a number's
// read takes and one byte longer, one digit and one sign alone, unset, never stored, behind and at
// a cross-reference, elements, both branches of a one-of, undeclared; relative, climbing, absolute,
// dotted and doubled paths.
const std::vector<const char *> kPaths = {
    "s",        "e",     "n",          "wide",   "flag",    "u",    "d",          "ref",
    "ref/name", "fixed", "a/#1",       "a/#1/x", "a/#2/x",  "a/#3", "o",          "o/p/k",
    "o/q/k",    "big",   "pad39",      "pad40",  "nothing", "/v/s", "/t/#1/name", "../t/#1/name",
    "../v/n",   "",      "/v/a/#1/x/", "./s",    "a/#1//x", "s/",   ".hidden",    "digit",
    "sign",
};

TEST_F(ReadViewTest, EveryReadThroughAViewAnswersWhatTheStoreAnswers)
{
    LogCapture quiet;  // the failed reads are logged
    std::vector<std::string> expected = Readings(kPaths);
    const std::vector<const char *> walks = {"a/#", "a/#1", "a/#3", "/v/a/#"};
    std::vector<std::string> walked;
    for (const char *start : walks) {
        walked.push_back(Walk(start));
    }
    {
        View view(ctx, "");
        EXPECT_EQ(expected, Readings(kPaths));
        for (size_t i = 0; i < walks.size(); i++) {
            EXPECT_EQ(walked[i], Walk(walks[i]));
        }
        // Views nest, and one of another context answers nothing here.
        DudoCtxH other = NULL;
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &other));
        {
            View inner(ctx, "a/#1");
            View theirs(other, "/t/#1");
            EXPECT_EQ(expected, Readings(kPaths));
        }
        Dudo_FreeCtx(other);
        EXPECT_EQ(expected, Readings(kPaths));
    }
    // Under an element current path, paths climb out of the view.
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/v/a/#1/"));
    const std::vector<const char *> fromElement = {"x", "../../s", "../#1/x", "/v/n"};
    expected = Readings(fromElement);
    View view(ctx, "..");
    EXPECT_EQ(expected, Readings(fromElement));
}

// Reads below one current path after another, each a prefix or an extension of the one
// before, or beside it, read what the store reads there.
TEST_F(ReadViewTest, ReadsFollowTheCurrentPath)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/v/a/#21/x", "twenty-one"));
    // A node of a name below one of the same name, and below two paths of one length that
    // differ only far from their end.
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/v/q1/"));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/v/q2/"));
    for (const char *dir : {"/v/w/", "/v/w/w/", "/v/q1/longer/", "/v/q2/longer/"}) {
        ASSERT_EQ(DUDO_S_OK, Declare(db, dir));
        ASSERT_EQ(DUDO_S_OK, Declare(db, (std::string(dir) + "k/").c_str(), DUDO_TYPE_STR, NULL));
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (std::string(dir) + "k/").c_str(), dir));
    }
    ExpectReadsBelowAsTheStore({
        {"/v/a/#1/", "x"},
        {"/v/a/#21/", "x"},
        {"/v/a/#2/", "x"},
        {"/v/a/", "#21/x"},
        {"/v/w/", "k"},
        {"/v/w/w/", "k"},
        {"/v/w/", "k"},
        {"/v/w/", "w/k"},
        {"/v/q1/longer/", "k"},
        {"/v/q2/longer/", "k"},
        {"/v/", "s"},
        {"/", "v/s"},
        {"/v/", "/v/a/#1/x"},
        {"/v/o/", "p/k"},
        {"/v/", "o/p/k"},
    });
}

// The typed getters read a number's text as a number, and a text that is none as a mismatch,
// through a view and without one.
TEST_F(ReadViewTest, NumbersAreReadFromTheirTexts)
{
    const struct {
        const char *path;
        DudoRet ret;
        int32 number;
    } cases[] = {
        {"digit", DUDO_S_OK, 9},
        {"flag", DUDO_S_OK, 1},
        {"n", DUDO_S_OK, -12},
        {"sign", DUDO_E_TYPE_MISMATCH, -99},
        {"e", DUDO_E_TYPE_MISMATCH, -99},
        {"pad39", DUDO_S_OK, 123},
    };
    for (bool viewed : {false, true}) {
        DudoReadViewH view = NULL;
        if (viewed) {
            ASSERT_EQ(DUDO_S_OK, Dudo_OpenReadView(ctx, "", &view));
        }
        for (const auto &c : cases) {
            int32 number = -99;
            EXPECT_EQ(c.ret, Dudo_GetInt(ctx, c.path, &number)) << c.path << " " << viewed;
            EXPECT_EQ(c.number, number) << c.path << " " << viewed;
            Bool flag = c.number == 0;
            EXPECT_EQ(c.ret, Dudo_GetBool(ctx, c.path, &flag)) << c.path << " " << viewed;
            EXPECT_EQ(c.ret < 0 ? c.number == 0 : c.number != 0, flag) << c.path << " " << viewed;
        }
        Dudo_CloseReadView(view);
    }
}

// A text that is one digit only in part (after a sign or a blank, before a blank or another
// digit), a flag's word, or past a width reads as the number parse reads it, through a view
// and without one.
TEST_F(ReadViewTest, NumbersAreReadAsTheNumberParseReadsThem)
{
    const DudoRet kOk = DUDO_S_OK, kNone = DUDO_E_TYPE_MISMATCH;
    const struct {
        const char *text;
        DudoRet ret32;
        int32 number32;
        DudoRet ret64;
        int64 number64;
    } cases[] = {
        {"0", kOk, 0, kOk, 0},
        {"7", kOk, 7, kOk, 7},
        {"-1", kOk, -1, kOk, -1},
        {"+1", kOk, 1, kOk, 1},
        {" 1", kOk, 1, kOk, 1},
        {"01", kOk, 1, kOk, 1},
        {"1 ", kOk, 1, kOk, 1},
        {"1x", kOk, 1, kOk, 1},
        {"12", kOk, 12, kOk, 12},
        {"x1", kNone, -99, kNone, -99},
        {"-", kNone, -99, kNone, -99},
        {"", kNone, -99, kNone, -99},
        {"true", kNone, -99, kNone, -99},
        {"4294967295", kOk, -1, kOk, 4294967295LL},
        {"4294967296", kNone, -99, kOk, 4294967296LL},
        {"-2147483649", kNone, -99, kOk, -2147483649LL},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "s", c.text)) << c.text;
        for (bool viewed : {false, true}) {
            DudoReadViewH view = NULL;
            if (viewed) {
                ASSERT_EQ(DUDO_S_OK, Dudo_OpenReadView(ctx, "", &view));
            }
            std::string at = std::string("\"") + c.text + "\" " + (viewed ? "viewed" : "");
            int32 number32 = -99;
            EXPECT_EQ(c.ret32, Dudo_GetInt(ctx, "s", &number32)) << at;
            EXPECT_EQ(c.number32, number32) << at;
            int64 number64 = -99;
            EXPECT_EQ(c.ret64, Dudo_GetInt64(ctx, "s", &number64)) << at;
            EXPECT_EQ(c.number64, number64) << at;
            Bool flag = c.number32 == 0;  // what a read that fails leaves
            EXPECT_EQ(c.ret32, Dudo_GetBool(ctx, "s", &flag)) << at;
            EXPECT_EQ(c.number32 != 0 && c.ret32 >= 0, flag) << at;
            Dudo_CloseReadView(view);
        }
    }
}

// Each change of the store shows in the next read, however often the subtree changes.
TEST_F(ReadViewTest, ChangesMadeWhileAViewIsOpenAreRead)
{
    DudoCtxH other = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &other));
    View view(ctx, "");
    for (int round = 0; round < 8; round++) {
        std::string text = "round" + std::to_string(round);
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(other, "/v/s", text.c_str()));
        EXPECT_EQ(text, Get("s"));
        ASSERT_EQ(DUDO_S_OK, Dudo_SetInt(ctx, "n", round));
        int32 n = -1;
        EXPECT_EQ(DUDO_S_OK, Dudo_GetInt(ctx, "n", &n));
        EXPECT_EQ(round, n);
    }
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(other, "/v/s"));
    EXPECT_EQ("<unset>", Get("s"));
    EXPECT_EQ(DUDO_S_FALSE, Dudo_IsUnset(ctx, "s"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(other, "/v/o", "q"));
    EXPECT_EQ("qk", Get("o/q/k"));
    EXPECT_EQ("<error " + std::to_string(DUDO_E_ONEOF_VIOLATION) + ">", Get("o/p/k"));
    Dudo_FreeCtx(other);
}

// A view tells whether the store changed since it opened, whoever changed it and wherever,
// and whether the reads beside went through it or not.
TEST_F(ReadViewTest, AViewTellsWhetherTheStoreChangedSinceItOpened)
{
    DudoCtxH other = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &other));
    const struct {
        const char *what;
        std::function<void()> change;
        bool unchanged;
    } cases[] = {
        {"reads only", [&] { Get("s"), Get("ref/name"), Get("never"); }, true},
        {"a set below it", [&] { Dudo_Set(other, "/v/s", "changed"); }, false},
        {"a set outside it, not read", [&] { Dudo_Set(other, "/t/#1/name", "moved"); }, false},
        {"a change read through it", [&] { Dudo_Set(ctx, "n", "3"), Get("n"); }, false},
    };
    for (const auto &c : cases) {
        View view(ctx, "");
        EXPECT_TRUE(Dudo_ReadViewUnchanged(view.handle)) << c.what;
        c.change();
        EXPECT_EQ(c.unchanged, Dudo_ReadViewUnchanged(view.handle)) << c.what;
    }
    EXPECT_FALSE(Dudo_ReadViewUnchanged(NULL));
    Dudo_FreeCtx(other);
}

// A value written by another thread is read once it is there, and never torn or stale after.
TEST_F(ReadViewTest, WritesOfAnotherThreadAreReadInTheirOrder)
{
    const int kWrites = 200;
    DudoCtxH writer = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &writer));
    View view(ctx, "");
    std::thread writes([&] {
        for (int i = 0; i < kWrites; i++) {
            Dudo_Set(writer, "/v/s", ("v" + std::to_string(i)).c_str());
        }
    });
    int last = -1;
    while (last < kWrites - 1) {
        std::string value = Get("s");
        if (value == "text") {
            ASSERT_EQ(-1, last);
            continue;
        }
        ASSERT_EQ('v', value[0]) << value;
        int n = std::stoi(value.substr(1));
        ASSERT_LE(last, n);
        last = n;
    }
    writes.join();
    Dudo_FreeCtx(writer);
}

// A view tells where nothing is stored below a path, and where nothing is stored at a path
// (nodes below it not looked for), as long as the store stays as it gathered it; where it
// cannot tell, it says so.
TEST_F(ReadViewTest, AViewTellsWhereNothingIsStoredBelowAPath)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "a/#21/x", "twenty-one"));
    View view(ctx, "");
    const struct {
        const char *path;
        bool none;
        bool noneAt;
    } cases[] = {
        {"a/#2/", true, true},    {"a/#2", true, true},       {"nothing", true, true},
        {"/v/a/#9/", true, true}, {"a/#1/", false, true},     {"a/#1", false, true},
        {"a/", false, true},      {"a/#21/", false, true},    {"a/#3", false, false},
        {"s", false, false},      {"a/#1/x", false, false},   {"/v/", false, true},
        {"/t/#1/", false, false}, {"../t/#7/", false, false}, {"", false, false},
        {"/", false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.none, Dudo_ReadViewHoldsNoneBelow(view.handle, c.path)) << c.path;
        EXPECT_EQ(c.noneAt, Dudo_ReadViewHoldsNoneAt(view.handle, c.path)) << c.path;
    }
    EXPECT_FALSE(Dudo_ReadViewHoldsNoneBelow(NULL, "a/#2/"));
    EXPECT_FALSE(Dudo_ReadViewHoldsNoneAt(NULL, "a/#2/"));
    // Where nothing is stored, the array has no element.
    EXPECT_EQ("a/#2/#/ 1", Walk("a/#2/#/"));
    // In a transaction, or once the store changed, it cannot tell.
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    EXPECT_FALSE(Dudo_ReadViewHoldsNoneBelow(view.handle, "a/#2/"));
    EXPECT_FALSE(Dudo_ReadViewHoldsNoneAt(view.handle, "a/#2/"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
    EXPECT_TRUE(Dudo_ReadViewHoldsNoneBelow(view.handle, "a/#2/"));
    DudoCtxH other = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &other));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(other, "/v/a/#2/x", "two"));
    EXPECT_FALSE(Dudo_ReadViewHoldsNoneBelow(view.handle, "a/#2/"));
    EXPECT_FALSE(Dudo_ReadViewHoldsNoneBelow(view.handle, "nothing"));
    EXPECT_FALSE(Dudo_ReadViewHoldsNoneAt(view.handle, "nothing"));
    Dudo_FreeCtx(other);
}

// The view's element walk finds what the store's walk finds, from a template, from each
// element and from an element that is not stored, and leaves what it cannot tell to the store.
TEST_F(ReadViewTest, AViewWalksAnArraysElementsAsTheStoreDoes)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "a/#21/x", "twenty-one"));
    // A copy of the array's schema shows the elements of its source, which the store maps.
    ASSERT_EQ(DUDO_S_OK, DudoSchema_CopySubtree(db, "/v/", "b", "../a"));
    View view(ctx, "");
    auto step = [&](const char *path) {
        char buf[DUDO_PATH_BUF_SIZE] = "";
        DudoRet ret = 99;
        if (!Dudo_ReadViewNextElement(view.handle, path, buf, &ret)) {
            return std::string("refused");
        }
        return std::to_string(ret) + (ret == DUDO_S_OK ? std::string(" ") + buf : "");
    };
    auto stored = [&](const char *path) {
        char buf[DUDO_PATH_BUF_SIZE] = "";
        DudoRet ret = Dudo_GetNextSibling(ctx, path, buf);
        return std::to_string(ret) + (ret == DUDO_S_OK ? std::string(" ") + buf : "");
    };
    for (const char *path : {"a/#", "a/#/", "a/#0", "a/#1", "a/#1/", "a/#2", "a/#21", "a/#3/",
                             "a/#4", "a/#5/", "a/#9", "/v/a/#", "/v/a/#3"}) {
        EXPECT_EQ(stored(path), step(path)) << path;
    }
    EXPECT_EQ("a/# a/#1/ a/#21/ a/#3/ a/#5/ 1", Walk("a/#"));
    // Below another current path the element is given relative to it.
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "a/"));
    EXPECT_EQ(stored("#1"), step("#1"));
    EXPECT_EQ("0 #21/", step("#1"));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "#1/"));
    EXPECT_EQ(stored("/v/a/#1"), step("/v/a/#1"));
    EXPECT_EQ("0 ../#21/", step("/v/a/#1"));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/v/"));
    EXPECT_EQ("0 b/#1/", stored("b/#"));
    // Not an element, outside the view, climbing, a cross-reference on the way, a copy.
    for (const char *path : {"s", "a/#1/x", "a/", "/t/#", "../t/#", "ref/#", "", "b/#"}) {
        EXPECT_EQ("refused", step(path)) << path;
    }
    EXPECT_EQ("refused", step(NULL));
    char buf[DUDO_PATH_BUF_SIZE];
    DudoRet ret;
    EXPECT_FALSE(Dudo_ReadViewNextElement(NULL, "a/#", buf, &ret));
    // In a transaction, or once the store changed, the store walks.
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    EXPECT_EQ("refused", step("a/#"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
    EXPECT_EQ("0 a/#1/", step("a/#"));
    DudoCtxH other = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &other));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(other, "/v/a/#2/x", "two"));
    EXPECT_EQ("refused", step("a/#1"));
    EXPECT_EQ("0 a/#2/", stored("a/#1"));
    Dudo_FreeCtx(other);
}

// One pass over an array's elements lists the elements the store's walk finds, each with its
// stored nodes, and the values of those a getter reads plainly as the getters read them; the
// nodes below one the lister passes over are not listed.
TEST_F(ReadViewTest, AViewListsAnArraysElementsWithTheirNodes)
{
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "a/#21/x", "twenty-one"));
    // A node of an element with a node of its own below it.
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/v/a/#/w/", DUDO_TYPE_ONEOF, NULL));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/v/a/#/w/p/", DUDO_TYPE_NONE, NULL));
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/v/a/#/w/p/k/", DUDO_TYPE_STR, NULL));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "a/#21/w", "p"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "a/#21/w/p/k", "deep"));
    ASSERT_EQ(DUDO_S_OK, DudoSchema_CopySubtree(db, "/v/", "b", "../a"));
    View view(ctx, "");
    struct Listed {
        DudoCtxH ctx;
        std::vector<std::string> lines;
        std::vector<std::string> elements;
        bool below = true;  // whether the lister goes below the nodes of an element
    };
    auto each = [](void *data, const DudoReadViewElementNode *n) {
        auto *listed = (Listed *)data;
        bool below = listed->below || n->nodeLen == 0;
        std::string node(n->node, n->nodeLen);
        // An element's nodes follow each other, the first marked.
        EXPECT_EQ(listed->elements.empty() || listed->elements.back() != n->element, n->first);
        if (n->first) {
            listed->elements.push_back(n->element);
        }
        std::string line = std::string(n->element) + " " + node + " ";
        if (!n->plain) {
            listed->lines.push_back(line + "not plain");
            return below;
        }
        line += n->value == NULL ? "<null>" : n->value;
        // What the view hands out is what a getter reads.
        char *read = NULL;
        EXPECT_EQ(DUDO_S_OK, Dudo_AllocGet(listed->ctx, NULL, (n->element + node).c_str(), &read));
        EXPECT_STREQ(n->value, read) << line;
        free(read);
        listed->lines.push_back(line);
        return below;
    };
    auto list = [&](const char *path, bool below = true) {
        Listed listed{ctx, {}, {}, below};
        if (!Dudo_ReadViewEachElement(view.handle, path, each, &listed)) {
            return std::vector<std::string>{"refused"};
        }
        return listed.lines;
    };
    auto walked = [&](const char *path) {
        Listed listed{ctx, {}, {}};
        EXPECT_TRUE(Dudo_ReadViewEachElement(view.handle, path, each, &listed)) << path;
        std::string elements = path;
        for (const std::string &e : listed.elements) {
            elements += " " + e;
        }
        return elements + " 1";
    };
    const std::vector<std::string> all = {"a/#1/ x/ one",       "a/#21/ w/ p",
                                          "a/#21/ w/p/k/ deep", "a/#21/ x/ twenty-one",
                                          "a/#3/  <null>",      "a/#5/ x/ not plain"};
    EXPECT_EQ(all, list("a/#"));
    const std::vector<std::string> passedOver = {"a/#1/ x/ one", "a/#21/ w/ p",
                                                 "a/#21/ x/ twenty-one", "a/#3/  <null>",
                                                 "a/#5/ x/ not plain"};
    EXPECT_EQ(passedOver, list("a/#", false));
    EXPECT_EQ(Walk("a/#"), walked("a/#"));
    EXPECT_EQ(all, list("/v/a/#"));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "a/"));
    EXPECT_EQ(Walk("#"), walked("#"));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/"));
    EXPECT_EQ(Walk("v/a/#"), walked("v/a/#"));
    // Not the template, not an array, a copy, a cross-reference on the way, outside the view,
    // and from a current path inside the array.
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/v/"));
    for (const char *path : {"a/#1", "s", "a/", "b/#", "ref/#", "/t/#", ""}) {
        EXPECT_EQ(std::vector<std::string>{"refused"}, list(path)) << path;
    }
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "a/#1/"));
    EXPECT_EQ(std::vector<std::string>{"refused"}, list("/v/a/#"));
    ASSERT_EQ(DUDO_S_OK, Dudo_SetCurrentPath(ctx, "/v/"));
    // In a transaction, or once the store changed, the store walks.
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    EXPECT_EQ(std::vector<std::string>{"refused"}, list("a/#"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
    DudoCtxH other = NULL;
    ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &other));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(other, "/v/a/#2/x", "two"));
    EXPECT_EQ(std::vector<std::string>{"refused"}, list("a/#"));
    Dudo_FreeCtx(other);
}

// Reads of a large subtree in any order, each from wherever the one before it left off, find
// what the store holds.
// Values that take more room than a view first holds for its copies are read whole.
TEST_F(ReadViewTest, AViewOfLongValuesAnswersReads)
{
    auto value = [](int i) { return std::string(200, 'a' + i % 26) + std::to_string(i); };
    for (int i = 1; i <= 300; i++) {
        std::string path = "/t/#" + std::to_string(i) + "/name";
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, path.c_str(), value(i).c_str()));
    }
    View view(ctx, "/t/");
    for (int i = 300; i >= 1; i--) {
        EXPECT_EQ(value(i), Get(("/t/#" + std::to_string(i) + "/name").c_str())) << i;
    }
}

TEST_F(ReadViewTest, AViewOfManyNodesAnswersReadsInAnyOrder)
{
    const int kElements = 300;
    std::vector<bool> stored(kElements + 2, false);
    for (int i = 1; i <= kElements; i++) {
        if (i % 3 != 0) {
            stored[i] = true;
            std::string path = "/t/#" + std::to_string(i) + "/name";
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, path.c_str(), std::to_string(i).c_str()));
        }
    }
    std::string walked = Walk("/t/#");
    std::vector<int> order;
    for (int i = 0; i <= kElements + 1; i++) {
        order.push_back(i);
    }
    for (int i = kElements + 1; i >= 0; i--) {
        order.push_back(i);
    }
    for (int i = 0; i < 3 * kElements; i++) {
        order.push_back((i * 7919) % (kElements + 2));
    }
    View view(ctx, "/t/");
    for (int i : order) {
        std::string element = "/t/#" + std::to_string(i) + "/";
        EXPECT_EQ(!stored[i], Dudo_ReadViewHoldsNoneBelow(view.handle, element.c_str())) << i;
        char value[16] = "";
        Dudo_Get(ctx, (element + "name").c_str(), value, sizeof value);
        EXPECT_EQ(stored[i] ? std::to_string(i) : "", value) << i;
    }
    EXPECT_EQ(walked, Walk("/t/#"));
}

// Current paths of every length from 1 to 48 bytes after "/v/c/", each with others of its
// length that differ from it in one byte (its first, a middle one, its last): a read after
// each reads below the one current then, as the store does.
TEST_F(ReadViewTest, ReadsFollowCurrentPathsThatDifferInOneByte)
{
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/v/c/"));
    const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOP";
    std::vector<std::pair<std::string, std::string>> steps;
    std::set<std::string> declared;
    for (size_t len = 1; len <= 48; len++) {
        std::string name = letters.substr(0, len);
        for (size_t at : {(size_t)0, len / 2, len - 1}) {
            std::string other = name;
            other[at] = '_';
            for (const std::string &dir : {name, other}) {
                std::string path = "/v/c/" + dir + "/";
                if (declared.insert(path).second) {
                    ASSERT_EQ(DUDO_S_OK, Declare(db, path.c_str()));
                    ASSERT_EQ(DUDO_S_OK, Declare(db, (path + "k/").c_str(), DUDO_TYPE_STR, NULL));
                    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (path + "k/").c_str(), dir.c_str()));
                }
                steps.push_back({path, "k"});
            }
        }
    }
    ExpectReadsBelowAsTheStore(steps);
}

// Elements whose keys are of every length from 1 to 40 bytes, some stored and others of their
// length beside them not, those differing from a stored one in one byte among them, and keys
// with a byte above 0x7F, which sorts after every other: the view reads, tells and walks them
// in the store's byte order as the store does.
TEST_F(ReadViewTest, AViewOrdersAndFindsKeysOfEveryLengthAsTheStoreDoes)
{
    const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    std::vector<std::string> stored, missing;
    for (size_t len = 1; len <= letters.size(); len++) {
        std::string key = letters.substr(0, len);
        stored.push_back(key);
        for (size_t at : {(size_t)0, len / 2, len - 1}) {
            for (char c : {'-', '\xE9'}) {
                std::string other = key;
                other[at] = c;
                (len % 2 == 0 ? stored : missing).push_back(other);
            }
        }
    }
    for (const std::string &key : stored) {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, ("/t/#" + key + "/name").c_str(), key.c_str())) << key;
    }
    std::vector<const char *> paths;
    std::vector<std::string> texts;
    for (const std::string &key : stored) {
        texts.push_back("/t/#" + key + "/name");
        texts.push_back("/t/#" + key);
    }
    for (const std::string &key : missing) {
        texts.push_back("/t/#" + key + "/name");
    }
    for (const std::string &text : texts) {
        paths.push_back(text.c_str());
    }
    std::vector<std::string> expected = Readings(paths);
    std::string walked = Walk("/t/#");
    View view(ctx, "/t/");
    EXPECT_EQ(expected, Readings(paths));
    EXPECT_EQ(walked, Walk("/t/#"));
    for (const std::string &key : stored) {
        EXPECT_FALSE(Dudo_ReadViewHoldsNoneBelow(view.handle, ("/t/#" + key).c_str())) << key;
    }
    for (const std::string &key : missing) {
        EXPECT_TRUE(Dudo_ReadViewHoldsNoneBelow(view.handle, ("/t/#" + key).c_str())) << key;
    }
}

// In a transaction a read makes its entry, and a pending write is read back.
TEST_F(ReadViewTest, ReadsInATransactionGoThroughIt)
{
    View view(ctx, "");
    ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
    EXPECT_EQ("text", Get("s"));
    EXPECT_EQ(1, UnderLock(db, [&] { return OffRBTree_Count(DudoCtxTxnTree(ctx)); }));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "s", "pending"));
    EXPECT_EQ("pending", Get("s"));
    // An element unset in it is passed over, and one set in it is walked.
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "a/#1"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "a/#4/x", "four"));
    EXPECT_EQ("a/# a/#3/ a/#4/ a/#5/ 1", Walk("a/#"));
    ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "n"));
    EXPECT_EQ(DUDO_S_FALSE, Dudo_IsUnset(ctx, "n"));
    ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
    EXPECT_EQ("text", Get("s"));
    EXPECT_EQ("-12", Get("n"));
}

class ReadViewPolicyTest : public ReadViewTest {
protected:
    TestPolicy policy;  // outlives the database it is installed in
};

// Under a security policy a view answers no read: each is judged as the store judges it, and
// one it refuses is refused with the same error. A privileged context's reads, which no policy
// judges, read through the view what the store reads.
TEST_F(ReadViewPolicyTest, APolicyJudgesEveryReadThroughAView)
{
    LogCapture quiet;  // the refused reads are logged
    policy.denyRead = {"/v/s/", "/v/n/", "/v/flag/", "/v/a/#1/x/", "/v/a/#3/"};
    ASSERT_EQ(DUDO_S_OK, Dudo_SetSecPolicy(db, policy.policy()));
    int checks = policy.checks;
    std::vector<std::string> expected = Readings(kPaths);
    const int judged = policy.checks - checks;
    ASSERT_EQ(0u, expected[0].find("s -> " + std::to_string(DUDO_E_ACCESS_DENIED) + ":"));
    {
        View view(ctx, "");
        checks = policy.checks;
        EXPECT_EQ(expected, Readings(kPaths));
        EXPECT_EQ(judged, policy.checks - checks);
    }

    ASSERT_EQ(DUDO_S_OK, Dudo_SetCtxParam(ctx, DUDO_P_PRIV, 1));
    expected = Readings(kPaths);
    View view(ctx, "");
    checks = policy.checks;
    EXPECT_EQ(expected, Readings(kPaths));
    EXPECT_EQ(checks, policy.checks);
}

TEST_F(ReadViewTest, AViewOfAPathThatDoesNotResolveIsRefused)
{
    ASSERT_EQ(DUDO_S_OK, Declare(db, "/v/loose/", DUDO_TYPE_XREF, NULL, 1, "/t/#/"));
    std::string tooLong = "/" + std::string(DUDO_PATH_MAX_LEN, 'q');
    const struct {
        DudoCtxH ctx;
        const char *path;
        DudoRet ret;
    } cases[] = {
        {NULL, "", DUDO_E_INVALID_ARG},
        {ctx, "loose/name", DUDO_E_NULL_XREF},
        {ctx, tooLong.c_str(), DUDO_E_INVALID_PATH},
    };
    for (const auto &c : cases) {
        DudoReadViewH view = (DudoReadViewH)&c;
        EXPECT_EQ(c.ret, Dudo_OpenReadView(c.ctx, c.path, &view)) << c.path;
        EXPECT_EQ(nullptr, view) << c.path;
    }
    Dudo_CloseReadView(NULL);
}

// A view opened on an empty store: the sets and reads made through it, in a transaction and
// after, answer and log what they answer and log without one, one-ofs and elements among them.
TEST(EmptyStoreViewTest, SetsAndReadsThroughAViewOfAnEmptyStoreAnswerAsWithout)
{
    auto script = [](bool withView) {
        std::vector<std::string> lines;
        LogCapture log;
        DudoDbH db = NULL;
        DudoCtxH ctx = NULL;
        EXPECT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
        EXPECT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
        const struct {
            const char *path;
            DudoDataType type;
            const char *def;
        } nodes[] = {
            {"/w/", DUDO_TYPE_NONE, NULL},      {"/w/s/", DUDO_TYPE_STR, NULL},
            {"/w/o/", DUDO_TYPE_ONEOF, NULL},   {"/w/o/p/", DUDO_TYPE_NONE, NULL},
            {"/w/o/p/k/", DUDO_TYPE_STR, "pk"}, {"/w/o/q/", DUDO_TYPE_NONE, NULL},
            {"/w/o/q/k/", DUDO_TYPE_STR, "qk"}, {"/w/a/", DUDO_TYPE_NONE, NULL},
            {"/w/a/#/", DUDO_TYPE_NONE, NULL},  {"/w/a/#/x/", DUDO_TYPE_STR, NULL},
        };
        for (const auto &n : nodes) {
            EXPECT_EQ(DUDO_S_OK, Declare(db, n.path, n.type, n.def)) << n.path;
        }
        DudoReadViewH view = NULL;
        if (withView) {
            EXPECT_EQ(DUDO_S_OK, Dudo_OpenReadView(ctx, "/w/", &view));
        }
        auto read = [&](const char *path) {
            char *value = NULL;
            DudoRet ret = Dudo_AllocGet(ctx, NULL, path, &value);
            lines.push_back(std::string(path) + " " + std::to_string(ret) + ":" +
                            (value == NULL ? "<null>" : value) + " " +
                            std::to_string(Dudo_IsUnset(ctx, path)));
            free(value);
        };
        auto set = [&](const char *path, const char *value) {
            lines.push_back(std::string("set ") + path + " " +
                            std::to_string(Dudo_Set(ctx, path, value)));
        };
        const char *reads[] = {"/w/s", "/w/o", "/w/o/p/k", "/w/o/q/k", "/w/a/#1", "/w/a/#1/x"};
        EXPECT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        for (const char *path : reads) {
            read(path);
        }
        set("/w/o/q/k", "early");
        set("/w/s", "one");
        set("/w/o", "p");
        set("/w/o/q/k", "outside");
        set("/w/o/p/k", "inside");
        set("/w/a/#1/x", "x1");
        for (const char *path : reads) {
            read(path);
        }
        lines.push_back("commit " + std::to_string(Dudo_EndTransaction(ctx, TRUE)));
        set("/w/a/#2/x", "x2");
        set("/w/o", "q");
        for (const char *path : reads) {
            read(path);
        }
        Dudo_CloseReadView(view);
        Dudo_FreeCtx(ctx);
        EXPECT_EQ(0, Dudo_ReleaseDb(db));
        lines.insert(lines.end(), log.lines().begin(), log.lines().end());
        return lines;
    };
    EXPECT_EQ(script(false), script(true));
}

// A set's look-up through the context of a view whose store changed since it gathered gathers
// it again, so that the view tells what is stored: whether the change left tuples in the store
// or emptied it.
TEST(EmptyStoreViewTest, ASetGathersAViewAgainWhetherOrNotTheStoreHoldsTuples)
{
    for (const char *outside : {"/y", (const char *)NULL}) {
        SCOPED_TRACE(outside != NULL ? "a tuple left outside the view" : "the store emptied");
        DudoDbH db = NULL;
        DudoCtxH ctx = NULL;
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
        for (const char *p : {"/w/", "/w/a/", "/w/a/#/"}) {
            ASSERT_EQ(DUDO_S_OK, Declare(db, p, DUDO_TYPE_NONE, NULL));
        }
        for (const char *p : {"/w/s/", "/w/a/#/x/", "/y/"}) {
            ASSERT_EQ(DUDO_S_OK, Declare(db, p, DUDO_TYPE_STR, NULL));
        }
        if (outside != NULL) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, outside, "kept"));
        }
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/w/a/#1/x", "x"));
        DudoReadViewH view = NULL;
        ASSERT_EQ(DUDO_S_OK, Dudo_OpenReadView(ctx, "/w/", &view));
        ASSERT_EQ(DUDO_S_OK, Dudo_Unset(ctx, "/w/a/#1"));
        EXPECT_FALSE(Dudo_ReadViewHoldsNoneBelow(view, "/w/"));  // changed since it gathered
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        EXPECT_EQ(DUDO_S_OK, Dudo_Set(ctx, "/w/s", "one"));
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, FALSE));
        EXPECT_TRUE(Dudo_ReadViewHoldsNoneBelow(view, "/w/"));
        EXPECT_TRUE(Dudo_ReadViewHoldsNoneAt(view, "/w/s"));
        EXPECT_FALSE(Dudo_ReadViewUnchanged(view));
        Dudo_CloseReadView(view);
        Dudo_FreeCtx(ctx);
        EXPECT_EQ(0, Dudo_ReleaseDb(db));
    }
}

}  // namespace
