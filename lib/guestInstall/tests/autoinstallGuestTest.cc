#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "autoinstallGuest.h"
#include "testSupport.h"

using ombrix::test::ReadFile;
using ombrix::test::RunTool;
using ombrix::test::TempDir;

namespace {

GuessGuestInfo Guess(const char *key, int variant = 0, const char *version = "")
{
    GuessGuestInfo info = {};
    info.guestKey = key;
    info.variant = variant;
    snprintf(info.version, sizeof info.version, "%s", version);
    return info;
}

TEST(GlideStart, Readiness)
{
    struct Case {
        const char *key;
        int variant;
        bool ready;
    } cases[] = {
        {nullptr, 4, false},     {"winXPPro", 0, true},   {"WINXPPRO", 9, true},
        {"win2000Serv", 0, true}, {"winVista-64", 0, true}, {"winNetStandard", 0, true},
        {"longhorn", 0, true},   {"windows7-64", 0, true}, {"win98", 0, false},
        {"rhel5-64", 0, true},   {"asianux3", 0, true},   {"rhel4", 0, true},
        {"rhel2", 0, false},     {"redhat", 0, false},    {"centos", 0, false},
        {"fedora", 0, false},    {"sles10", 0, false},    {"suse", 0, false},
        {"mandriva", 0, false},  {"ubuntu", 4, true},     {"ubuntu-64", 2, true},
        {"ubuntu", 3, false},    {"ubuntu", 1, false},    {"ubuntu", 0, false},
        {"Ubuntu", 4, false},
    };
    for (const Case &c : cases) {
        GuessGuestInfo info = Guess(c.key, c.variant);
        EXPECT_EQ(GuestInstall_IsGlideStartReady(&info), c.ready)
            << (c.key ? c.key : "(none)") << " variant " << c.variant;
    }
    EXPECT_FALSE(GuestInstall_IsGlideStartReady(nullptr));
}

TEST(GlideStart, LinuxDistro)
{
    struct Case {
        const char *key;
        int distro;
    } cases[] = {
        {"redhat", 1}, {"rhel5", 1}, {"asianux3", 1}, {"sles10", 3}, {"suse-64", 3},
        {"ubuntu", 2}, {"mandriva", 4}, {"opensuse", 0}, {"RHEL5", 0}, {"debian5", 0},
        {nullptr, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AutoInstall_GetLinuxDistro(c.key), c.distro) << (c.key ? c.key : "(none)");
    }
}

bool Refuses(const AutoInstallConfigIllegalName *list, const std::string &name)
{
    for (; list != nullptr && list->name != nullptr; list++) {
        std::string bad = list->name;
        std::string lower;
        for (char ch : name) {
            lower += (char)tolower((unsigned char)ch);
        }
        if (list->prefix ? lower.compare(0, bad.size(), bad) == 0 : lower == bad) {
            return true;
        }
    }
    return false;
}

TEST(GlideStart, Settings)
{
    struct Case {
        const char *family;
        const char *key;
        const char *version;
        int maxName;
        int minPassword;
        bool utf8;
        bool blankLicence;
        const char *refusedName;  // refused by the user-name list, or null
        const char *allowedName;
    } cases[] = {
        {"windows", "winVista", "", 20, 0, true, true, "Administrator", "gast"},
        {"windows", "winvista-64", "", 20, 0, true, true, "guests", "invitado"},
        {"windows", "winNetEnterprise", "", 50, 0, false, false, "gast", "bob"},
        {"windows", "winXPPro", "", 50, 0, false, true, "invitado", "bob"},
        {"windows", "win98", "", 50, 0, false, false, "guest", "bob"},
        {"linux", "ubuntu", "9.04", 52, 8, false, false, nullptr, "root"},
        {"linux", "ubuntu", "8.10", 52, 0, false, false, nullptr, "bob"},
        {"linux", "rhel5", "9", 52, 0, false, false, nullptr, "bob"},
    };
    for (const Case &c : cases) {
        GuessGuestInfo info = Guess(c.key, 0, c.version);
        AutoInstallConfig settings = {};
        ASSERT_TRUE(AutoInstall_GetGuestConfig(c.family, &info, &settings)) << c.key;
        EXPECT_EQ(settings.maxUserNameLength, c.maxName) << c.key;
        EXPECT_EQ(settings.minPasswordLength, c.minPassword) << c.key;
        EXPECT_EQ(settings.supportsUTF8 != 0, c.utf8) << c.key;
        EXPECT_EQ(settings.allowBlankLicence != 0, c.blankLicence) << c.key;
        if (c.refusedName != nullptr) {
            EXPECT_TRUE(Refuses(settings.illegalUserNames, c.refusedName)) << c.key;
        }
        EXPECT_FALSE(Refuses(settings.illegalUserNames, c.allowedName)) << c.key;
    }

    GuessGuestInfo info = Guess("ubuntu", 4, "9.04");
    AutoInstallConfig linux = {};
    ASSERT_TRUE(AutoInstall_GetGuestConfig("linux", &info, &linux));
    EXPECT_EQ(linux.maxShortUserNameLength, 32);
    EXPECT_EQ(linux.maxPasswordLength, 127);
    EXPECT_TRUE(linux.installMediaRequired && linux.passwordRequired &&
                linux.shortUserNameEditable);
    EXPECT_FALSE(linux.hasProductKey);
    EXPECT_TRUE(Refuses(linux.illegalShortUserNames, "root"));
    EXPECT_FALSE(Refuses(linux.illegalShortUserNames, "rootbeer"));
    AutoInstallConfig windows = {};
    ASSERT_TRUE(AutoInstall_GetGuestConfig("windows", &info, &windows));
    EXPECT_TRUE(windows.hasProductKey);
    EXPECT_EQ(windows.maxShortUserNameLength, 0);
    EXPECT_EQ(windows.illegalShortUserNames, nullptr);

    AutoInstallConfig untouched = {};
    untouched.maxUserNameLength = 7;
    EXPECT_FALSE(AutoInstall_GetGuestConfig("Windows", &info, &untouched));
    EXPECT_EQ(untouched.maxUserNameLength, 7);
}

TEST(GlideStart, AnswerFileValues)
{
    struct Case {
        const char *value;
        bool plain;
        bool shellLine;
    } cases[] = {
        {"Jane Doe", true, true},        {"", true, true},
        {"Zoë Ünal", true, true},        {"say \"hi\"", false, false},
        {"a\nb", false, false},          {"a\rb", false, false},
        {"pa$$word", true, false},       {"back\\slash", true, false},
        {"`reboot`", true, false},       {nullptr, false, false},
    };
    for (const Case &c : cases) {
        const char *shown = c.value ? c.value : "(null)";
        EXPECT_EQ(AutoInstallQuoteCheck(c.value, FALSE) != 0, c.plain) << shown;
        EXPECT_EQ(AutoInstallQuoteCheck(c.value, TRUE) != 0, c.shellLine) << shown;
    }
    struct Account {
        const char *name;
        bool ok;
    } accounts[] = {
        {"jane", true},  {"_svc-2", true}, {"j", true},          {"", false},
        {"Jane", false}, {"-x", false},    {"1abc", false},      {"a b", false},
        {"a;rm", false}, {nullptr, false},
    };
    EXPECT_TRUE(AutoInstallIsAccountName(std::string(32, 'a').c_str()));
    EXPECT_FALSE(AutoInstallIsAccountName(std::string(33, 'a').c_str()));
    for (const Account &a : accounts) {
        EXPECT_EQ(AutoInstallIsAccountName(a.name) != 0, a.ok) << (a.name ? a.name : "(null)");
    }
}

class FloppyCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        image_ = dir_.file("t.flp");
        ASSERT_EQ(FSImage_FormatVolume(nullptr, image_.c_str(), 1, 1, &volume_), 0);
        ASSERT_EQ(FSImage_OpenRootDirectory(volume_, &root_), 0);
    }
    void TearDown() override
    {
        FSImage_Close(root_);
        FSImage_Close(volume_);
    }
    TempDir dir_;
    std::string image_;
    FSImageVolume *volume_ = nullptr;
    FSImageDir *root_ = nullptr;
};

