// New VMs made from the assistant's answers on the host services: the bundle with its
// ".rux" and a disk the disk tools find clean, shared only in a folder everyone shares,
// existing disks used in place, copied or moved, the Glide Start images read back with the
// floppy and disc tools, and the failures: an existing bundle refused before anything is
// touched, a Glide Start failure that still counts as created.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cfLocale.h"
#include "foundationText.h"
#include "nsTextOrNil.h"
#include "preference.h"
#include "cuiGuestOSTable.h"
#include "cuiPrefs.h"
#include "cuiVMEditableCreate.h"
#include "duiHost.h"
#include "duiSettingsFixture.h"
#include "duiSimpleVMCreator.h"
#include "duiVMCreatorData.h"
#include "logCapture.h"
#include "scriptedUser.h"

using ns::String;
using ombrix::test::TextOrNil;

namespace {

using ombrix::test::CommitDelegate;
using ombrix::test::ReadFile;
using ombrix::test::ReadRux;
using ombrix::test::RunTool;
using ombrix::test::RunToolLine;
using ombrix::test::RuxEntries;

std::string Quoted(const std::string &path)
{
    return "'" + path + "'";
}

std::string LastComponent(const std::string &path)
{
    return path.substr(path.find_last_of('/') + 1);
}

bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class SimpleVMCreatorTest : public VMHomeTest {
protected:
    void SetUp() override
    {
        VMHomeTest::SetUp();
        prefs = std::make_unique<cui::Prefs>();
        cui::SetPrefs(prefs.get());
        vms = home.dir().file("Virtual Machines");
        home.dir().write("Virtual Machines/.keep", "");
        // The application's resources and the tools library of Glide Start.
        resources = home.dir().file("Resources");
        for (const char *name : {"unattend.txt", "unattend.xml", "unattend.cmd"}) {
            home.dir().write(std::string("Resources/") + name,
                             ReadFile(std::string(DUI_RESOURCE_DIR) +
                                      "/../../../../lib/guestInstall/resources/" + name));
        }
        RunTool("mkfs.fat -C " + Quoted(resources + "/vmscsi.flp") +
                " 1440 >/dev/null && mcopy -i " + Quoted(resources + "/vmscsi.flp") + " " +
                Quoted(home.dir().write("drv/TXTSETUP.OEM", "[SCSI]\nVMSCSI = \"Ombrix\"\n")) +
                " ::/TXTSETUP.OEM");
        CFBundleSetMainBundleResourcesForTesting(resources.c_str());
        library = home.dir().file("lib");
        home.dir().write("lib/tools-upgraders/ombrix-tools-upgrader-32", "MZ upgrader");
        home.dir().write("lib/tools-upgraders/ombrix-tools-upgrader-64", "u64");
        home.dir().write("lib/tools-upgraders/run_upgrader.sh", "#!/bin/sh\n");
        home.dir().write("lib/tools-upgraders/OmbrixToolsUpgrader.exe", "MZ upgrader");
        RunTool("ln -s \"$(command -v mkisofs)\" " + Quoted(library + "/mkisofs"));
        Preference_IDontWantPoll();
        Preference_Init();
        Preference_SetFromString(("libdir=" + library).c_str(), TRUE);
    }
    void TearDown() override
    {
        NSRelease(context);
        NSRelease(data);
        data = nullptr;
        pool->drain();
        CFBundleSetMainBundleResourcesForTesting(nullptr);
        Preference_Exit();
        cui::SetPrefs(nullptr);
        prefs.reset();
        VMHomeTest::TearDown();
    }
    DUIGuestOSInfo *Guest(const char *key)
    {
        cui::GuestOSInfo info = Local()->GetGuestOSTable()->GetGuestOSByKey(key, 0);
        return static_cast<DUIGuestOSInfo *>(
            (new DUIGuestOSInfo)->initWithCUIGuestOSInfo(info)->autorelease());
    }
    // Answers for a VM named name of the guest, installed later from the host's drive.
    DUIVMCreatorData *Data(const char *name, const char *guest, DUIGuessGuestInfo guess = {})
    {
        NSRelease(data);
        data = (new DUIVMCreatorData)->init();
        data->setGuessInfo(guess);
        data->setGosInfo(Guest(guest));
        data->setName(String(name));
        data->setParentDirectory(String(vms));
        data->setDiskGB(0.01);
        return data;
    }
    // Runs a creation to its end; true when the done action came.
    bool Create(DUISimpleVMCreator *creator = nullptr)
    {
        dones = 0;
        aborts = 0;
        if (creator == nullptr) {
            creator = (new DUISimpleVMCreator)->initWithHost(nullptr);
        }
        auto *delegate = new CommitDelegate(&dones, &aborts);
        NSMutableDictionary *abortArgs = NSMutableDictionary::dictionary();
        abortArgs->setObject(String("kept"), "caller");
        creator->saveGuestWithData(data, nullptr, delegate, CommitDelegate::Done(), nullptr,
                                   delegate, CommitDelegate::Aborted(), abortArgs);
        creator->release();
        EXPECT_TRUE(Turn([&] { return dones + aborts > 0; }));
        EXPECT_EQ(1, dones + aborts);
        if (aborts > 0) {
            context = static_cast<NSMutableDictionary *>(NSRetain(delegate->context));
        }
        pool->drain();
        delegate->release();
        return dones == 1;
    }
    // Turns the host services' loop and the application's, which answers the alerts.
    bool Turn(const std::function<bool()> &done)
    {
        for (int i = 0; i < 6000 && !done(); i++) {
            Bool exit = FALSE;
            Poll_LoopTimeout(FALSE, &exit, POLL_CLASS_MAIN, 10);
            user.runUntil(done, 1);
        }
        return done();
    }
    std::string Message()
    {
        return context != nullptr
                   ? TextOrNil(dynamic_cast<NSString *>(context->objectForKey("message")))
                   : "(none)";
    }
    std::string Bundle(const std::string &name) const { return vms + "/" + name + ".ombrixvm"; }
    RuxEntries Rux(const std::string &name) const
    {
        return ReadRux(Bundle(name) + "/" + name + ".rux");
    }
    // A sparse disk of 1 MiB outside any bundle holding the bytes of raw.
    std::string ExistingDisk(const std::string &name, const std::string &raw)
    {
        std::string disk = home.dir().file("disks/" + name);
        home.dir().write("disks/.keep", "");
        RunTool("qemu-img convert -q -f raw -O vmdk " + Quoted(raw) + " " + Quoted(disk));
        return disk;
    }

    std::unique_ptr<cui::Prefs> prefs;
    ScriptedUser user;
    std::string vms;
    std::string resources;
    std::string library;
    DUIVMCreatorData *data = nullptr;
    NSMutableDictionary *context = nullptr;
    int dones = 0;
    int aborts = 0;
};

TEST(SimpleVMCreatorNames, DiskNamesAndCapacities)
{
    NSAutoreleasePool pool;
    struct Row {
        const char *name;
        const char *disk;
    };
    const Row rows[] = {
        {"Test", "Test.vmdk"},  {"myvmdk", "myvmdk"},         {"My VM", "My VM.vmdk"},
        {"a\tb", "a%09b.vmdk"}, {"x\ny z", "x%0Ay%20z.vmdk"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.disk, TextOrNil(DUISimpleVMCreator::defaultDiskNameForVMName(
                                NSString::stringWithUTF8String(row.name))));
    }
    EXPECT_TRUE(DUISimpleVMCreator::isMacOSGuest(NSString::stringWithUTF8String("darwin10")));
    EXPECT_FALSE(DUISimpleVMCreator::isMacOSGuest(NSString::stringWithUTF8String("winxppro")));
}

// A new VM: the bundle holds the ".rux" and a clean sparse disk of the whole megabytes asked.
TEST_F(SimpleVMCreatorTest, ANewVMGetsItsBundleConfigurationAndDisk)
{
    struct Row {
        const char *vm;
        double gb;
        const char *size;  // whole megabytes, the fraction dropped
    };
    const Row rows[] = {{"Test", 20.5, "22011707392 bytes"}, {"Small", 0.0105, "10485760 bytes"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.vm);
        Data(row.vm, "winxppro")->setDiskGB(row.gb);
        data->setInstallLater(true);
        ASSERT_TRUE(Create());
        const std::string disk = Bundle(row.vm) + "/" + row.vm + ".vmdk";
        ASSERT_TRUE(Exists(disk));
        RunTool("qemu-img check " + Quoted(disk) + " >/dev/null");
        EXPECT_NE(RunTool("qemu-img info " + Quoted(disk)).find(row.size), std::string::npos);
    }
    RuxEntries rux = Rux("Test");
    EXPECT_EQ("Test", rux["displayName"]);
    EXPECT_EQ("winxppro", rux["guestOS"]);
    EXPECT_EQ("Test.vmdk", rux["ide0:0.fileName"]) << "IDE is the guest's default";
    EXPECT_EQ("nat", rux["ethernet0.connectionType"]);
    EXPECT_EQ("TRUE", rux["ide1:0.present"]) << "the CD/DVD drive";
    EXPECT_EQ("upgradeAtPowerCycle", rux["tools.upgrade.policy"]);
    EXPECT_EQ("aligned", rux["hard-disk.pageAlignment"]) << "host-aligned for Windows XP";
    EXPECT_EQ(rux.end(), rux.find("floppy0.fileName")) << "no Glide Start";
}

// A new bundle takes the shared permissions of a folder everyone may read and write: folders
// and executables 0777, other files 0666. A private folder, or a sticky one such as /tmp where
// everyone may add files but none may touch another's, leaves the bundle to its owner.
TEST_F(SimpleVMCreatorTest, ABundleIsSharedOnlyInASharedFolder)
{
    struct Row {
        const char *vm;
        mode_t parentMode;
        bool shared;
    };
    const Row rows[] = {
        {"InShared", 0777, true},
        {"InGroupShared", 0776, true},
        {"InSticky", 01777, false},
        {"InPrivate", 0755, false},
    };
    // Files are made as under the usual mask, so only sharing can open them to others.
    const mode_t mask = umask(022);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.vm);
        const std::string parent =
            home.dir().write(std::string("parents/") + row.vm + "/.keep", "");
        const std::string folder = parent.substr(0, parent.rfind('/'));
        ASSERT_EQ(0, chmod(folder.c_str(), row.parentMode));
        Data(row.vm, "winxppro")->setInstallLater(true);
        data->setParentDirectory(String(folder));
        ASSERT_TRUE(Create());
        const std::string bundle = folder + "/" + row.vm + ".ombrixvm";
        ASSERT_TRUE(Exists(bundle + "/" + row.vm + ".vmdk"));
        std::vector<std::string> paths = {bundle};
        for (const auto &entry : std::filesystem::recursive_directory_iterator(bundle)) {
            paths.push_back(entry.path().string());
        }
        for (const std::string &path : paths) {
            struct stat st;
            ASSERT_EQ(0, lstat(path.c_str(), &st)) << path;
            const mode_t mode = st.st_mode & 07777;
            if (!row.shared) {
                EXPECT_EQ(0u, mode & 0002) << path << " " << std::oct << mode;
            } else if (S_ISDIR(st.st_mode)) {
                EXPECT_EQ(0777u, mode) << path;
            } else {
                EXPECT_TRUE(mode == 0666 || mode == 0777) << path << " " << std::oct << mode;
            }
        }
        if (row.shared) {
            struct stat disk;
            ASSERT_EQ(0, stat((bundle + "/" + row.vm + ".vmdk").c_str(), &disk));
            EXPECT_EQ(0666u, disk.st_mode & 07777) << "a disk is no executable";
        }
    }
    umask(mask);
}

