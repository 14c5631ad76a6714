/*
 * Tests the file library on real files in temporary folders, from pure path handling through
 * attributes and folders to deleting, renaming, replacing, copying and temporary files. Strings
 * returned by the library belong to the caller, and the tests mostly pass them through one helper
 * that copies and frees them. Two things carry over between calls: errno and the pending message
 * list, so both are cleared before a step that checks them. Work that changes the current folder,
 * a resource limit or the user runs in a child process, whose exit code reports the result.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "file.h"
#include "fileInt.h"
#include "msg.h"
#include "preference.h"
#include "syscallTrace.h"
#include "testSupport.h"
#include "unicode.h"

using ombrix::test::ReadFile;
using ombrix::test::RunInChild;
using ombrix::test::RunUnprivileged;
using ombrix::test::ScopedEnv;
using ombrix::test::TempDir;

namespace {

// Takes a returned string and frees it.
std::string Take(Unicode s)
{
    // A null result becomes visible text, because building a std::string from a null pointer is
    // undefined. The copy is made before the buffer is freed.
    std::string out = s == NULL ? "<NULL>" : s;
    free(s);
    return out;
}

// Uses lstat, so a dangling link still counts as present. The deletion tests depend on this to
// tell a removed link from one whose target is gone.
Bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A child killed by a signal gives -1, so a crash cannot be taken for exit code 0.
int ExitCode(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string PendingMessages()
{
    // The pending list is private to the message module: post nothing, just test presence.
    return Msg_Present() ? "present" : "";
}

}  // namespace

/*
 * Path helpers.
 */

TEST(FilePaths, SplitAndGetPathName)
{
    // Both functions agree on the base name but differ in the folder. File_SplitName keeps the
    // slashes, so its parts join back to the input; File_GetPathName drops them. For /a/b// the
    // folders are /a/b// and /a/b, with an empty base in both cases.
    struct {
        const char *path;
        const char *splitDir;
        const char *dir;
        const char *base;
    } cases[] = {
        {"/a/b/c.txt", "/a/b/", "/a/b", "c.txt"},
        {"/a/b//", "/a/b//", "/a/b", ""},
        {"/a", "/", "", "a"},
        {"a", "", "", "a"},
        {"", "", "", ""},
        {"/", "/", "", ""},
        {"rel/dir/", "rel/dir/", "rel/dir", ""},
        {"//x", "//", "", "x"},
    };
    for (const auto &c : cases) {
        Unicode volume, splitDir, splitBase, dir, base;
        File_SplitName(c.path, &volume, &splitDir, &splitBase);
        // The volume is empty for each path here, but it is still returned as a string that has to
        // be freed.
        EXPECT_EQ(Take(volume), "") << c.path;
        EXPECT_EQ(Take(splitDir), c.splitDir) << c.path;
        EXPECT_EQ(Take(splitBase), c.base) << c.path;
        File_GetPathName(c.path, &dir, &base);
        EXPECT_EQ(Take(dir), c.dir) << c.path;
        EXPECT_EQ(Take(base), c.base) << c.path;
    }
    Unicode only;
    // Outputs the caller does not want may be NULL.
    File_SplitName("/x/y", NULL, NULL, &only);
    EXPECT_EQ(Take(only), "y");
}

TEST(FilePaths, StripSlashesAndJoin)
{
    // Only slashes at the end go; a double slash inside the path stays. A path made of slashes
    // alone becomes empty, not "/".
    struct {
        const char *in;
        const char *out;
    } strip[] = {
        {"/", ""},        {"///", ""}, {"/a/b//", "/a/b"}, {"a/", "a"},
        {"/a/b", "/a/b"}, {"", ""},    {"a//b", "a//b"},
    };
    for (const auto &c : strip) {
        EXPECT_EQ(Take(File_StripSlashes(c.in)), c.out) << c.in;
    }
    // Exactly one slash separates the parts, whether or not the folder already ends in one. An
    // empty folder still adds it, which turns a relative name into the absolute /b.
    EXPECT_EQ(Take(File_PathJoin("/a", "b")), "/a/b");
    EXPECT_EQ(Take(File_PathJoin("/a/", "b")), "/a/b");
    EXPECT_EQ(Take(File_PathJoin("", "b")), "/b");
}

TEST(FilePaths, ReplaceExtension)
{
    // The number says how many extensions follow, and it must match them. Only a listed extension
    // is replaced: with .txt listed, x.rux keeps its ending and becomes x.rux.vmsd.
    EXPECT_EQ(Take(File_ReplaceExtension("dir/x.rux", ".vmsd", 1, ".rux")), "dir/x.vmsd");
    EXPECT_EQ(Take(File_ReplaceExtension("dir/x.rux", ".vmsd", 1, ".txt")), "dir/x.rux.vmsd");
    EXPECT_EQ(Take(File_ReplaceExtension("dir/x.rux", ".vmsd", 2, ".txt", ".rux")), "dir/x.vmsd");
    // With a count of 0 the last extension goes, whatever it is: x.a.b loses .b and becomes x.a.c.
    // The double slash in the folder part shrinks to one.
    EXPECT_EQ(Take(File_ReplaceExtension("dir//x.a.b", ".c", 0)), "dir/x.a.c");
    EXPECT_EQ(Take(File_ReplaceExtension("x", ".log", 0)), "x.log");
    EXPECT_EQ(Take(File_ReplaceExtension("/x.rux", ".log", 0)), "/x.log");
    // The dot belongs to the folder name, so x has no extension and .log is appended.
    EXPECT_EQ(Take(File_ReplaceExtension("d.ir/x", ".log", 0)), "d.ir/x.log");
    // The comparison depends on case: .RUX does not match .rux, so the new extension is added
    // behind it.
    EXPECT_EQ(Take(File_ReplaceExtension("x.RUX", ".log", 1, ".rux")), "x.RUX.log");
}

TEST(FilePaths, PrependToPath)
{
    // The element moves to the front if it is already in the list. Whole elements are compared, so
    // yy is not taken for y. Only one occurrence is removed: y;y loses one y, gets it back in
    // front and stays y;y. An empty list gives the element with a separator behind it.
    struct {
        const char *path;
        const char *elem;
        const char *out;
    } cases[] = {
        {"x;y;z", "y", "y;x;z"}, {"x;y;z", "w", "w;x;y;z"}, {"x;yy;y", "y", "y;x;yy"},
        {"y;y", "y", "y;y"},     {"", "a", "a;"},           {"x;y;z", "z", "z;x;y"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Take(File_PrependToPath(c.path, c.elem)), c.out) << c.path << " " << c.elem;
    }
}

