/*
 * Checks the helpers that turn received file lists and paths into other forms: names prefixed with
 * a root, URI lists decoded to paths, the last component of a path, and Windows paths cut into
 * NUL-separated components. Prepend and UriPaths wrap the calls that hand back malloc'ed memory,
 * so that the tables can compare plain strings. Much of the data has NUL bytes inside it, which is
 * why lengths are checked along with contents.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dnd.h"
#include "testSupport.h"

using ombrix::test::TakeString;

namespace {

typedef std::string Bytes;

// Runs DnDPrependFileRoot over a malloc'ed copy of list; the resulting bytes (with the
// final NUL) or "<refused>" when the call failed, which must leave the list unchanged.
Bytes Prepend(const char *root, char delimiter, const Bytes &list)
{
    char *buf = (char *)malloc(list.size() + 1);
    memcpy(buf, list.data(), list.size());
    size_t size = list.size();
    Bytes result = "<refused>";
    if (DnDPrependFileRoot(root, delimiter, &buf, &size)) {
        // The size returned leaves out the final NUL, though the size passed in counted it; adding
        // 1 brings that NUL into the comparison.
        result = Bytes(buf, size + 1);
    } else {
        EXPECT_EQ(Bytes(buf, size), list);
    }
    free(buf);
    return result;
}

TEST(DnDPrependFileRoot, PrefixesEveryNameOfTheList)
{
    using namespace std::string_literals;
    // The s suffix keeps the NUL bytes inside the literals; a plain literal would end at the first
    // one. A name counts once its NUL has been seen, so "a\0b" yields just a, and "ab" yields
    // nothing and is refused. Empty names are skipped at the front but refused between two names.
    struct Case {
        const char *what;
        char delimiter;
        Bytes list;
        Bytes result;
    } cases[] = {
        {"two names", '\0', "a\0b\0"s, "/tmp/x/a\0/tmp/x/b\0"s},
        {"without the final NUL only the first", '\0', "a\0b"s, "/tmp/x/a\0"s},
        {"leading NUL bytes skipped", '\0', "\0\0a\0"s, "/tmp/x/a\0"s},
        {"line delimiter", '\n', "a\0b\0"s, "/tmp/x/a\n/tmp/x/b\0"s},
        {"a name that needs escaping", '\0', "a:b\0"s, "/tmp/x/a&%b\0"s},
        {"no names", '\0', "\0"s, "\0"s},
        {"no NUL at all", '\0', "ab"s, "<refused>"},
        {"empty name inside", '\0', "a\0\0b\0"s, "<refused>"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Prepend("/tmp/x/", c.delimiter, c.list), c.result) << c.what;
    }
    char *list = (char *)malloc(4);
    memcpy(list, "a\0b\0", 4);
    size_t size = 4;
    ASSERT_TRUE(DnD_PrependRootToList("/tmp/x/", &list, &size));
    // Two prefixed names of 8 characters and the separator between them: 8 + 1 + 8, without the
    // final NUL.
    EXPECT_EQ(size, 17u);
    free(list);
}

// The index carries the position from one call to the next. NULL ends the loop both at the end of
// the list and at a bad line, and indexOut tells the two apart.
std::vector<std::string> UriPaths(const char *list, size_t *indexOut = NULL)
{
    std::vector<std::string> paths;
    size_t index = 0;
    for (;;) {
        size_t length = 0;
        char *path = DnD_UriListGetNextFile(list, &index, &length);
        if (path == NULL) {
            break;
        }
        EXPECT_EQ(length, strlen(path));
        paths.push_back(TakeString(path));
    }
    if (indexOut != NULL) {
        *indexOut = index;
    }
    return paths;
}

TEST(DnDUriList, ReturnsDecodedPathsUntilTheEndOrAnError)
{
    typedef std::vector<std::string> Paths;
    // stopsAt is the list's length when all lines were read, as in 15 + 11 = 26 for the first
    // case. At a bad line it stays at the start of that line, here 10, and later good lines are
    // not returned.
    struct Case {
        const char *what;
        const char *list;
        Paths paths;
        size_t stopsAt;
    } cases[] = {
        {"two lines", "file:///a%20b\r\nfile:///c\r\n", {"/a b", "/c"}, 26},
        {"short prefix", "file:/d%2Fe\n", {"/d/e"}, 12},
        {"last line without an end", "file:///a\nfile:///b", {"/a", "/b"}, 19},
        {"other scheme", "file:///a\nhttp://server.example/b\n", {"/a"}, 10},
        {"encoded NUL", "file:///a\nfile:///b%00c\nfile:///d\n", {"/a"}, 10},
        {"empty", "", {}, 0},
    };
    for (const Case &c : cases) {
        size_t stopsAt;
        EXPECT_EQ(UriPaths(c.list, &stopsAt), c.paths) << c.what;
        EXPECT_EQ(stopsAt, c.stopsAt) << c.what;
    }
}

TEST(DnDLastPathComponent, IgnoresOneTrailingSlash)
{
    // One trailing slash is dropped, then whatever follows the last remaining slash is taken.
    // "/a//" becomes "/a/", which leaves an empty component and so NULL; a path without a slash
    // gives NULL as well.
    struct Case {
        const char *path;
        const char *last;
    } cases[] = {
        {"/a/b/", "b"},  {"/a/b", "b"},  {"a/b", "b"},    {"/a", "a"},
        {"b", "(null)"}, {"", "(null)"}, {"/", "(null)"}, {"/a//", "(null)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TakeString(DnD_LastPathComponent(c.path)), c.last) << c.path;
    }
}

TEST(DnDWindowsPathToCPName, BuildsRootDriveOrUncComponents)
{
    using namespace std::string_literals;
    // The result counts the separators but not the final NUL: root, drive, C and dir give 4 + 1 +
    // 5 + 1 + 1 + 1 + 3 = 16. The buffer must have room for that NUL too, so 17 bytes suffice and
    // 16 give -1.
    struct Case {
        const char *path;
        size_t outSize;
        int result;
        Bytes name;
    } cases[] = {
        {"C:\\dir\\file", 64, 21, "root\0drive\0C\0dir\0file"s},
        {"\\\\server\\share\\f", 64, 23, "root\0unc\0server\0share\0f"s},
        {"C:\\dir\\", 64, 16, "root\0drive\0C\0dir"s},
        {"C:\\dir", 17, 16, "root\0drive\0C\0dir"s},
        {"C:\\dir", 16, -1, ""},
    };
    for (const Case &c : cases) {
        char out[64];
        int result = DnD_WindowsPathToCPName(c.path, c.outSize, out);
        EXPECT_EQ(result, c.result) << c.path;
        if (result >= 0) {
            EXPECT_EQ(Bytes(out, result), c.name) << c.path;
            EXPECT_EQ(out[result], '\0') << c.path;
        }
    }
}

}  // namespace