TEST_F(SimpleVMCreatorTest, AnExistingBundleFailsBeforeAnythingIsTouched)
{
    home.dir().write("Virtual Machines/Old.ombrixvm/notes.txt", "mine");
    Data("Old", "winxppro")->setInstallLater(true);
    ombrix::test::LogCapture log;
    EXPECT_FALSE(Create());
    EXPECT_EQ("File already exists", Message());
    auto *cancelled = dynamic_cast<NSNumber *>(context->objectForKey(DUICBInfoAbortCancelled));
    ASSERT_NE(nullptr, cancelled);
    EXPECT_FALSE(cancelled->boolValue());
    EXPECT_NE(nullptr, context->objectForKey(DUICBInfoAbortError));
    EXPECT_EQ("kept", TextOrNil(dynamic_cast<NSString *>(context->objectForKey("caller"))));
    EXPECT_EQ("notes.txt", RunToolLine("ls " + Quoted(Bundle("Old"))));
    EXPECT_TRUE(log.contains("VM creation failed: File already exists"));
    NSRelease(context);
    context = nullptr;

    // A Boot Camp VM takes the bundle that is there.
    auto *creator = (new DUISimpleVMCreator)->initWithHost(nullptr);
    creator->setIsBootCampVM();
    EXPECT_TRUE(creator->editable()->GetSuspendDisabled());
    EXPECT_TRUE(Create(creator));
    EXPECT_TRUE(Exists(Bundle("Old") + "/Old.rux"));
}