TEST(FilePaths, DotDotComponents)
{
    // Only a component that is exactly two dots counts; names that merely contain or begin with
    // dots do not. Repeated slashes do not hide it, as in a//..//.
    struct Case {
        const char *path;
        bool has;
    } cases[] = {{"..", true},     {"a/..", true}, {"../a", true},   {"/a/../b", true},
                 {"a..b", false},  {"...", false}, {"a/..b", false}, {"..a/b", false},
                 {"/a/b/", false}, {"", false},    {"a//..//", true}};
    for (const Case &c : cases) {
        EXPECT_EQ(c.has, File_HasDotDotComponent(c.path) != FALSE) << c.path;
    }
    EXPECT_FALSE(File_HasDotDotComponent(NULL));
}

TEST(FilePaths, FullPath)
{
    TempDir dir;
    std::string real = dir.write("sub/file", "x");
    std::string link = dir.file("link");
    ASSERT_EQ(symlink(dir.file("sub").c_str(), link.c_str()), 0);
    // The temporary folder may itself be reached through a link. Since full paths come back
    // resolved, the expected values have to start from the resolved folder.
    char resolvedDir[PATH_MAX];
    ASSERT_NE(realpath(dir.path().c_str(), resolvedDir), nullptr);
    std::string base = resolvedDir;

    EXPECT_EQ(Take(File_FullPath((link + "/file").c_str())), base + "/sub/file");
    // Needs both steps at once: the double slash is collapsed and sub/.. is resolved.
    EXPECT_EQ(Take(File_FullPath((dir.path() + "//sub/../sub/file").c_str())), base + "/sub/file");
    // A missing file keeps its path, with runs of slashes collapsed.
    EXPECT_EQ(Take(File_FullPath("/no//such///file")), "/no/such/file");
    // Canonical paths, existing or not, come back as they are; a link on the way or at the end
    // is resolved while the whole path exists, and kept otherwise.
    ASSERT_EQ(symlink("sub/file", dir.file("fileLink").c_str()), 0);
    struct {
        std::string path;
        std::string full;
    } cases[] = {
        {base + "/sub/file", base + "/sub/file"},
        {base + "/sub", base + "/sub"},
        {base + "/sub/absent", base + "/sub/absent"},
        {base + "/absent/deeper", base + "/absent/deeper"},
        {base + "/link", base + "/sub"},
        {base + "/fileLink", base + "/sub/file"},
        {base + "/link/absent", base + "/link/absent"},
        {base + "/sub/file/below", base + "/sub/file/below"},
        {base + "/sub/", base + "/sub"},
        {"/", "/"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Take(File_FullPath(c.path.c_str())), c.full) << c.path;
    }

    // Runs in a child because chdir applies to the whole process. Codes 1 to 5 name the check that
    // failed; 10 and 11 mean that the setup failed.
    int status = RunInChild([&] {
        if (chdir(dir.file("sub").c_str()) != 0) {
            return 10;
        }
        if (Take(File_FullPath("file")) != base + "/sub/file") {
            return 1;
        }
        // NULL and the empty string both stand for the current folder.
        if (Take(File_FullPath(NULL)) != base + "/sub" ||
            Take(File_FullPath("")) != base + "/sub") {
            return 2;
        }
        // A missing relative path cannot be resolved, so it is appended to the current folder and
        // its double slash is collapsed.
        if (Take(File_FullPath("missing//x")) != base + "/sub/missing/x") {
            return 3;
        }
        // The drive argument has no influence here: the current folder is returned all the same.
        if (Take(File_Cwd("C:")) != base + "/sub") {
            return 4;
        }
        // A folder that vanished under the process: no full path, a message instead.
        if (rmdir(dir.file("sub").c_str()) == 0 || unlink(real.c_str()) != 0 ||
            rmdir(dir.file("sub").c_str()) != 0) {
            return 11;
        }
        // Clears what earlier calls may have posted, so the message found below comes from the
        // failed lookup.
        Msg_Reset(FALSE);
        if (File_FullPath("file") != NULL || !Msg_Present()) {
            return 5;
        }
        return 0;
    });
    EXPECT_EQ(ExitCode(status), 0);
}

TEST(FilePaths, FindFileInSearchPath)
{
    TempDir dir;
    dir.write("cwd/here", "");
    dir.write("abs/inabs", "");
    dir.write("cwd/rel/inrel", "");
    // A link found is named itself, so that deleting what was found removes the link.
    ASSERT_EQ(symlink(dir.file("abs/inabs").c_str(), dir.file("cwd/rel/link").c_str()), 0);
    std::string cwd = dir.file("cwd");
    // Three kinds of entry: an absolute folder, one relative to the cwd argument, and the cwd
    // itself as a dot. The process's own current folder is not changed for this test.
    std::string searchPath = dir.file("abs") + ";rel;.";
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(dir.path().c_str(), resolved), nullptr);
    std::string base = resolved;

    // The folder part of the name is not used in the search: some/dir/inrel is looked up as inrel
    // and found in rel.
    struct {
        const char *file;
        const char *found;  // relative to base, NULL: not found
    } cases[] = {
        {"here", "/cwd/here"},
        {"inabs", "/abs/inabs"},
        {"some/dir/inrel", "/cwd/rel/inrel"},
        {"link", "/cwd/rel/link"},
        {"nowhere", NULL},
    };
    for (const auto &c : cases) {
        Unicode result = NULL;
        // The result is set to NULL first and taken only for rows that expect a hit, so a miss
        // leaves nothing to free.
        Bool found = File_FindFileInSearchPath(c.file, searchPath.c_str(), cwd.c_str(), &result);
        EXPECT_EQ(found, c.found != NULL) << c.file;
        if (c.found != NULL) {
            EXPECT_EQ(Take(result), base + c.found) << c.file;
        }
    }
    // A full path that exists is found even with an empty search path, and the caller may pass
    // NULL when the location is of no interest.
    EXPECT_TRUE(File_FindFileInSearchPath((cwd + "/here").c_str(), "", cwd.c_str(), NULL));
}

/*
 * Tests and attributes.
 */

