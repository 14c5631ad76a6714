#include <gtest/gtest.h>

#include <limits.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "testSupport.h"
#include "utilSafeTmp.h"

using ombrix::test::RunInChild;
using ombrix::test::RunUnprivileged;
using ombrix::test::SandboxHome;
using ombrix::test::ScopedEnv;
using ombrix::test::TempDir;

namespace {

constexpr uid_t kOtherUser = 65534;

std::string Take(Unicode str)
{
    std::string out = str == NULL ? "<NULL>" : str;
    free(str);
    return out;
}

std::string UserName(uid_t uid)
{
    struct passwd *pw = getpwuid(uid);
    return pw == NULL ? "uid-" + std::to_string(uid) : pw->pw_name;
}

int Mode(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
}

uid_t Owner(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_uid : (uid_t)-1;
}

void MakeDir(const std::string &path, mode_t mode)
{
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// Runs fn in a forked child, where the directory cache starts empty, and returns the text
// the child produced.
std::string InChild(const std::function<std::string()> &fn, bool unprivileged = false)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return "<pipe failed>";
    }
    auto body = [&fn, &fds]() {
        close(fds[0]);
        std::string out = fn();
        bool written = write(fds[1], out.data(), out.size()) == (ssize_t)out.size();
        close(fds[1]);
        return written ? 0 : 1;
    };
    int status = unprivileged ? RunUnprivileged(body) : RunInChild(body);
    close(fds[1]);
    std::string out = ombrix::test::ReadToEnd(fds[0]);
    close(fds[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "<child failed: " + std::to_string(status) + ">";
    }
    return out;
}

std::string SafeTmpDirInChild(bool unprivileged = false)
{
    return InChild([] { return Take(Util_GetSafeTmpDir(FALSE)); }, unprivileged);
}

// Collects Warning lines in a child process.
std::string &Warnings()
{
    static std::string text;
    return text;
}

void CollectWarning(const char *fmt, va_list args)
{
    char buf[8192];
    vsnprintf(buf, sizeof buf, fmt, args);
    Warnings() += buf;
}

// A private base temporary directory as $TMPDIR, inside a sandboxed host root and home.
struct TmpBase {
    SandboxHome sandbox;
    TempDir base;
    ScopedEnv tmpdir{"TMPDIR", base.path().c_str()};
    std::string user = UserName(geteuid());

    std::string Plain() const { return base.path() + "/ombrix-" + user; }

    bool IsRandomName(const std::string &path) const
    {
        std::string prefix = Plain() + "-";
        if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size()) {
            return false;
        }
        return path.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
    }
};

}  // namespace

TEST(UtilAcceptableSafeTmpDir, ModesOwnersAndKinds)
{
    TempDir dir;
    uid_t me = geteuid();
    struct {
        const char *name;
        std::function<void(const std::string &)> setup;
        uid_t user;
        Bool acceptable;
    } cases[] = {
        {"missing", [](const std::string &) {}, me, TRUE},
        {"0700", [](const std::string &p) { MakeDir(p, 0700); }, me, TRUE},
        {"0700 with set-group-id", [](const std::string &p) { MakeDir(p, 02700); }, me, TRUE},
        {"0700 with sticky bit", [](const std::string &p) { MakeDir(p, 01700); }, me, FALSE},
        {"0700 with set-user-id", [](const std::string &p) { MakeDir(p, 04700); }, me, FALSE},
        {"0750", [](const std::string &p) { MakeDir(p, 0750); }, me, FALSE},
        {"0777", [](const std::string &p) { MakeDir(p, 0777); }, me, FALSE},
        {"0500", [](const std::string &p) { MakeDir(p, 0500); }, me, FALSE},
        {"another user's", [](const std::string &p) { MakeDir(p, 0700); }, me + 1, FALSE},
        {"symbolic link to a 0700 directory",
         [&dir](const std::string &p) {
             MakeDir(dir.file("target"), 0700);
             ASSERT_EQ(symlink(dir.file("target").c_str(), p.c_str()), 0);
         },
         me, FALSE},
        {"regular file",
         [](const std::string &p) {
             FILE *f = fopen(p.c_str(), "w");
             ASSERT_NE(f, nullptr);
             fclose(f);
             chmod(p.c_str(), 0700);
         },
         me, FALSE},
    };
    int n = 0;
    for (const auto &c : cases) {
        std::string path = dir.file("case" + std::to_string(n++));
        c.setup(path);
        int modeBefore = Mode(path);
        EXPECT_EQ(UtilAcceptableSafeTmpDir(path.c_str(), c.user), c.acceptable) << c.name;
        if (modeBefore == -1) {
            EXPECT_EQ(Mode(path), 0700) << c.name;
        } else {
            EXPECT_EQ(Mode(path), modeBefore) << c.name << ": an existing entry was altered";
        }
    }
    EXPECT_FALSE(UtilAcceptableSafeTmpDir(dir.file("no/such/parent").c_str(), me));
}

