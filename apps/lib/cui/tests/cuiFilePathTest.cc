/*
 * Drives cui::FilePathPosix and cui::FilePathWin32 through tables of calls, where each row names
 * an operation, its arguments and either the result or the message of the cui::Error it must
 * throw. RunCases walks a table, Call turns a row into one method call, and the outcome is
 * compared as text, so path types and predicates share a table with path results. The rows are
 * independent of each other and can be added in any order. A last test gives the Windows flavour
 * texts with more bytes behind an embedded NUL.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "cuiError.h"
#include "cuiFilePath.h"
#include "unicode.h"

namespace {

// The enumerators index kOpNames, so both lists must keep the same order: RELATIVE is 7 and
// kOpNames[7] is "MakeRelative". LAST is an operation of its own, GetLastComponent, and not an end
// marker.
enum Op { TYPE, IS_ROOT, IS_UNC, JOIN, NORMALIZE, PARENT, RESOLVE, RELATIVE, ROOT, LAST };

const char *const kOpNames[] = {"GetPathType", "IsRoot",          "IsUNC",   "Join",
                                "Normalize",   "GetParent",       "Resolve", "MakeRelative",
                                "GetRoot",     "GetLastComponent"};

// The three messages are compared whole with what(), punctuation included. This one is for text
// that parses as no path, such as "" or a UNC prefix without a share.
const char kInvalid[] = "Invalid path.";
// An empty text gets this message instead of kInvalid where the operation demands an absolute
// path: GetRoot("") does, Normalize("") does not.
const char kNotAbsolute[] = "The given path is not absolute.";
// Expected where the answer would need another drive's current directory, as in resolving D:z
// against C:\x, or where two paths have different roots.
const char kNeedFs[] = "Unable to perform the operation without file system knowledge.";

// One call; expected is the result text ("0"-"2" for path types, "true"/"false" for the
// predicates), or the message of the error it throws when error is set.
struct Case {
    Op op;
    // b stays null for the operations with one argument. Call passes it on only for JOIN, RESOLVE
    // and RELATIVE.
    const char *a, *b;
    const char *expected;
    // The default lets a row of four values stand for a call that succeeds; Fails sets it to true.
    bool error = false;
};

// Builds a row whose expected text is the message of the error. As a plain function returning a
// Case it can stand between braced rows in one table.
Case Fails(Op op, const char *a, const char *b, const char *message)
{
    return {op, a, b, message, true};
}

// Runs the row's operation and answers the result as text; an error passes through to RunCases.
// The c_str() results are copied into the returned std::string before any temporary behind them is
// destroyed.
std::string Call(const cui::FilePath &fp, const Case &c)
{
    switch (c.op) {
        case TYPE:
            // The tables pin the numeric values of the path types: "2" for "/", "1" for "a" and
            // "0" for "". Renumbering the types would fail these rows.
            return std::to_string(fp.GetPathType(c.a));
        case IS_ROOT:
            return fp.IsRoot(c.a) ? "true" : "false";
        case IS_UNC:
            // IsUNC is reached through the Windows class, so an IS_UNC row in the POSIX table
            // would end in std::bad_cast, which RunCases does not catch.
            return dynamic_cast<const cui::FilePathWin32 &>(fp).IsUNC(c.a) ? "true" : "false";
        case JOIN:
            return fp.Join(c.a, c.b).c_str();
        case NORMALIZE:
            return fp.Normalize(c.a).c_str();
        case PARENT:
            return fp.GetParent(c.a).c_str();
        case RESOLVE:
            return fp.Resolve(c.a, c.b).c_str();
        case RELATIVE:
            return fp.MakeRelative(c.a, c.b).c_str();
        case ROOT:
            return fp.GetRoot(c.a).c_str();
        case LAST:
            return fp.GetLastComponent(c.a).c_str();
    }
    // Reached only by an Op without a case above. The text equals no expected value, so such a row
    // fails.
    return "?";
}

// Takes the table as a reference to an array, so N is deduced from a named table as well as from a
// braced list written in the call. The checks are all EXPECTs: one bad row does not hide the rows
// after it.
template <size_t N>
void RunCases(const cui::FilePath &fp, const Case (&cases)[N])
{
    for (const Case &c : cases) {
        // Spells the call for failure messages, such as Join("/a", "b/../c"). A null b has to be
        // left out, because a null pointer cannot be appended to a std::string.
        std::string what = std::string(kOpNames[c.op]) + "(\"" + c.a + "\"" +
                           (c.b != nullptr ? std::string(", \"") + c.b + "\"" : "") + ")";
        try {
            std::string result = Call(fp, c);
            // A result where an error was due fails here; the condition below keeps it from being
            // compared with the error's message as well.
            EXPECT_FALSE(c.error) << what << " gave \"" << result << "\"";
            if (!c.error) {
                EXPECT_EQ(result, c.expected) << what;
            }
        } catch (const cui::Error &e) {
            // When a row expects a result, a throw fails this check and the next one too, and both
            // messages show which call it was.
            EXPECT_TRUE(c.error) << what << " threw \"" << e.what() << "\"";
            EXPECT_STREQ(e.what(), c.expected) << what;
            // Path errors say everything in what(); the details must stay empty.
            EXPECT_TRUE(e.GetDetails().empty()) << what;
        }
    }
}

class CuiFilePathTest : public testing::Test {
protected:
    // Runs ahead of each test body, so any of the tests can be run alone.
    void SetUp() override { Unicode_Init(0, NULL, NULL); }
};

// Only a leading "/" makes a path absolute. Repeated slashes and "." vanish, and ".." takes back
// the name before it, stops at the root and is kept at the front of a relative path: in
// "a/./b/../../.." two of them consume b and a, and the third remains as "..". GetParent acts like
// one more "..", so the parent of "." is "..".
TEST_F(CuiFilePathTest, Posix)
{
    // Join treats its second argument as relative even with a leading slash, while Resolve returns
    // an absolute one as it stands, not normalised, and then accepts even "" as the base.
    // MakeRelative compares whole components: "/a/bc" and "/a/b" share just "/a", which gives
    // "../b".
    const Case cases[] = {
        {TYPE, "", nullptr, "0"},
        {TYPE, "/", nullptr, "2"},
        {TYPE, "//", nullptr, "2"},
        {TYPE, "a", nullptr, "1"},
        {TYPE, "../x", nullptr, "1"},
        {NORMALIZE, "/a//b/./c/..", nullptr, "/a/b"},
        {NORMALIZE, "/a/b/", nullptr, "/a/b"},
        {NORMALIZE, "/../a", nullptr, "/a"},
        {NORMALIZE, "a/../..", nullptr, ".."},
        {NORMALIZE, "a/./b/../../..", nullptr, ".."},
        {NORMALIZE, "./", nullptr, "."},
        // A ".." kept in front is never taken back by a later one.
        {NORMALIZE, "../../a/..", nullptr, "../.."},
        {NORMALIZE, "/\xC3\xA9t\xC3\xA9//caf\xC3\xA9/", nullptr, "/\xC3\xA9t\xC3\xA9/caf\xC3\xA9"},
        Fails(NORMALIZE, "", nullptr, kInvalid),
        {PARENT, "/", nullptr, "/"},
        {PARENT, "/a", nullptr, "/"},
        {PARENT, "/a/b", nullptr, "/a"},
        {PARENT, "a", nullptr, "."},
        {PARENT, ".", nullptr, ".."},
        {PARENT, "..", nullptr, "../.."},
        {PARENT, "../..", nullptr, "../../.."},
        Fails(PARENT, "", nullptr, kInvalid),
        {JOIN, "/a", "b/../c", "/a/c"},
        {JOIN, "a", "/b", "a/b"},
        {JOIN, "/a/b", "../../../x", "/x"},
        {JOIN, "/a", "", "/a"},
        Fails(JOIN, "", "b", kInvalid),
        {RESOLVE, "/a/b", "c", "/a/b/c"},
        {RESOLVE, "/a/b", "/x/../y", "/x/../y"},
        {RESOLVE, "rel", "/abs", "/abs"},
        {RESOLVE, "", "/abs", "/abs"},
        Fails(RESOLVE, "a", "c", kNotAbsolute),
        Fails(RESOLVE, "", "c", kNotAbsolute),
        Fails(RESOLVE, "/a", "", kInvalid),
        {RELATIVE, "/a/b", "/a/c", "../c"},
        {RELATIVE, "/a", "/a/b/c", "b/c"},
        {RELATIVE, "/a/b/c", "/", "../../.."},
        {RELATIVE, "/a/b", "/a/b", "."},
        {RELATIVE, "/", "/", "."},
        {RELATIVE, "/a/bc", "/a/b", "../b"},
        {RELATIVE, "/a/b", "/a/bc", "../bc"},
        {RELATIVE, "//a/./b/", "/a/x/../b/c//", "c"},
        Fails(RELATIVE, "a", "/x", kNotAbsolute),
        Fails(RELATIVE, "/x", "a", kNotAbsolute),
        {ROOT, "/x/y", nullptr, "/"},
        Fails(ROOT, "x", nullptr, kNotAbsolute),
        Fails(ROOT, "", nullptr, kNotAbsolute),
        {LAST, "/a/b/", nullptr, "b"},
        {LAST, "/", nullptr, ""},
        {LAST, "a/..", nullptr, ""},
        {LAST, "../x", nullptr, "x"},
        Fails(LAST, "", nullptr, kInvalid),
        {IS_ROOT, "/", nullptr, "true"},
        {IS_ROOT, "//", nullptr, "true"},
        {IS_ROOT, "/.", nullptr, "true"},
        {IS_ROOT, "/a/..", nullptr, "true"},
        {IS_ROOT, "/..", nullptr, "true"},
        {IS_ROOT, "/a", nullptr, "false"},
        {IS_ROOT, "a", nullptr, "false"},
        {IS_ROOT, "", nullptr, "false"},
        // In this flavour "\" is an ordinary name character.
        {NORMALIZE, "/a\\..\\b/..", nullptr, "/"},
    };
    RunCases(cui::FilePathPosix(), cases);
}

// Here the backslash is the one separator and "/" an ordinary character, so C:/x is relative. A
// path is absolute with a drive and a backslash, or with a server and a share; "\x" lacks the
// drive and "C:a" the directory. The share belongs to the root, so ".." cannot climb above \\s\h.
TEST_F(CuiFilePathTest, Windows)
{
    // Normalize raises the drive letter and leaves the case of names. Resolve fills in what the
    // second path lacks: "\z" takes the base's root, and "c:z" continues from a base on the same
    // drive. MakeRelative ignores the case of drives but not of names, so from C:\A to C:\a\b it
    // climbs first and gives ..\a\b.
    RunCases(cui::FilePathWin32(),
             {
                 {TYPE, "C:", nullptr, "1"},
                 {TYPE, "\\x", nullptr, "1"},
                 {TYPE, "\\", nullptr, "1"},
                 {TYPE, "C:/x", nullptr, "1"},
                 {TYPE, "a\\b", nullptr, "1"},
                 {TYPE, "c:\\", nullptr, "2"},
                 {TYPE, "\\\\s\\h", nullptr, "2"},
                 {TYPE, "\\\\s\\\\h", nullptr, "2"},
                 {TYPE, "", nullptr, "0"},
                 {TYPE, "\\\\s", nullptr, "0"},
                 {TYPE, "\\\\s\\", nullptr, "0"},
                 {TYPE, "\\\\?\\C:\\x", nullptr, "0"},
                 {TYPE, "\\\\.\\x", nullptr, "0"},
                 {TYPE, "\\\\..\\x", nullptr, "0"},
                 {TYPE, "\\\\\\x", nullptr, "0"},
                 {TYPE, "\\\\s\\.", nullptr, "0"},
                 {TYPE, "\\\\s\\..", nullptr, "0"},
                 {TYPE, "\\\\s\\\\", nullptr, "0"},
                 // A longer name that begins with "?" is a server name.
                 {TYPE, "\\\\?x\\h", nullptr, "2"},
                 // Any byte before ":" counts as a drive.
                 {TYPE, "1:\\a", nullptr, "2"},
                 {NORMALIZE, "c:\\Foo\\.\\bar\\..\\", nullptr, "C:\\Foo"},
                 {NORMALIZE, "C:", nullptr, "C:"},
                 {NORMALIZE, "c:a\\..\\..\\b", nullptr, "C:..\\b"},
                 {NORMALIZE, "\\a\\..\\..", nullptr, "\\"},
                 {NORMALIZE, "\\\\Srv\\\\Share\\x\\", nullptr, "\\\\Srv\\Share\\x"},
                 {NORMALIZE, "\\\\Srv\\\\\\Share", nullptr, "\\\\Srv\\Share"},
                 {NORMALIZE, "C:/x", nullptr, "C:/x"},
                 {NORMALIZE, "x\\..", nullptr, "."},
                 {NORMALIZE, "C:\\..\\..", nullptr, "C:\\"},
                 {NORMALIZE, "\\\\s\\h\\..\\..", nullptr, "\\\\s\\h"},
                 Fails(NORMALIZE, "\\\\s", nullptr, kInvalid),
                 Fails(NORMALIZE, "", nullptr, kInvalid),
                 {PARENT, "C:\\", nullptr, "C:\\"},
                 {PARENT, "C:\\a", nullptr, "C:\\"},
                 {PARENT, "\\\\srv\\share\\a", nullptr, "\\\\srv\\share"},
                 {PARENT, "\\\\srv\\share", nullptr, "\\\\srv\\share"},
                 {PARENT, "C:a", nullptr, "C:"},
                 {PARENT, "C:", nullptr, "C:.."},
                 {PARENT, "\\", nullptr, "\\"},
                 {PARENT, "\\a", nullptr, "\\"},
                 {PARENT, "a", nullptr, "."},
                 {JOIN, "C:\\a", "..\\..\\x", "C:\\x"},
                 {JOIN, "C:\\a", "/b", "C:\\a\\/b"},
                 {JOIN, "C:\\a", "D:\\b", "C:\\a\\D:\\b"},
                 {JOIN, "C:\\a", "\\\\s\\h", "C:\\a\\s\\h"},
                 Fails(JOIN, "\\\\?\\x", "a", kInvalid),
                 {RESOLVE, "C:\\x\\y", "\\z", "C:\\z"},
                 {RESOLVE, "C:\\x\\y", "c:z", "C:\\x\\y\\z"},
                 {RESOLVE, "\\\\s\\h\\x", "\\z", "\\\\s\\h\\z"},
                 {RESOLVE, "\\\\s\\h\\x", "..\\..\\y", "\\\\s\\h\\y"},
                 {RESOLVE, "C:\\x", "d:\\a\\..", "d:\\a\\.."},
                 {RESOLVE, "rel", "\\\\s\\h\\..", "\\\\s\\h\\.."},
                 {RESOLVE, "c:\\x", "C:", "C:\\x"},
                 Fails(RESOLVE, "C:\\x", "D:z", kNeedFs),
                 Fails(RESOLVE, "\\\\s\\h\\x", "C:z", kNeedFs),
                 Fails(RESOLVE, "C:x", "y", kNotAbsolute),
                 Fails(RESOLVE, "\\x", "y", kNotAbsolute),
                 Fails(RESOLVE, "C:\\x", "\\\\s", kInvalid),
                 Fails(RESOLVE, "C:\\x", "", kInvalid),
                 {RELATIVE, "C:\\a\\b", "C:\\a\\c\\d", "..\\c\\d"},
                 {RELATIVE, "c:\\a", "C:\\b", "..\\b"},
                 {RELATIVE, "C:\\A", "C:\\a\\b", "..\\a\\b"},
                 {RELATIVE, "\\\\s\\h\\a", "\\\\s\\h", ".."},
                 {RELATIVE, "\\\\s\\\\h\\a", "\\\\s\\h\\a\\b", "b"},
                 {RELATIVE, "C:\\", "C:\\", "."},
                 Fails(RELATIVE, "C:\\a", "D:\\a", kNeedFs),
                 Fails(RELATIVE, "\\\\s\\h\\a", "\\\\S\\h\\b", kNeedFs),
                 Fails(RELATIVE, "\\\\s\\h\\a", "C:\\a", kNeedFs),
                 Fails(RELATIVE, "C:\\a", "\\a", kNotAbsolute),
                 Fails(RELATIVE, "C:a", "C:\\a", kNotAbsolute),
                 {ROOT, "C:\\a\\b", nullptr, "C:\\"},
                 {ROOT, "c:\\", nullptr, "C:\\"},
                 {ROOT, "\\\\s\\h\\x", nullptr, "\\\\s\\h"},
                 {ROOT, "\\\\s\\\\h\\x", nullptr, "\\\\s\\h"},
                 Fails(ROOT, "\\a", nullptr, kNotAbsolute),
                 Fails(ROOT, "C:a", nullptr, kNotAbsolute),
                 {LAST, "C:foo\\bar", nullptr, "bar"},
                 {LAST, "C:\\", nullptr, ""},
                 {LAST, "\\\\s\\h", nullptr, ""},
                 {LAST, "a/b", nullptr, "a/b"},
                 Fails(LAST, "\\\\s", nullptr, kInvalid),
                 {IS_ROOT, "C:\\", nullptr, "true"},
                 {IS_ROOT, "C:\\.", nullptr, "true"},
                 {IS_ROOT, "\\\\s\\h", nullptr, "true"},
                 {IS_ROOT, "\\\\s\\h\\", nullptr, "true"},
                 {IS_ROOT, "\\\\s\\h\\a\\..", nullptr, "true"},
                 {IS_ROOT, "C:", nullptr, "false"},
                 {IS_ROOT, "\\", nullptr, "false"},
                 {IS_ROOT, "C:\\a", nullptr, "false"},
                 {IS_ROOT, "\\\\s", nullptr, "false"},
                 {IS_UNC, "\\\\s\\h", nullptr, "true"},
                 {IS_UNC, "C:\\", nullptr, "false"},
                 {IS_UNC, "\\\\s", nullptr, "false"},
                 {IS_UNC, "", nullptr, "false"},
             });
}

// A NUL ends the text: short texts whose parse looks at later bytes ("C", "\", "\\") read
// nothing after it, where a UNC prefix would otherwise change the kind.
TEST_F(CuiFilePathTest, ScansStopAtTheEndOfTheText)
{
    cui::FilePathWin32 win;
    // Each text stops just short of a longer reading: "C" of a drive, the backslashes of a UNC
    // path, "C:" of a drive's root.
    for (const char *text : {"C", "\\", "\\\\", "C:"}) {
        utf::string path(text);
        // The NUL is added as a character, since one inside a C string would end the text at
        // construction.
        path.push_back(0);
        path.append("\\\\x\\y");
        // Makes sure the tail survived behind the NUL. If the string had dropped it, both sides
        // below would be the same text and the comparisons would prove nothing. For "C" there must
        // be more than 2 bytes.
        ASSERT_GT(path.bytes(), strlen(text) + 1);
        EXPECT_EQ(win.GetPathType(path), win.GetPathType(text)) << text;
        // Normalize throws for a path of the invalid type, so only the other texts are compared
        // through it.
        if (win.GetPathType(text) != cui::FilePath::PATH_TYPE_INVALID) {
            EXPECT_EQ(win.Normalize(path), win.Normalize(text)) << text;
        }
    }
}

}  // namespace