TEST(FileAttributes, TypesAndNullPaths)
{
    TempDir dir;
    std::string file = dir.write("f", "12345");
    std::string link = dir.file("l");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);

    EXPECT_TRUE(File_Exists(file.c_str()));
    EXPECT_TRUE(File_IsFile(file.c_str()));
    EXPECT_TRUE(File_IsFile(link.c_str()));  // the target's type
    EXPECT_TRUE(File_IsSymLink(link.c_str()));
    EXPECT_FALSE(File_IsSymLink(file.c_str()));
    EXPECT_TRUE(File_IsDirectory(dir.path().c_str()));
    EXPECT_TRUE(File_IsCharDevice("/dev/null"));
    EXPECT_TRUE(File_IsFullPath("/x"));
    EXPECT_FALSE(File_IsFullPath("x"));
    // The folder already holds the file and the link made above, so it must not count as empty.
    EXPECT_TRUE(File_IsEmptyDirectory(dir.file("").c_str()) == FALSE);
    mkdir(dir.file("empty").c_str(), 0755);
    EXPECT_TRUE(File_IsEmptyDirectory(dir.file("empty").c_str()));
    EXPECT_EQ(File_GetSize(file.c_str()), 5);
    // On a plain file the size functions agree: five bytes were written, and each returns 5.
    EXPECT_EQ(File_GetSizeAlternate(file.c_str()), 5);
    EXPECT_EQ(File_GetSizeByPath(file.c_str()), 5);
    EXPECT_GT(File_GetModTime(file.c_str()), 0);

    EXPECT_FALSE(File_Exists(NULL));
    EXPECT_FALSE(File_IsFile(NULL));
    EXPECT_FALSE(File_IsDirectory(NULL));
    EXPECT_FALSE(File_IsFullPath(NULL));
    EXPECT_EQ(File_GetSize(NULL), -1);
    EXPECT_EQ(File_GetSizeByPath(NULL), -1);
    EXPECT_EQ(File_GetModTime(NULL), -1);
    EXPECT_EQ(File_GetModTimeString(NULL), nullptr);
    // These internal functions return the error number itself, whereas File_Unlink below returns
    // -1 and leaves the reason in errno.
    EXPECT_EQ(FileAttributes(NULL, NULL), EFAULT);
    EXPECT_EQ(FileDeletion(NULL, TRUE), EFAULT);
    EXPECT_EQ(FileCreateDirectory(NULL), EFAULT);
    // Cleared before the call so that EFAULT can only come from it; the same is done again before
    // File_Replace.
    errno = 0;
    EXPECT_EQ(File_Unlink(NULL), -1);
    EXPECT_EQ(errno, EFAULT);
    errno = 0;
    EXPECT_FALSE(File_Replace(NULL, file.c_str()));
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(File_GetUniqueFileSystemID(NULL), nullptr);
    // No path means there is nothing to create, which counts as success. Deleting a tree that is
    // absent succeeds for the same reason.
    EXPECT_TRUE(File_CreateDirectoryHierarchy(NULL));
    EXPECT_TRUE(File_CreateDirectoryHierarchy(""));
    EXPECT_TRUE(File_DeleteDirectoryTree(dir.file("absent").c_str()));
}

TEST(FileAttributes, PermissionsAndExecutableConfig)
{
    TempDir dir;
    std::string path = dir.write("cfg", "");
    // The owner ends up with read, write and execute even from 0000, which becomes 0700. Group and
    // others gain execute only where they can read: 0640 becomes 0750, with nothing for others.
    struct {
        int before;
        int after;
    } cases[] = {{0644, 0755}, {0600, 0700}, {0640, 0750}, {0755, 0755}, {0000, 0700}};
    for (const auto &c : cases) {
        ASSERT_TRUE(File_SetFilePermissions(path.c_str(), c.before));
        EXPECT_TRUE(File_MakeCfgFileExecutable(path.c_str()));
        int mode = 0;
        ASSERT_TRUE(File_GetFilePermissions(path.c_str(), &mode));
        // The returned mode also contains the file type, so it is masked for the comparison; the
        // next check relies on those type bits.
        EXPECT_EQ(mode & 07777, c.after) << std::oct << c.before;
        EXPECT_TRUE(S_ISREG(mode));
    }
    EXPECT_FALSE(File_MakeCfgFileExecutable(dir.file("none").c_str()));
    EXPECT_FALSE(File_SetFilePermissions(dir.file("none").c_str(), 0644));
}

TEST(FileAttributes, TimesRoundTrip)
{
    TempDir dir;
    std::string path = dir.write("t", "");
    // 2001-09-09 01:46:40 UTC and 2010-06-15 00:00:00.5 UTC in 100-ns units since 1601.
    const VmTimeType access = (1000000000LL + 11644473600LL) * 10000000LL;
    // 11644473600 is the number of seconds from 1601 to 1970, and a second has 10000000 units. The
    // added 5000000 is the half second, which shows that fractions survive the round trip.
    const VmTimeType write = (1276560000LL + 11644473600LL) * 10000000LL + 5000000;
    ASSERT_TRUE(File_SetTimes(path.c_str(), 0, access, write, 0));
    VmTimeType create, a, w, change;
    ASSERT_TRUE(File_GetTimes(path.c_str(), &create, &a, &w, &change));
    // The creation time is reported as -1, meaning not available.
    EXPECT_EQ(create, -1);
    EXPECT_EQ(a, access);
    EXPECT_EQ(w, write);
    // The change time is kept by the system and was set just now, so it is later than the write
    // time from 2010.
    EXPECT_GT(change, write);

    // Zero keeps the current value (whole seconds).
    ASSERT_TRUE(File_SetTimes(path.c_str(), 0, 0, -1, 0));
    ASSERT_TRUE(File_GetTimes(path.c_str(), &create, &a, &w, &change));
    EXPECT_EQ(a, access);
    // -1 keeps the write time just as 0 keeps the access time, but the fraction is lost: the half
    // second, 5000000 units, is missing afterwards.
    EXPECT_EQ(w, write - 5000000);

    EXPECT_FALSE(File_GetTimes(dir.file("none").c_str(), &create, &a, &w, &change));
    // A failed call still sets its outputs, so the access time read before does not linger.
    EXPECT_EQ(a, -1);
    EXPECT_FALSE(File_SetTimes(dir.file("none").c_str(), 0, access, write, 0));
    EXPECT_FALSE(File_SetTimes(NULL, 0, access, write, 0));
    char *text = File_GetModTimeString(path.c_str());
    ASSERT_NE(text, nullptr);
    // Mid-June is far from either end of the year, so the year is 2010 in whatever time zone the
    // test runs.
    EXPECT_NE(strstr(text, "2010"), nullptr) << text;
    free(text);
}

