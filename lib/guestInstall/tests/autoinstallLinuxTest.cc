#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "autoinstallGuest.h"
#include "autoinstallGuestLinux.h"
#include "file.h"
#include "logCapture.h"
#include "autoinstallTestSupport.h"
#include "testSupport.h"

using ombrix::test::LogCapture;
using ombrix::test::ReadFile;
using ombrix::test::RunCommand;
using ombrix::test::RunTool;
using ombrix::test::RunToolLine;
using ombrix::test::TempDir;
using autoinstall::test::Quoted;

namespace {

const char kPassword[] = "s3cret-Pw";

bool Prepare(const std::string &boot, const char *key, const char *user = "jane",
             const char *fullName = "Jane Q. Doe", const char *password = kPassword,
             const char *extra = "")
{
    return AutoInstall_PrepareAnswerFileLinux(key, boot.c_str(), user, fullName, password,
                                              password, extra);
}

// The "$1$salt$" prefix of a crypt string.
std::string Md5Salt(const std::string &crypted)
{
    return crypted.substr(3, 8);
}

// The rest of the line that starts with head.
std::string LineValue(const std::string &text, const std::string &head)
{
    size_t at = text.find("\n" + head);
    if (at == std::string::npos) {
        return "";
    }
    at += head.size() + 1;
    return text.substr(at, text.find('\n', at) - at);
}

TEST(LinuxAnswerFile, PerDistribution)
{
    struct Case {
        const char *key;
        const char *path;  // below the boot directory
        bool floppy;
        const char *present[3];
        const char *absent[2];
    } cases[] = {
        {"rhel5", "ks.cfg", false,
         {"\nkey --skip\n", "@ GNOME Desktop Environment", "/usr/bin/chfn -f \"Jane Q. Doe\" jane"},
         {"#key", "Korean"}},
        {"rhel5-64", "ks.cfg", false, {"\nkey --skip\n", "/usr/sbin/adduser jane\n", nullptr},
         {"#key", nullptr}},
        {"rhel4", "ks.cfg", false, {"\n#key --skip\n", nullptr, nullptr}, {nullptr, nullptr}},
        {"asianux3", "ks.cfg", false,
         {"@ Chinese-support", "@ kde-desktop", "#key --skip"},
         {"@ X Window System", nullptr}},
        {"ubuntu", "custom/preseed.cfg", true,
         {"passwd/username\tstring\tjane\n", "passwd/user-fullname\tstring\tJane Q. Doe\n",
          "passwd/user-password-crypted\tpassword\t$1$"},
         {nullptr, nullptr}},
        {"suse", "autoinst.xml", true, {"<base>default</base>", "<username>jane</username>",
                                        nullptr},
         {nullptr, nullptr}},
        {"suse-64", "autoinst.xml", true, {"<software>", nullptr, nullptr},
         {nullptr, nullptr}},
        {"sles10", "autoinst.xml", true, {"<username>jane</username>", nullptr, nullptr},
         {"<software>", nullptr}},
        {"mandriva", "auto_i~1.cfg", true,
         {"'security_user' => 'jane'", "'realname' => 'Jane Q. Doe'",
          "'password' => 's3cret-Pw'"},
         {nullptr, nullptr}},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::string boot = dir.file("vm/boot");
        ASSERT_TRUE(Prepare(boot, c.key)) << c.key;
        std::string path = boot + "/" + c.path;
        std::string text = ReadFile(path);
        for (const char *want : c.present) {
            if (want != nullptr) {
                EXPECT_NE(text.find(want), std::string::npos) << c.key << ": " << want;
            }
        }
        for (const char *unwanted : c.absent) {
            if (unwanted != nullptr) {
                EXPECT_EQ(text.find(unwanted), std::string::npos) << c.key << ": " << unwanted;
            }
        }
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.key;
        EXPECT_EQ(AutoInstall_NeedsFloppy(c.key) != 0, c.floppy) << c.key;
        if (AutoInstall_GetLinuxDistro(c.key) != AUTOINSTALL_DISTRO_MANDRIVA) {
            EXPECT_EQ(text.find(kPassword), std::string::npos) << c.key << ": clear password";
        }
    }
}

TEST(LinuxAnswerFile, KickstartPasswordsAreCrypted)
{
    TempDir dir;
    std::string boot = dir.file("boot");
    ASSERT_TRUE(Prepare(boot, "rhel5", "jane", "Jane", kPassword, "0123-4567"));
    std::string text = ReadFile(boot + "/ks.cfg");
    EXPECT_NE(text.find("\nkey 0123-4567\n"), std::string::npos);
    std::string root = LineValue(text, "rootpw --iscrypted ");
    ASSERT_EQ(root.compare(0, 3, "$1$"), 0) << root;
    EXPECT_EQ(RunToolLine("openssl passwd -1 -salt " + Md5Salt(root) + " " + kPassword), root);
    std::string des = LineValue(text, "/usr/sbin/usermod -p ");
    ASSERT_EQ(des.size(), 1 + 13 + 1 + 5u) << des;  // 'crypt' jane
    std::string crypt = des.substr(1, 13);
    EXPECT_EQ(RunToolLine("python3 -W ignore -c \"import crypt; print(crypt.crypt('" +
                          std::string(kPassword) + "', '" + crypt.substr(0, 2) + "'))\""),
              crypt);
}

TEST(LinuxAnswerFile, PreseedPassesDebconf)
{
    TempDir dir;
    std::string boot = dir.file("boot");
    ASSERT_TRUE(Prepare(boot, "ubuntu-64"));
    std::string path = boot + "/custom/preseed.cfg";
    RunTool("debconf-set-selections --checkonly " + Quoted(path));
    std::string text = ReadFile(path);
    size_t at = text.find("user-password-crypted\tpassword\t") + 31;
    std::string crypted = text.substr(at, text.find('\n', at) - at);
    EXPECT_EQ(RunToolLine("openssl passwd -1 -salt " + Md5Salt(crypted) + " " + kPassword),
              crypted);
    std::string success = LineValue(text, "ubiquity\tubiquity/success_command\tstring\t");
    EXPECT_NE(success.find("./run_upgrader.sh"), std::string::npos);
    EXPECT_EQ(LineValue(text, "d-i\tpreseed/late_command\tstring\t"), success);
}

TEST(LinuxAnswerFile, AutoYaSTIsValidXmlWithCryptedPasswords)
{
    TempDir dir;
    std::string boot = dir.file("boot");
    ASSERT_TRUE(Prepare(boot, "suse", "jane", "Smith & <Sons>"));
    std::string path = Quoted(boot + "/autoinst.xml");
    RunTool("xmllint --noout " + path);
    auto query = [&](const std::string &xpath) {
        return RunToolLine("xmllint --xpath \"" + xpath + "\" " + path);
    };
    const std::string user = "//*[local-name()='user'][2]";
    EXPECT_EQ(query("string(" + user + "/*[local-name()='fullname'])"), "Smith & <Sons>");
    EXPECT_EQ(query("string(" + user + "/*[local-name()='username'])"), "jane");
    EXPECT_EQ(query("count(//*[local-name()='encrypted'][.='true'])"), "2");
    std::string crypted = query("string(" + user + "/*[local-name()='user_password'])");
    EXPECT_EQ(RunToolLine("openssl passwd -1 -salt " + Md5Salt(crypted) + " " + kPassword),
              crypted);
}

TEST(LinuxAnswerFile, MandrivaIsPerl)
{
    TempDir dir;
    std::string boot = dir.file("boot");
    ASSERT_TRUE(Prepare(boot, "mandriva", "jane", "O'Neil", "back\\slash'"));
    std::string path = boot + "/auto_i~1.cfg";
    EXPECT_EQ(RunToolLine("perl -e 'do $ARGV[0] or die $@; print $o->{users}[0]{realname}, "
                          "\"|\", $o->{superuser}{password}' " + Quoted(path)),
              "O'Neil|back\\slash'");
}

TEST(LinuxAnswerFile, RefusedInput)
{
    struct Case {
        const char *what;
        const char *key;
        const char *user;
        const char *fullName;
        const char *password;
    } cases[] = {
        {"unknown distribution", "fedora", "jane", "Jane", kPassword},
        {"no key", nullptr, "jane", "Jane", kPassword},
        {"no user", "rhel5", nullptr, "Jane", kPassword},
        {"no full name", "rhel5", "jane", nullptr, kPassword},
        {"no password", "rhel5", "jane", "Jane", nullptr},
        {"user not an account name", "ubuntu", "jane; reboot", "Jane", kPassword},
        {"user with capitals", "suse", "Jane", "Jane", kPassword},
        {"quote in full name", "suse", "jane", "Jane \"J\"", kPassword},
        {"line feed in full name", "ubuntu", "jane", "Jane\nd-i x string y", kPassword},
        {"shell in kickstart full name", "rhel5", "jane", "$(reboot)", kPassword},
        {"backquote in kickstart full name", "rhel5", "jane", "`id`", kPassword},
        {"quote in password", "mandriva", "jane", "Jane", "pa\"ss"},
        {"carriage return in password", "ubuntu", "jane", "Jane", "pa\rss"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::string boot = dir.file("boot");
        LogCapture log;
        EXPECT_FALSE(AutoInstall_PrepareAnswerFileLinux(c.key, boot.c_str(), c.user, c.fullName,
                                                        c.password, c.password, ""))
            << c.what;
        EXPECT_EQ(RunToolLine("find " + Quoted(boot) + " -type f | wc -l"), "0") << c.what;
        if (c.password != nullptr) {
            EXPECT_FALSE(log.contains(c.password)) << c.what;
        }
    }
    EXPECT_FALSE(AutoInstall_PrepareAnswerFileLinux("rhel5", "/proc/no/boot", "jane", "Jane",
                                                    kPassword, kPassword, ""));
}

TEST(LinuxAnswerFile, Salts)
{
    std::string seen;
    for (int i = 0; i < 50; i++) {
        char salt[9];
        ASSERT_TRUE(AutoInstallMakeSalt(salt, 8));
        ASSERT_EQ(strlen(salt), 8u);
        EXPECT_EQ(strspn(salt, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789./"),
                  8u);
        seen += salt;
    }
    EXPECT_NE(seen.substr(0, 8), seen.substr(8, 8));
    char *des = AutoInstallCryptDes(kPassword);
    ASSERT_NE(des, nullptr);
    EXPECT_EQ(strlen(des), 13u);
    free(des);
    char *md5 = AutoInstallCryptMD5(kPassword);
    ASSERT_NE(md5, nullptr);
    EXPECT_EQ(std::string(md5).substr(0, 3), "$1$");
    EXPECT_EQ(md5[11], '$');
    free(md5);
}

class LinuxFloppy : public ::testing::Test {
protected:
    std::string Boot() const { return dir_.file("vm/boot"); }
    std::string Floppy() const { return dir_.file("vm/autoinst.flp"); }
    TempDir dir_;
};

TEST_F(LinuxFloppy, CarriesTheAnswerFile)
{
    struct Case {
        const char *key;
        const char *name;
        const char *path;
    } cases[] = {
        {"ubuntu", "preseed.cfg", "custom/preseed.cfg"},
        {"suse", "autoinst.xml", "autoinst.xml"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(Prepare(Boot(), c.key));
        ASSERT_TRUE(AutoInstall_MakeFloppyImg_Linux(Boot().c_str(), dir_.path().c_str(), c.key));
        EXPECT_EQ(RunTool("mtype -i " + Quoted(Floppy()) + " ::" + c.name),
                  ReadFile(Boot() + "/" + c.path))
            << c.key;
        autoinstall::test::ExpectFloppyPassesBootOn(Floppy());
    }
}

TEST_F(LinuxFloppy, RedHatNeedsNone)
{
    EXPECT_TRUE(AutoInstall_MakeFloppyImg_Linux(Boot().c_str(), nullptr, "rhel5"));
    EXPECT_TRUE(AutoInstall_MakeFloppyImg_Linux(Boot().c_str(), nullptr, "centos"));
    EXPECT_FALSE(File_Exists(Floppy().c_str()));
}

TEST_F(LinuxFloppy, MandrivaTemplate)
{
    ASSERT_TRUE(Prepare(Boot(), "mandriva"));
    std::string resources = dir_.file("res");
    {
        LogCapture log;
        EXPECT_FALSE(AutoInstall_MakeFloppyImg_Linux(Boot().c_str(), resources.c_str(),
                                                     "mandriva"));
        EXPECT_TRUE(log.contains("AutoInstall_MakeFloppyImg_Linux: !File_Exists failed "
                                 "templatePath=\"" + resources + "/mandriva.flp\""));
    }
    std::string tmpl = resources + "/mandriva.flp";
    RunTool("mkdir -p " + Quoted(resources) + " && mformat -C -f 1440 -i " + Quoted(tmpl) +
            " :: && echo keep > " + Quoted(dir_.file("k.txt")) + " && mcopy -i " +
            Quoted(tmpl) + " " + Quoted(dir_.file("k.txt")) + " ::keep.txt");
    ASSERT_TRUE(AutoInstall_MakeFloppyImg_Linux(Boot().c_str(), resources.c_str(), "mandriva"));
    std::string listing = RunTool("mdir -b -i " + Quoted(Floppy()) + " ::");
    EXPECT_NE(listing.find("::/keep.txt"), std::string::npos) << listing;
    EXPECT_NE(listing.find("::/auto_i~1.cfg"), std::string::npos) << listing;

    // A directory in the floppy's place makes the copy fail.
    ASSERT_EQ(unlink(Floppy().c_str()), 0);
    ASSERT_EQ(mkdir(Floppy().c_str(), 0700), 0);
    LogCapture log;
    EXPECT_FALSE(AutoInstall_MakeFloppyImg_Linux(Boot().c_str(), resources.c_str(), "mandriva"));
    EXPECT_TRUE(log.contains("AutoInstall_MakeFloppyImg_Linux: File_CopyFromNameToName failed "
                             "templatePath=\"" + tmpl + "\" floppyImageFilePath=\""));
}

TEST_F(LinuxFloppy, MissingAnswerFileFails)
{
    EXPECT_FALSE(AutoInstall_MakeFloppyImg_Linux(Boot().c_str(), dir_.path().c_str(), "suse"));
    EXPECT_FALSE(File_Exists(Floppy().c_str()));
}

}  // namespace