TEST(UtilGetSafeTmpDir, CreatesThePlainNameOnceAndKeepsIt)
{
    TmpBase tmp;
    std::string both = InChild([] {
        std::string first = Take(Util_GetSafeTmpDir(FALSE));
        return first + "|" + Take(Util_GetSafeTmpDir(TRUE));
    });
    EXPECT_EQ(both, tmp.Plain() + "|" + tmp.Plain());
    EXPECT_EQ(Mode(tmp.Plain()), 0700);
    EXPECT_EQ(Owner(tmp.Plain()), geteuid());
}

TEST(UtilGetSafeTmpDir, UnacceptablePlainNameIsLeftAloneForARandomOne)
{
    bool root = geteuid() == 0;
    struct {
        const char *name;
        std::function<void(const TmpBase &)> setup;
        bool plainAccepted;
    } cases[] = {
        {"owned by another user",
         [root](const TmpBase &t) {
             MakeDir(t.Plain(), 0700);
             if (root) {
                 ASSERT_EQ(chown(t.Plain().c_str(), kOtherUser, kOtherUser), 0);
             }
         },
         !root},
        {"mode 0755", [](const TmpBase &t) { MakeDir(t.Plain(), 0755); }, false},
        {"sticky bit", [](const TmpBase &t) { MakeDir(t.Plain(), 01700); }, false},
        {"set-group-id bit", [](const TmpBase &t) { MakeDir(t.Plain(), 02700); }, true},
        {"symbolic link",
         [](const TmpBase &t) {
             MakeDir(t.base.file("elsewhere"), 0700);
             ASSERT_EQ(symlink(t.base.file("elsewhere").c_str(), t.Plain().c_str()), 0);
         },
         false},
        {"regular file",
         [](const TmpBase &t) { t.base.write("ombrix-" + t.user, "not a directory"); }, false},
    };
    for (const auto &c : cases) {
        TmpBase tmp;
        c.setup(tmp);
        int modeBefore = Mode(tmp.Plain());
        uid_t ownerBefore = Owner(tmp.Plain());
        std::string got = SafeTmpDirInChild();
        if (c.plainAccepted) {
            EXPECT_EQ(got, tmp.Plain()) << c.name;
            continue;
        }
        EXPECT_TRUE(tmp.IsRandomName(got)) << c.name << ": " << got;
        EXPECT_EQ(Mode(got), 0700) << c.name;
        EXPECT_EQ(Owner(got), geteuid()) << c.name;
        EXPECT_EQ(Mode(tmp.Plain()), modeBefore) << c.name;
        EXPECT_EQ(Owner(tmp.Plain()), ownerBefore) << c.name;
    }
}

TEST(UtilGetSafeTmpDir, ReusesAnAcceptableListedDirectory)
{
    for (bool withGoodOne : {false, true}) {
        TmpBase tmp;
        MakeDir(tmp.Plain(), 0755);
        // Near misses: another prefix, too open, a file, a link to a good directory.
        MakeDir(tmp.base.file("ombrix-" + tmp.user + "x-1"), 0700);
        MakeDir(tmp.Plain() + "-open", 0755);
        tmp.base.write("ombrix-" + tmp.user + "-file", "");
        MakeDir(tmp.base.file("target"), 0700);
        ASSERT_EQ(symlink(tmp.base.file("target").c_str(), (tmp.Plain() + "-link").c_str()), 0);
        if (withGoodOne) {
            MakeDir(tmp.Plain() + "-12345", 0700);
        }
        std::string got = SafeTmpDirInChild();
        if (withGoodOne) {
            EXPECT_EQ(got, tmp.Plain() + "-12345");
        } else {
            EXPECT_TRUE(tmp.IsRandomName(got)) << got;
            EXPECT_EQ(Mode(got), 0700);
        }
    }
}