TEST_F(FloppyCopy, IntoImageOverALongerFile)
{
    std::string longer(3000, 'L');
    std::string shorter = std::string(700, 's') + "end";
    std::string a = dir_.write("long.txt", longer);
    std::string b = dir_.write("short.txt", shorter);
    ASSERT_TRUE(AddFileToFloppyImg(root_, a.c_str(), "winnt.sif"));
    ASSERT_TRUE(AddFileToFloppyImg(root_, b.c_str(), "WINNT.SIF"));
    EXPECT_EQ(FSImage_GetEntryCount(root_), 1);
    EXPECT_EQ(RunTool("mtype -i '" + image_ + "' ::winnt.sif"), shorter);
    EXPECT_EQ(RunTool("fsck.fat -n '" + image_ + "' >/dev/null && echo clean"), "clean\n");

    std::string empty = dir_.write("empty", "");
    ASSERT_TRUE(AddFileToFloppyImg(root_, empty.c_str(), "empty.txt"));
    EXPECT_EQ(RunTool("mtype -i '" + image_ + "' ::empty.txt"), "");
}

TEST_F(FloppyCopy, OutOfImage)
{
    std::string content;
    for (int i = 0; i < 1500; i++) {
        content += (char)(i * 13);
    }
    std::string src = dir_.write("src.bin", content);
    ASSERT_TRUE(AddFileToFloppyImg(root_, src.c_str(), "data.bin"));
    std::string out = dir_.write("out.bin", std::string(4000, 'x'));
    chmod(out.c_str(), 0644);
    ASSERT_TRUE(GetFileFromFloppyImg(root_, "DATA.BIN", out.c_str()));
    EXPECT_EQ(ReadFile(out), content);
    std::string fresh = dir_.file("fresh.bin");
    ASSERT_TRUE(GetFileFromFloppyImg(root_, "data.bin", fresh.c_str()));
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FloppyCopy, Failures)
{
    std::string src = dir_.write("src.txt", "x");
    EXPECT_FALSE(AddFileToFloppyImg(root_, dir_.file("absent").c_str(), "a.txt"));
    EXPECT_EQ(FSImage_GetEntryCount(root_), 0);
    EXPECT_FALSE(AddFileToFloppyImg(root_, src.c_str(), "not/a name"));
    EXPECT_FALSE(AddFileToFloppyImg(nullptr, src.c_str(), "a.txt"));
    EXPECT_FALSE(GetFileFromFloppyImg(root_, "absent.txt", dir_.file("o").c_str()));
    ASSERT_TRUE(AddFileToFloppyImg(root_, src.c_str(), "a.txt"));
    EXPECT_FALSE(GetFileFromFloppyImg(root_, "a.txt", dir_.file("no/such/dir/o").c_str()));
}

}  // namespace
