/*
 * Checks the parts of the importer that its readers share: naming the target VMDK, translating
 * guest system codes to keys and back, the base class's defaults, and the values an import
 * publishes while it runs. The translations answer unknown input with a fallback and a log line
 * instead of an error. ImportUnderWay publishes the support info and destination when constructed
 * and withdraws them when destroyed, so its scope decides what the two global getters return.
 */
#include <gtest/gtest.h>

#include "foreignVmImport.h"
#include "logCapture.h"
#include "scripted.h"

using ombrix::test::LogCapture;

// Only the last path component counts and only its last extension is replaced: "disk.old.hdd"
// gives "disk.old.vmdk". The dot in "/a.dir/disk" belongs to the folder, so that name just gains
// ".vmdk". An empty folder adds no leading slash.
TEST(ForeignDiskEntryVmdkPath, NamesTheVmdkAfterTheDiskFile)
{
    struct Case {
        const char *path;
        const char *folder;
        const char *expected;
    } cases[] = {
        {"/a/b/Disk.hdd", "/x/VM.ombrixvm", "/x/VM.ombrixvm/Disk.vmdk"},
        {"/a/b/Disk.hdd", "", "Disk.vmdk"},
        {"/a/disk", "", "disk.vmdk"},
        {"/a/disk.old.hdd", "", "disk.old.vmdk"},
        {"/a.dir/disk", "", "disk.vmdk"},
        {"plain.vhd", "/f", "/f/plain.vmdk"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ForeignDiskEntry_VmdkPath(Disk(c.path, "ide", 0, 0), c.folder), c.expected)
            << c.path;
    }
}

// Several codes share a key, so the way back is not an exact inverse: 135 and 502 both give
// "winxppro", which returns 135. Keys are matched without regard to case.
TEST(GuestOsCodeTable, MapsCodesToKeysAndKeysToTheFirstCode)
{
    struct Case {
        int32 code;
        const char *key;
    } codeToKey[] = {
        {0, "other"},       {135, "winxppro"}, {145, "redhat"},         {243, "darwin-64"},
        {502, "winxppro"},  {511, "windows7"}, {513, "windows7srv-64"}, {255, "other"},
        {159, "otherlinux"}};
    for (const Case &c : codeToKey) {
        EXPECT_EQ(ConfigFile_OSCodeToGuestOSString(c.code), c.key) << c.code;
    }
    Case keyToCode[] = {{135, "WinXPPro"}, {150, "OtherLinux"}, {0, "other"},
                        {161, "freebsd"},  {193, "DOS"},        {136, "winnetstandard"},
                        {511, "windows7"}, {244, "darwin10-64"}};
    for (const Case &c : keyToCode) {
        EXPECT_EQ(ConfigFile_GuestOSStringToOSCode(c.key), c.code) << c.key;
    }
}

TEST(GuestOsCodeTable, UnknownValuesWarnAndFallBack)
{
    LogCapture log;
    EXPECT_EQ(ConfigFile_OSCodeToGuestOSString(300), "other");
    EXPECT_TRUE(
        log.contains("ConfigFile_OSCodeToGuestOSString: unrecognized OS code 300, "
                     "using \"other\" instead.\n"));
    // An unknown key gives 255, whereas the key "other" itself gives 0; both codes translate to
    // "other".
    EXPECT_EQ(ConfigFile_GuestOSStringToOSCode("beos"), 255);
    EXPECT_TRUE(
        log.contains("ConfigFile_GuestOSStringToOSCode: unrecognized OS code beos, "
                     "using \"other\" instead.\n"));
}

TEST(ForeignConfigFileBase, DefaultsLeaveListsEmptyAndNameTheGuestByItsCode)
{
    // Leaves out GetAuxFiles and GetGuestOSString, so the calls below reach the base class.
    struct Minimal : ForeignConfigFile {
        int32 GetMemSize() override { return 0; }
        std::string GetDisplayName() override { return ""; }
        int32 GetGuestOS() override { return 502; }
        bool IsRunning() override { return false; }
        bool IsSuspended() override { return false; }
        void GetDisks(std::vector<ForeignDiskEntry> &) override {}
        void GetCdRoms(std::vector<ForeignDiskEntry> &) override {}
        void GetNetworks(std::vector<ForeignNetworkEntry> &) override {}
        void GetFloppies(std::vector<ForeignFloppyEntry> &) override {}
        int32 GetSound() override { return 0; }
        int32 GetUsb() override { return 0; }
    } reader;
    std::vector<std::string> files = {"left over"};
    reader.GetAuxFiles(files);
    EXPECT_TRUE(files.empty());
    // The base class asks the override for its code, 502, and translates it through the table.
    EXPECT_EQ(reader.GetGuestOSString(), "winxppro");
}

TEST(ImportUnderWay, ValuesExistOnlyWhileTheImportRuns)
{
    // Holds only if no import of an earlier test in this process is still alive.
    EXPECT_EQ(ForeignVmImport_GetSupportInfo(), nullptr);
    EXPECT_EQ(ForeignVmImport_GetDestination(), nullptr);
    ImportSupportInfo info = {};
    {
        ImportUnderWay underWay("/x/VM.ombrixvm", &info);
        // The getter returns the caller's own object, so it has to outlive the import.
        EXPECT_EQ(ForeignVmImport_GetSupportInfo(), &info);
        EXPECT_STREQ(ForeignVmImport_GetDestination(), "/x/VM.ombrixvm");
    }
    EXPECT_EQ(ForeignVmImport_GetSupportInfo(), nullptr);
    EXPECT_EQ(ForeignVmImport_GetDestination(), nullptr);
    {
        ImportUnderWay underWay(NULL, &info);
        EXPECT_EQ(ForeignVmImport_GetSupportInfo(), &info);
        // A null destination stays null while the support info is set; one being present says
        // nothing about the other.
        EXPECT_EQ(ForeignVmImport_GetDestination(), nullptr);
    }
}