TEST(UtilGetSafeTmpDir, RechecksTheCachedDirectory)
{
    TmpBase tmp;
    std::string out = InChild([] {
        std::string first = Take(Util_GetSafeTmpDir(FALSE));
        rmdir(first.c_str());  // gone: made again under the same name
        std::string again = Take(Util_GetSafeTmpDir(FALSE));
        chmod(first.c_str(), 0755);  // opened up behind our back: abandoned
        std::string third = Take(Util_GetSafeTmpDir(FALSE));
        return first + "|" + again + "|" + third;
    });
    std::string plain = tmp.Plain();
    ASSERT_EQ(out.compare(0, 2 * plain.size() + 2, plain + "|" + plain + "|"), 0) << out;
    EXPECT_TRUE(tmp.IsRandomName(out.substr(2 * plain.size() + 2))) << out;
    EXPECT_EQ(Mode(plain), 0755);
}

// The cache follows the base: a process whose $TMPDIR (or setting) names another folder
// makes its files there, not in the folder it found first.
TEST(UtilGetSafeTmpDir, AnotherBaseGetsItsOwnDirectory)
{
    TmpBase tmp;
    TempDir other;
    const std::string otherBase = other.path();
    std::string out = InChild([&] {
        std::string first = Take(Util_GetSafeTmpDir(FALSE));
        setenv("TMPDIR", otherBase.c_str(), 1);
        std::string moved = Take(Util_GetSafeTmpDir(FALSE));
        Unicode file = NULL;
        int fd = Util_MakeSafeTemp("t", &file);
        std::string made = Take(file);
        if (fd >= 0) {
            close(fd);
        }
        setenv("TMPDIR", tmp.base.path().c_str(), 1);
        return first + "|" + moved + "|" + made + "|" + Take(Util_GetSafeTmpDir(FALSE));
    });
    const std::string otherPlain = otherBase + "/ombrix-" + tmp.user;
    EXPECT_EQ(out, tmp.Plain() + "|" + otherPlain + "|" + otherPlain + "/t0|" + tmp.Plain());
    EXPECT_EQ(Mode(otherPlain), 0700);
}

TEST(UtilGetSafeTmpDir, ConcurrentCallersShareOneDirectory)
{
    TmpBase tmp;
    MakeDir(tmp.Plain(), 0755);  // every caller needs a random name
    std::string out = InChild([] {
        std::vector<std::string> results(16);
        std::vector<std::thread> threads;
        std::atomic<int> waiting(results.size());
        for (auto &result : results) {
            threads.emplace_back([&result, &waiting] {
                for (waiting--; waiting > 0;) {
                }
                result = Take(Util_GetSafeTmpDir(FALSE));
            });
        }
        for (auto &thread : threads) {
            thread.join();
        }
        for (const auto &result : results) {
            if (result != results[0]) {
                return "differ: " + results[0] + " " + result;
            }
        }
        return results[0];
    });
    EXPECT_TRUE(tmp.IsRandomName(out)) << out;
    size_t entries = 0;
    for (const auto &entry : std::filesystem::directory_iterator(tmp.base.path())) {
        (void)entry;
        entries++;
    }
    EXPECT_EQ(entries, 2u);  // the open plain one and one random one
}

TEST(UtilGetSafeTmpDir, UserWithoutPasswordEntryGetsNumericName)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to take on a user id";
    }
    const uid_t unnamed = 54321;
    if (getpwuid(unnamed) != NULL) {
        GTEST_SKIP() << "uid " << unnamed << " has an entry here";
    }
    TmpBase tmp;
    ASSERT_EQ(chmod(tmp.base.path().c_str(), 01777), 0);
    std::string got = InChild([unnamed] {
        if (setgid(unnamed) != 0 || setuid(unnamed) != 0) {
            return std::string("<setuid failed>");
        }
        return Take(Util_GetSafeTmpDir(FALSE));
    });
    EXPECT_EQ(got, tmp.base.path() + "/ombrix-uid-54321");
    EXPECT_EQ(Owner(got), unnamed);
    EXPECT_EQ(Mode(got), 0700);
}