TEST(FileAttributes, SameFile)
{
    TempDir dir;
    // Both files have the same content on purpose: equal bytes must not make them the same file.
    std::string a = dir.write("a", "same");
    std::string b = dir.write("b", "same");
    std::string hard = dir.file("hard");
    ASSERT_EQ(link(a.c_str(), hard.c_str()), 0);
    EXPECT_TRUE(File_IsSameFile(a.c_str(), a.c_str()));
    EXPECT_TRUE(File_IsSameFile(a.c_str(), hard.c_str()));
    // A different spelling of the path leads to the same file, so comparing path strings would not
    // be enough.
    EXPECT_TRUE(File_IsSameFile(a.c_str(), (dir.path() + "/./a").c_str()));
    EXPECT_FALSE(File_IsSameFile(a.c_str(), b.c_str()));
    EXPECT_FALSE(File_IsSameFile(a.c_str(), dir.file("none").c_str()));
}

TEST(FileAttributes, RemoteFileSystemTypes)
{
    struct {
        long type;
        Bool remote;
    } cases[] = {
        {0x6969, TRUE},      {(long)0xFF534D42, TRUE}, {(long)0xFE534D42, TRUE},
        {0x517B, TRUE},      {0x01021997, TRUE},       {0xEF53, FALSE},
        {0x01021994, FALSE}, {0x9123683E, FALSE},      {0x58465342, FALSE},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FileIsRemoteFileSystemType(c.type), c.remote) << std::hex << c.type;
    }
    TempDir dir;
    // Expects the temporary folder to be on a local file system; a network mount there would fail
    // this check.
    EXPECT_FALSE(File_IsRemote(dir.path().c_str()));
    // A path whose file system cannot be determined is treated as remote, the cautious answer.
    EXPECT_TRUE(File_IsRemote(dir.file("none").c_str()));
}

TEST(FileAttributes, FileSystemQuestions)
{
    TempDir dir;
    // None of the three levels exists. The questions below have to climb to the nearest existing
    // folder, which is the test's own.
    std::string missing = dir.file("a/b/c");
    char *dirId = File_GetUniqueFileSystemID(dir.path().c_str());
    char *missingId = File_GetUniqueFileSystemID(missing.c_str());
    ASSERT_NE(dirId, nullptr);
    ASSERT_NE(missingId, nullptr);
    // The missing path takes its ID from the folder it would be made in, so both strings are
    // equal. Both are kept until after the comparison and then freed.
    EXPECT_STREQ(dirId, missingId);
    free(dirId);
    free(missingId);
    EXPECT_EQ(Take(File_GetUniqueFileSystemID("/proc/self/status")), "proc");

    uint64 free = File_GetFreeSpace(missing.c_str(), FALSE);
    EXPECT_NE(free, ~0ULL);
    EXPECT_LE(free, File_GetCapacity(missing.c_str()));
    // With TRUE the search may not climb to an existing parent, so the missing path gives the
    // failure value ~0.
    EXPECT_EQ(File_GetFreeSpace(missing.c_str(), TRUE), ~0ULL);
    EXPECT_TRUE(File_SupportsLargeFiles(dir.path().c_str()));
    EXPECT_TRUE(File_SupportsFileSize(dir.file("new").c_str(), 1ULL << 40));
    EXPECT_TRUE(File_SupportsFileSize(dir.write("small", "").c_str(), 1ULL << 40));
    // Up to 2^31 - 1 bytes the answer is yes without touching the disk, even for a missing folder.
    // One byte more needs a probe file, and that fails below.
    EXPECT_TRUE(File_SupportsFileSize(missing.c_str(), (1ULL << 31) - 1));
    // No probe can be made in a missing folder.
    EXPECT_FALSE(File_SupportsFileSize(missing.c_str(), 1ULL << 31));
    // Drops messages the failed probe may have posted, so that they do not reach a later test.
    Msg_Reset(FALSE);
    // The probe file went again.
    EXPECT_EQ(File_ListDirectory(dir.path().c_str(), NULL), 1);
}

/*
 * Directories.
 */

TEST(FileDirectories, CreateHierarchyEnsureAndList)
{
    TempDir dir;
    std::string deep = dir.file("a/b/c");
    ASSERT_TRUE(File_CreateDirectoryHierarchy(deep.c_str()));
    EXPECT_TRUE(File_IsDirectory(dir.file("a").c_str()));
    EXPECT_TRUE(File_IsDirectory(deep.c_str()));
    // Creating a hierarchy that already exists succeeds, also with a slash at the end. The
    // single-folder call below fails with EEXIST instead.
    EXPECT_TRUE(File_CreateDirectoryHierarchy((deep + "/").c_str()));
    EXPECT_FALSE(File_CreateDirectory(deep.c_str()));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(File_EnsureDirectory(deep.c_str()));

    std::string file = dir.write("a/file", "");
    // Something does exist at the path, but a plain file is no folder, so it is not accepted.
    EXPECT_FALSE(File_EnsureDirectory(file.c_str()));
    EXPECT_FALSE(File_CreateDirectoryHierarchy((file + "/x/y").c_str()));

    Unicode *names = NULL;
    // The entries . and .. are not counted. The ASSERT protects the two index accesses below.
    ASSERT_EQ(File_ListDirectory(dir.file("a").c_str(), &names), 2);
    // Compared as a set, because the order of a directory listing is not fixed.
    std::set<std::string> got = {names[0], names[1]};
    Unicode_FreeList(names, 2);
    EXPECT_EQ(got, (std::set<std::string>{"b", "file"}));
    errno = 0;
    EXPECT_EQ(File_ListDirectory(dir.file("none").c_str(), NULL), -1);
    EXPECT_EQ(errno, ENOENT);

    // b still contains c and is refused; c is empty and can go.
    EXPECT_FALSE(File_DeleteEmptyDirectory(dir.file("a/b").c_str()));
    EXPECT_TRUE(File_DeleteEmptyDirectory(deep.c_str()));
}

