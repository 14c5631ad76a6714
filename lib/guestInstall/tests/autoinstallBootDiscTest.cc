#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "autoinstallGuestLinux.h"
#include "file.h"
#include "logCapture.h"
#include "autoinstallTestSupport.h"
#include "testSupport.h"

using ombrix::test::LogCapture;
using ombrix::test::ReadFile;
using ombrix::test::RunTool;
using ombrix::test::RunToolLine;
using ombrix::test::TakeString;
using ombrix::test::TempDir;
using autoinstall::test::Quoted;

namespace {

const char kIsolinuxBin[] = "/usr/lib/ISOLINUX/isolinux.bin";

TEST(IsolinuxConfig, Parse)
{
    struct Case {
        const char *what;
        const char *text;
        bool usable;
        const char *kernel;
        const char *initrd;
        const char *options;
    } cases[] = {
        {"one block, initrd only", "default linux\nlabel linux\n  kernel vmlinuz\n"
                                   "  append initrd=initrd.img\nlabel text\n  kernel other\n",
         true, "vmlinuz", "initrd.img", ""},
        {"four words besides initrd", "label live\n  kernel /casper/vmlinuz\n  append "
                                      "file=/cdrom/x.seed boot=casper initrd=/casper/initrd.lz "
                                      "quiet --\n",
         true, "/casper/vmlinuz", "/casper/initrd.lz", "file=/cdrom/x.seed boot=casper quiet -- "},
        {"tab-indented lines", "label linux\n\tkernel vmlinuz\n\tappend initrd=i\n", false, "",
         "", ""},
        {"lines before the first label", "kernel pre\nappend initrd=pre\nlabel a\n kernel k\n"
                                         " append initrd=i x\n",
         true, "k", "i", "x "},
        {"carriage returns", "label a\r\n kernel k\r\n append initrd=i\r\n", true, "k", "i", ""},
        {"no label", "kernel k\nappend initrd=i\n", false, "", "", ""},
        {"upper case", "LABEL x\n KERNEL k\n APPEND INITRD=i\n", true, "k", "i", ""},
        {"label without a name", "label \n kernel k\n append initrd=i\n", false, "", "", ""},
        {"no initrd", "label a\n kernel k\n append quiet\n", false, "k", "", "quiet "},
        {"kernel of a block without append is forgotten",
         "label a\n kernel k1\nlabel b\n append initrd=i2 opt\n kernel k2\n", true, "", "i2",
         "opt "},
        {"append of a block without kernel is forgotten",
         "label a\n append initrd=i1 o1\nlabel b\n kernel k2\n append initrd=i2 o2\n", true,
         "k2", "i2", "o2 "},
        {"append before kernel ends at the next label",
         "label a\n append initrd=i1 o1\n kernel k1\nlabel b\n kernel k2\n append initrd=i2\n",
         true, "k1", "i1", "o1 "},
        {"empty", "", false, "", "", ""},
    };
    for (const Case &c : cases) {
        char *kernel = nullptr, *initrd = nullptr, *options = nullptr;
        EXPECT_EQ(parseIsolinuxConfig(c.text, &kernel, &initrd, &options) != 0, c.usable)
            << c.what;
        EXPECT_EQ(TakeString(kernel), c.kernel) << c.what;
        EXPECT_EQ(TakeString(initrd), c.initrd) << c.what;
        EXPECT_EQ(TakeString(options), c.options) << c.what;
    }
    std::string longAppend = "label a\n kernel k\n append initrd=i " + std::string(600, 'w') +
                             " tail\n";
    char *options = nullptr;
    EXPECT_TRUE(parseIsolinuxConfig(longAppend.c_str(), nullptr, nullptr, &options));
    // The append line is cut at 510 bytes: "tail" is lost, the long word cut.
    EXPECT_EQ(TakeString(options), std::string(510 - 9, 'w') + " ");
}

// Install media as host folders, and as images made from them.
class BootDisc : public ::testing::Test {
protected:
    void RedHatTree(const std::string &root)
    {
        dir_.write(root + "/isolinux/isolinux.cfg",
                   "default linux\nprompt 1\ndisplay boot.msg\nlabel linux\n  kernel vmlinuz\n"
                   "  append initrd=initrd.img\nlabel text\n  kernel vmlinuz\n"
                   "  append initrd=initrd.img text\n");
        dir_.write(root + "/isolinux/vmlinuz", "rh-kernel");
        dir_.write(root + "/isolinux/initrd.img", "rh-initrd");
        dir_.write(root + "/isolinux/isolinux.bin", "rh-own-bin");
        dir_.write(root + "/images/stage2.img", "x");
    }
    void UbuntuTree(const std::string &root)
    {
        dir_.write(root + "/isolinux/isolinux.cfg", "include menu.cfg\ndefault vesamenu.c32\n");
        dir_.write(root + "/isolinux/menu.cfg", "menu title Installer\ninclude txt.cfg\n");
        dir_.write(root + "/isolinux/txt.cfg",
                   "default live\nlabel live\n  menu label ^Try\n  kernel /casper/vmlinuz\n"
                   "  append file=/cdrom/preseed/ubuntu.seed boot=casper "
                   "initrd=/casper/initrd.lz quiet splash\n");
        dir_.write(root + "/isolinux/isolinux.bin", "ub-own-bin");
        dir_.write(root + "/casper/vmlinuz", "ub-kernel");
        dir_.write(root + "/casper/initrd.lz", "ub-initrd");
    }
    std::string Image(const std::string &root)
    {
        std::string iso = dir_.file(root + ".iso");
        RunTool("genisoimage -quiet -R -o " + Quoted(iso) + " " + Quoted(dir_.file(root)));
        return iso;
    }
    std::string Boot() const { return dir_.file("vm dir \"x\"/boot"); }
    std::string Isolinux(const char *name) const { return ReadFile(Boot() + "/isolinux/" + name); }
    TempDir dir_;
};

const char kRedHatCfg[] =
    "default linux\nprompt 0\ntimeout 1\n\nlabel linux\n\tkernel vmlinuz\n\tappend "
    "initrd=initrd.img  ks=cdrom:/ks.cfg\n";

TEST_F(BootDisc, RedHatFromImageAndDisc)
{
    RedHatTree("rh");
    std::string iso = Image("rh");
    for (int fromImage = 0; fromImage < 2; fromImage++) {
        File_DeleteDirectoryTree(Boot().c_str());
        std::string medium = fromImage ? iso : dir_.file("rh");
        ASSERT_TRUE(fromImage ? AutoInstall_ScanIso(medium.c_str(), Boot().c_str(), "rhel5",
                                                    kIsolinuxBin)
                              : AutoInstall_ScanDisk(medium.c_str(), Boot().c_str(), "rhel5",
                                                     kIsolinuxBin))
            << fromImage;
        EXPECT_EQ(Isolinux("vmlinuz"), "rh-kernel");
        EXPECT_EQ(Isolinux("initrd.img"), "rh-initrd");
        EXPECT_EQ(Isolinux("isolinux.cfg"), kRedHatCfg);
        EXPECT_EQ(Isolinux("isolinux.bin"), ReadFile(kIsolinuxBin));
    }
}

// A file of a mounted disc is copied only when no part of its path is a symbolic link: a link
// could hand the boot folder any file of the host.
TEST_F(BootDisc, LinksOnTheDiscAreRefused)
{
    std::string secret = dir_.write("host/secret", "host-secret");
    dir_.write("host/casper/vmlinuz", "host-secret");
    dir_.write("host/casper/initrd.lz", "host-secret");
    struct Case {
        const char *what;
        const char *tree;
        const char *link;    // below the tree, replaced by a link
        const char *target;  // below the test's folder
        const char *error;
        const char *isolinuxBin;
    } cases[] = {
        {"the kernel", "ub", "casper/vmlinuz", "host/secret", "symbolic links", kIsolinuxBin},
        {"a folder on the way", "ub", "casper", "host/casper", "Not a directory", kIsolinuxBin},
        {"the disc's own isolinux.bin", "rh", "isolinux/isolinux.bin", "host/secret",
         "symbolic links", nullptr},
    };
    for (const Case &c : cases) {
        std::string tree = dir_.file(c.tree);
        File_DeleteDirectoryTree(tree.c_str());
        File_DeleteDirectoryTree(Boot().c_str());
        std::string(c.tree) == "ub" ? UbuntuTree(c.tree) : RedHatTree(c.tree);
        std::string link = tree + "/" + c.link;
        ASSERT_TRUE(File_DeleteDirectoryTree(link.c_str()) || unlink(link.c_str()) == 0);
        ASSERT_EQ(0, symlink(dir_.file(c.target).c_str(), link.c_str())) << c.what;
        LogCapture log;
        EXPECT_FALSE(AutoInstall_ScanDisk(tree.c_str(), Boot().c_str(), "ubuntu", c.isolinuxBin))
            << c.what;
        EXPECT_NE(std::string::npos, log.text().find("on the disc: ")) << c.what << log.text();
        EXPECT_NE(std::string::npos, log.text().find(c.error)) << c.what << log.text();
        for (const char *name : {"vmlinuz", "initrd.lz", "isolinux.bin"}) {
            std::string copied = Boot() + "/isolinux/" + name;
            EXPECT_TRUE(access(copied.c_str(), F_OK) != 0 || ReadFile(copied) != "host-secret")
                << c.what << " " << name;
        }
    }
}

TEST_F(BootDisc, UbuntuIncludesAndAbsolutePaths)
{
    UbuntuTree("ub");
    std::string iso = Image("ub");
    const std::string want =
        std::string("default linux\nprompt 0\ntimeout 1\n\nlabel linux\n\tkernel vmlinuz\n"
                    "\tappend initrd=initrd.lz file=/cdrom/preseed/ubuntu.seed boot=casper "
                    "quiet splash  ") +
        AutoInstall_GetLinuxBootOptions("ubuntu") + "\n";
    for (int fromImage = 0; fromImage < 2; fromImage++) {
        File_DeleteDirectoryTree(Boot().c_str());
        ASSERT_TRUE(fromImage
                        ? AutoInstall_ScanIso(iso.c_str(), Boot().c_str(), "ubuntu", nullptr)
                        : AutoInstall_ScanDisk((dir_.file("ub") + "/").c_str(), Boot().c_str(),
                                               "ubuntu", nullptr))
            << fromImage;
        EXPECT_EQ(Isolinux("vmlinuz"), "ub-kernel");
        EXPECT_EQ(Isolinux("initrd.lz"), "ub-initrd");
        EXPECT_EQ(Isolinux("isolinux.cfg"), want);
        EXPECT_EQ(Isolinux("isolinux.bin"), "ub-own-bin");
    }
}

TEST_F(BootDisc, DiscFailures)
{
    struct Case {
        const char *what;
        const char *cfg;     // isolinux.cfg below "media/<case>/isolinux", or null for none
        const char *logLine;
    } cases[] = {
        {"no isolinux.cfg", nullptr, "AutoInstall_ScanDisk: findFileInDisk failed isolinux.cfg in \""},
        {"empty isolinux.cfg", "", "parseCfgFilesInDisk: FileIO_Read failed"},
        {"nothing usable", "label a\n\tkernel k\n", "parseCfgFilesInDisk: parseIsolinuxConfig failed"},
        {"kernel above the disc", "label a\n kernel ../../../etc/passwd\n append initrd=i\n",
         "AutoInstall_ScanDisk: a kernel or initrd path leaves the disc"},
        {"initrd above the disc", "label a\n kernel k\n append initrd=/../secret\n",
         "AutoInstall_ScanDisk: a kernel or initrd path leaves the disc"},
        {"kernel missing", "label a\n kernel absent\n append initrd=i\n",
         "AutoInstall_ScanDisk: File_CopyFromNameToName failed from=\""},
        {"kernel forgotten", "label a\n kernel k\nlabel b\n append initrd=i x\n",
         "AutoInstall_ScanDisk: File_CopyFromNameToName failed from=\""},
    };
    int n = 0;
    for (const Case &c : cases) {
        std::string root = "media/" + std::to_string(n++);
        dir_.write(root + "/other/file", "x");
        if (c.cfg != nullptr) {
            dir_.write(root + "/isolinux/isolinux.cfg", c.cfg);
            dir_.write(root + "/isolinux/k", "k");
            dir_.write(root + "/isolinux/i", "i");
        }
        dir_.write("secret", "host file");
        LogCapture log;
        EXPECT_FALSE(AutoInstall_ScanDisk(dir_.file(root).c_str(), Boot().c_str(), "rhel5",
                                          kIsolinuxBin))
            << c.what;
        EXPECT_TRUE(log.contains(c.logLine)) << c.what << ": " << log.text();
    }
    EXPECT_FALSE(File_Exists((Boot() + "/isolinux/passwd").c_str()));
    EXPECT_FALSE(File_Exists((Boot() + "/isolinux/secret").c_str()));
}

TEST_F(BootDisc, DiscSearchFollowsNoLink)
{
    RedHatTree("elsewhere");
    dir_.write("disc/readme", "x");
    ASSERT_EQ(symlink(dir_.file("elsewhere/isolinux").c_str(), dir_.file("disc/isolinux").c_str()),
              0);
    ASSERT_EQ(symlink(dir_.file("disc").c_str(), dir_.file("disc/loop").c_str()), 0);
    LogCapture log;
    EXPECT_FALSE(AutoInstall_ScanDisk(dir_.file("disc").c_str(), Boot().c_str(), "rhel5",
                                      kIsolinuxBin));
    EXPECT_TRUE(log.contains("findFileInDisk failed isolinux.cfg"));
}

TEST_F(BootDisc, ImageFailures)
{
    struct Case {
        const char *what;
        const char *cfg;
    } cases[] = {
        {"nothing usable", "label a\n\tkernel k\n"},
        {"kernel above the image", "label a\n kernel ../../k\n append initrd=i\n"},
        {"kernel missing", "label a\n kernel absent\n append initrd=i\n"},
        {"kernel forgotten", "label a\n kernel k\nlabel b\n append initrd=i x\n"},
    };
    int n = 0;
    for (const Case &c : cases) {
        std::string root = "img" + std::to_string(n++);
        dir_.write(root + "/isolinux/isolinux.cfg", c.cfg);
        dir_.write(root + "/isolinux/k", "k");
        dir_.write(root + "/isolinux/i", "i");
        EXPECT_FALSE(AutoInstall_ScanIso(Image(root).c_str(), Boot().c_str(), "rhel5",
                                         kIsolinuxBin))
            << c.what;
        EXPECT_EQ(RunToolLine("ls " + Quoted(Boot() + "/isolinux") + " | wc -l"), "0") << c.what;
    }
    dir_.write("plain/readme", "x");
    EXPECT_FALSE(AutoInstall_ScanIso(Image("plain").c_str(), Boot().c_str(), "rhel5", nullptr));
    EXPECT_FALSE(AutoInstall_ScanIso(dir_.file("absent.iso").c_str(), Boot().c_str(), "rhel5",
                                     nullptr));
}

TEST_F(BootDisc, ToolsUpgraders)
{
    std::string upgraders = dir_.file("upgraders");
    RunTool("mkdir -p " + Quoted(Boot()));
    EXPECT_FALSE(AutoInstall_CopyToolsUpgraders(Boot().c_str(), upgraders.c_str()));
    autoinstall::test::WriteUpgraders(dir_, "upgraders");
    ASSERT_TRUE(AutoInstall_CopyToolsUpgraders(Boot().c_str(), upgraders.c_str()));
    EXPECT_EQ(ReadFile(Boot() + "/upgra32"), "u32");
    EXPECT_EQ(ReadFile(Boot() + "/upgra64"), "u64");
    EXPECT_EQ(ReadFile(Boot() + "/upgrade.sh"), "#!/bin/sh\n");
}

TEST_F(BootDisc, MakeIsoEndToEnd)
{
    RedHatTree("rh");
    std::string vm = dir_.file("vm dir \"x\"");
    ASSERT_TRUE(AutoInstall_PrepareAnswerFileLinux("rhel5", Boot().c_str(), "jane", "Jane",
                                                   "pw123456", "pw123456", ""));
    ASSERT_TRUE(AutoInstall_ScanDisk(dir_.file("rh").c_str(), Boot().c_str(), "rhel5",
                                     kIsolinuxBin));
    autoinstall::test::WriteUpgraders(dir_, "upgraders");
    ASSERT_TRUE(AutoInstall_CopyToolsUpgraders(Boot().c_str(), dir_.file("upgraders").c_str()));
    ASSERT_TRUE(AutoInstall_MakeIso(Boot().c_str(), "/usr/bin/mkisofs", vm.c_str()));
    EXPECT_FALSE(File_Exists(Boot().c_str()));
    struct stat st {};
    ASSERT_EQ(0, stat((vm + "/autoinst.iso").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777) << "the disc holds the password hashes";
    std::string iso = Quoted(vm + "/autoinst.iso");
    std::string report = RunTool("xorriso -indev " + iso + " -report_el_torito plain 2>/dev/null");
    EXPECT_NE(report.find("El Torito cat path : /ISOLINUX/BOOT.CAT"), std::string::npos)
        << report;
    EXPECT_NE(report.find("El Torito img path :   1  /ISOLINUX/ISOLINUX.BIN"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("BIOS  y   none  0x0000  0x00      4"), std::string::npos) << report;
    EXPECT_NE(report.find("boot-info-table"), std::string::npos) << report;
    std::string files = RunTool("isoinfo -f -i " + iso);
    for (const char *name : {"/KS.CFG;1", "/UPGRA32.;1", "/UPGRADE.SH;1", "/ISOLINUX/VMLINUZ.;1",
                             "/ISOLINUX/ISOLINUX.CFG;1"}) {
        EXPECT_NE(files.find(name), std::string::npos) << name << " in " << files;
    }
}

TEST_F(BootDisc, BootDirectoryGoneWhenMkisofsFails)
{
    for (const char *mkisofs : {"/bin/false", "/nonexistent/mkisofs"}) {
        dir_.write("vm dir \"x\"/boot/isolinux/isolinux.cfg", "x");
        EXPECT_FALSE(AutoInstall_MakeIso(Boot().c_str(), mkisofs,
                                         dir_.file("vm dir \"x\"").c_str()))
            << mkisofs;
        EXPECT_FALSE(File_Exists(Boot().c_str())) << mkisofs;
        EXPECT_FALSE(File_Exists(dir_.file("vm dir \"x\"/autoinst.iso").c_str())) << mkisofs;
    }
    EXPECT_FALSE(AutoInstall_MakeIso(nullptr, "/usr/bin/mkisofs", dir_.path().c_str()));
}

}  // namespace
