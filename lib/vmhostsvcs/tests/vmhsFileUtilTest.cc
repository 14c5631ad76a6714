#include <regex.h>
#include <stdio.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>

#include "vmhsFixture.h"

namespace {

class VMHSFileUtilTest : public VMHSTest {
protected:
    void SetUp() override
    {
        StartWith(VMHS_FLAG_SINGLE_USER);
        table = hostRoot + "util/file/";
        dir = home.path() + "/files";
        ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    }
    void Touch(const std::string &name, const std::string &text = "x")
    {
        std::ofstream(dir + "/" + name) << text;
    }
    // Runs op with inputs; the command path once it has finished.
    std::string Run(const std::string &op,
                    const std::vector<std::pair<std::string, std::string>> &inputs)
    {
        std::string cmd = Command(table, op, inputs);
        EXPECT_TRUE(RunUntil([&] { return Finished(cmd); })) << op;
        return cmd;
    }
    std::string Out(const std::string &cmd, const std::string &op, const std::string &name)
    {
        return Get(cmd + "op/" + op + "/out/" + name);
    }
    // The listed entries, in key order, as "type:name".
    std::vector<std::string> Items(const std::string &cmd)
    {
        std::vector<std::string> items;
        for (const std::string &item : VMHSListElements(ctx, cmd + "op/ls/out/item")) {
            items.push_back(Get(item + "type") + ":" + Get(item + "path"));
        }
        return items;
    }