TEST_F(SimpleVMCreatorTest, CreateBundlePathMakesOnlyTheFolder)
{
    int done = 0;
    int aborted = 0;
    auto *delegate = new CommitDelegate(&done, &aborted);
    for (int expectDone : {1, 0}) {
        auto *creator = (new DUISimpleVMCreator)->initWithHost(nullptr);
        creator->createBundlePath(String(Bundle("Camp")), delegate, CommitDelegate::Done(), nullptr,
                                  delegate, CommitDelegate::Aborted(), nullptr);
        creator->release();
        ASSERT_TRUE(RunUntil([&] { return done + aborted == 1; }));
        EXPECT_EQ(expectDone, done) << "the second finds the folder";
        done = aborted = 0;
    }
    EXPECT_EQ("", RunToolLine("ls " + Quoted(Bundle("Camp"))));
    delegate->release();
}

// An existing disk: named where it lies, or copied or moved next to the configuration.
TEST_F(SimpleVMCreatorTest, AnExistingDiskIsUsedInPlaceCopiedOrMoved)
{
    struct Row {
        int operation;
        const char *vm;
        bool sourceStays;
        bool inBundle;
    };
    const Row rows[] = {
        {0, "InPlace", true, false}, {1, "Copied", true, true}, {2, "Moved", false, true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.vm);
        std::string bytes(1 << 20, '\0');
        bytes.replace(4096, 12, std::string("guest data ") + row.vm[0]);
        const std::string raw = home.dir().write(std::string(row.vm) + ".raw", bytes);
        const std::string source = ExistingDisk(std::string(row.vm) + "-src.vmdk", raw);
        Data(row.vm, "winxppro")->setUseExistingDisk(true);
        data->setVirtualDiskPath(String(source));
        data->setFileOperation(row.operation);
        ASSERT_TRUE(Create());
        const std::string copy = Bundle(row.vm) + "/" + row.vm + "-src.vmdk";
        EXPECT_EQ(row.sourceStays, Exists(source));
        EXPECT_EQ(row.inBundle, Exists(copy));
        if (row.inBundle) {
            RunTool("qemu-img compare -q " + Quoted(copy) + " " + Quoted(raw));
            RunTool("qemu-img check -q " + Quoted(copy));
        }
        EXPECT_EQ(row.inBundle ? std::string(row.vm) + "-src.vmdk" : source,
                  Rux(row.vm)["ide0:0.fileName"]);
        EXPECT_FALSE(Exists(Bundle(row.vm) + "/" + row.vm + ".vmdk")) << "no new disk";
    }
}

