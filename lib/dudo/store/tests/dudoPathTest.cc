/*
 * Checks functions that join, split, relativize, match and scan "/"-separated paths, in which a
 * component starting with "#" is an array element and the text after the "#" is its key. Several
 * tests run a table of inputs through a pointer-returning function, which signals failure with
 * NULL, and through its DudoRet counterpart, so that the two forms must agree. The block-wise
 * scans are instead held against the same answer worked out byte by byte with std::string and
 * std::count. Two later tests put paths into ordered trees, where a path's closing "/" decides
 * what belongs to its subtree. The tests share no buffers, only kFail and Str.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dudoPath.h"

namespace {

// Tests find an expected failure by comparing pointers with ==, so a table row must name kFail
// itself rather than repeat its text.
const char *kFail = "<fail>";

// A std::string must not be built from NULL, so NULL becomes the kFail text here; one EXPECT_EQ
// can then check a path or a failure by value.
std::string Str(const char *s)
{
    return s == NULL ? kFail : s;
}

TEST(DudoPath, JoinTable)
{
    // Only ".." components at the head of rel climb: "/a/b/" with "../../c" loses "b/" and "a/"
    // and gains "c/", giving "/c/", while "x/../y" and "./b" are kept as written. A base without
    // its closing "/" is still taken as a directory, NULL counts as empty, and climbing above the
    // root or above a relative base's first component fails.
    struct {
        const char *base;
        const char *rel;
        const char *joined;
    } cases[] = {
        {"/a/b/", "../../c", "/c/"},
        {"/", "..", kFail},
        {"/a/", "/x", "/x/"},
        {"/a/", "x/../y", "/a/x/../y/"},
        {"/a/b", "c", "/a/b/c/"},
        {"/a/", "", "/a/"},
        {"/a/", NULL, "/a/"},
        {"", "", ""},
        {"/a/b/", "..", "/a/"},
        {"/a/b/", "../", "/a/"},
        {"/a/b/", "../..", "/"},
        {"/a/b/", "../../..", kFail},
        {"/a/", "..x", "/a/..x/"},
        {"/a/", "./b", "/a/./b/"},
        {"/a/", "b/..", "/a/b/../"},
        {"/a/b", "..", "/a/"},
        {NULL, "x", "x/"},
        {NULL, "..", kFail},
        {"a/b/", "../c", "a/c/"},
        {"a/", "../c", "c/"},
        {"a/", "../../c", kFail},
        {"", "..", kFail},
        {"/vm/#1f/", "cfg/#0", "/vm/#1f/cfg/#0/"},
        {"/a/", "/x/", "/x/"},
    };
    for (const auto &c : cases) {
        char out[DUDO_PATH_BUF_SIZE];
        EXPECT_EQ(Str(DudoPathJoin(c.base, c.rel, out)), c.joined)
            << Str(c.base) << " + " << Str(c.rel);
        // Starts at a value no join can give, so a successful join that leaves the length unset is
        // caught below.
        size_t length = SIZE_MAX;
        const char *joined = DudoPathJoinWithLength(c.base, c.rel, out, &length);
        EXPECT_EQ(Str(joined), c.joined) << Str(c.base) << " + " << Str(c.rel);
        if (joined != NULL) {
            EXPECT_EQ(strlen(joined), length) << Str(c.base) << " + " << Str(c.rel);
        }
        char buf[DUDO_PATH_BUF_SIZE];
        DudoRet ret = Dudo_JoinPath(c.base, c.rel, buf);
        // Both sides of the choice rest on pointer identity with kFail; the status form reports a
        // climb too far as an invalid path, not as an invalid argument.
        EXPECT_EQ(ret, c.joined == kFail ? DUDO_E_INVALID_PATH : DUDO_S_OK);
        if (ret == DUDO_S_OK) {
            EXPECT_STREQ(buf, c.joined);
        }
    }
}

TEST(DudoPath, JoinReturnsAnAbsoluteDirectoryPathItself)
{
    const char *rel = "/x/y/";
    char out[DUDO_PATH_BUF_SIZE];
    // EXPECT_EQ on two char pointers compares addresses, so this demands that rel itself comes
    // back and not a copy in out. A caller must therefore use the returned pointer and not assume
    // that out was filled.
    EXPECT_EQ(DudoPathJoin("/a/", rel, out), rel);
    char buf[DUDO_PATH_BUF_SIZE];
    // The status form has no pointer to hand back, so here the path has to be copied into the
    // buffer.
    EXPECT_EQ(Dudo_JoinPath("/a/", rel, buf), DUDO_S_OK);
    EXPECT_STREQ(buf, "/x/y/");
}

TEST(DudoPath, JoinAcceptsItsBufferAsEitherArgument)
{
    char buf[DUDO_PATH_BUF_SIZE] = "/a/b/";
    EXPECT_EQ(Dudo_JoinPath(buf, "../c", buf), DUDO_S_OK);
    EXPECT_STREQ(buf, "/a/c/");
    // Here the relative part lies where the result goes: writing "/a/" first would overwrite "x/y"
    // before it was read, so the join has to cope with overlapping input and output.
    strcpy(buf, "x/y");
    EXPECT_EQ(Dudo_JoinPath("/a/", buf, buf), DUDO_S_OK);
    EXPECT_STREQ(buf, "/a/x/y/");
    strcpy(buf, "/abs");
    EXPECT_EQ(Dudo_JoinPath("/a/", buf, buf), DUDO_S_OK);
    EXPECT_STREQ(buf, "/abs/");
    // A missing output buffer is an argument error, distinct from the path error that a bad join
    // gives.
    EXPECT_EQ(Dudo_JoinPath("/a/", "b", NULL), DUDO_E_INVALID_ARG);
    EXPECT_EQ(DudoPathJoin("/a/", "b", NULL), nullptr);
}

// The closing "/" counts: 253 characters fit, 254 never do, and nothing is cut short.
TEST(DudoPath, JoinKeepsThe253CharacterLimit)
{
    // With "/" as base, 251 name characters and the added "/" make 1 + 251 + 1 = 253. In the split
    // rows a base of 201 characters gains a "/", then 50 more and a closing "/" again make 253, so
    // 51 is one too many. An absolute rel is measured alone, without the base.
    struct {
        std::string base;
        std::string rel;
        bool fits;
    } cases[] = {
        {"/", std::string(251, 'x'), true},
        {"/", std::string(252, 'x'), false},
        {"/", std::string(251, 'x') + "/", true},
        {"/", std::string(252, 'x') + "/", false},
        {"/" + std::string(251, 'x') + "/", "", true},
        {"/" + std::string(252, 'x'), "", false},
        {"/" + std::string(200, 'x'), std::string(50, 'y'), true},
        {"/" + std::string(200, 'x'), std::string(51, 'y'), false},
        {"/a/", "/" + std::string(251, 'x'), true},
        {"/a/", "/" + std::string(252, 'x'), false},
        {"/a/", "/" + std::string(251, 'x') + "/", true},
        {"/a/", "/" + std::string(252, 'x') + "/", false},
        {"/" + std::string(300, 'x') + "/", "../..", false},
    };
    for (const auto &c : cases) {
        char buf[DUDO_PATH_BUF_SIZE];
        DudoRet ret = Dudo_JoinPath(c.base.c_str(), c.rel.c_str(), buf);
        EXPECT_EQ(ret, c.fits ? DUDO_S_OK : DUDO_E_INVALID_PATH)
            << c.base.size() << " + " << c.rel.size();
        if (c.fits) {
            // Every fitting row is built to come out at exactly the limit, so one length and one
            // index for the last character serve them all.
            EXPECT_EQ(strlen(buf), 253u);
            EXPECT_EQ(buf[252], '/');
        }
    }
}

// The downward join gives what the plain join gives, or 0 where it leaves the path to it: a
// path that is empty, absolute or climbs, a base not in directory form, a result at the limit.
TEST(DudoPath, TheDownwardJoinIsThePlainJoinOrLeavesThePathToIt)
{
    // This base is DUDO_PATH_MAX_LEN - 1 long, so "x" and its closing "/" would pass the limit by
    // one. The rows that cut it by one character leave room for exactly "x/".
    const std::string longBase = "/" + std::string(DUDO_PATH_MAX_LEN - 3, 'b') + "/";
    // The downward join is stricter than the plain one: "..x" is an ordinary name that the plain
    // join accepts, yet its leading ".." is enough for a 0 here. Likewise "x/" on the shortened
    // base would just fit but is left to the plain join. A 0 thus means "use the other join", not
    // "invalid path".
    const struct {
        std::string base;
        const char *path;
        bool joins;
    } cases[] = {
        {"/a/", "x", true},
        {"/a/", "x/", true},
        {"/a/", "x/y", true},
        {"/", "x", true},
        {"/a/#1/", "#2", true},
        {"/a/", ".x", true},
        {"/a/", "./x", true},
        {"/a/", "x/../y", true},
        {"/a/", "..x", false},
        {"/a/", "..", false},
        {"/a/", "../x", false},
        {"/a/", "/x", false},
        {"/a/", "", false},
        {"/a", "x", false},
        {"", "x", false},
        {longBase, "x", false},
        {longBase.substr(0, longBase.size() - 2) + "/", "x", true},
        {longBase.substr(0, longBase.size() - 2) + "/", "x/", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.base + " + " + c.path);
        char plain[DUDO_PATH_BUF_SIZE];
        char out[DUDO_PATH_BUF_SIZE];
        const char *joined = DudoPathJoin(c.base.c_str(), c.path, plain);
        size_t len = DudoPathJoinDownward(c.base.c_str(), c.base.size(), c.path, out);
        EXPECT_EQ(c.joins, len != 0);
        if (len != 0) {
            // Stops the test before the string comparison if the plain join refused what the
            // downward join accepted.
            ASSERT_NE(nullptr, joined);
            EXPECT_STREQ(joined, out);
            EXPECT_EQ(strlen(out), len);
        }
    }
}

TEST(DudoPath, SplitParentAndLeaf)
{
    // One closing "/" is ignored before the cut, so "/a/b/" gives "/a/" and "b", and a leaf never
    // carries a slash. The root has no leaf and fails, whereas an empty path succeeds with two
    // empty parts.
    struct {
        const char *path;
        const char *parent;
        const char *leaf;
    } cases[] = {
        {"/a/b/", "/a/", "b"},
        {"/a", "/", "a"},
        {"a", "", "a"},
        {"", "", ""},
        {"/", kFail, kFail},
        {NULL, kFail, kFail},
        {"/a/#1/", "/a/", "#1"},
        {"a/b", "a/", "b"},
        {"/0123456789abcdef/0123456789abcdefg/", "/0123456789abcdef/", "0123456789abcdefg"},
        {"/a/0123456789abcdef", "/a/", "0123456789abcdef"},
        {"0123456789abcdefghij", "", "0123456789abcdefghij"},
    };
    for (const auto &c : cases) {
        // The "?" filler shows up in the comparisons if a successful split leaves an output
        // unwritten, which matters for rows that expect an empty parent.
        char parent[DUDO_PATH_BUF_SIZE] = "?";
        char leaf[DUDO_PATH_BUF_SIZE] = "?";
        Bool ok = DudoPathSplit(c.path, parent, leaf);
        EXPECT_EQ(ok, c.parent != kFail) << Str(c.path);
        if (ok) {
            EXPECT_STREQ(parent, c.parent) << c.path;
            EXPECT_STREQ(leaf, c.leaf) << c.path;
        }
        // The wrappers must succeed and fail on the same paths as DudoPathSplit, but a refusal,
        // even of NULL, is reported as an invalid path.
        DudoRet expected = ok ? DUDO_S_OK : DUDO_E_INVALID_PATH;
        EXPECT_EQ(Dudo_GetParentPath(c.path, parent), expected);
        EXPECT_EQ(Dudo_GetLeafName(c.path, leaf), expected);
        EXPECT_EQ(Str(DudoPathParent(c.path, parent)), c.parent);
    }
    // This is 254 characters, one over the limit. The input itself is refused, although its parent
    // would be just "/".
    std::string tooLong = "/" + std::string(253, 'x');
    char buf[DUDO_PATH_BUF_SIZE];
    EXPECT_EQ(Dudo_GetParentPath(tooLong.c_str(), buf), DUDO_E_INVALID_PATH);
    EXPECT_EQ(Dudo_GetLeafName("/a/", NULL), DUDO_E_INVALID_ARG);
}

TEST(DudoPath, RelativeForm)
{
    // The shared head is cut back to a "/", then each base component left over costs one "../".
    // For "/a/c/d/" against "/a/b/" the head is "/a/", "b/" becomes "../" and "c/d/" follows.
    // "/a/bc/" and "/a/b/" share "/a/b" as bytes but only "/a/" as components. A base lacking its
    // closing "/" counts up to its last slash, hence "b/" for "/a/b/" against "/a/b". With
    // nonEmpty set, equal paths give "../b/" instead of an empty string.
    struct {
        const char *path;
        const char *base;
        Bool nonEmpty;
        const char *rel;
    } cases[] = {
        {"/a/c/d/", "/a/b/", FALSE, "../c/d/"},
        {"/a/b/", "/a/b/", FALSE, ""},
        {"/a/b/", "/a/b/", TRUE, "../b/"},
        {"/a/b/c/", "/a/", FALSE, "b/c/"},
        {"/a/b/c/", "/a/", TRUE, "b/c/"},
        {"/x/", "/", FALSE, "x/"},
        {"/", "/a/b/", FALSE, "../../"},
        {"/a/bc/", "/a/b/", FALSE, "../bc/"},
        {"/a/b/", "/a/b", FALSE, "b/"},
        {"/vm/#1/cfg/", "/vm/#1/dev/#0/", FALSE, "../../cfg/"},
    };
    for (const auto &c : cases) {
        char out[DUDO_PATH_BUF_SIZE];
        EXPECT_EQ(Str(DudoPathMakeRelative(c.path, c.base, out, c.nonEmpty)), c.rel)
            << c.path << " against " << c.base << " nonEmpty " << c.nonEmpty;
    }
    char out[DUDO_PATH_BUF_SIZE];
    EXPECT_STREQ(DudoPathRelativeNonEmpty("/a/", "/a/", out), "../a/");
    EXPECT_STREQ(DudoPathRelative("/a/", "/a/", out), "");
    const char *relative = "x/y/";
    // A path that is already relative comes back as the same pointer, with out not standing in for
    // it.
    EXPECT_EQ(DudoPathRelative(relative, "/a/", out), relative);
    EXPECT_EQ(DudoPathRelative("/a/", NULL, out), std::string("/a/"));
    EXPECT_EQ(DudoPathRelative(NULL, "/a/", out), nullptr);
}

TEST(DudoPath, RelativeFormFailsRatherThanTruncate)
{
    std::string deepBase = "/";
    for (int i = 0; i < 80; i++) {
        deepBase += "d/";
    }
    std::string path = "/p/" + std::string(30, 'x') + "/";  // 240 + 33 characters
    char buf[DUDO_PATH_BUF_SIZE];
    // The 80 base components need 80 times "../", which with the 33 characters after "/" makes
    // 273, over the 253 limit, although both inputs are well within it.
    EXPECT_EQ(DudoPathRelative(path.c_str(), deepBase.c_str(), buf), nullptr);
    EXPECT_EQ(Dudo_MakeRelativePath(path.c_str(), deepBase.c_str(), buf), DUDO_E_INVALID_PATH);

    strcpy(buf, "/a/");
    // The base is also the output buffer, so it has to be compared in full before the result
    // replaces it.
    EXPECT_EQ(Dudo_MakeRelativePath("/a/b/c/", buf, buf), DUDO_S_OK);
    EXPECT_STREQ(buf, "b/c/");
    // The pointer form can return a relative path of any length as it stands, but this one must
    // copy 300 characters into the buffer, so it fails.
    std::string longRelative(300, 'r');
    EXPECT_EQ(Dudo_MakeRelativePath(longRelative.c_str(), "/a/", buf), DUDO_E_INVALID_PATH);
}

TEST(DudoPath, SchemaPathDropsKeys)
{
    // Bytes after a "#" are dropped up to the next "/", except that a second "#" directly behind
    // the first stays, so "##new" becomes "##". The "#" need not open its component: "x#y" becomes
    // "x#".
    struct {
        const char *path;
        const char *schema;
    } cases[] = {
        {"/vm/#1f/dev/#0/x/", "/vm/#/dev/#/x/"},
        {"/a/##new/b/", "/a/##/b/"},
        {"/a/b/", "/a/b/"},
        {"/a/#", "/a/#"},
        {"/a/#/", "/a/#/"},
        {"/a/x#y/", "/a/x#/"},
        // Keys at each place within eight bytes, and keys longer than eight bytes.
        {"/abcdef#1/ghijklmn/", "/abcdef#/ghijklmn/"},
        {"/abcdefg#12/h/", "/abcdefg#/h/"},
        {"/vm/#0123456789abcdef0123/rux/val/#12/##x/end", "/vm/#/rux/val/#/##/end"},
        {"/ab#c/d#e/fgh#ijklmnopqrstu", "/ab#/d#/fgh#"},
        {"", ""},
    };
    for (const auto &c : cases) {
        char buf[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(Dudo_GetSchemaPath(c.path, buf), DUDO_S_OK) << c.path;
        EXPECT_STREQ(buf, c.schema);
        // Dropping keys never lengthens a path, so the result fits where the input was; the write
        // position must not overtake the read position.
        strcpy(buf, c.path);
        ASSERT_EQ(Dudo_GetSchemaPath(buf, buf), DUDO_S_OK);
        EXPECT_STREQ(buf, c.schema) << "in place";
    }
    char buf[DUDO_PATH_BUF_SIZE];
    // The limit applies to the input: its schema would be only "/#/", but the 256 characters with
    // the key are refused.
    std::string tooLong = "/#" + std::string(253, 'k') + "/";
    EXPECT_EQ(Dudo_GetSchemaPath(tooLong.c_str(), buf), DUDO_E_INVALID_PATH);
    EXPECT_EQ(Dudo_GetSchemaPath(NULL, buf), DUDO_E_INVALID_PATH);
}

// Each path is worked out right after the one before it, whose head it may share or merely
// seem to share; the list is run both ways.
TEST(DudoPath, SchemaPathAfterAnother)
{
    // Neighbouring rows part at awkward places. "/vm/#1f/dev/#0/" and "/vm/#1f/dev/#0x/" share
    // bytes that end inside a key, and "/a/#kz/b/" and "/a/##k/b/" part right after the first "#",
    // where the next byte decides between "#" and "##". A result carried over from the shared
    // bytes must respect such cuts.
    const struct {
        const char *path;
        const char *schema;
    } cases[] = {
        {"/vm/#1f/dev/#0/x/", "/vm/#/dev/#/x/"},
        {"/vm/#1f/dev/#0/y/z/", "/vm/#/dev/#/y/z/"},
        {"/vm/#1f/dev/#0/", "/vm/#/dev/#/"},
        {"/vm/#1f/dev/#0x/", "/vm/#/dev/#/"},
        {"/vm/#1f/dev/#0x/w#v/u/", "/vm/#/dev/#/w#/u/"},
        {"/vm/#1f/dev/#0x/w#v/u/t", "/vm/#/dev/#/w#/u/t"},
        {"/vm/#1f/dev/#0x/w#v/u/t#s/", "/vm/#/dev/#/w#/u/t#/"},
        {"/vm/#1f/dev", "/vm/#/dev"},
        {"/vm/#1f", "/vm/#"},
        {"/a/#k", "/a/#"},
        {"/a/#kz/b/", "/a/#/b/"},
        {"/a/##k/b/", "/a/##/b/"},
        {"/a/##k/b/#c", "/a/##/b/#"},
    };
    const size_t n = sizeof cases / sizeof cases[0];
    for (size_t i = 0; i < 2 * n; i++) {
        // The second half walks the list backwards: with 13 rows, i = 12 and i = 13 both pick row
        // 12, so one path also directly follows itself.
        const auto &c = cases[i < n ? i : 2 * n - 1 - i];
        char buf[DUDO_PATH_BUF_SIZE];
        ASSERT_EQ(Dudo_GetSchemaPath(c.path, buf), DUDO_S_OK) << c.path;
        EXPECT_STREQ(buf, c.schema) << c.path;
    }
}

TEST(DudoPath, PatternResolution)
{
    // The result is taken from the path, cut to the components the pattern covers, so
    // "/vm/#4a/cfg/x/" under "/vm/#/" gives "/vm/#4a/". A path that ends before its pattern is
    // accepted whole. Both "#" and "##" in a pattern stand for a keyed component, but "#x" does
    // not.
    struct {
        const char *path;
        const char *pattern;
        const char *resolved;  // kFail: -6 with the buffer unchanged
    } cases[] = {
        {"/vm/#4a/cfg/x/", "/vm/#/", "/vm/#4a/"},
        {"/vm/#4a/", "/vm/#/cfg/", "/vm/#4a/"},
        {"/vm/#4a/x/", "/host/#/", kFail},
        {"/vm/#4a/x/", "/vm/##/", "/vm/#4a/"},
        {"/vm/x/", "/vm/#/", kFail},
        {"/vm/#1/dev/#2/a/", "/vm/#/dev/#/", "/vm/#1/dev/#2/"},
        {"/vm/#1/", "/vm/#x/", kFail},
    };
    for (const auto &c : cases) {
        // The filler proves that a failed call writes nothing, so a caller may keep a default in
        // the buffer.
        char buf[DUDO_PATH_BUF_SIZE] = "untouched";
        DudoRet ret = Dudo_ResolvePathPattern(c.path, c.pattern, buf);
        EXPECT_EQ(ret, c.resolved == kFail ? DUDO_E_INVALID_ARG : DUDO_S_OK) << c.path;
        EXPECT_STREQ(buf, c.resolved == kFail ? "untouched" : c.resolved) << c.path;
    }
    char buf[DUDO_PATH_BUF_SIZE];
    EXPECT_EQ(Dudo_ResolvePathPattern(NULL, "/vm/#/", buf), DUDO_E_INVALID_ARG);
}

TEST(DudoPath, PatternMatch)
{
    // The pattern has to match from the start of the path and may end before it; exact tells
    // whether both end together. Unlike pattern resolution, a path shorter than its pattern does
    // not match, and neither does "/vm/#4a", which lacks the closing "/".
    struct {
        const char *path;
        const char *pattern;
        Bool match;
        Bool exact;
    } cases[] = {
        {"/vm/#4a/", "/vm/#/", TRUE, TRUE},
        {"/vm/#4a/cfg/", "/vm/#/", TRUE, FALSE},
        {"/vm/#/", "/vm/#/", TRUE, TRUE},
        {"/vm/", "/vm/#/", FALSE, FALSE},
        {"/host/#1/", "/vm/#/", FALSE, FALSE},
        {"/vm/#4a", "/vm/#/", FALSE, FALSE},
        {"/a/b/", "/a/", TRUE, FALSE},
        {"/vm/#1/x/", "/vm/#/y/", FALSE, FALSE},
        {"/vm/#1/dev/#2/", "/vm/#/dev/#/", TRUE, TRUE},
    };
    for (const auto &c : cases) {
        // Seeded with the opposite of the expected value, so a match that does not set it fails.
        // On a mismatch its value is left open.
        Bool exact = !c.exact;
        EXPECT_EQ(DudoPathMatchPattern(c.path, c.pattern, &exact), c.match) << c.path;
        if (c.match) {
            EXPECT_EQ(exact, c.exact) << c.path;
        }
    }
    EXPECT_FALSE(DudoPathMatchPattern(NULL, "/vm/#/", NULL));
}

TEST(DudoPath, ComponentTests)
{
    // The first two flags look at the last component only: it begins with "#", or with "##". The
    // other two look at the whole path: fixed means no component begins with "#", so "x#" is still
    // fixed, and concrete means no component is a bare "#" or "##", so "#1" and "##x" are
    // concrete. Empty and NULL paths count as fixed and concrete.
    struct {
        const char *path;
        Bool element;
        Bool newElement;
        Bool fixed;
        Bool concrete;
    } cases[] = {
        {"#", TRUE, FALSE, FALSE, FALSE},     {"/", FALSE, FALSE, TRUE, TRUE},
        {"##", TRUE, TRUE, FALSE, FALSE},     {"/a/#1/", TRUE, FALSE, FALSE, TRUE},
        {"/a/##/", TRUE, TRUE, FALSE, FALSE}, {"/a/##x/", TRUE, TRUE, FALSE, TRUE},
        {"/a/b/", FALSE, FALSE, TRUE, TRUE},  {"/a/#1/b", FALSE, FALSE, FALSE, TRUE},
        {"/a/x#/", FALSE, FALSE, TRUE, TRUE}, {"/a/#/b/", FALSE, FALSE, FALSE, FALSE},
        {"", FALSE, FALSE, TRUE, TRUE},       {NULL, FALSE, FALSE, TRUE, TRUE},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DudoPathIsArrayElement(c.path), c.element) << Str(c.path);
        if (c.path != NULL) {
            EXPECT_EQ(DudoPathIsArrayElementOfLength(c.path, strlen(c.path)), c.element)
                << Str(c.path);
        }
        EXPECT_EQ(Dudo_IsArrayElementPath(c.path), c.element) << Str(c.path);
        EXPECT_EQ(DudoPathIsNewElement(c.path), c.newElement) << Str(c.path);
        EXPECT_EQ(Dudo_IsNewElementPath(c.path), c.newElement) << Str(c.path);
        EXPECT_EQ(DudoPathIsFixed(c.path), c.fixed) << Str(c.path);
        EXPECT_EQ(DudoPathIsConcrete(c.path), c.concrete) << Str(c.path);
    }
    // A length reads the path's first bytes alone, whatever follows them.
    const struct {
        const char *path;
        // Five or six bytes of "/a/#1/b/" leave "/a/#1" or "/a/#1/", an element either way, while
        // five bytes of "/a/b/#1/" stop at "/a/b/", before the element.
        size_t len;
        Bool element;
    } heads[] = {
        {"/a/#1/b/", 6, TRUE}, {"/a/#1/b/", 5, TRUE}, {"/a/b/#1/", 5, FALSE},
        {"/a/#1/", 3, FALSE},  {"#1/", 0, FALSE},     {"/a/b#/", 4, FALSE},
    };
    for (const auto &h : heads) {
        EXPECT_EQ(DudoPathIsArrayElementOfLength(h.path, h.len), h.element)
            << h.path << " " << h.len;
    }
    // The last component is sought back from the end 16 bytes at a time: every head of paths
    // whose components begin on either side of those blocks' edges, against its last
    // component's first byte.
    const char *longPaths[] = {
        "/0123456789abcd/#0123456789abcdef/#/x/",
        "/#123456789abcde/#23456789abcdef0/0123456789abcdef0123456789abcdef#/",
        "#0123456789abcdefghijklmnopqrstuvwxyz",
        "////////////////#///////////////#/",
    };
    for (const char *path : longPaths) {
        const std::string text = path;
        for (size_t len = 0; len <= text.size(); len++) {
            std::string head = text.substr(0, len);
            // Only one closing "/" is taken off, so a head ending in "//" has an empty last
            // component and is no element.
            if (!head.empty() && head.back() == '/') {
                head.pop_back();
            }
            size_t slash = head.rfind('/');
            size_t start = slash == std::string::npos ? 0 : slash + 1;
            EXPECT_EQ(start < head.size() && head[start] == '#',
                      (bool)DudoPathIsArrayElementOfLength(path, len))
                << path << " " << len;
        }
    }
    const char *p = "/a/##/b";
    // The result points just past the "##", at the "/" here and at the "x" below. The pair must
    // open a component, which is why "x##" finds nothing.
    EXPECT_EQ(DudoPathFindNewElement(p), p + 5);
    EXPECT_STREQ(DudoPathFindNewElement("##x/y"), "x/y");
    EXPECT_EQ(DudoPathFindNewElement("/a/x##/"), nullptr);
    EXPECT_EQ(DudoPathFindNewElement("/a/#/"), nullptr);
    EXPECT_EQ(DudoPathFindNewElement(NULL), nullptr);
}

// The slashes are counted 16 bytes at a time, the bytes after the last whole block among the
// text's last 16, and eight at a time in a shorter text: a "/" on each side of a block's and a
// word's edge, bytes that differ from it by one bit (the top one among them), lengths around a
// block's and a word's, and a text of more blocks than a byte counts.
TEST(DudoPath, CountSlashesCountsEachSlashOnly)
{
    const char *texts[] = {
        "",
        "/",
        "abcdefg/",
        "abcdefgh/",
        "/abcdefgh/abcdef/",
        "////////",
        "/////////",
        "\xaf/\xaf.o?/\x2e\x6f\xaf//a",
        "/vm/rux/ethernet0/connectionType/bridged/present/",
        "no slash in these bytes at all, many words long",
        "0123456789abcde/0123456789abcdef/0123456789abcdef//0123456789abcde//",
    };
    for (const char *text : texts) {
        // Moving the start one byte at a time shifts the slashes against the block edges and runs
        // through each shorter length, down to the empty text.
        for (size_t skip = 0; skip <= strlen(text); skip++) {
            const char *path = text + skip;
            size_t expected = (size_t)std::count(path, path + strlen(path), '/');
            EXPECT_EQ(expected, DudoPathCountSlashes(path)) << path;
            // Of a length given, the bytes after it are not counted.
            for (size_t len = 0; len < strlen(path); len++) {
                EXPECT_EQ((size_t)std::count(path, path + len, '/'),
                          DudoPathCountSlashesOfLength(path, len))
                    << path << " " << len;
            }
        }
    }
    std::string longest(DUDO_PATH_MAX_LEN, 'a');
    for (size_t i = 0; i < longest.size(); i += 3) {
        longest[i] = '/';
    }
    EXPECT_EQ((size_t)std::count(longest.begin(), longest.end(), '/'),
              DudoPathCountSlashes(longest.c_str()));
    // In a text of slashes alone, each 16-byte block adds one to every byte-wide counter, so after
    // 255 blocks (4080 bytes) they stand at 255 and the next block would wrap them. The lengths
    // lie on both sides of that point, and the last needs several rounds of summing.
    for (size_t len : {16 * 254 + 1, 16 * 255 - 1, 16 * 255, 16 * 255 + 1, 16 * 600 + 7}) {
        std::string slashes(len, '/');
        EXPECT_EQ(len, DudoPathCountSlashes(slashes.c_str())) << len;
    }
}

// A path's bytes between two unmapped pages, so that a read before its first byte or past its
// last faults.
class GuardedPath {
public:
    // Maps three pages in one piece and closes the outer two, leaving the middle one for the text.
    // If the mapping fails, base_ stays NULL and mapped() reports it.
    GuardedPath() : page_((size_t)sysconf(_SC_PAGESIZE))
    {
        void *map =
            mmap(NULL, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = map == MAP_FAILED ? NULL : (char *)map;
        if (base_ != NULL) {
            mprotect(base_, page_, PROT_NONE);
            mprotect(base_ + 2 * page_, page_, PROT_NONE);
        }
    }
    // The three pages came from one mapping, so one call releases them, the closed ones included.
    ~GuardedPath()
    {
        if (base_ != NULL) {
            munmap(base_, 3 * page_);
        }
    }
    // Must be checked before place(), which computes addresses from base_ without testing it.
    bool mapped() const { return base_ != NULL; }
    // The bytes right after the page before, or ending right before the page after; ended
    // adds a NUL, the last byte there.
    const char *place(const std::string &text, bool atEnd, bool ended)
    {
        // The bool ended counts as 1, the room for the NUL. With 4096-byte pages, 70 characters
        // and a NUL start at 4096 + 4096 - 70 - 1 = 8121, so the NUL lands on 8191, the last byte
        // before the closed page. The text and its NUL must fit in one page.
        char *at = base_ + page_ + (atEnd ? page_ - text.size() - ended : 0);
        // Each call writes into the same middle page and clears nothing else, so a pointer from an
        // earlier call should not be used after the next one.
        memcpy(at, text.data(), text.size());
        if (ended) {
            at[text.size()] = '\0';
        }
        return at;
    }

private:
    size_t page_;
    // Start of the lower closed page, not of the usable bytes, which begin at base_ + page_.
    char *base_;
};

// The 16-byte scans back from a path's end and along it read the path's bytes alone: paths of
// every length over a few blocks, of slashes, "#" and name bytes, right after an unmapped page
// and right before one (with no NUL where the length is given), against their components.
TEST(DudoPath, ScansStayWithinThePathAtPageEdges)
{
    GuardedPath guarded;
    ASSERT_TRUE(guarded.mapped());
    const char alphabet[] = "/#a.";
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    uint32_t mix = 285;
    for (size_t len = 0; len <= 70; len++) {
        for (int fill = 0; fill < 4; fill++) {
            // Fill 0 is slashes alone and fill 1 is "a" alone; fills 2 and 3 are overwritten below
            // with a mix of "/" and "#", or of the four characters.
            std::string text(len, fill == 0 ? '/' : 'a');
            for (size_t i = 0; fill >= 2 && i < len; i++) {
                mix = mix * 1103515245u + 12345u;
                // The upper half of mix is used because the low bits of such a generator repeat
                // after short cycles. The modulus stops short of the array's closing NUL, so no
                // text is cut early.
                text[i] = alphabet[(mix >> 16) % (fill == 2 ? 2 : 4)];
            }
            std::string head = text;
            if (!head.empty() && head.back() == '/') {
                head.pop_back();
            }
            size_t slash = head.rfind('/');
            std::string last = head.substr(slash == std::string::npos ? 0 : slash + 1);
            const bool element = !last.empty() && last[0] == '#';
            // For a component shorter than two bytes, compare looks at what there is, so a lone
            // "#" is not equal to "##".
            const bool newElement = last.compare(0, 2, "##") == 0;
            const size_t slashes = (size_t)std::count(text.begin(), text.end(), '/');
            for (bool atEnd : {false, true}) {
                SCOPED_TRACE(text + (atEnd ? " before a page" : " after a page"));
                // Without a NUL, the byte after a text placed at the end is already in the closed
                // page, so the two calls below may rely on len alone.
                const char *bare = guarded.place(text, atEnd, false);
                EXPECT_EQ(element, (bool)DudoPathIsArrayElementOfLength(bare, len));
                EXPECT_EQ(slashes, DudoPathCountSlashesOfLength(bare, len));
                // Placed anew because the functions without a length need a NUL to stop at; at the
                // end of the page this moves the text down by one byte.
                const char *path = guarded.place(text, atEnd, true);
                EXPECT_EQ(element, (bool)DudoPathIsArrayElement(path));
                EXPECT_EQ(newElement, (bool)DudoPathIsNewElement(path));
                EXPECT_EQ(slashes, DudoPathCountSlashes(path));
            }
        }
    }
}

TEST(DudoPath, Comparisons)
{
    EXPECT_FALSE(DudoPathIsPrefix("/a/b/", "/a/bc/"));
    EXPECT_TRUE(DudoPathIsPrefix("/a/", "/a/b/"));
    // The prefix test compares bytes, not components, so "/a/b" is a prefix of "/a/bc/". A caller
    // asking about a subtree has to pass the closing "/".
    EXPECT_TRUE(DudoPathIsPrefix("/a/b", "/a/bc/"));
    EXPECT_FALSE(DudoPathIsPrefix(NULL, "/a/"));
    EXPECT_TRUE(DudoPathHasSuffix("/#/", "/vm/#/"));
    EXPECT_FALSE(DudoPathHasSuffix("/##/", "/vm/x#/"));
    EXPECT_FALSE(DudoPathHasSuffix("/long/", "/"));
    EXPECT_FALSE(DudoPathHasSuffix("/", NULL));
    EXPECT_TRUE(DudoPathEqualIgnoreSlash("/a/b", "/a/b/"));
    EXPECT_TRUE(DudoPathEqualIgnoreSlash("/a/b/", "/a/b"));
    EXPECT_FALSE(DudoPathEqualIgnoreSlash("/a/b/", "/a/c/"));
    EXPECT_FALSE(DudoPathEqualIgnoreSlash("/a/b//", "/a/b")) << "one slash only";
    // NULL and the empty string count as the same value.
    EXPECT_TRUE(DudoStrEqual(NULL, ""));
    EXPECT_TRUE(DudoStrEqual(NULL, NULL));
    EXPECT_FALSE(DudoStrEqual(NULL, "x"));
    EXPECT_TRUE(DudoStrEqual("x", "x"));
}

// The range of a path's subtree in a sorted store: from the path up to its range end.
TEST(DudoPath, RangeEndBoundsTheSubtree)
{
    char end[DUDO_PATH_BUF_SIZE];
    // "0" directly follows "/" in ASCII, so raising the closing "/" gives a bound above any key
    // that starts with "/a/b/". An empty path has no last byte to raise and yields NULL.
    ASSERT_STREQ(DudoPathRangeEnd("/a/b/", end), "/a/b0");
    EXPECT_EQ(DudoPathRangeEnd("", end), nullptr);
    EXPECT_EQ(DudoPathRangeEnd(NULL, end), nullptr);

    OffRBTree *store = OffRBTree_Create();
    // Near misses surround the subtree: "!" sorts before "/", so "/a/b!/" comes ahead of "/a/b/",
    // while "/a/b0/" is longer than the bound "/a/b0" and so comes after it.
    for (const char *k :
         {"/a/", "/a/b/", "/a/b/c/", "/a/b/d/e/", "/a/b!/", "/a/bc/", "/a/b0/", "/b/"}) {
        OffRBTree_Insert(store, k, 0);
    }
    std::vector<std::string> walked;
    // The bound itself is not a key; the walk stops at the first key not below it, here "/a/b0/".
    OffRBTreeNode *stop = OffRBTree_LowerBound(store, end);
    for (OffRBTreeNode *n = OffRBTree_LowerBound(store, "/a/b/"); n != stop;
         n = OffRBTree_Next(store, n)) {
        walked.push_back(OffRBTree_Key(store, n));
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"/a/b/", "/a/b/c/", "/a/b/d/e/"}));
    OffRBTree_Destroy(store);
}

TEST(DudoPath, CopySourceMapsACopyBackToItsOrigin)
{
    // Both roots are relative to the path. For "/a/copy/x/", "../" leads to "/a/copy/" and
    // "../../orig/" to "/a/orig/"; what lies below the first, "x/", is put under the second. Four
    // climbs from three components pass the root and fail.
    struct {
        const char *baseRoot;
        const char *subRoot;
        const char *path;
        const char *source;
    } cases[] = {
        {"../../orig/", "../", "/a/copy/x/", "/a/orig/x/"},
        {"../../orig/", "../", "/vm/#1/copy/dev/", "/vm/#1/orig/dev/"},
        {"../../../src/", "../../", "/r/dst/p/#3/", "/r/src/p/#3/"},
        {"../../../..", "../", "/a/copy/x/", kFail},
    };
    for (const auto &c : cases) {
        char buf[DUDO_PATH_BUF_SIZE];
        EXPECT_EQ(Str(DudoPathToCopySource(c.baseRoot, c.subRoot, c.path, buf)), c.source)
            << c.path;
    }
}

TEST(DudoPath, CoveringEntryIsThePathOrAnAncestor)
{
    OffRBTreePrefix *mounts = OffRBTreePrefix_Create();
    // The stored values are not zero, so 0 can stand for "none" in the table. The entry's closing
    // "/" keeps "/a/" from covering "/a" or "/ab/".
    OffRBTreePrefix_Insert(mounts, "/a/", 1);
    OffRBTreePrefix_Insert(mounts, "/b/x/", 2);
    struct {
        const char *path;
        int found;  // value, 0 for none
    } cases[] = {
        {"/a/x/y/", 1}, {"/a/", 1}, {"/a", 0}, {"/ab/", 0}, {"/b/x/1/", 2}, {"/b/", 0}, {"/", 0},
    };
    for (const auto &c : cases) {
        OffRBTreeNode *n = DudoFindCoveringEntry(mounts, c.path);
        EXPECT_EQ(n == NULL ? 0 : (int)n->value, c.found) << c.path;
    }
    OffRBTreePrefix_Destroy(mounts);
}

TEST(DudoPath, ArrayKeys)
{
    struct {
        // Keys are written as lowercase hex without prefix or leading zeros, so the largest needs
        // 16 digits and a NUL.
        uint64 key;
        const char *text;
    } cases[] = {{0, "0"}, {0x1f, "1f"}, {UINT64_MAX, "ffffffffffffffff"}};
    for (const auto &c : cases) {
        char buf[32];
        ASSERT_TRUE(DudoFormatKey(c.key, buf, sizeof buf));
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(DudoParseKey(c.text), c.key);
    }
    // "1f" needs three bytes with its NUL, so two are refused rather than filled with a shortened
    // key.
    char small[2];
    EXPECT_FALSE(DudoFormatKey(0x1f, small, sizeof small));
    // Unreadable text and NULL parse to 0, the same value as the key "0", so the result alone does
    // not tell them apart.
    EXPECT_EQ(DudoParseKey("zz"), 0u);
    EXPECT_EQ(DudoParseKey(NULL), 0u);
}

}  // namespace