TEST(UtilGetSafeTmpDir, UnwritableBaseMovesToTheNextCandidate)
{
    TmpBase tmp;
    // $TMPDIR is closed to the child; the host's /var/tmp below the sandbox root is open.
    std::string varTmp = tmp.sandbox.path() + "/var/tmp";
    ASSERT_EQ(chmod(tmp.sandbox.path().c_str(), 0755), 0);
    MakeDir(tmp.sandbox.path() + "/var", 0755);
    MakeDir(varTmp, 01777);
    ASSERT_EQ(chmod(tmp.base.path().c_str(), 0555), 0);
    std::string childUser = geteuid() == 0 ? UserName(kOtherUser) : tmp.user;

    EXPECT_EQ(SafeTmpDirInChild(true), varTmp + "/ombrix-" + childUser);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.base.path()));
}

TEST(UtilGetSafeTmpDir, GivesUpAfterTheLastAttempt)
{
    TmpBase tmp;
    // A base whose own path still fits but no directory name inside it does.
    std::string base = tmp.base.path();
    const size_t length = 4090;
    ASSERT_GE(length + strlen("/ombrix-") + tmp.user.size(), (size_t)PATH_MAX);
    while (base.size() < length) {
        base += "/" + std::string(std::min<size_t>(200, length - base.size() - 1), 'd');
        MakeDir(base, 0700);
    }
    ScopedEnv tmpdir("TMPDIR", base.c_str());

    std::string out = InChild([] {
        Log_RegisterBasicFunctions(CollectWarning, CollectWarning);
        std::string dir = Take(Util_GetSafeTmpDir(FALSE));
        Unicode path = (Unicode) "unset";
        int fd = Util_MakeSafeTemp(NULL, &path);
        return dir + "|" + std::to_string(fd) + "|" + Take(path) + "|" + Warnings();
    });
    std::string expected = "<NULL>|-1|<NULL>|";
    ASSERT_EQ(out.compare(0, expected.size(), expected), 0) << out.substr(0, 200);
    std::string message =
        "UtilCreateSafeTmpDir: Failed to create a safe temporary directory, path \"" + base +
        "/ombrix-" + tmp.user + "-";
    EXPECT_NE(out.find(message), std::string::npos);
    EXPECT_NE(out.find("\". The maximum number of attempts was exceeded.\n"), std::string::npos);
}

TEST(UtilMakeSafeTemp, FullPathsAndTags)
{
    TmpBase tmp;
    TempDir elsewhere;
    struct {
        std::string tag;
        bool isNull;
        std::string expectedPrefix;  // empty: the call fails
    } cases[] = {
        {elsewhere.file("note.txt"), false, elsewhere.file("note.txt")},
        {"", true, tmp.Plain() + "/ombrix"},
        {"rel", false, tmp.Plain() + "/rel"},
        {elsewhere.file("missing/x"), false, ""},
    };
    for (const auto &c : cases) {
        std::string out = InChild([&c] {
            Unicode path = NULL;
            int fd = Util_MakeSafeTemp(c.isNull ? NULL : c.tag.c_str(), &path);
            if (fd >= 0) {
                close(fd);
            }
            return Take(path);
        });
        if (c.expectedPrefix.empty()) {
            EXPECT_EQ(out, "<NULL>") << c.tag;
            continue;
        }
        ASSERT_EQ(out.compare(0, c.expectedPrefix.size(), c.expectedPrefix), 0) << out;
        EXPECT_EQ(out.find_first_not_of("0123456789", c.expectedPrefix.size()), std::string::npos)
            << out;
        EXPECT_EQ(Mode(out), 0600) << out;
    }
    EXPECT_FALSE(std::filesystem::exists(tmp.Plain() + "/note.txt0"));
}
