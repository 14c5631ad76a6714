/*
 * Checks the Posix_ wrappers against the running system, taking the C library, shell tools such as
 * getent and id, and files in a temporary directory as the reference. Three rules for errno come
 * first: an argument that cannot be converted gives EINVAL, a successful call leaves errno as it
 * was, and a C library failure keeps its own value. Many tests are tables of named lambdas run by
 * one loop, and the name is printed when a case fails. Calls that are expected to replace the
 * process or that redirect its stderr run in a child, so the test process itself carries on.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "posix.h"
#include "posixInt.h"
#include "testSupport.h"

using ombrix::test::CommandOutput;
using ombrix::test::RunInChild;
using ombrix::test::TempDir;

namespace {

// A name that has no US-ASCII form.
const char kNonAscii[] = "caf\xc3\xa9";
// A marker stored in errno before a call that should succeed. Finding it there afterwards shows
// that the wrapper neither set nor cleared errno.
const int kUntouchedErrno = 4242;

// Makes argument conversion fail for non-ASCII strings for the test's scope.
struct AsciiOnlyArguments {
    // The setting outlasts this call, so the destructor has to put the default back or later tests
    // would reject non-ASCII names too. Declared after a TempDir, the object is destroyed before
    // it, and the directory is cleaned up under the default encoding.
    AsciiOnlyArguments() { PosixSetArgumentEncoding(STRING_ENCODING_US_ASCII); }
    ~AsciiOnlyArguments() { PosixSetArgumentEncoding(STRING_ENCODING_DEFAULT); }
};

bool Exists(const std::string &path)
{
    // lstat does not follow a link at the end of the path, so a dangling link still counts as
    // existing. Any failure counts as absent, not only ENOENT.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Keeps empty fields, including a last one, because the callers count fields. Empty text gives an
// empty vector, not one empty field.
std::vector<std::string> Split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator)) {
        parts.push_back(part);
    }
    // getline reports no field after a final separator: "a:b:" yields "a" and "b" only. The third,
    // empty field is added here, so a passwd line with no shell still has seven fields.
    if (!text.empty() && text.back() == separator) {
        parts.push_back("");
    }
    return parts;
}

}  // namespace

TEST(Posix, UnconvertibleNamesFailWithEinvalBeforeTheCall)
{
    TempDir dir;
    std::string bad = dir.file(kNonAscii);
    std::string good = dir.write("good", "x");
    const char *b = bad.c_str();
    const char *g = good.c_str();
    // Both paths are built and the good file is written before the encoding is narrowed, so only
    // the calls in the table meet it.
    AsciiOnlyArguments ascii;
    struct stat st;
    struct statfs sfs;
    struct {
        const char *name;
        std::function<bool()> failed;  // the call returned its failure value
    } cases[] = {
        {"Open", [&] { return Posix_Open(b, O_CREAT | O_WRONLY, 0600) == -1; }},
        {"Creat", [&] { return Posix_Creat(b, 0600) == -1; }},
        {"Fopen", [&] { return Posix_Fopen(b, "w") == NULL; }},
        {"Stat", [&] { return Posix_Stat(b, &st) == -1; }},
        {"Lstat", [&] { return Posix_Lstat(b, &st) == -1; }},
        {"Statfs", [&] { return Posix_Statfs(b, &sfs) == -1; }},
        {"Mkdir", [&] { return Posix_Mkdir(b, 0700) == -1; }},
        {"Mkfifo", [&] { return Posix_Mkfifo(b, 0600) == -1; }},
        {"Truncate", [&] { return Posix_Truncate(b, 0) == -1; }},
        {"Pathconf", [&] { return Posix_Pathconf(b, _PC_NAME_MAX) == -1; }},
        {"Mknod", [&] { return Posix_Mknod(b, S_IFIFO | 0600, 0) == -1; }},
        {"Chmod", [&] { return Posix_Chmod(b, 0600) == -1; }},
        {"Chown", [&] { return Posix_Chown(b, getuid(), getgid()) == -1; }},
        {"Lchown", [&] { return Posix_Lchown(b, getuid(), getgid()) == -1; }},
        {"Access", [&] { return Posix_Access(b, F_OK) == -1; }},
        {"Utime", [&] { return Posix_Utime(b, NULL) == -1; }},
        {"Utimes", [&] { return Posix_Utimes(b, NULL) == -1; }},
        {"Unlink", [&] { return Posix_Unlink(b) == -1; }},
        {"Rmdir", [&] { return Posix_Rmdir(b) == -1; }},
        {"Chdir", [&] { return Posix_Chdir(b) == -1; }},
        {"Freopen", [&] { return Posix_Freopen(b, "r", stdin) == NULL; }},
        {"Rename first", [&] { return Posix_Rename(b, g) == -1; }},
        {"Rename second", [&] { return Posix_Rename(g, b) == -1; }},
        {"Link second", [&] { return Posix_Link(g, b) == -1; }},
        {"Symlink second", [&] { return Posix_Symlink(g, b) == -1; }},
        {"OpenDir", [&] { return Posix_OpenDir(b) == NULL; }},
        {"RealPath", [&] { return Posix_RealPath(b) == NULL; }},
        {"ReadLink", [&] { return Posix_ReadLink(b) == NULL; }},
        {"System", [&] { return Posix_System(kNonAscii) == -1; }},
        {"Popen", [&] { return Posix_Popen(kNonAscii, "r") == NULL; }},
        {"Setenv", [&] { return Posix_Setenv("OMBRIX_POSIX_TEST", kNonAscii, 1) == -1; }},
        {"Getenv", [&] { return Posix_Getenv(kNonAscii) == NULL; }},
        {"Getpwnam", [&] { return Posix_Getpwnam(kNonAscii) == NULL; }},
        {"Getgrnam", [&] { return Posix_Getgrnam(kNonAscii) == NULL; }},
        {"Getpwnam_r",
         [&] {
             // found starts out pointing at the record, so the check for NULL passes only if the
             // wrapper clears it. These lookups return the error number itself, while the loop
             // below also expects it in errno.
             struct passwd pw, *found = &pw;
             char buf[1024];
             return Posix_Getpwnam_r(kNonAscii, &pw, buf, sizeof buf, &found) == EINVAL &&
                    found == NULL;
         }},
        {"Getgrnam_r",
         [&] {
             struct group gr, *found = &gr;
             char buf[1024];
             return Posix_Getgrnam_r(kNonAscii, &gr, buf, sizeof buf, &found) == EINVAL &&
                    found == NULL;
         }},
    };
    for (const auto &c : cases) {
        // Cleared for each case, because an EINVAL left by the case before would otherwise satisfy
        // the check.
        errno = 0;
        EXPECT_TRUE(c.failed()) << c.name;
        EXPECT_EQ(errno, EINVAL) << c.name;
    }
    // The return values alone do not show that nothing happened. No file, directory or link may
    // have appeared under the bad name, the second rename must not have moved the good file away,
    // and Setenv must not have stored the variable.
    EXPECT_FALSE(Exists(bad));
    EXPECT_TRUE(Exists(good));
    EXPECT_EQ(getenv("OMBRIX_POSIX_TEST"), nullptr);
}

TEST(Posix, SuccessLeavesErrnoAlone)
{
    TempDir dir;
    std::string file = dir.write("f", "hello");
    std::string sub = dir.file("sub");
    std::string moved = dir.file("moved");
    const char *f = file.c_str();
    struct stat st;
    // The order of the rows matters: Rmdir removes what Mkdir made, and Unlink removes the file
    // under the name that Rename gave it. The rows that use the old name therefore come before
    // Rename.
    struct {
        const char *name;
        std::function<bool()> succeeded;
    } cases[] = {
        {"Stat", [&] { return Posix_Stat(f, &st) == 0 && st.st_size == 5; }},
        {"Access", [&] { return Posix_Access(f, R_OK) == 0; }},
        {"Chmod", [&] { return Posix_Chmod(f, 0640) == 0; }},
        {"Mkdir", [&] { return Posix_Mkdir(sub.c_str(), 0700) == 0; }},
        {"Rmdir", [&] { return Posix_Rmdir(sub.c_str()) == 0; }},
        {"Rename", [&] { return Posix_Rename(f, moved.c_str()) == 0; }},
        {"Unlink", [&] { return Posix_Unlink(moved.c_str()) == 0; }},
    };
    for (const auto &c : cases) {
        errno = kUntouchedErrno;
        EXPECT_TRUE(c.succeeded()) << c.name;
        EXPECT_EQ(errno, kUntouchedErrno) << c.name;
    }
    EXPECT_FALSE(Exists(file));
}

TEST(Posix, FailuresReportTheCLibraryErrno)
{
    TempDir dir;
    std::string missing = dir.file("missing");
    struct stat st;
    // The name is plain ASCII and the encoding is the default, so the call gets past conversion
    // and ENOENT can only come from the lookup of the file.
    errno = 0;
    EXPECT_EQ(Posix_Stat(missing.c_str(), &st), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(Posix, NullPathsReachTheCLibrary)
{
    // freopen with no path changes the mode of the stream's own file.
    TempDir dir;
    std::string path = dir.file("f");
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The text may still sit in the stream's buffer here. freopen flushes the stream before
    // reopening it, which is why the four bytes can be read back without an fclose in between.
    fputs("kept", f);
    f = Posix_Freopen(NULL, "r", f);
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    EXPECT_EQ(fread(buf, 1, sizeof buf - 1, f), 4u);
    EXPECT_STREQ(buf, "kept");
    fclose(f);
}

TEST(Posix, OpenTakesTheModeOnlyWhenCreating)
{
    TempDir dir;
    std::string path = dir.file("new");
    // With a mask of 027 the new file would get 0600 instead of 0604, so the mask is cleared
    // around the call. It is restored before the assertion, which could leave the test early with
    // the mask still at zero.
    mode_t oldMask = umask(0);
    int fd = Posix_Open(path.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0604);
    umask(oldMask);
    ASSERT_GE(fd, 0);
    close(fd);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // st_mode also carries the file type, which 07777 strips to leave the permission and set-id
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0604u);

    // Without O_CREAT there is no third argument to read, and the call has to work with two.
    fd = Posix_Open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    close(fd);
}

TEST(Posix, TruncateTakesSixtyFourBitLengths)
{
    TempDir dir;
    std::string path = dir.write("big", "");
    // 5 << 30 is 5368709120, which needs more than 32 bits. Cut to 32 bits it would become
    // 1073741824, still a valid length, so the size has to be compared and not just the result.
    const int64 length = 5LL << 30;
    ASSERT_EQ(Posix_Truncate(path.c_str(), length), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, length);
}

TEST(Posix, RealPathResolvesPathsLongerThanAKilobyte)
{
    TempDir dir;
    std::string deep = dir.path();
    std::string name(200, 'd');
    // A single component may not be this long on common file systems, so the length is built from
    // nested directories. Each round adds 201 bytes: from a 20-byte start, eight rounds reach
    // 1628.
    while (deep.size() < 1500) {
        deep += "/" + name;
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    std::string link = dir.file("link");
    ASSERT_EQ(symlink(deep.c_str(), link.c_str()), 0);

    // The reference is resolved too, not taken from deep, because the temporary directory may
    // itself lie behind a link.
    char *resolved = realpath(deep.c_str(), nullptr);
    // The path given is short and only the answer is long. The "/." makes the link a middle
    // component, which has to be followed. The caller owns the returned text and frees it.
    Unicode viaLink = Posix_RealPath((link + "/.").c_str());
    ASSERT_NE(viaLink, nullptr);
    EXPECT_STREQ(viaLink, resolved);
    free(viaLink);
    free(resolved);

    errno = 0;
    EXPECT_EQ(Posix_RealPath(dir.file("none").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

// A path that is its own canonical form is answered after one look; every path gets what
// the C library's resolution gives, or fails as it does.
TEST(Posix, RealPathAnswersAsTheResolution)
{
    TempDir dir;
    char resolvedDir[PATH_MAX];
    // The base has to be canonical already. A link above the temporary directory would turn every
    // path below into one that needs resolving, and the checks for a plain path at the end would
    // fail.
    ASSERT_NE(realpath(dir.path().c_str(), resolvedDir), nullptr);
    const std::string base = resolvedDir;
    dir.write("sub/file", "x");
    ASSERT_EQ(symlink((base + "/sub").c_str(), (base + "/link").c_str()), 0);
    // A relative target is taken from the directory that holds the link, so this one leads to
    // base/sub/file whatever the working directory is.
    ASSERT_EQ(symlink("sub/file", (base + "/fileLink").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (base + "/dangling").c_str()), 0);
    // The rows mix canonical paths with links in the middle and at the end, a dangling link,
    // missing names, a name below a regular file, and spellings with "//", "." and "..".
    const std::string cases[] = {
        base + "/sub/file",
        base + "/sub",
        base + "/sub/",
        base + "/link/file",
        base + "/fileLink",
        base + "/dangling",
        base + "/sub/absent",
        base + "/absent/deeper",
        base + "/link/absent",
        base + "/sub/file/below",
        base + "//sub/./file",
        base + "/sub/../sub/file",
        "/",
    };
    for (const std::string &path : cases) {
        errno = 0;
        char *expected = realpath(path.c_str(), nullptr);
        // Saved at once, because the wrapper call below may change errno. It is compared only when
        // the resolution failed, since errno says nothing after a success.
        int expectedErrno = errno;
        Unicode got = Posix_RealPath(path.c_str());
        if (expected == nullptr) {
            EXPECT_EQ(got, nullptr) << path;
            EXPECT_EQ(errno, expectedErrno) << path;
        } else {
            ASSERT_NE(got, nullptr) << path;
            EXPECT_STREQ(got, expected) << path;
        }
        // One of these may be null after a failure, and free accepts that, so both outcomes share
        // the cleanup.
        free(expected);
        free(got);
    }
    // The look itself: with keepLastLink a link at the end is the path's own last component.
    EXPECT_EQ(Posix_LookAtPlainPath((base + "/sub/file").c_str(), FALSE), POSIX_PLAIN_EXISTS);
    // The same link gives two answers: followed, its target has to be found by a full resolution,
    // but kept as the last component it simply exists.
    EXPECT_EQ(Posix_LookAtPlainPath((base + "/fileLink").c_str(), FALSE), POSIX_PLAIN_RESOLVE);
    EXPECT_EQ(Posix_LookAtPlainPath((base + "/fileLink").c_str(), TRUE), POSIX_PLAIN_EXISTS);
    // Here all the directories above are real, so a missing last name is a final answer. In the
    // next check the name is missing behind a link, and the look leaves that to the resolution.
    EXPECT_EQ(Posix_LookAtPlainPath((base + "/sub/absent").c_str(), FALSE), POSIX_PLAIN_MISSING);
    EXPECT_EQ(Posix_LookAtPlainPath((base + "/link/absent").c_str(), FALSE), POSIX_PLAIN_RESOLVE);
    // A relative path is never its own canonical form, so it goes to the resolution even if it
    // names something.
    EXPECT_EQ(Posix_LookAtPlainPath("sub/file", FALSE), POSIX_PLAIN_RESOLVE);
}

TEST(Posix, ReadLinkReturnsLongTargetsWhole)
{
    TempDir dir;
    // 1023 and 1024 lie on either side of what a 1024-byte buffer holds with its terminator, and
    // 3000 is well past it. A target cut short would show up in the comparison of the whole
    // string.
    struct {
        size_t targetLength;
    } cases[] = {{1}, {1023}, {1024}, {3000}};
    for (const auto &c : cases) {
        // No file of this name has to exist, since symlink stores the text without looking it up.
        std::string target(c.targetLength, 't');
        std::string link = dir.file("link" + std::to_string(c.targetLength));
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        Unicode text = Posix_ReadLink(link.c_str());
        ASSERT_NE(text, nullptr) << c.targetLength;
        EXPECT_EQ(std::string(text), target);
        free(text);
    }
    std::string plain = dir.write("plain", "x");
    errno = 0;
    // EINVAL is also what readlink gives for something that is not a link. The name here is ASCII,
    // so it does not stem from conversion.
    EXPECT_EQ(Posix_ReadLink(plain.c_str()), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST(Posix, GetenvKeepsReturnedValuesAcrossOneChange)
{
    const char *name = "OMBRIX_POSIX_GETENV";
    ombrix::test::ScopedEnv env(name, "first");
    ConstUnicode first = Posix_Getenv(name);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "first");
    // Compares pointers, not text: as long as the variable is unchanged, a second call must hand
    // out the same string.
    EXPECT_EQ(Posix_Getenv(name), first);

    // The change is made with the C library directly, so the wrapper has to notice it on the next
    // call. The string handed out earlier must still be readable after that.
    setenv(name, "second", 1);
    ConstUnicode second = Posix_Getenv(name);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second, "second");
    EXPECT_STREQ(first, "first");
    EXPECT_EQ(Posix_Getenv(name), second);

    unsetenv(name);
    EXPECT_EQ(Posix_Getenv(name), nullptr);
    // Removing the variable counts as a change as well, and the latest string survives it. The
    // first one is not read again, as two changes have passed by then.
    EXPECT_STREQ(second, "second");
}

TEST(Posix, SetenvAndUnsetenv)
{
    const char *name = "OMBRIX_POSIX_SETENV";
    ombrix::test::ScopedEnv env(name, NULL);
    EXPECT_EQ(Posix_Setenv(name, "v1", 1), 0);
    EXPECT_STREQ(getenv(name), "v1");
    // With overwrite 0 an existing value stays, and that still counts as success.
    EXPECT_EQ(Posix_Setenv(name, "v2", 0), 0);
    EXPECT_STREQ(getenv(name), "v1");
    Posix_Unsetenv(name);
    EXPECT_EQ(getenv(name), nullptr);
}

TEST(Posix, GetenvFromManyThreads)
{
    const char *name = "OMBRIX_POSIX_THREADS";
    ombrix::test::ScopedEnv env(name, "shared");
    std::vector<std::thread> threads;
    // Sized before the threads start and not resized while they run, so each can write its own
    // element without a lock.
    std::vector<ConstUnicode> seen(8);
    for (size_t i = 0; i < seen.size(); i++) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&seen, i, name] { seen[i] = Posix_Getenv(name); });
    }
    for (auto &t : threads) {
        t.join();
    }
    for (ConstUnicode v : seen) {
        // A pointer comparison: threads racing on the first lookup must all end up with one shared
        // string, not with equal copies.
        EXPECT_EQ(v, seen[0]);
    }
    EXPECT_STREQ(seen[0], "shared");
}

TEST(Posix, ExecFamilyRunsPrograms)
{
    Unicode shArgs[] = {(Unicode) "sh", (Unicode) "-c", (Unicode) "exit 5", NULL};
    // Exits with 6 only if X reached the program through the environment vector. Otherwise test
    // fails and the shell exits with 1.
    Unicode envArgs[] = {(Unicode) "sh", (Unicode) "-c", (Unicode) "test \"$X\" = y && exit 6",
                         NULL};
    Unicode env[] = {(Unicode) "X=y", NULL};
    struct {
        const char *name;
        std::function<int()> exec;
        int exitCode;
    } cases[] = {
        {"Execl", [] { return Posix_Execl("/bin/sh", "sh", "-c", "exit 7", NULL); }, 7},
        {"Execl without arguments", [] { return Posix_Execl("/bin/true", NULL); }, 0},
        {"Execlp", [] { return Posix_Execlp("sh", "sh", "-c", "exit 8", NULL); }, 8},
        {"Execv", [&] { return Posix_Execv("/bin/sh", shArgs); }, 5},
        {"Execvp", [&] { return Posix_Execvp("sh", shArgs); }, 5},
        {"Execve", [&] { return Posix_Execve("/bin/sh", envArgs, env); }, 6},
    };
    for (const auto &c : cases) {
        // A successful exec does not return, so the child's exit code is that of the program.
        // Returning 99, which no row expects, marks an exec that came back.
        int status = RunInChild([&] {
            c.exec();
            return 99;
        });
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << c.name;
    }
}

TEST(Posix, ExecFailuresReturn)
{
    errno = 0;
    // These calls run in the test process itself, because they must return. This one comes before
    // the encoding is narrowed and so shows the error of the C library.
    EXPECT_EQ(Posix_Execl("/nonexistent/program", "program", NULL), -1);
    EXPECT_EQ(errno, ENOENT);

    AsciiOnlyArguments ascii;
    Unicode badArgs[] = {(Unicode) "sh", (Unicode)kNonAscii, NULL};
    Unicode goodArgs[] = {(Unicode) "true", NULL};
    // Paired with good arguments, so that the environment is the only thing in that row that
    // cannot be converted.
    Unicode badEnv[] = {(Unicode)kNonAscii, NULL};
    struct {
        const char *name;
        std::function<int()> exec;
    } cases[] = {
        {"Execl argument", [] { return Posix_Execl("/bin/true", "true", kNonAscii, NULL); }},
        {"Execl path", [] { return Posix_Execl(kNonAscii, "true", NULL); }},
        {"Execlp argument", [] { return Posix_Execlp("true", kNonAscii, NULL); }},
        {"Execv vector", [&] { return Posix_Execv("/bin/true", badArgs); }},
        {"Execv path", [&] { return Posix_Execv(kNonAscii, goodArgs); }},
        {"Execve environment", [&] { return Posix_Execve("/bin/true", goodArgs, badEnv); }},
    };
    for (const auto &c : cases) {
        errno = 0;
        EXPECT_EQ(c.exec(), -1) << c.name;
        EXPECT_EQ(errno, EINVAL) << c.name;
    }
}

TEST(Posix, SystemAndPopenRunCommands)
{
    // The result is a wait status, not the exit code, and has to be unpacked with the W macros.
    int status = Posix_System("exit 3");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);

    // The doubled backslashes leave \303\251 for the shell's printf, which turns them into two
    // bytes. With "caf" that makes the five bytes expected below, equal to kNonAscii.
    FILE *f = Posix_Popen("printf 'caf\\303\\251'", "r");
    ASSERT_NE(f, nullptr);
    char buf[16] = {};
    EXPECT_EQ(fread(buf, 1, sizeof buf - 1, f), 5u);
    pclose(f);
    EXPECT_STREQ(buf, kNonAscii);
}

TEST(Posix, PerrorPrintsTheCallersErrno)
{
    TempDir dir;
    std::string out = dir.file("stderr");
    // dup2 replaces stderr for the whole process, so it is done in a child and the test's own
    // stderr stays as it was.
    int status = RunInChild([&] {
        int fd = open(out.c_str(), O_CREAT | O_WRONLY, 0600);
        dup2(fd, STDERR_FILENO);
        // Set after open and dup2, which could change it, and directly before the call that prints
        // it.
        errno = ENOENT;
        Posix_Perror(kNonAscii);
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(ombrix::test::ReadFile(out), std::string(kNonAscii) + ": " + strerror(ENOENT) + "\n");
}

TEST(Posix, PasswordRecordsMatchTheSystem)
{
    std::vector<std::string> root = Split(CommandOutput("getent passwd 0"), ':');
    ASSERT_EQ(root.size(), 7u);
    std::string ownName = CommandOutput("id -un");

    struct {
        const char *name;
        std::function<struct passwd *()> lookup;
        std::string expectedName;
    } cases[] = {
        {"Getpwnam", [&] { return Posix_Getpwnam(root[0].c_str()); }, root[0]},
        {"Getpwuid", [] { return Posix_Getpwuid(0); }, root[0]},
        {"Getpwuid self", [] { return Posix_Getpwuid(getuid()); }, ownName},
    };
    for (const auto &c : cases) {
        struct passwd *pw = c.lookup();
        ASSERT_NE(pw, nullptr) << c.name;
        EXPECT_EQ(pw->pw_name, c.expectedName) << c.name;
        // The comparison is by name, so when the tests run as root the lookup of the own user is
        // checked against the full record as well.
        if (c.expectedName == root[0]) {
            EXPECT_EQ(pw->pw_passwd, root[1]);
            EXPECT_EQ(pw->pw_uid, 0u);
            EXPECT_EQ(pw->pw_gid, (gid_t)std::stoul(root[3]));
            EXPECT_EQ(pw->pw_gecos, root[4]);
            EXPECT_EQ(pw->pw_dir, root[5]);
            EXPECT_EQ(pw->pw_shell, root[6]);
        }
    }
    errno = 0;
    EXPECT_EQ(Posix_Getpwnam("no-such-user-ombrix"), nullptr);

    // Rewinds the enumeration, so that the next entry is the first one, as in the head -n 1 below.
    setpwent();
    struct passwd *first = Posix_Getpwent();
    endpwent();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first->pw_name),
              CommandOutput("getent passwd | head -n 1 | cut -d: -f1"));
}

TEST(Posix, ReentrantPasswordLookups)
{
    std::vector<std::string> root = Split(CommandOutput("getent passwd 0"), ':');
    ASSERT_EQ(root.size(), 7u);
    size_t stringBytes = 0;
    // Fields 2 and 3 are the numeric ids, which live in the struct and take no buffer space. Each
    // string needs one more byte for its terminator: root:x:0:0:root:/root:/bin/bash takes 5 + 2 +
    // 5 + 6 + 10 = 28.
    for (size_t i : {0, 1, 4, 5, 6}) {
        stringBytes += root[i].size() + 1;
    }

    std::vector<char> buf(4096);
    struct passwd pw;
    struct passwd *found = nullptr;
    ASSERT_EQ(Posix_Getpwuid_r(0, &pw, buf.data(), buf.size(), &found), 0);
    ASSERT_EQ(found, &pw);
    EXPECT_EQ(pw.pw_name, root[0]);
    EXPECT_EQ(pw.pw_gecos, root[4]);
    EXPECT_EQ(pw.pw_dir, root[5]);
    EXPECT_EQ(pw.pw_shell, root[6]);
    // The strings sit at the start of the buffer in the order name, password, gecos,
    // directory, shell.
    EXPECT_EQ(pw.pw_name, buf.data());
    // With the name "root" and the password "x", the password starts at offset 5 and gecos at
    // offset 7, with no gaps between them.
    EXPECT_EQ(pw.pw_passwd, pw.pw_name + root[0].size() + 1);
    EXPECT_EQ(pw.pw_gecos, pw.pw_passwd + root[1].size() + 1);

    // Set to something other than null again, so that the check below shows the failed call
    // clearing it.
    found = &pw;
    EXPECT_EQ(Posix_Getpwnam_r(root[0].c_str(), &pw, buf.data(), stringBytes - 1, &found), ERANGE);
    EXPECT_EQ(found, nullptr);
    // The C library refuses that buffer before the wrapper sees it: the wrapper's own packing
    // of the same record fits exactly the strings' bytes and refuses one byte less.
    for (size_t size : {stringBytes, stringBytes - 1, (size_t)0}) {
        SCOPED_TRACE(size);
        // Rebuilt for each size, because a successful packing redirects the string pointers from
        // the fields of root into the buffer.
        struct passwd in = {};
        in.pw_name = root[0].data();
        in.pw_passwd = root[1].data();
        in.pw_gecos = root[4].data();
        in.pw_dir = root[5].data();
        in.pw_shell = root[6].data();
        // Filled with '#' and not zeros, so the terminators have to be written by the packing
        // itself. A missing one would make a string run on into the next.
        std::vector<char> packed(stringBytes, '#');
        int result = PosixPasswdIntoBuffer(&in, packed.data(), size);
        if (size < stringBytes) {
            EXPECT_EQ(result, ERANGE);
            continue;
        }
        ASSERT_EQ(result, 0);
        EXPECT_EQ(in.pw_name, packed.data());
        // The terminator of the shell is the last byte of the buffer, so the strings use it up
        // exactly.
        EXPECT_EQ(in.pw_shell + root[6].size() + 1, packed.data() + stringBytes);
        EXPECT_EQ(in.pw_dir, root[5]);
        EXPECT_EQ(in.pw_shell, root[6]);
    }

    // A name that is not found is no error: the result is 0, and only the null pointer tells it
    // from a hit.
    EXPECT_EQ(Posix_Getpwnam_r("no-such-user-ombrix", &pw, buf.data(), buf.size(), &found), 0);
    EXPECT_EQ(found, nullptr);
}

TEST(Posix, GroupRecordsMatchTheSystem)
{
    // A group with members if the system has one, else root's group.
    std::string line = CommandOutput("getent group | awk -F: '$4 != \"\"' | head -n 1");
    if (line.empty()) {
        line = CommandOutput("getent group 0");
    }
    // A line such as "root:x:0:" has an empty member list, which Split keeps as the fourth field.
    std::vector<std::string> fields = Split(line, ':');
    ASSERT_EQ(fields.size(), 4u);
    std::vector<std::string> members =
        fields[3].empty() ? std::vector<std::string>() : Split(fields[3], ',');

    // Used for both kinds of lookup. The assertion in it leaves only the lambda on a null record,
    // not the whole test.
    auto check = [&](const struct group *gr) {
        ASSERT_NE(gr, nullptr);
        EXPECT_EQ(gr->gr_name, fields[0]);
        EXPECT_EQ(gr->gr_passwd, fields[1]);
        EXPECT_EQ(gr->gr_gid, (gid_t)std::stoul(fields[2]));
        std::vector<std::string> got;
        for (char **m = gr->gr_mem; *m != NULL; m++) {
            got.push_back(*m);
        }
        EXPECT_EQ(got, members);
    };
    check(Posix_Getgrnam(fields[0].c_str()));

    std::vector<char> buf(4096);
    struct group gr;
    struct group *found = nullptr;
    ASSERT_EQ(Posix_Getgrnam_r(fields[0].c_str(), &gr, buf.data(), buf.size(), &found), 0);
    EXPECT_EQ(found, &gr);
    check(&gr);
    // Member pointers and strings all lie inside the caller's buffer.
    auto inside = [&](const void *p) {
        return p >= (const void *)buf.data() && p < (const void *)(buf.data() + buf.size());
    };
    EXPECT_TRUE(inside(gr.gr_name));
    EXPECT_TRUE(inside(gr.gr_mem));

    // The buffer holds a null-terminated array of member pointers as well as the strings, and the
    // 2 covers the terminators of name and password. For group "ab", password "x" and members "c"
    // and "de" with 8-byte pointers that is 24 + 3 + 2 + 2 + 3 = 34.
    size_t needed = (members.size() + 1) * sizeof(char *) + fields[0].size() + fields[1].size() + 2;
    for (const auto &m : members) {
        needed += m.size() + 1;
    }
    EXPECT_EQ(Posix_Getgrnam_r(fields[0].c_str(), &gr, buf.data(), needed - 1, &found), ERANGE);
    EXPECT_EQ(found, nullptr);
    // As for the password records: the wrapper's own packing needs exactly those bytes.
    std::vector<char *> memberTexts;
    for (auto &m : members) {
        memberTexts.push_back(m.data());
    }
    memberTexts.push_back(nullptr);
    for (size_t size : {needed, needed - 1, (size_t)0}) {
        SCOPED_TRACE(size);
        struct group in = {};
        in.gr_name = fields[0].data();
        in.gr_passwd = fields[1].data();
        in.gr_gid = 0;
        in.gr_mem = memberTexts.data();
        // The division rounds down, so one more element is added to cover the rest: 34 bytes give
        // 5 pointers, or 40 bytes.
        std::vector<char *> packed(needed / sizeof(char *) + 1);  // aligned for the pointers
        int result = PosixGroupIntoBuffer(&in, (char *)packed.data(), size);
        if (size < needed) {
            EXPECT_EQ(result, ERANGE);
            continue;
        }
        ASSERT_EQ(result, 0);
        // The pointer array comes first, at the start of the buffer, where it is aligned as long
        // as the buffer is.
        EXPECT_EQ((void *)in.gr_mem, (void *)packed.data());
        EXPECT_EQ(in.gr_name, fields[0]);
        EXPECT_EQ(in.gr_mem[members.size()], nullptr);
    }
}

TEST(Posix, GroupListMatchesId)
{
    std::string user = CommandOutput("id -un");
    // A set, because neither the order nor a repeated group matters for the comparison.
    std::set<gid_t> expected;
    for (const auto &g : Split(CommandOutput("id -G " + user), ' ')) {
        expected.insert((gid_t)std::stoul(g));
    }
    gid_t groups[256];
    // Goes in as the capacity of the array and comes back as the number of groups, which bounds
    // the range compared below.
    int count = 256;
    ASSERT_GE(Posix_GetGroupList(user.c_str(), getgid(), groups, &count), 0);
    EXPECT_EQ(std::set<gid_t>(groups, groups + count), expected);
}

TEST(Posix, GroupListWithoutAUsableNameHoldsTheGivenGroup)
{
    AsciiOnlyArguments ascii;
    // With a name that cannot be converted, the list is just the group passed in. For a capacity
    // of 0 that one entry does not fit: the result is -1, the count still reports the 1 needed,
    // and the array stays untouched. With room for 1 or 8 the result is 1.
    struct {
        int ngroups;
        int expectedResult;
    } cases[] = {{0, -1}, {1, 1}, {8, 1}};
    for (const auto &c : cases) {
        gid_t groups[8] = {};
        int count = c.ngroups;
        EXPECT_EQ(Posix_GetGroupList(kNonAscii, 1234, groups, &count), c.expectedResult);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(groups[0], c.ngroups > 0 ? 1234u : 0u);
    }
}