// A failed copy ends in the abort action with the host's reason; the bundle made before it
// stays, and no configuration is written.
TEST_F(SimpleVMCreatorTest, AFailedDiskStepLeavesTheBundleAndNoConfiguration)
{
    Data("Broken", "winxppro")->setUseExistingDisk(true);
    data->setVirtualDiskPath(String(home.dir().file("disks/missing.vmdk")));
    data->setFileOperation(1);
    ombrix::test::LogCapture log;
    EXPECT_FALSE(Create());
    EXPECT_NE("", Message());
    EXPECT_NE(nullptr, context->objectForKey(DUICBInfoAbortError));
    EXPECT_TRUE(log.contains("VM creation failed: " + Message()));
    EXPECT_TRUE(Exists(Bundle("Broken")));
    EXPECT_FALSE(Exists(Bundle("Broken") + "/Broken.rux"));
}

// Windows XP with Glide Start: the disk goes on SCSI whatever was asked, and the floppy
// carries the answer files; the password reaches them and nothing else.
TEST_F(SimpleVMCreatorTest, WindowsXPGlideStartGetsAScsiDiskAndItsFloppy)
{
    Data("XP", "winxppro");
    data->setDiskBusType(0);
    data->setUsePhysicalCdrom(true);
    data->setOpticalMediaPresent(true);
    DUIVMWindowsExpressInstallData *express = data->windowsExpress();
    express->setUserName(String("Jane Doe"));
    express->setPassword(String("s3cret-pw"));
    express->setPasswordMatch(String("s3cret-pw"));
    ASSERT_TRUE(data->supportsExpressInstall());
    ombrix::test::LogCapture log;
    user.answerAlert(0);
    ASSERT_TRUE(Create());
    EXPECT_FALSE(log.contains("Glide Start failed")) << log.text();

    RuxEntries rux = Rux("XP");
    EXPECT_EQ("XP.vmdk", rux["scsi0:0.fileName"]);
    EXPECT_EQ("FALSE", rux["buslogic.noDriver"]);
    const std::string floppy = Bundle("XP") + "/autoinst.flp";
    EXPECT_EQ(floppy, rux["floppy0.fileName"]);
    EXPECT_NE("FALSE", rux["floppy0.startConnected"]) << "connected at power on";
    ASSERT_TRUE(Exists(floppy));
    std::string listing = RunTool("mdir -b -i " + Quoted(floppy) + " ::/");
    EXPECT_NE(listing.find("winnt.sif"), std::string::npos) << listing;
    std::string sif = RunTool("mcopy -n -i " + Quoted(floppy) + " ::/winnt.sif -");
    EXPECT_NE(sif.find("Jane Doe"), std::string::npos) << sif;
    EXPECT_NE(sif.find("s3cret-pw"), std::string::npos);
    struct stat st;
    ASSERT_EQ(0, stat(floppy.c_str(), &st));
    EXPECT_EQ(0u, st.st_mode & 077) << "the answers are the owner's alone";
    for (const auto &[key, value] : rux) {
        EXPECT_EQ(std::string::npos, value.find("s3cret-pw")) << key;
    }
    EXPECT_FALSE(log.contains("s3cret-pw"));
}