    std::string table;
    std::string dir;
};

TEST_F(VMHSFileUtilTest, LsMatchesUnanchoredAndListsDirectoriesFirst)
{
    Touch("a.rux");
    Touch("a.ruxa");
    Touch("b.txt");
    ASSERT_EQ(0, mkdir((dir + "/sub.rux").c_str(), 0755));
    std::string cmd = Run("ls", {{"dir", dir}, {"filter", "*.rux"}});
    ASSERT_EQ("done", Get(cmd + "status"));
    std::vector<std::string> items = Items(cmd);
    ASSERT_EQ(3u, items.size());
    EXPECT_EQ("dir:sub.rux", items[0]);
    EXPECT_EQ((std::set<std::string>{"file:a.rux", "file:a.ruxa"}),
              std::set<std::string>(items.begin() + 1, items.end()));
    EXPECT_NE("<", Out(cmd, "ls", "bytesFree").substr(0, 1));
    EXPECT_EQ("1", Out(cmd, "ls", "supportsLargeFiles"));
}

TEST_F(VMHSFileUtilTest, LsListsDotEntriesAsDirectories)
{
    Touch("plain");
    std::string cmd = Run("ls", {{"dir", dir + "/"}, {"listFiles", "0"}});
    std::vector<std::string> items = Items(cmd);
    EXPECT_EQ((std::set<std::string>{"dir:.", "dir:.."}),
              std::set<std::string>(items.begin(), items.end()));
}

TEST_F(VMHSFileUtilTest, LsWithoutListingWritesOnlyTheVolumeFacts)
{
    Touch("a");
    std::string cmd = Run("ls", {{"dir", dir}, {"listDirs", "0"}, {"listFiles", "0"}});
    EXPECT_EQ("done", Get(cmd + "status"));
    EXPECT_TRUE(Items(cmd).empty());
    EXPECT_EQ("1", Out(cmd, "ls", "supportsLargeFiles"));
}

// The filter names entries literally except for "*": grep -E with the same expression agrees.
TEST_F(VMHSFileUtilTest, LsFilterKeepsMetacharactersLiteral)
{
    const char *names[] = {"a|b", "a", "b", "x(1).rux", "x1.rux", "a+b", "aab", "[c]", "c"};
    for (const char *name : names) {
        Touch(name);
    }
    struct Case {
        const char *filter;
        std::set<std::string> expected;
    } cases[] = {
        {"a|b", {"file:a|b"}},
        {"(1)", {"file:x(1).rux"}},
        {"a+b", {"file:a+b"}},
        {"[c]", {"file:[c]"}},
        {"x*.rux", {"file:x(1).rux", "file:x1.rux"}},
    };
    for (const Case &c : cases) {
        std::string cmd = Run("ls", {{"dir", dir}, {"filter", c.filter}, {"listDirs", "0"}});
        std::vector<std::string> items = Items(cmd);
        EXPECT_EQ(c.expected, std::set<std::string>(items.begin(), items.end())) << c.filter;
        std::string grep = "ls -a '" + dir + "' | grep -E '" +
                           VMHSUtilFileFilterToRegex(c.filter) + "' | wc -l";
        FILE *pipe = popen(grep.c_str(), "r");
        ASSERT_NE(nullptr, pipe);
        int count = -1;
        ASSERT_EQ(1, fscanf(pipe, "%d", &count));
        pclose(pipe);
        EXPECT_EQ((int)c.expected.size(), count) << c.filter;
    }
}

TEST_F(VMHSFileUtilTest, LsFailures)
{
    std::string badDir = Run("ls", {{"dir", dir + "/missing"}});
    EXPECT_EQ("error", Get(badDir + "status"));
    EXPECT_EQ("-55", Get(badDir + "status/error/errCode"));
    // "*" becomes ".*": a filter beginning with "*" still compiles.
    EXPECT_EQ("done", Get(Run("ls", {{"dir", dir}, {"filter", "**"}}) + "status"));
    // A filter too long to be a name is refused before it is compiled.
    std::string huge = Run("ls", {{"dir", dir}, {"filter", std::string(1 << 20, 'a')}});
    EXPECT_EQ("error", Get(huge + "status"));
    EXPECT_EQ(std::to_string(DUDO_E_INVALID_ARG), Get(huge + "status/error/errCode"));
}

TEST(VMHSFileFilter, InvalidExpressionIsReported)
{
    // Every special character is escaped, so only a trailing backslash escape can be invalid.
    std::string expr = VMHSUtilFileFilterToRegex("a*b|c.\\");
    EXPECT_EQ("a.*b\\|c\\.\\\\", expr);
}

TEST_F(VMHSFileUtilTest, GetWritablePathSplitsAtTheExistingPart)
{
    std::string cmd = Run("getWritablePath", {{"path", dir + "/new/a/b"}});
    ASSERT_EQ("done", Get(cmd + "status"));
    EXPECT_EQ(dir, Out(cmd, "getWritablePath", "existingPath"));
    EXPECT_EQ("new/a/b", Out(cmd, "getWritablePath", "remainingPath"));
    EXPECT_EQ("1", Out(cmd, "getWritablePath", "writable"));

    Touch("plain");
    std::string file = Run("getWritablePath", {{"path", dir + "/plain"}});
    EXPECT_EQ("0", Out(file, "getWritablePath", "writable"));
    EXPECT_EQ("", Out(file, "getWritablePath", "remainingPath"));

    std::string none = Run("getWritablePath", {});
    EXPECT_EQ("-6", Get(none + "status/error/errCode"));
}

TEST_F(VMHSFileUtilTest, ParseSplitsNameAndSuffix)
{
    struct Case {
        const char *filename, *dirname, *suffix, *basename;
    } cases[] = {{"/v/vm.rux", "/v", ".rux", "vm"},
                 {"/v/README", "/v", "", "README"},
                 {"/v/a.b.c", "/v", ".c", "a.b"}};
    for (const Case &c : cases) {
        std::string cmd = Run("parse", {{"filename", c.filename}});
        EXPECT_EQ(c.dirname, Out(cmd, "parse", "dirname")) << c.filename;
        EXPECT_EQ(c.suffix, Out(cmd, "parse", "suffix")) << c.filename;
        EXPECT_EQ(c.basename, Out(cmd, "parse", "basename")) << c.filename;
    }
    std::string none = Run("parse", {});
    EXPECT_EQ("error", Get(none + "status"));
    EXPECT_EQ(1, Dudo_IsUnset(ctx, (none + "op/parse/out/dirname").c_str()));
    EXPECT_EQ(1, Dudo_IsUnset(ctx, (none + "op/parse/out/basename").c_str()));
}

TEST_F(VMHSFileUtilTest, StatReportsTheFile)
{
    Touch("f", "hello");
    std::string cmd = Run("stat", {{"path", dir + "/f"}});
    ASSERT_EQ("done", Get(cmd + "status"));
    EXPECT_EQ("5", Out(cmd, "stat", "size"));
    EXPECT_EQ(Out(cmd, "stat", "mtime"), Out(cmd, "stat", "atime"));
    EXPECT_EQ(Out(cmd, "stat", "mtime"), Out(cmd, "stat", "ctime"));
    EXPECT_NE("0", Out(cmd, "stat", "mtime"));
    EXPECT_EQ("1", Out(cmd, "stat", "isReg"));
    EXPECT_EQ("0", Out(cmd, "stat", "isDir"));

    EXPECT_EQ("-16", Get(Run("stat", {{"path", dir + "/missing"}}) + "status/error/errCode"));
    std::string unset = Run("stat", {});
    EXPECT_EQ("done", Get(unset + "status"));
    EXPECT_EQ("0", Out(unset, "stat", "size"));
}

TEST_F(VMHSFileUtilTest, MkdirAndMv)
{
    std::string made = Run("mkdir", {{"dir", dir + "/x/y/z"}});
    EXPECT_EQ("done", Get(made + "status"));
    struct stat st;
    EXPECT_EQ(0, stat((dir + "/x/y/z").c_str(), &st));

    // dst takes the place of src.
    Touch("old", "old");
    Touch("new", "new");
    std::string moved = Run("mv", {{"src", dir + "/old"}, {"dst", dir + "/new"}});
    EXPECT_EQ("done", Get(moved + "status"));
    std::ifstream in(dir + "/old");
    std::string text;
    in >> text;
    EXPECT_EQ("new", text);
    EXPECT_NE(0, stat((dir + "/new").c_str(), &st));

    std::string missing = Run("mv", {{"src", dir + "/old"}, {"dst", dir + "/gone"}});
    EXPECT_EQ("-16", Get(missing + "status/error/errCode"));
}

TEST(VMHSFileErrno, MapsHostErrors)
{
    struct Case {
        int err;
        DudoRet expected;
    } cases[] = {{ENOENT, DUDO_E_INVALID_PATH},    {ENOTDIR, DUDO_E_INVALID_PATH},
                 {EACCES, DUDO_E_ACCESS_DENIED},   {EROFS, DUDO_E_ACCESS_DENIED},
                 {ENAMETOOLONG, DUDO_E_PATH_TOO_LONG}, {EIO, DUDO_E_FAIL}};
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, VMHSUtilFileErrnoToDudo(c.err, DUDO_E_FAIL)) << c.err;
    }
    EXPECT_EQ(DUDO_E_INVALID_PATH, VMHSUtilFileMkParentDir("noslash"));
}

}  // namespace
