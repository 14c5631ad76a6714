#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "autoinstallGuestWindows.h"
#include "file.h"
#include "fsImage.h"
#include "iniutil.h"
#include "logCapture.h"
#include "autoinstallTestSupport.h"
#include "testSupport.h"
#include "timeutil.h"

using ombrix::test::LogCapture;
using ombrix::test::ReadFile;
using ombrix::test::RunCommand;
using ombrix::test::RunTool;
using ombrix::test::RunToolLine;
using ombrix::test::TempDir;
using autoinstall::test::Quoted;

namespace {

// The module's resource folder, found in the source tree that holds the build tree.
std::string Resources()
{
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir(exe, n > 0 ? n : 0);
    while (dir.rfind('/') != std::string::npos) {
        dir = dir.substr(0, dir.rfind('/'));
        std::string candidate = dir + "/lib/guestInstall/resources";
        if (File_Exists((candidate + "/unattend.xml").c_str())) {
            return candidate;
        }
    }
    return "resources-not-found";
}

std::string Sif(const std::string &path, const char *section, const char *key)
{
    char buffer[512] = "<absent>";
    EXPECT_TRUE(IniUtil_ReadIniFileString(path.c_str(), section, key, buffer, sizeof buffer));
    return buffer;
}

const char kUrn[] = "urn:schemas-microsoft-com:unattend";

std::string XPath(const std::string &xml, const std::string &expression)
{
    std::string out;
    std::string command = "xmllint --noout --shell " + Quoted(xml) + " <<'END'\nsetns urn=" +
                          kUrn + "\nxpath " + expression + "\nEND";
    RunCommand(command, &out);
    return out;
}

// The text of the first node the expression selects, or "<none>".
std::string XmlText(const std::string &xml, const std::string &expression)
{
    std::string count = XPath(xml, "count(" + expression + ")");
    if (count.find("Object is a number : 0\n") != std::string::npos) {
        return "<none>";
    }
    std::string out = XPath(xml, "string(" + expression + ")");
    size_t at = out.find("Object is a string : ");
    if (at == std::string::npos) {
        return "<none>";
    }
    at += 21;
    return out.substr(at, out.find('\n', at) - at);
}

int XmlCount(const std::string &xml, const std::string &expression)
{
    std::string out = XPath(xml, "count(" + expression + ")");
    size_t at = out.find("Object is a number : ");
    return at == std::string::npos ? -1 : atoi(out.c_str() + at + 21);
}

#define SHELL_OOBE "//urn:settings[@pass='oobeSystem']/urn:component[@name='Microsoft-Windows-Shell-Setup']"
#define SHELL_SPEC "//urn:settings[@pass='specialize']/urn:component[@name='Microsoft-Windows-Shell-Setup']"
#define PE_SETUP "//urn:settings[@pass='windowsPE']/urn:component[@name='Microsoft-Windows-Setup']"
#define PE_INTL "//urn:settings[@pass='windowsPE']/urn:component[@name='Microsoft-Windows-International-Core-WinPE']"

class WindowsAnswerFiles : public ::testing::Test {
protected:
    bool Prepare(const char *key, const char *product, const char *name, const char *password,
                 bool volumeLicence, const char *language = nullptr)
    {
        return AutoInstall_PrepareAnswerFileEx(
            (Resources() + "/unattend.txt").c_str(), (Resources() + "/unattend.xml").c_str(),
            product, name, password, key, out().c_str(), volumeLicence, language);
    }
    std::string out() const { return dir_.path() + "/"; }
    std::string sif() const { return dir_.file("winnt.sif"); }
    std::string xml() const { return dir_.file("autoun~0.xml"); }
    TempDir dir_;
};

TEST_F(WindowsAnswerFiles, PerCase)
{
    struct Case {
        const char *what;
        const char *key;
        const char *product;
        bool volumeLicence;
        const char *password;
        const char *productId;        // [UserData] ProductID
        const char *specializeKey;    // text of the specialize ProductKey, or <none>
        const char *windowsPEKey;     // text of the windowsPE ProductKey/Key, or <none>
        int amd64;                    // components with processorArchitecture amd64
    } cases[] = {
        {"XP with key", "winXPPro", "AAAAA-BBBBB", false, "pw", "<absent>", "<none>",
         "AAAAA-BBBBB", 0},
        {"2000 gets ProductID", "win2000Pro", "AAAAA-BBBBB", false, "pw", "AAAAA-BBBBB",
         "<none>", "AAAAA-BBBBB", 0},
        {"Vista volume licence", "winVista", "VVVVV-LLLLL", true, "pw", "<absent>",
         "VVVVV-LLLLL", "<none>", 0},
        {"empty key", "windows7", "", false, "", "<absent>", "<none>", "<none>", 0},
        {"64-bit", "winVista-64", "KKKKK", false, "pw", "<absent>", "<none>", "KKKKK", 4},
    };
    char *tzName = nullptr;
    int tzIndex = TimeUtil_GetLocalWindowsTimeZoneIndexAndName(&tzName);
    std::string zone = tzName != nullptr ? tzName : "";
    free(tzName);
    for (const Case &c : cases) {
        ASSERT_TRUE(Prepare(c.key, c.product, "Jane & Co <x>", c.password, c.volumeLicence))
            << c.what;
        RunTool("xmllint --noout " + Quoted(xml()));
        EXPECT_EQ(Sif(sif(), "UserData", "ProductKey"), *c.product ? c.product : "<absent>")
            << c.what;
        EXPECT_EQ(Sif(sif(), "UserData", "ProductID"), c.productId) << c.what;
        EXPECT_EQ(Sif(sif(), "UserData", "FullName"), "Jane & Co <x>") << c.what;
        EXPECT_EQ(XmlText(xml(), SHELL_SPEC "/urn:ProductKey"), c.specializeKey) << c.what;
        EXPECT_EQ(XmlText(xml(), PE_SETUP "/urn:UserData/urn:ProductKey/urn:Key"),
                  c.windowsPEKey)
            << c.what;
        EXPECT_EQ(XmlCount(xml(), "//urn:component[@processorArchitecture='amd64']"), c.amd64)
            << c.what;
        EXPECT_EQ(XmlText(xml(), SHELL_OOBE "/urn:AutoLogon/urn:Username"), "Jane & Co <x>");
        EXPECT_EQ(XmlText(xml(), PE_INTL "/urn:UILanguage"), "en-US") << c.what;
        if (*c.password) {
            EXPECT_EQ(Sif(sif(), "GuiUnattended", "AdminPassword"), c.password) << c.what;
            EXPECT_EQ(Sif(sif(), "GuiUnattended", "AutoLogonCount"), "1") << c.what;
            EXPECT_EQ(XmlText(xml(), SHELL_OOBE "/urn:AutoLogon/urn:Password/urn:Value"),
                      c.password);
            EXPECT_EQ(XmlText(xml(), SHELL_OOBE "/urn:AutoLogon/urn:Enabled"), "false");
        } else {
            EXPECT_EQ(Sif(sif(), "GuiUnattended", "AdminPassword"), "<absent>") << c.what;
            EXPECT_EQ(Sif(sif(), "GuiUnattended", "AutoLogon"), "<absent>") << c.what;
            EXPECT_EQ(XmlText(xml(), SHELL_OOBE "/urn:AutoLogon/urn:Enabled"), "true");
        }
        if (tzIndex >= 0) {
            EXPECT_EQ(Sif(sif(), "GuiUnattended", "TimeZone"), std::to_string(tzIndex));
            EXPECT_EQ(XmlText(xml(), SHELL_OOBE "/urn:TimeZone"), zone);
        }
    }
    // The 64-bit case also marks the removed specialize component's siblings.
    EXPECT_EQ(XmlCount(xml(), "//urn:settings[@pass='specialize']/urn:component"
                              "[@name='Microsoft-Windows-Deployment'][@processorArchitecture='amd64']"),
              1);
}

TEST_F(WindowsAnswerFiles, LanguageAndServer2003RunOnce)
{
    ASSERT_TRUE(Prepare("winNetStandard", "", "", "", false, "de-DE"));
    EXPECT_EQ(XmlText(xml(), PE_INTL "/urn:InputLocale"), "de-DE");
    EXPECT_EQ(XmlText(xml(), PE_INTL "/urn:UserLocale"), "de-DE");
    EXPECT_EQ(Sif(sif(), "GuiRunOnce", "OmbrixTools"), "a:\\unattend.cmd");
    EXPECT_EQ(Sif(sif(), "UserData", "FullName"), "<absent>");
}

TEST_F(WindowsAnswerFiles, RefusedInput)
{
    struct Case {
        const char *what;
        const char *key;
        const char *product;
        const char *name;
        const char *password;
        const char *logLine;
    } cases[] = {
        {"not Windows", "ubuntu", "K", "n", "PW-SECRET",
         "AutoInstall_PrepareAnswerFileEx: GuestOS_IsWin failed for guestID ubuntu"},
        {"unknown key", "toaster", "K", "n", "PW-SECRET",
         "AutoInstall_PrepareAnswerFileEx: GuestOS_IsWin failed for guestID toaster"},
        {"quote in name", "winXPPro", "K", "a\"b", "PW-SECRET", "AutoInstall_PrepareAnswerFileEx:"},
        {"line feed in name", "winXPPro", "K", "a\n[GuiRunOnce]", "PW-SECRET",
         "AutoInstall_PrepareAnswerFileEx:"},
        {"line end in password", "winXPPro", "K", "n", "PW-SECRET\r\nx", "AutoInstall_PrepareAnswerFileEx:"},
        {"quote in key", "winXPPro", "K\"K", "n", "PW-SECRET", "AutoInstall_PrepareAnswerFileEx:"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_FALSE(Prepare(c.key, c.product, c.name, c.password, false)) << c.what;
        EXPECT_TRUE(log.contains(c.logLine)) << c.what << ": " << log.text();
        EXPECT_FALSE(log.contains("PW-SECRET")) << c.what;
        EXPECT_EQ(RunToolLine("ls -A " + Quoted(dir_.path()) + " | wc -l"), "0") << c.what;
    }
}

TEST_F(WindowsAnswerFiles, MissingTemplate)
{
    LogCapture log;
    std::string absent = dir_.file("none.txt");
    EXPECT_FALSE(AutoInstall_PrepareAnswerFileEx(absent.c_str(), absent.c_str(), "SECRETKEY",
                                                 "n", "SECRETPW", "winXPPro", out().c_str(),
                                                 FALSE, ""));
    EXPECT_TRUE(log.contains("AutoInstall_PrepareAnswerFileEx: File_CopyFromNameToName from=\"" +
                             absent + "\" to=\"" + sif() + "\""));
    EXPECT_FALSE(log.contains("SECRET"));
}

TEST(MassStorageDriver, FirstInListOrder)
{
    struct Case {
        const char *text;
        const char *key;
    } cases[] = {
        {"[SCSI]\nLSI_SCSI_32 = \"LSI 32\"\nSYMMPI_32 = \"Sym 32\"\n", "\"Sym 32\""},
        {"[SCSI]\nVMSCSI = \"Ombrix SCSI Controller\"\n", "\"Ombrix SCSI Controller\""},
        {"[SCSI]\nLSI_SAS_32\nLSI_SCSI_32 = \"second\"\n", "\"second\""},
        {"[SCSI]\nVMSCSI = \"broken\nkey\"\nLSI_SAS_32=\"ok\"", "\"ok\""},
        {"nothing known = \"x\"", ""},
        {"VMSCSI =", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        char *key = AutoInstallFindMassStorageDriver(c.text, strlen(c.text));
        EXPECT_STREQ(key, c.key) << c.text;
        free(key);
    }
    TempDir dir;
    std::string oem = dir.write("txtsetup.oem", cases[0].text);
    std::string sifPath = dir.write("winnt.sif", "[Data]\n");
    AutoInstall_AddMassStorageDriver(oem.c_str(), sifPath.c_str());
    EXPECT_EQ(ReadFile(sifPath), "[Data]\n[MassStorageDrivers]\n\"Sym 32\"=OEM\n");
    AutoInstall_AddMassStorageDriver(dir.file("absent.oem").c_str(), sifPath.c_str());
    EXPECT_EQ(ReadFile(sifPath), "[Data]\n[MassStorageDrivers]\n\"Sym 32\"=OEM\n");
}

class WindowsFloppy : public WindowsAnswerFiles {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Prepare("winXPPro", "AAAAA", "Jane", "pw", false));
        upgraders_ = dir_.file("upgraders");
        dir_.write("upgraders/OmbrixToolsUpgrader.exe", "MZ upgrader");
        resources_ = dir_.file("res");
        RunTool("mkdir -p " + Quoted(resources_) + " && cp " + Quoted(Resources()) +
                "/unattend.cmd " + Quoted(resources_));
        floppy_ = dir_.file("autoinst.flp");
    }
    // A FAT floppy made with our library holding the files.
    void MakeFloppy(const std::string &path, std::initializer_list<
                                                 std::pair<const char *, const char *>> files)
    {
        FSImageVolume *volume = nullptr;
        FSImageDir *root = nullptr;
        ASSERT_EQ(FSImage_FormatVolume(nullptr, path.c_str(), 1, 1, &volume), 0);
        ASSERT_EQ(FSImage_OpenRootDirectory(volume, &root), 0);
        for (const auto &[name, content] : files) {
            FSImageFile *file = nullptr;
            int64 written = 0;
            ASSERT_EQ(FSImage_CreateFile(root, name, &file), 0);
            ASSERT_EQ(FSImage_WriteFile(file, 0, content, strlen(content), &written), 0);
            FSImage_Close(file);
        }
        FSImage_Close(root);
        FSImage_Close(volume);
    }
    std::string Listing() { return RunTool("mdir -b -i " + Quoted(floppy_) + " ::"); }
    std::string Type(const char *name)
    {
        return RunTool("mtype -i " + Quoted(floppy_) + " ::" + name);
    }
    void ExpectTemporariesGone()
    {
        EXPECT_FALSE(File_Exists(sif().c_str()));
        EXPECT_FALSE(File_Exists(xml().c_str()));
        EXPECT_FALSE(File_Exists(dir_.file("scsi").c_str()));
    }
    std::string upgraders_;
    std::string resources_;
    std::string floppy_;
};

TEST_F(WindowsFloppy, DriversFromToolsImage)
{
    std::string tree = dir_.file("tools");
    dir_.write("tools/Program Files/Ombrix/Drivers/scsi/txtsetup.oem",
               "[SCSI]\nLSI_SCSI_32 = \"LSI\"\nVMSCSI = \"Ombrix SCSI Controller\"\n");
    dir_.write("tools/Program Files/Ombrix/Drivers/scsi/vmscsi.sys", "driver");
    std::string iso = dir_.file("tools.iso");
    RunTool("genisoimage -quiet -J -R -o " + Quoted(iso) + " " + Quoted(tree));
    ASSERT_TRUE(AutoInstall_MakeFloppyImg(nullptr, out().c_str(), iso.c_str(),
                                          "/Program Files/Ombrix/Drivers/scsi/",
                                          upgraders_.c_str(), resources_.c_str()));
    std::string listing = Listing();
    for (const char *name : {"::/txtsetup.oem", "::/vmscsi.sys", "::/winnt.sif",
                             "::/autoun~0.xml", "::/upgrader.exe", "::/unattend.cmd"}) {
        EXPECT_NE(listing.find(name), std::string::npos) << name << " in " << listing;
    }
    autoinstall::test::ExpectFloppyPassesBootOn(floppy_);
    std::string sifText = Type("winnt.sif");
    EXPECT_NE(sifText.find("[OEMBootFiles]"), std::string::npos) << sifText;
    EXPECT_NE(sifText.find("\nvmscsi.sys\n"), std::string::npos) << sifText;
    EXPECT_NE(sifText.find("[MassStorageDrivers]\n\"Ombrix SCSI Controller\"=OEM"),
              std::string::npos)
        << sifText;
    EXPECT_EQ(Type("upgrader.exe"), "MZ upgrader");
    ExpectTemporariesGone();
}

TEST_F(WindowsFloppy, DriversFromResourceFloppyWhenToolsImageIsMissing)
{
    MakeFloppy(resources_ + "/vmscsi.flp", {{"TXTSETUP.OEM", "VMSCSI = \"Ombrix\"\n"},
                                            {"VMSCSI.SYS", "drv"}});
    MakeFloppy(dir_.file("unattend.flp"), {{"README.TXT", "kept"}});
    ASSERT_TRUE(AutoInstall_MakeFloppyImg(dir_.file("unattend.flp").c_str(), out().c_str(),
                                          dir_.file("absent.iso").c_str(), "/scsi/",
                                          upgraders_.c_str(), resources_.c_str()));
    std::string listing = Listing();
    EXPECT_NE(listing.find("::/txtsetup.oem"), std::string::npos) << listing;
    EXPECT_NE(listing.find("::/vmscsi.sys"), std::string::npos) << listing;
    EXPECT_NE(listing.find("::/README.TXT"), std::string::npos) << listing;
    EXPECT_NE(Type("winnt.sif").find("\nvmscsi.sys\n"), std::string::npos);
    EXPECT_EQ(RunToolLine("ls " + Quoted(resources_)), "unattend.cmd\nvmscsi.flp");
    ExpectTemporariesGone();
}

TEST_F(WindowsFloppy, Failures)
{
    struct Case {
        const char *what;
        bool prepare;
        const char *toolsImage;
        const char *driverDir;
        bool upgrader;
        const char *logLine;
    } cases[] = {
        {"missing vmscsi.flp", true, "absent.iso", "/scsi/", true,
         "AutoInstall_MakeFloppyImg: File_CopyFromNameToName from=\""},
        {"tools image unreadable", true, "junk.iso", "/scsi/", true,
         "AutoInstall_MakeFloppyImg: Iso9660_Open res="},
        {"driver folder missing from the tools image", true, "tools.iso", "/absent/", true,
         "AutoInstall_MakeFloppyImg: Iso9660_Extract res="},
        {"empty host driver folder", true, nullptr, "emptydrivers", true,
         "AutoInstall_MakeFloppyImg: File_ListDirectory nf=0 tempdir=\""},
        {"missing upgrader", true, nullptr, nullptr, false,
         "AutoInstall_MakeFloppyImg: AddFileToFloppyImg UPGRADER_EXE=\""},
        {"answer files missing", false, nullptr, nullptr, true,
         "AutoInstall_MakeFloppyImg: AddFileToFloppyImg UNATTENDED_INSTALL_FILE=\""},
    };
    dir_.write("junk.iso", std::string(40000, 'j'));
    dir_.write("toolstree/scsi/a.sys", "a");
    RunTool("genisoimage -quiet -J -o " + Quoted(dir_.file("tools.iso")) + " " +
            Quoted(dir_.file("toolstree")));
    RunTool("mkdir -p " + Quoted(dir_.file("emptydrivers")));
    for (const Case &c : cases) {
        if (c.prepare) {
            ASSERT_TRUE(Prepare("winXPPro", "", "", "", false));
        }
        std::string upgraders = c.upgrader ? upgraders_ : dir_.file("noupgraders");
        std::string tools = c.toolsImage ? dir_.file(c.toolsImage) : "";
        std::string drivers = c.driverDir && c.driverDir[0] != '/' ? dir_.file(c.driverDir)
                                                                   : (c.driverDir ? c.driverDir : "");
        LogCapture log;
        EXPECT_FALSE(AutoInstall_MakeFloppyImg(nullptr, out().c_str(),
                                               c.toolsImage ? tools.c_str() : nullptr,
                                               c.driverDir ? drivers.c_str() : nullptr,
                                               upgraders.c_str(), resources_.c_str()))
            << c.what;
        EXPECT_TRUE(log.contains(c.logLine)) << c.what << ": " << log.text();
        ExpectTemporariesGone();
    }
    EXPECT_FALSE(AutoInstall_MakeFloppyImg(nullptr, out().c_str(), nullptr, nullptr, nullptr,
                                           resources_.c_str()));
}

}  // namespace
