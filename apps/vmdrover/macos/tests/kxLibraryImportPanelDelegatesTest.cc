// The import view's panel delegates over a folder tree: drivers only at a folder's own top
// ("autorun.inf" in any case), disc images by extension in any case, folders shown in the
// drivers panel, and the moved disk's name matched in any case through the panels' own
// questions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "appKitOpenPanel.h"
#include "foundationText.h"
#include "library/kxLibraryImportPanelDelegates.h"
#include "testSupport.h"

namespace {

using ombrix::test::TempDir;

// Each name is put to two questions, the first through the panel that has the delegate set and the
// second to the delegate directly, so a folder can be open to browsing and still be refused as a
// choice.
TEST(KXLibraryImportPanelDelegatesTest, TheDiscPanelOffersImagesAndFoldersAndTakesDrivers)
{
    // Declared first and so destroyed last: objects autoreleased during the test outlive the
    // holders below.
    NSAutoreleasePool pool;
    TempDir dir;
    dir.write("Drivers/AUTORUN.INF", "");
    // One level too deep: "Deep" itself has no autorun.inf, so it is shown but not valid.
    dir.write("Deep/sub/autorun.inf", "");
    mkdir(dir.file("Empty").c_str(), 0755);
    dir.write("win.ISO", "");
    dir.write("mac.dmg", "");
    dir.write("notes.txt", "");
    // Holds both accepted patterns inside its name, yet its last extension is txt, so it is
    // neither shown nor valid.
    dir.write("autorun.inf.iso.txt", "");
    // An empty folder that is valid by its extension alone, where "Empty" is not.
    mkdir(dir.file("Folder.iso").c_str(), 0755);

    NSHolder<NSOpenPanel> panel(NSOpenPanel::openPanel());
    NSHolder<KXLibraryForeignVMISODelegate> delegate =
        NSHolder<KXLibraryForeignVMISODelegate>::Adopt(new KXLibraryForeignVMISODelegate);
    panel->setPanelDelegate(delegate.get());
    // "missing.iso" is never created; the expected true, true shows that an image is judged by
    // name without having to exist.
    const struct {
        std::string name;
        bool shown, valid;
    } cases[] = {
        {"Drivers", true, true},
        {"Deep", true, false},
        {"Empty", true, false},
        {"win.ISO", true, true},
        {"mac.dmg", true, true},
        {"notes.txt", false, false},
        {"autorun.inf.iso.txt", false, false},
        {"missing.iso", true, true},
        {"Folder.iso", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.shown, panel->shouldShowFilename(dir.file(c.name)));
        EXPECT_EQ(c.valid, delegate->panelIsValidFilename(panel.get(), dir.file(c.name)));
    }
    EXPECT_TRUE(KXLibraryForeignVMISODelegate::hasDrivers(dir.file("Drivers")));
    EXPECT_FALSE(KXLibraryForeignVMISODelegate::hasDrivers(dir.file("nowhere")));
    for (const char *ext : {"iso", "ISO", "Dmg"}) {
        EXPECT_TRUE(KXLibraryForeignVMISODelegate::isDiskImage(ext)) << ext;
    }
    // The whole extension has to match: "isox" fails although it starts with "iso".
    for (const char *ext : {"", "img", "isox", "vhd"}) {
        EXPECT_FALSE(KXLibraryForeignVMISODelegate::isDiskImage(ext)) << ext;
    }
}

TEST(KXLibraryImportPanelDelegatesTest, TheMissingFilePanelTakesOnlyThatNameInAnyCase)
{
    NSAutoreleasePool pool;
    NSHolder<KXLibraryForeignVMMissingFilesDelegate> delegate =
        NSHolder<KXLibraryForeignVMMissingFilesDelegate>::Adopt(
            new KXLibraryForeignVMMissingFilesDelegate);
    delegate->setAllowedFilename(NSString::stringWithUTF8String("Disk 1.vhd"));
    // Only the last path component counts, with a trailing slash ignored: "/Disk 1.vhd/inner" is
    // judged as "inner" and refused.
    const struct {
        std::string path;
        bool valid;
    } cases[] = {
        {"/vms/Disk 1.vhd", true},    {"/other/DISK 1.VHD", true}, {"Disk 1.vhd", true},
        {"/vms/Disk 1.vhd/", true},   {"/vms/Disk 2.vhd", false},  {"/vms/Disk 1.vhd.bak", false},
        {"/Disk 1.vhd/inner", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // The null panel shows that the answer comes from the path and the allowed name alone.
        EXPECT_EQ(c.valid, delegate->panelIsValidFilename(nullptr, c.path));
    }
}

TEST(KXLibraryImportPanelDelegatesDeathTest, AQueryWithoutANameIsAnInternalError)
{
    // setAllowedFilename is deliberately not called here; a name has to be set before the first
    // query.
    NSHolder<KXLibraryForeignVMMissingFilesDelegate> delegate =
        NSHolder<KXLibraryForeignVMMissingFilesDelegate>::Adopt(
            new KXLibraryForeignVMMissingFilesDelegate);
    // The query runs in a child process, which must die with this text in its error output.
    EXPECT_DEATH(delegate->panelIsValidFilename(nullptr, "/vms/Disk.vhd"),
                 "allowedFilename cannot be nil");
}

}  // namespace