// What Glide Start shares: the user's folders and the home folder at the seamless level,
// nothing at the secure one, and without a level the home folder as the pop-up says.
TEST_F(SimpleVMCreatorTest, TheIntegrationLevelDecidesTheShares)
{
    struct Row {
        const char *vm;
        int level;
        int popup;
        std::vector<std::string> shares;  // guest name, then "enabled" or "disabled"
    };
    const std::string home = LastComponent(getenv("HOME")) + " On My Mac";
    const Row rows[] = {
        {"Seamless",
         1,
         1,
         {"Desktop enabled", "Documents enabled", "Music enabled", "Pictures enabled",
          home + " enabled"}},
        {"Secure", 2, 0, {}},
        {"HomeOn", 0, 0, {home + " enabled"}},
        {"HomeOff", 0, 1, {home + " disabled"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.vm);
        Data(row.vm, "winxppro");
        data->windowsExpress()->setUserName(String("Jane"));
        data->windowsExpress()->setIntegrationLevel(row.level);
        data->windowsExpress()->setSharedFolderPopupState(row.popup);
        user.answerAlert(0);
        ASSERT_TRUE(Create());
        RuxEntries rux = Rux(row.vm);
        std::vector<std::string> shares;
        for (int i = 0; rux.count("sharedFolder" + std::to_string(i) + ".guestName") != 0; i++) {
            const std::string e = "sharedFolder" + std::to_string(i) + ".";
            shares.push_back(rux[e + "guestName"] +
                             (rux[e + "enabled"] == "TRUE" ? " enabled" : " disabled"));
            if (rux[e + "guestName"] == "Desktop") {
                EXPECT_EQ(std::string(getenv("HOME")) + "/Desktop", rux[e + "hostPath"]);
                EXPECT_NE(std::string::npos, rux[e + "shareTags"].find("desktop"));
            }
        }
        EXPECT_EQ(row.shares, shares);
        EXPECT_EQ(!row.shares.empty(), rux["isolation.tools.hgfs.disable"] == "FALSE");
        EXPECT_EQ(row.level == 1, rux["hgfs.linkRootShare"] == "TRUE");
    }
}

// A Linux guest: the boot disc with the answer file on IDE 0, beside the disk.
TEST_F(SimpleVMCreatorTest, LinuxGlideStartPutsItsDiscOnIde0)
{
    home.dir().write("src/isolinux/isolinux.cfg", "include txt.cfg\n");
    home.dir().write("src/isolinux/txt.cfg",
                     "default live\nlabel live\n  kernel /casper/vmlinuz\n"
                     "  append initrd=/casper/initrd.lz quiet\n");
    home.dir().write("src/isolinux/isolinux.bin", "bin");
    home.dir().write("src/casper/vmlinuz", "kernel");
    home.dir().write("src/casper/initrd.lz", "initrd");
    const std::string image = home.dir().file("ubuntu.iso");
    RunTool("genisoimage -quiet -R -o " + Quoted(image) + " " + Quoted(home.dir().file("src")));
    DUIGuessGuestInfo guess;
    guess.osKey = "ubuntu";
    guess.sub = 2;
    guess.versionString = "9.04";
    Data("Lin", "ubuntu", guess);
    data->setUsePhysicalCdrom(false);
    data->setCdromBacking(String(image));
    DUIVMWindowsExpressInstallData *express = data->windowsExpress();
    express->setUserName(String("Jane Doe"));
    express->setShortUserName(String("jane"));
    express->setPassword(String("eight888"));
    express->setPasswordMatch(String("eight888"));
    ASSERT_TRUE(data->supportsExpressInstall());
    ombrix::test::LogCapture log;
    ASSERT_TRUE(Create());
    EXPECT_FALSE(log.contains("eight888"));

    RuxEntries rux = Rux("Lin");
    for (const auto &[key, value] : rux) {
        EXPECT_EQ(std::string::npos, value.find("eight888")) << key;
    }
    const std::string disc = Bundle("Lin") + "/autoinst.iso";
    std::string slot;
    for (const char *candidate : {"ide0:0", "ide0:1"}) {
        if (rux[std::string(candidate) + ".fileName"] == disc) {
            slot = candidate;
        }
    }
    EXPECT_FALSE(slot.empty()) << "the disc is on IDE 0";
    EXPECT_NE("FALSE", rux[slot + ".startConnected"]) << "connected at power on";
    EXPECT_EQ(image, rux["ide1:0.fileName"]) << "the install image";
    ASSERT_TRUE(Exists(disc));
    std::string listing = RunTool("isoinfo -l -i " + Quoted(disc));
    for (char &c : listing) {
        c = (char)tolower((unsigned char)c);
    }
    EXPECT_NE(listing.find("preseed.cfg"), std::string::npos) << listing;
    for (const std::string &image : {disc, Bundle("Lin") + "/autoinst.flp"}) {
        struct stat st;
        ASSERT_EQ(0, stat(image.c_str(), &st)) << image;
        EXPECT_EQ(0u, st.st_mode & 077) << image << ": the answers are the owner's alone";
    }
    EXPECT_FALSE(Exists(Bundle("Lin") + "/boot")) << "the work folder goes";
}

// Without the answer-file templates Glide Start fails: an alert explains, and the VM still
// counts as created.
TEST_F(SimpleVMCreatorTest, AGlideStartFailureStillCountsAsCreated)
{
    RunTool("rm " + Quoted(resources + "/unattend.txt"));
    Data("NoFiles", "winxppro");
    data->windowsExpress()->setUserName(String("Jane"));
    ASSERT_TRUE(data->supportsExpressInstall());
    user.answerAlert(0);
    ombrix::test::LogCapture log;
    EXPECT_TRUE(Create());
    EXPECT_EQ(0u, user.pendingAnswers()) << "the alert was shown";
    EXPECT_TRUE(log.contains("Glide Start failed: Could not find resource files."));
    EXPECT_TRUE(Exists(Bundle("NoFiles") + "/NoFiles.rux"));
    EXPECT_FALSE(Exists(Bundle("NoFiles") + "/autoinst.flp"));
}

// A Mac guest starts from the built-in template, copied as a split sparse disk on SCSI.
TEST_F(SimpleVMCreatorTest, AMacGuestCopiesTheTemplateDisk)
{
    const std::string templ = resources + "/preformattedHFSVolume.vmdk";
    ASSERT_TRUE(DiskLib_Init());
    DiskLibCreateParam param = TestCreateParam(DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, templ, 4096);
    ASSERT_EQ((DiskLibError)DISKLIB_SUCCESS, DiskLib_Create(&param, NULL, NULL));
    Data("Mac", "darwin10")->setInstallLater(true);
    ASSERT_TRUE(Create());
    const std::string disk = Bundle("Mac") + "/Mac.vmdk";
    ASSERT_TRUE(Exists(disk));
    EXPECT_NE(RunTool("qemu-img info " + Quoted(disk)).find("twoGbMaxExtentSparse"),
              std::string::npos);
    RuxEntries rux = Rux("Mac");
    EXPECT_EQ(disk, rux["scsi0:0.fileName"]) << "used where it was copied";
    EXPECT_EQ("TRUE", rux["scsi1:0.present"]) << "the CD/DVD drive on its own SCSI controller";
    EXPECT_FALSE(rux["keyboardAndMouseProfile"].empty()) << "the Mac profile";
}

}  // namespace