TEST(FileDirectories, WalkReturnsEveryEntry)
{
    TempDir dir;
    dir.write("w/x", "");
    dir.write("w/sub/y", "");
    // The walk has a fixed order of calls: start, next until it returns false, then end. The
    // context belongs to the caller until the end call.
    WalkDirContext ctx = File_WalkDirectoryStart(dir.file("w").c_str());
    ASSERT_NE(ctx, nullptr);
    std::set<std::string> seen;
    Unicode path;
    while (File_WalkDirectoryNext(ctx, &path)) {
        // Each path handed out has to be freed by the caller, which Take does.
        seen.insert(Take(path));
    }
    File_WalkDirectoryEnd(ctx);
    // The starting folder is itself one of the entries, and the paths are complete, not relative
    // to it.
    EXPECT_EQ(seen, (std::set<std::string>{dir.file("w"), dir.file("w/x"), dir.file("w/sub"),
                                           dir.file("w/sub/y")}));
    EXPECT_EQ(File_WalkDirectoryStart(NULL), nullptr);
}

// Links inside a tree are removed, never followed out of it.
TEST(FileDirectories, DeleteTreeStaysInsideTheTree)
{
    TempDir dir;
    std::string outsideFile = dir.write("outside/keep.txt", "keep");
    std::string outsideDir = dir.file("outside");
    dir.write("tree/a/b/file", "x");
    dir.write("tree/top", "y");
    ASSERT_EQ(symlink(outsideFile.c_str(), dir.file("tree/a/fileLink").c_str()), 0);
    ASSERT_EQ(symlink(outsideDir.c_str(), dir.file("tree/a/dirLink").c_str()), 0);
    // A relative target counts from the link's folder: from tree/a, two levels up lead to the test
    // folder and from there to outside.
    ASSERT_EQ(symlink("../../outside/keep.txt", dir.file("tree/a/relLink").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", dir.file("tree/dangling").c_str()), 0);

    EXPECT_TRUE(File_DeleteDirectoryTree(dir.file("tree").c_str()));
    EXPECT_FALSE(Exists(dir.file("tree")));
    // Covers the three links at once: had one of them been followed, this file would be gone.
    EXPECT_EQ(ReadFile(outsideFile), "keep");
    EXPECT_TRUE(File_IsDirectory(outsideDir.c_str()));

    // A link named as the tree goes; what it points to stays.
    std::string treeLink = dir.file("treeLink");
    ASSERT_EQ(symlink(outsideDir.c_str(), treeLink.c_str()), 0);
    EXPECT_TRUE(File_DeleteDirectoryTree(treeLink.c_str()));
    EXPECT_FALSE(Exists(treeLink));
    EXPECT_EQ(ReadFile(outsideFile), "keep");

    // A file is not a tree.
    EXPECT_FALSE(File_DeleteDirectoryTree(outsideFile.c_str()));
    EXPECT_TRUE(Exists(outsideFile));
    // A parent that is a file counts as removed.
    EXPECT_TRUE(File_DeleteDirectoryTree((outsideFile + "/x").c_str()));
}

TEST(FileDirectories, DeleteTreeGoesOnAfterAFailure)
{
    TempDir dir;
    // The child runs as another user and needs to enter the test folder and remove entries in it.
    // The explicit chmod avoids the umask.
    chmod(dir.path().c_str(), 0777);
    std::string tree = dir.file("tree");
    dir.write("tree/locked/inside", "");
    dir.write("tree/free/inside", "");
    dir.write("tree/z", "");
    for (const char *p : {"tree", "tree/free"}) {
        chmod(dir.file(p).c_str(), 0777);
    }
    // Without write permission on the folder its entry cannot be removed. This does not stop root,
    // which is why the deletion runs unprivileged.
    chmod(dir.file("tree/locked").c_str(), 0555);

    // Exit code 0 means the deletion reported a failure, which is the expected result here.
    int status = RunUnprivileged([&] { return File_DeleteDirectoryTree(tree.c_str()) ? 1 : 0; });
    EXPECT_EQ(ExitCode(status), 0);
    EXPECT_TRUE(Exists(dir.file("tree/locked/inside")));
    // The entries beside the locked folder are gone although the whole call failed.
    EXPECT_FALSE(Exists(dir.file("tree/free")));
    EXPECT_FALSE(Exists(dir.file("tree/z")));
    // Once the permission is back, a second call removes what the first one had to leave.
    chmod(dir.file("tree/locked").c_str(), 0755);
    EXPECT_TRUE(File_DeleteDirectoryTree(tree.c_str()));
    EXPECT_FALSE(Exists(tree));
}

/*
 * Files.
 */

TEST(FileUnlink, LinkHandling)
{
    TempDir dir;
    std::string target = dir.write("target", "t");
    std::string link = dir.file("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // The two calls differ in what happens to the target. This one removes just the link, while
    // File_Unlink below removes the link and the file it points to.
    EXPECT_EQ(File_UnlinkNoFollow(link.c_str()), 0);
    EXPECT_FALSE(Exists(link));
    EXPECT_TRUE(Exists(target));

    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(File_Unlink(link.c_str()), 0);
    EXPECT_FALSE(Exists(link));
    EXPECT_FALSE(Exists(target));

    // A dangling link goes too.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(File_Unlink(link.c_str()), 0);
    EXPECT_FALSE(Exists(link));

    errno = 0;
    EXPECT_EQ(File_Unlink(dir.file("none").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    // A missing file counts as success here, while plain File_Unlink above reports ENOENT for it.
    EXPECT_EQ(File_UnlinkIfExists(dir.file("none").c_str()), 0);
    std::string plain = dir.write("plain", "");
    EXPECT_EQ(File_UnlinkIfExists(plain.c_str()), 0);
    // The file must be gone as soon as the call returns, despite the name.
    EXPECT_EQ(File_UnlinkDelayed(dir.write("later", "").c_str()), 0);
    EXPECT_FALSE(Exists(dir.file("later")));
    // Only absence is excused; a folder in the way is still a failure.
    EXPECT_EQ(File_UnlinkIfExists(dir.path().c_str()), -1);

    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    dir.write("target", "t");
    EXPECT_EQ(File_UnlinkNoFollowIfExists(link.c_str()), 0);
    EXPECT_FALSE(Exists(link));
    EXPECT_TRUE(Exists(target));
    // The link went in the call before, so this one meets a missing path and succeeds.
    EXPECT_EQ(File_UnlinkNoFollowIfExists(link.c_str()), 0);
    EXPECT_EQ(File_UnlinkNoFollowIfExists(dir.path().c_str()), -1);
}

// A relative link target names a file next to the link, whatever the current folder.
TEST(FileUnlink, RelativeTargetResolvedAgainstTheLinksFolder)
{
    TempDir dir;
    // Two files share a name but hold different text, so the test can show which of them was
    // removed.
    std::string inFolder = dir.write("folder/victim", "in folder");
    std::string inCwd = dir.write("cwd/victim", "in cwd");
    std::string link = dir.file("folder/link");
    ASSERT_EQ(symlink("victim", link.c_str()), 0);

    int status = RunInChild([&] {
        // The current folder is set to the one with the wrong victim. Resolving the link text as
        // it stands would delete that file.
        if (chdir(dir.file("cwd").c_str()) != 0) {
            return 10;
        }
        return File_Unlink(link.c_str()) == 0 ? 0 : 1;
    });
    EXPECT_EQ(ExitCode(status), 0);
    EXPECT_FALSE(Exists(link));
    EXPECT_FALSE(Exists(inFolder));
    EXPECT_EQ(ReadFile(inCwd), "in cwd");
}

TEST(FileRename, SameAndAcrossFileSystems)
{
    TempDir dir;
    std::string src = dir.write("src", "moved data");
    std::string dst = dir.file("dst");
    ASSERT_TRUE(File_Rename(src.c_str(), dst.c_str()));
    EXPECT_FALSE(Exists(src));
    EXPECT_EQ(ReadFile(dst), "moved data");

    struct stat tmpStat, shmStat;
    // Two different device numbers prove that the move crosses file systems, where a plain rename
    // fails with EXDEV. The first part of the test has already run when the rest is skipped.
    if (stat("/dev/shm", &shmStat) != 0 || stat(dir.path().c_str(), &tmpStat) != 0 ||
        shmStat.st_dev == tmpStat.st_dev || access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "/dev/shm is not another writable file system here";
    }
    // A writable array, because mkdtemp replaces the X characters in place.
    char shmTemplate[] = "/dev/shm/ombrix-file-XXXXXX";
    ASSERT_NE(mkdtemp(shmTemplate), nullptr);
    std::string far = std::string(shmTemplate) + "/far";
    EXPECT_TRUE(File_Rename(dst.c_str(), far.c_str()));
    EXPECT_FALSE(Exists(dst));
    EXPECT_EQ(ReadFile(far), "moved data");
    // The way back is tested as well, so each file system is once the source and once the
    // destination.
    EXPECT_TRUE(File_Rename(far.c_str(), dst.c_str()));
    EXPECT_EQ(ReadFile(dst), "moved data");
    EXPECT_FALSE(Exists(far));
    // Works only on an empty folder, which it is after the move back.
    rmdir(shmTemplate);

    Msg_Reset(FALSE);
    EXPECT_FALSE(File_Rename(dir.file("none").c_str(), dir.file("x").c_str()));
    EXPECT_EQ(PendingMessages(), "present");
    Msg_Reset(FALSE);
}

TEST(FileReplace, KeepsTheOldModeAndReportsFailures)
{
    TempDir dir;
    std::string oldName = dir.write("config", "old");
    std::string newName = dir.write("config.new", "new");
    // The two files get different modes, so the check below can tell which one survived: the old
    // 0640.
    chmod(oldName.c_str(), 0640);
    chmod(newName.c_str(), 0600);
    errno = 0;
    ASSERT_TRUE(File_Replace(oldName.c_str(), newName.c_str()));
    // Success must not leave an errno behind, for instance from a step that was allowed to fail.
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(ReadFile(oldName), "new");
    EXPECT_FALSE(Exists(newName));
    struct stat st;
    ASSERT_EQ(stat(oldName.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Without an old file the new one moves in as it is.
    std::string fresh = dir.file("fresh");
    std::string incoming = dir.write("incoming", "in");
    EXPECT_TRUE(File_Replace(fresh.c_str(), incoming.c_str()));
    EXPECT_EQ(ReadFile(fresh), "in");

    Msg_Reset(FALSE);
    errno = 0;
    EXPECT_FALSE(File_Replace(oldName.c_str(), dir.file("missing").c_str()));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(Msg_Present());
    Msg_Reset(FALSE);
    // The failed call did not touch the target, which still holds the content of the earlier
    // replacement.
    EXPECT_EQ(ReadFile(oldName), "new");
}

// The new file's data is synced before the rename and the folder after it; a failure of
// any step is reported and leaves the old file or the new one whole.
TEST(FileReplace, SyncsTheFileThenTheFolderAndReportsEachFailure)
{
    TempDir dir;
    std::string target = dir.write("config", "old");
    std::string incoming = dir.write("config.new", "new");
    {
        // Records system calls while it is in scope. Find gives the position of a call, so
        // comparing positions checks their order.
        ombrix::test::SyscallRecorder calls;
        ASSERT_TRUE(File_Replace(target.c_str(), incoming.c_str()));
        int synced = calls.Find("fsync", "/config.new");
        int renamed = calls.Find("rename", "/config");
        int folder = calls.Find("fsync", dir.path());
        ASSERT_GE(synced, 0);
        // If the rename came first, a crash could leave the new name pointing to data that is not
        // yet on disk. Syncing the folder last makes the rename itself durable.
        EXPECT_GT(renamed, synced);
        EXPECT_GT(folder, renamed);
    }
    EXPECT_EQ(ReadFile(target), "new");

    struct Case {
        const char *failFsyncOf;
        const char *failRenameOf;
        const char *left;  // what the target holds afterwards
    };
    // In the first two rows the target keeps its old text. In the third the rename has already
    // happened, so the call reports failure although the new content is in place.
    const Case cases[] = {
        {"/config.new", "", "new"},  // the new file's data: nothing moves
        {"", "/config", "new"},      // the rename
        {"", "", "newer"},           // the folder, after the rename
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.failFsyncOf) + c.failRenameOf);
        // Both files are written anew for each row, because a rename in an earlier row uses up
        // config.new.
        dir.write("config", "new");
        incoming = dir.write("config.new", "newer");
        Msg_Reset(FALSE);
        ombrix::test::SyscallRecorder calls;
        // The path of the temporary folder is not known when the table is written. A row that
        // names neither call therefore gets the folder filled in here, as the third one does.
        calls.trace().failFsyncOf = *c.failFsyncOf || *c.failRenameOf ? c.failFsyncOf : dir.path();
        calls.trace().failRenameOf = c.failRenameOf;
        errno = 0;
        EXPECT_FALSE(File_Replace(target.c_str(), incoming.c_str()));
        EXPECT_EQ(errno, EIO);
        EXPECT_TRUE(Msg_Present());
        Msg_Reset(FALSE);
        EXPECT_EQ(ReadFile(target), c.left);
    }
}

TEST(FileReplace, ContentsGoBesideThenReplaceWithTheOldModeAndOwner)
{
    TempDir dir;
    // The old content is longer than the new, so a remainder of it would show if the file were
    // overwritten in place without being cut.
    std::string target = dir.write("settings", "a much longer old content");
    chmod(target.c_str(), 0640);
    {
        ombrix::test::SyscallRecorder calls;
        ASSERT_TRUE(File_ReplaceContents(target.c_str(), "new", 3));
        EXPECT_GE(calls.Find("fsync", dir.path()), 0);
    }
    EXPECT_EQ(ReadFile(target), "new");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A new file follows the umask.
    mode_t mask = umask(022);
    std::string fresh = dir.file("fresh");
    // Zero bytes is a valid content: the call succeeds and leaves an empty file.
    ASSERT_TRUE(File_ReplaceContents(fresh.c_str(), "", 0));
    umask(mask);
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_size, 0);

    // A failed sync leaves the old file and no new one beside it.
    {
        ombrix::test::SyscallRecorder calls;
        calls.trace().failFsyncOf = "-0";
        Msg_Reset(FALSE);
        EXPECT_FALSE(File_ReplaceContents(target.c_str(), "lost", 4));
        EXPECT_TRUE(Msg_Present());
        Msg_Reset(FALSE);
    }
    EXPECT_EQ(ReadFile(target), "new");
    // The listing shows exactly the two finished files, so the failed attempt cleaned up what it
    // had written.
    EXPECT_EQ(ombrix::test::CommandOutput("ls " + dir.path()), "fresh\nsettings");
    // Nowhere to write: refused with the reason.
    EXPECT_FALSE(File_ReplaceContents(dir.file("none/x").c_str(), "x", 1));
    EXPECT_EQ(errno, ENOENT);
    Msg_Reset(FALSE);
}

TEST(FileCopy, CopiesAndReports)
{
    TempDir dir;
    std::string content;
    for (int i = 0; i < 20000; i++) {
        // Since 31 is odd, the values run through all 256 bytes, zero included. A copy that
        // treated the data as text would stop early.
        content += (char)(i * 31);
    }
    std::string src = dir.write("src", content);
    std::string dst = dir.file("dst");
    ASSERT_TRUE(File_Copy(src.c_str(), dst.c_str(), FALSE));
    EXPECT_EQ(ReadFile(dst), content);

    Msg_Reset(FALSE);
    // The destination exists now and overwriting is not allowed, so the same call that worked
    // before must fail with a message.
    EXPECT_FALSE(File_Copy(src.c_str(), dst.c_str(), FALSE));
    EXPECT_TRUE(Msg_Present());
    Msg_Reset(FALSE);
    dir.write("src2", "short");
    // Five bytes replace 20000; the old content has to be cut off, not just overwritten at the
    // start.
    EXPECT_TRUE(File_Copy(dir.file("src2").c_str(), dst.c_str(), TRUE));
    EXPECT_EQ(ReadFile(dst), "short");

    EXPECT_FALSE(File_Copy(dir.file("none").c_str(), dir.file("x").c_str(), TRUE));
    EXPECT_TRUE(Msg_Present());
    // With the source missing, no empty destination may be left behind.
    EXPECT_FALSE(Exists(dir.file("x")));
    Msg_Reset(FALSE);

    // Answers to the overwrite question, given up front.
    EXPECT_FALSE(File_CopyFromNameToName(src.c_str(), dst.c_str(), 2));
    EXPECT_FALSE(Msg_Present());  // cancelled: no message
    EXPECT_EQ(ReadFile(dst), "short");
    EXPECT_TRUE(File_CopyFromNameToName(src.c_str(), dst.c_str(), 1));
    EXPECT_EQ(ReadFile(dst), content);
    // Without a user interface the question takes its default, Cancel.
    EXPECT_FALSE(File_CopyFromNameToName(dir.file("src2").c_str(), dst.c_str(), -1));
    EXPECT_EQ(ReadFile(dst), content);
    Msg_Reset(FALSE);
}

TEST(FileCopy, FailedWriteRemovesTheDestination)
{
    TempDir dir;
    std::string src = dir.write("src", std::string(20000, 'x'));
    std::string dst = dir.file("dst");
    // Files may not grow beyond 4 KiB in the child: the copy fails part-way.
    int status = RunInChild([&] {
        // Writing past the limit sends SIGXFSZ, which would end the child. With the signal
        // ignored, the write fails with an error that the copy can handle.
        signal(SIGXFSZ, SIG_IGN);
        // The source has 20000 bytes, so the copy gets through 4096 of them and then fails. The
        // limit stays in the child and does not affect other tests.
        struct rlimit limit = {4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return 10;
        }
        Bool copied = File_Copy(src.c_str(), dst.c_str(), TRUE);
        // Exit code 0 needs both: the copy failed and it posted a message.
        return !copied && Msg_Present() ? 0 : 1;
    });
    EXPECT_EQ(ExitCode(status), 0);
    // The part already written must not stay behind looking like a finished copy.
    EXPECT_FALSE(Exists(dst));
}

TEST(FileCopy, FailedWriteIsReported)
{
    TempDir dir;
    std::string src = dir.write("src", std::string(100, 'x'));
    FileIODescriptor srcFd;
    // A descriptor structure is put into its invalid state before it is opened.
    FileIO_Invalidate(&srcFd);
    ASSERT_EQ(FileIO_Open(&srcFd, src.c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN),
              FILEIO_SUCCESS);
    // The destination is a read-only descriptor: every write fails.
    FileIODescriptor dstFd;
    FileIO_Invalidate(&dstFd);
    ASSERT_EQ(
        FileIO_Open(&dstFd, dir.write("dst", "").c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN),
        FILEIO_SUCCESS);
    Msg_Reset(FALSE);
    EXPECT_FALSE(File_CopyFromFdToFd(&srcFd, &dstFd));
    EXPECT_TRUE(Msg_Present());
    Msg_Reset(FALSE);
    // The copy leaves both descriptors open, also when it fails, so the caller closes them.
    FileIO_Close(&dstFd);
    FileIO_Close(&srcFd);
}

TEST(FileCreatePrompt, Answers)
{
    TempDir dir;
    std::string path = dir.write("exists", "old contents");
    // The order of the rows matters. The two cancelled ones need the old contents still in place;
    // the last one empties the file.
    struct {
        int prompt;
        FileIOResult result;
        const char *contentAfter;
    } cases[] = {
        {2, FILEIO_CANCELLED, "old contents"},
        {-1, FILEIO_CANCELLED, "old contents"},
        {1, FILEIO_SUCCESS, ""},
    };
    for (const auto &c : cases) {
        FileIODescriptor fd;
        FileIO_Invalidate(&fd);
        EXPECT_EQ(File_CreatePrompt(&fd, path.c_str(), 0, c.prompt), c.result) << c.prompt;
        if (c.result == FILEIO_SUCCESS) {
            // The access argument is 0, yet the descriptor can be written to: creating a file adds
            // write access by itself.
            EXPECT_TRUE(FileIO_GetFlags(&fd) & FILEIO_OPEN_ACCESS_WRITE);
            FileIO_Close(&fd);
        }
        EXPECT_EQ(ReadFile(path), c.contentAfter);
    }
    FileIODescriptor fd;
    FileIO_Invalidate(&fd);
    // Nothing exists at this path, so there is no question to ask and -1 succeeds where it was
    // cancelled above.
    EXPECT_EQ(File_CreatePrompt(&fd, dir.file("new").c_str(), 0, -1), FILEIO_SUCCESS);
    FileIO_Close(&fd);
    Msg_Reset(FALSE);
}

TEST(FileTemp, NumberingAndErrors)
{
    TempDir dir;
    // The numbers 0 and 1 are taken, so the next free name is name2.
    dir.write("name0", "");
    dir.write("name1", "");
    Unicode path = NULL;
    int fd = File_MakeTempEx(dir.path().c_str(), "name", &path);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Take(path), dir.file("name2"));
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    // Only the owner may read or write the new file, even in a folder open to others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    close(fd);

    errno = 0;
    EXPECT_EQ(File_MakeTempEx(NULL, "name", &path), -1);
    EXPECT_EQ(errno, EFAULT);
    // Each argument is required. Without the last one the caller could not learn which name was
    // chosen.
    EXPECT_EQ(File_MakeTempEx(dir.path().c_str(), NULL, &path), -1);
    EXPECT_EQ(File_MakeTempEx(dir.path().c_str(), "name", NULL), -1);

    Msg_Reset(FALSE);
    errno = 0;
    EXPECT_EQ(File_MakeTempEx(dir.file("none").c_str(), "name", &path), -1);
    // A missing folder has to end the search at once; trying higher numbers could not help.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(Msg_Present());
    Msg_Reset(FALSE);

    // A full-path tag names folder and base; other tags go to the temporary folder.
    fd = File_MakeTemp(dir.file("tagged").c_str(), &path);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(Take(path), dir.file("tagged0"));
    ScopedEnv tmpdir("TMPDIR", dir.path().c_str());
    // Without a tag a default base name is used, and TMPDIR, set to the test folder, decides where
    // the file goes.
    fd = File_MakeTemp(NULL, &path);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(Take(path), dir.file("ombrix0"));
}

TEST(FileTemp, TemporaryFolderChoice)
{
    TempDir dir;
    // Other users may enter this folder but not create files in it. The unprivileged check below
    // needs exactly that.
    chmod(dir.path().c_str(), 0755);
    std::string open = dir.file("open");
    std::string configured = dir.file("configured");
    mkdir(open.c_str(), 0777);
    // mkdir filters its mode through the umask, so chmod is needed to really open the folder to
    // everyone.
    chmod(open.c_str(), 0777);
    mkdir(configured.c_str(), 0700);

    {
        ScopedEnv tmpdir("TMPDIR", open.c_str());
        EXPECT_EQ(Take(File_GetTmpDir(FALSE)), open);

        Preference_IDontWantPoll();  // no poll loop runs here
        Preference_Init();
        Preference_SetFromString(("tmpDirectory=" + configured).c_str(), TRUE);
        // The configured folder counts only when the caller asks for it with TRUE; otherwise
        // TMPDIR decides, as the next line shows.
        EXPECT_EQ(Take(File_GetTmpDir(TRUE)), configured);
        EXPECT_EQ(Take(File_GetTmpDir(FALSE)), open);
        // Ends the preferences before the remaining checks, so the configured folder no longer
        // plays a part in them.
        Preference_Exit();

        // Unwritable for the user: the next candidate answers.
        int status = RunUnprivileged([&] {
            setenv("TMPDIR", dir.path().c_str(), 1);
            Unicode chosen = File_GetTmpDir(FALSE);
            // It is not enough that the unwritable folder was passed over: another folder must
            // have been found, so NULL fails too.
            Bool skipped = chosen != NULL && dir.path() != chosen;
            free(chosen);
            return skipped ? 0 : 1;
        });
        EXPECT_EQ(ExitCode(status), 0);
    }
    ScopedEnv home("HOME", open.c_str());
    // The tilde is replaced by HOME, and the slash at the end is dropped from the result.
    EXPECT_EQ(Take(File_ExpandAndCheckDir("~/")), open);
    EXPECT_EQ(File_ExpandAndCheckDir("~/nonexistent"), nullptr);
    EXPECT_EQ(File_ExpandAndCheckDir(NULL), nullptr);
    int status = RunUnprivileged([&] {
        Unicode mine = File_ExpandAndCheckDir(open.c_str());
        Unicode theirs = File_ExpandAndCheckDir(configured.c_str());
        // The folder has to be writable for the calling user: the open one is returned, while the
        // one with mode 0700 belongs to another user and gives NULL.
        Bool ok = mine != NULL && theirs == NULL;
        free(mine);
        free(theirs);
        return ok ? 0 : 1;
    });
    EXPECT_EQ(ExitCode(status), 0);
}

TEST(FileSleep, SleepsAtLeastTheRequestedTime)
{
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    FileSleeper(20);
    clock_gettime(CLOCK_MONOTONIC, &end);
    // The nanosecond part may be negative and still adds up. From 1.990 s to 2.015 s it is 1000 -
    // 975 = 25 ms.
    long ms = (end.tv_sec - start.tv_sec) * 1000 + (end.tv_nsec - start.tv_nsec) / 1000000;
    // Only a lower bound is checked, because a busy machine may wake the process much later.
    EXPECT_GE(ms, 20);
}
