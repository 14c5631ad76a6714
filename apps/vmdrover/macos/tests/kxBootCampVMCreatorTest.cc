// The helper VM installed afresh from the application's copy. The helper VM's log as the
// Boot Camp VM creation reads it: the real grep finds the result
// and version lines, a log of many MiB of matching lines is read without stalling, and the
// version lines choose the new VM's guest OS. The raw-disk tool's stand-in writes a
// descriptor of the device's fixture image that qemu-img reads as that image. In an
// application process, the bundle of an import: the descriptor, a configuration for the disk
// in place, and the errors of the steps; and the preprocessing run of a permanent bundle,
// whose helper VM (the VM process stand-in) gets the partition's disk and the tools image,
// and whose log chooses the guest OS, the warning or the failure.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "cfLocale.h"
#include "foundationError.h"
#include "foundationFileManager.h"
#include "foundationText.h"
#include "kxLibraryAppFixture.h"
#include "kxVMWaitWindowController.h"
#include "library/kxBootCampController.h"
#include "library/kxBootCampDisk.h"
#include "library/kxBootCampVMCreator.h"
#include "library/kxLibraryBootCampEntry.h"
#include "preference.h"
#include "scriptedUser.h"
#include "testSupport.h"

using ns::String;

namespace {

using ns::Text;
using ombrix::test::AppReport;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::Reported;
using ombrix::test::RunLoopUntil;
using ombrix::test::ScriptedAppDelegate;

// Gives a test its own autorelease pool and temporary folder. The pool is declared before the
// folder, so it is destroyed after it, and the autoreleased strings stay valid until the folder
// has gone.
class KXBootCampVMCreatorTest : public ::testing::Test {
protected:
    // The log file with these contents; its path.
    NSString *Log(const std::string &contents)
    {
        // The name is fixed, so a second call in the same test puts new contents under the same
        // path. A path from an earlier call then names the new log; use it before calling again.
        const std::string path = dir.path() + "/ombrix.log";
        EXPECT_TRUE(ombrix::test::WriteFile(path, contents));
        return String(path);
    }

    NSAutoreleasePool pool;
    ombrix::test::TempDir dir;
};

TEST_F(KXBootCampVMCreatorTest, TheLogIsSearchedByGrepForTheWholeString)
{
    // The wanted text may stand anywhere in a line and may end inside a word, as 103 reconfig does
    // in 103 reconfigured, but the space before a colon counts. The binary row passes its length
    // because the string would otherwise end at the zero byte after bin; 20 bytes reach to the g
    // of reconfig and leave the line end out.
    const struct {
        std::string log;
        const char *wanted;
        bool found;
    } cases[] = {
        {"2026-12-31T10:00:00| helper| 200 reconfig : done\n", "200 reconfig :", true},
        {"2026-12-31T10:00:00| helper| 200 reconfig: done\n", "200 reconfig :", false},
        {"401 reconfig : volume dirty\n", "200 reconfig :", false},
        {"a\n401 reconfig : volume dirty", "401 reconfig :", true},  // last line unterminated
        {"", "200 reconfig :", false},
        {"103 reconfig\n", "103 reconfig", true},
        {"x 103 reconfigured\n", "103 reconfig", true},
        {std::string("bin\0ary 106 reconfig\n", 20), "106 reconfig", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.log + " / " + c.wanted);
        EXPECT_EQ(c.found, KXFileContainsString(Log(c.log), String(c.wanted)));
    }
    // A file that does not exist and a null path both answer false, like a log without the string,
    // so a caller cannot tell these cases apart by the result.
    EXPECT_FALSE(KXFileContainsString(String(dir.path() + "/none.log"), String("200 reconfig :")));
    EXPECT_FALSE(KXFileContainsString(nullptr, String("200 reconfig :")));
}

// Every line matches, so grep writes the whole log back: far more than a pipe holds.
TEST_F(KXBootCampVMCreatorTest, ATenMiBLogOfMatchingLinesIsReadToItsEnd)
{
    // The line is 54 bytes long, so the loop below runs 194181 times before the log reaches
    // 10485760 bytes.
    const std::string line = "2026-12-31T10:00:00| helper| 106 reconfig : windows 7\n";
    std::string log;
    while (log.size() < (10u << 20)) {
        log += line;
    }
    NSString *path = Log(log + "200 reconfig : done\n");
    // The three searches differ in how much grep writes back: nearly the whole log, one line at
    // its very end, and nothing. The second one succeeds only if the search reaches the last line.
    EXPECT_TRUE(KXFileContainsString(path, String("106 reconfig")));
    EXPECT_TRUE(KXFileContainsString(path, String("200 reconfig :")));
    EXPECT_FALSE(KXFileContainsString(path, String("401 reconfig :")));
}

TEST_F(KXBootCampVMCreatorTest, TheVersionLinesChooseTheGuestOS)
{
    // The rows fix which line wins. 102 goes before 105 and 106, and 105 before 106, wherever they
    // stand in the log. 103 makes the key a 64-bit one. 104 alone changes nothing for 106, but 106
    // with both 104 and 103 gives windows7srv-64. A log with none of the version lines gives
    // winxppro.
    const struct {
        const char *log;
        const char *key;
    } cases[] = {
        {"102 reconfig\n103 reconfig\n104 reconfig\n200 reconfig :\n", "longhorn-64"},
        {"102 reconfig\n", "winvista"},
        {"102 reconfig\n105 reconfig\n106 reconfig\n", "winvista"},
        {"105 reconfig\n103 reconfig\n", "winnetstandard-64"},
        {"105 reconfig\n106 reconfig\n", "winnetstandard"},
        {"106 reconfig\n103 reconfig\n200 reconfig :\n", "windows7-64"},
        {"106 reconfig\n104 reconfig\n", "windows7"},
        {"106 reconfig\n104 reconfig\n103 reconfig\n", "windows7srv-64"},
        {"200 reconfig :\n", "winxppro"},
        {"", "winxppro"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.log);
        EXPECT_EQ(c.key, KXBootCampGuestOSKey(true, Log(c.log)));
    }
    // Without preprocessing the log is not read.
    EXPECT_EQ("winxppro", KXBootCampGuestOSKey(false, Log("106 reconfig\n103 reconfig\n")));
    // A log that cannot be found gives the same default as an empty one, even though preprocessing
    // is said to have run.
    EXPECT_EQ("winxppro", KXBootCampGuestOSKey(true, String(dir.path() + "/none.log")));
}

// The stand-in beside the VM process, where the host finds it; its exit status.
int RawDiskTool(const std::string &table, const std::string &arguments)
{
    // The last component of the VM process's path is replaced, so /b/x would give
    // /b/ombrix-rawdiskCreator.
    const std::string rux = OMBRIX_RUX;
    const std::string tool = rux.substr(0, rux.rfind('/')) + "/ombrix-rawdiskCreator";
    std::string out;
    // The table is set in the environment of this one command, so it does not leak into later
    // tests. The arguments go to the shell as they are, so callers must quote paths that hold
    // spaces.
    const int status = ombrix::test::RunCommand(
        "OMBRIX_RAWDISK_TABLE='" + table + "' '" + tool + "' " + arguments, &out);
    // A tool that was killed by a signal has no exit status. The -1 then differs from the 0, 1 and
    // 2 the cases expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(KXBootCampVMCreatorTest, TheRawDiskStandInDescribesTheDevicesImage)
{
    const std::string image = dir.path() + "/disk5s2.img";
    // 3145728 bytes are 3 MiB. Random contents make the later comparison meaningful, since a disk
    // that read as zeros or from the wrong offset would not match.
    ombrix::test::RunTool("head -c 3145728 /dev/urandom > '" + image + "'");
    const std::string table =
        dir.write("table", "/dev/disk6 1\n/dev/disk5s2 0 " + image);  // no last line end
    // The tool gets the disk's name without an extension, and the checks below read that name with
    // .vmdk added. The space in it also tries the quoting.
    const std::string disk = dir.path() + "/Boot Camp partition";
    // For the two listed devices hasBootCamp ends with the number in the table's row, and for the
    // unlisted disk7 with 1. Creating ends with 1 when the row has no image and with 2 for an
    // adapter type the tool does not know. The failing creations use another name, so they cannot
    // touch the disk that is compared afterwards.
    const struct {
        std::string arguments;
        int status;
    } cases[] = {
        {"hasBootCamp /dev/disk5s2", 0},
        {"hasBootCamp /dev/disk6", 1},
        {"hasBootCamp /dev/disk7", 1},
        {"create /dev/disk6 0 '" + dir.path() + "/other' ide", 1},  // no image
        {"create /dev/disk5s2 0 '" + dir.path() + "/other' floppy", 2},
        {"create /dev/disk5s2 0 '" + disk + "' ide", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(c.status, RawDiskTool(table, c.arguments));
    }
    // qemu-img opens the descriptor, follows it to the image and prints this sentence when both
    // have the same contents.
    EXPECT_EQ("Images are identical.",
              ombrix::test::RunToolLine("qemu-img compare '" + disk + ".vmdk' '" + image + "'"));
    // The size must come out of the descriptor as the image's own 3 MiB. sed prints the number
    // after virtual-size, and head keeps the first should the output name more than one.
    EXPECT_EQ("3145728", ombrix::test::RunToolLine("qemu-img info --output=json '" + disk +
                                                   ".vmdk' | sed -n 's/.*\"virtual-size\": "
                                                   "\\([0-9]*\\).*/\\1/p' | head -n 1"));
}

// Reports how a creation ended.
class CreationTarget : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        // Registers done: with the runtime as a method that returns nothing and takes one object.
        // The static is built at the first call and shared by later ones.
        static const NSClassInfo info(
            "KXBootCampCreationTarget", &NSObject::Class(),
            {{"done:", "v@:@", [](id o, NSInvocation &inv) {
                  // An invocation without arguments and one with a null error both count as
                  // success.
                  auto *error = inv.arguments().empty()
                                    ? nullptr
                                    : dynamic_cast<NSError *>(inv.arguments()[0].object);
                  // Either outcome leaves a text that is not empty, and that is what the waiting
                  // run loops test for.
                  static_cast<CreationTarget *>(o)->ended =
                      error == nullptr ? "done"
                                       : error->domain() + ": " + error->localizedDescription();
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // Empty until done: arrives, then "done" or the error's domain and description joined by a
    // colon.
    std::string ended;
};

class KXBootCampVMCreatorAppTest : public kxLibraryTest::KXLibraryAppTest {};

TEST_F(KXBootCampVMCreatorAppTest, AnImportsBundleDescribesTheDiskInPlaceOrReportsTheFailedStep)
{
    // The image is 2 MiB of one byte. The table gives disk5s2 this image and disk6 none, so
    // creating a disk for disk6 fails in the raw-disk tool.
    const std::string image = app.writeHome("disk5s2.img", std::string(2 << 20, '\x5a'));
    const std::string table =
        app.writeHome("rawdisk-table", "/dev/disk5s2 0 " + image + "\n/dev/disk6 0\n");
    // Set before the run so that the application process and the tool it starts inherit it.
    setenv("OMBRIX_RAWDISK_TABLE", table.c_str(), 1);
    // The body runs in the application process, so it makes no assertions of its own. It sends
    // lines with AppReport, and the test process compares them after the run.
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        Launch({});
        NSFileManager *files = NSFileManager::defaultManager();
        const struct {
            const char *device;
            bool stale;  // a bundle there already, with a file beside it
            const char *ended;
        } cases[] = {
            {"/dev/disk5s2", true, "done"},
            {"/dev/disk6", false,
             "kxErrorDomain: Could not create the virtual disk for your Boot Camp virtual "
             "machine."},
        };
        for (const auto &c : cases) {
            // The entry's URL; an import's bundle lies in the temporary folder.
            NSString *url = KXBootCampBundleURL(String(c.device), false);
            const std::string bundle = Text(KXBootCampBundleURL(String(c.device), true));
            const std::string folder = bundle.substr(0, bundle.rfind('/'));
            if (c.stale) {
                // The old bundle and the file beside it must both make way, because the creation
                // starts from an empty folder. The file beside the bundle shows that the folder is
                // cleared and not just the bundle.
                ombrix::test::WriteFile(bundle + "/old.rux", "config.version = \"8\"\n");
                ombrix::test::WriteFile(folder + "/beside", "x");
            }
            // The flags ask for no preprocessing and for an import. The URL passed is the
            // permanent one, yet the creator works at the temporary bundle path computed above.
            auto *creator = (new KXBootCampVMCreator)->initWithFileURL(url, false, true);
            if (creator == nullptr) {
                AppReport("no creator");
                continue;
            }
            auto *target = new CreationTarget;
            creator->createVMWithTarget(target, sel_registerName("done:"), String("Boot Camp"));
            // The creation reports through the target, so the run loop has to turn until then. If
            // the time runs out, ended is still empty and the reported line shows nothing after
            // the device.
            RunLoopUntil([target] { return !target->ended.empty(); }, 600);
            NSString *rux = creator->zizPath();
            std::string report = c.device + std::string(": ") + target->ended;
            // For the device without a stale bundle nothing was put there, so this reads "gone" in
            // any case.
            report += std::string(", stale ") +
                      (files->fileExistsAtPath(String(folder + "/beside")) ? "kept" : "gone");
            report += std::string(", bundle ") +
                      (files->fileExistsAtPath(String(bundle)) ? "there" : "missing");
            // The configuration and the disk are looked at only after a success, since a failed
            // creation stops before they are complete.
            if (target->ended == "done" && rux != nullptr) {
                const std::string config = ombrix::test::ReadFile(Text(rux));
                for (const char *line :
                     {"guestOS = \"winxppro\"", "fileName = \"Boot Camp partition.vmdk\""}) {
                    // A line that is not in the configuration is reported with " missing" after
                    // it, so a failed comparison names the line.
                    report += std::string(", ") + line +
                              (config.find(line) != std::string::npos ? "" : " missing");
                }
                report += ", " +
                          ombrix::test::CommandOutput("qemu-img compare '" + bundle +
                                                      "/Boot Camp partition.vmdk' '" + image + "'");
            }
            // A failed creation leaves its bundle in place, as the expected lines show, so the
            // owner has to delete it. The deletion takes the enclosing folder too, which is why
            // the folder is checked and not the bundle.
            creator->deleteVMBundle();
            report += std::string(", deleted ") +
                      (files->fileExistsAtPath(String(folder)) ? "no" : "yes");
            AppReport(report);
            creator->release();
            target->release();
        }
    });
    // Comes before the assertions because a failed ASSERT returns from the test at once and would
    // leave the variable set for the tests after it.
    unsetenv("OMBRIX_RAWDISK_TABLE");
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{
                  "/dev/disk5s2: done, stale gone, bundle there, guestOS = \"winxppro\", "
                  "fileName = \"Boot Camp partition.vmdk\", Images are identical., deleted yes",
                  "/dev/disk6: kxErrorDomain: Could not create the virtual disk for your Boot "
                  "Camp virtual machine., stale gone, bundle there, deleted yes"}),
              Reported(run))
        << Dump(run);
}

TEST(KXBootCampVMCreatorInitTest, ACreatorNeedsADeviceAndOnlyAPreprocessingRunInstallsTheHelper)
{
    // This test has no fixture, so it needs a pool of its own for the autoreleased strings and
    // URLs.
    NSAutoreleasePool pool;
    // The device is read from the URL. A path that KXBootCampBundleURL did not make names no
    // device, and the initializer returns null.
    EXPECT_EQ(nullptr,
              (new KXBootCampVMCreator)->initWithFileURL(String("/tmp/x.ombrixvm"), false, true));
    NSString *url = KXBootCampBundleURL(String("/dev/disk9"), false);
    auto *creator = (new KXBootCampVMCreator)->initWithFileURL(url, false, true);
    ASSERT_NE(nullptr, creator);
    EXPECT_EQ(Text(KXBootCampBundleURL(String("/dev/disk9"), true)), Text(creator->bundlePath()));
    // The disk's path has no extension; the file on disk carries .vmdk after it.
    EXPECT_EQ(Text(creator->bundlePath()) + "/Boot Camp partition", creator->vDiskPath());
    // There is no configuration path before a creation has run, and without preprocessing there is
    // no helper VM either.
    EXPECT_EQ(nullptr, creator->zizPath());
    EXPECT_EQ(nullptr, creator->helperVMBundlePath());
    creator->release();
    // With the flags the other way round the bundle stays at the URL itself, and the creator has a
    // path for the helper VM.
    creator = (new KXBootCampVMCreator)->initWithFileURL(url, true, false);
    ASSERT_NE(nullptr, creator);
    EXPECT_EQ(Text(url), Text(creator->bundlePath()));
    ASSERT_NE(nullptr, creator->helperVMBundlePath());
    EXPECT_EQ(Text(KXHelperVMBundlePath()), Text(creator->helperVMBundlePath()));
    creator->release();
}

// A preprocessing run in an application process: the helper VM is the VM process stand-in,
// whose configuration scripts the lines its guest writes into its log before powering off.
class KXBootCampPreprocessingTest : public kxLibraryTest::KXLibraryAppTest {
protected:
    void SetUp() override
    {
        // The partition's bytes, and a copy to check them against after each run.
        image = app.writeHome("disk5s2.img", std::string(2 << 20, '\x3c'));
        pristine = app.writeHome("disk5s2.copy", std::string(2 << 20, '\x3c'));
        // The raw-disk table names the image and not the copy, so a stray write by a VM shows up
        // as a difference between the two.
        const std::string table = app.writeHome("rawdisk-table", "/dev/disk5s2 0 " + image + "\n");
        setenv("OMBRIX_RAWDISK_TABLE", table.c_str(), 1);
        iso = app.writeRoot("libdir/isoimages/windows.iso", std::string(4096, 'i'));
        // The application's resources, with a helper VM of the test's own.
        resources = app.home() + "/App/Resources";
        // The real resources are linked one by one, with the star left outside the quotes so that
        // the shell expands it. The rm then takes away just the link to the real helper VM, whose
        // place HelperWrites fills with a bundle of the test's own.
        ombrix::test::RunTool("mkdir -p '" + resources + "' && ln -s '" KX_RESOURCE_DIR "'/* '" +
                              resources + "/' && rm '" + resources + "/tamsel-1.0.ombrixvm'");
    }
    void TearDown() override { unsetenv("OMBRIX_RAWDISK_TABLE"); }

    // The helper VM's guest writes these lines.
    void HelperWrites(const std::vector<std::string> &lines)
    {
        // The lines become numbered keys counted from 0: "106 reconfig" and "200 reconfig :" give
        // helperTest.line0 and helperTest.line1. A line must not hold a double quote, which would
        // end its value early.
        std::string rux = "config.version = \"8\"\ndisplayName = \"Helper\"\n";
        for (size_t i = 0; i < lines.size(); i++) {
            rux += "helperTest.line" + std::to_string(i) + " = \"" + lines[i] + "\"\n";
        }
        // The bundle is made anew, so nothing of an earlier case stays in it. Call this before the
        // run, because the application copies the helper VM from here.
        ombrix::test::RunTool("rm -rf '" + resources + "/tamsel-1.0.ombrixvm'");
        ombrix::test::WriteFile(resources + "/tamsel-1.0.ombrixvm/brelk-base.rux", rux);
    }

    // In the child: the fixture's bundle and library folder.
    void UseFixture()
    {
        // Both settings belong to the process, so they end with the child. They have to be made
        // before the launch or the creation looks for resources and the tools image.
        CFBundleSetMainBundleResourcesForTesting(resources.c_str());
        // Cuts the path before /isoimages: a path ending in libdir/isoimages/windows.iso gives the
        // libdir folder.
        Preference_SetFromString(("libdir=" + iso.substr(0, iso.rfind("/isoimages"))).c_str(),
                                 TRUE);
    }

    // In the child: the library with the partition's entry, its disk checked; the entry, or
    // null, reported as "no entry", without one.
    KXLibraryBootCampEntry *LaunchWithThePartition()
    {
        UseFixture();
        NSString *url = KXBootCampBundleURL(String("/dev/disk5s2"), false);
        Launch({Text(url)});
        auto *entry = dynamic_cast<KXLibraryBootCampEntry *>(Entry(Text(url)));
        if (entry == nullptr) {
            AppReport("no entry");
            return nullptr;
        }
        // The check ends later, on the run loop. Waiting here means that Play starts with a disk
        // whose state is known.
        entry->bootCampDisk()->checkForBootCamp();
        RunLoopUntil([] { return !KXBootCampDisk::isBootCampCheckPending(); });
        return entry;
    }

    // Play on the entry, until the controller is done and the VM runs or stop holds.
    static void Play(KXLibraryBootCampEntry *entry,
                     const std::function<bool()> &stop = [] { return false; })
    {
        // The first wait covers the preparing and saving of the VM, the second its power-on.
        // Neither reports a timeout, so callers must check the state they expect. A caller whose
        // VM should not come on passes stop, or it would wait out the second limit.
        KXBootCampController *controller = entry->bootCampController();
        controller->performPlayAction();
        RunLoopUntil([controller] { return !controller->hasPendingAction(); }, 40000);
        RunLoopUntil(
            [&] { return kxLibraryTest::PowerState(entry) == kxLibraryTest::kOn || stop(); },
            4000);
    }

    std::string image;
    std::string pristine;
    std::string iso;
    std::string resources;
};

TEST_F(KXBootCampPreprocessingTest, TheHelperVMsLogDecidesTheGuestOSOrTheWarningOrTheFailure)
{
    // A 401 line ends the creation with an error and removes the folder. A 400 line only warns:
    // the VM is still made, with the guest OS from the version lines. When the helper VM is busy
    // it does not run for this import, so its scripted 106 line has no effect, the guest OS is
    // winxppro, and the user gets the same warning.
    const struct {
        const char *name;
        std::vector<std::string> lines;
        bool helperBusy;  // another import holds the application's helper VM
        const char *ended;
        const char *alert;  // the text the wait window's alert shows; "" for none
        const char *guestOS;
        bool folderKept;
    } cases[] = {
        {"windows 7, 64 bits",
         {"106 reconfig : Windows 7", "103 reconfig : x64", "200 reconfig : done"},
         false,
         "done",
         "",
         "windows7-64",
         true},
        {"unclean shutdown",
         {"106 reconfig : Windows 7", "401 reconfig : volume dirty"},
         false,
         "kxErrorDomain: The Boot Camp partition is not prepared to run as a virtual machine. It "
         "appears that Windows did not shut down cleanly the last time it was used.",
         "Windows did not shut down cleanly",
         "",
         false},
        {"failed preparation",
         {"102 reconfig : Vista", "400 reconfig : failed"},
         false,
         "done",
         "Boot Camp partition preprocessing failed.",
         "winvista",
         true},
        {"helper busy",
         {"106 reconfig", "200 reconfig :"},
         true,
         "done",
         "Boot Camp partition preprocessing failed.",
         "winxppro",
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HelperWrites(c.lines);
        AppRun run = app.run([&](ScriptedAppDelegate *) {
            UseFixture();
            Launch({});
            KXController *controller = KXController::sharedController();
            // Set before the creation starts, so that the creator finds the helper VM already
            // taken.
            controller->setIsHelperVMActive(c.helperBusy);
            ScriptedUser user;
            // An alert that the test did not script gets an answer instead of holding up the run,
            // and is kept in the list that is counted below.
            user.setAnswersUnexpectedPresentations(true);
            NSString *url = KXBootCampBundleURL(String("/dev/disk5s2"), false);
            auto *creator = (new KXBootCampVMCreator)->initWithFileURL(url, true, false);
            auto *target = new CreationTarget;
            creator->createVMWithTarget(target, sel_registerName("done:"), String("Boot Camp"));
            // Taken before the run loop turns. The wait window is up by then, while the helper
            // flag still has the value set above, so the helper VM is claimed later.
            AppReport(std::string("wait window ") +
                      (creator->waitWindowController() != nullptr &&
                               creator->waitWindowController()->window()->isVisible()
                           ? "shown"
                           : "missing") +
                      ", helper flag " + (controller->isHelperVMActive() ? "set" : "clear"));
            RunLoopUntil([target] { return !target->ended.empty(); }, 40000);
            AppReport("ended: " + target->ended);
            // cmp prints nothing for equal files, so the output is "intact"; otherwise it is cmp's
            // own message about the first difference.
            AppReport("image " + ombrix::test::CommandOutput("cmp '" + image + "' '" + pristine +
                                                             "' && echo intact"));
            std::string alerts;
            for (const std::string &line : user.unanswered()) {
                alerts += line + "\n";
            }
            // The count stands alone when the alert has the expected text. Otherwise the alerts
            // are added to the line, which makes the comparison fail and shows what came up.
            AppReport(std::string("alerts ") + std::to_string(user.unanswered().size()) +
                      (c.alert[0] != '\0' && alerts.find(c.alert) == std::string::npos
                           ? ", not the expected one: " + alerts
                           : ""));
            const std::string folder = Text(url).substr(0, Text(url).rfind('/'));
            // The flag must end as it began: released after this run's own use, but still set when
            // another import holds the helper VM.
            AppReport(std::string("folder ") +
                      (access(folder.c_str(), F_OK) == 0 ? "kept" : "gone") + ", helper flag " +
                      (controller->isHelperVMActive() ? "set" : "clear") + ", wait window " +
                      (creator->waitWindowController()->window()->isVisible() ? "open" : "closed"));
            // With the folder gone there is no configuration to read, so the line is left out here
            // and in the expected list alike.
            if (creator->zizPath() != nullptr && c.folderKept) {
                AppReport("guestOS " + ombrix::test::CommandOutput(
                                           "sed -n 's/^guestOS = \"\\(.*\\)\"$/\\1/p' '" +
                                           Text(creator->zizPath()) + "'"));
            }
            // The helper VM ran with the partition's disk and the tools image.
            const std::string helper = ombrix::test::ReadFile(
                Text(creator->helperVMBundlePath() != nullptr ? creator->helperVMBundlePath()
                                                              : String("/none")) +
                "/brelk-base.rux");
            if (!c.helperBusy) {
                // The closing quote is part of both searched texts, so the path has to be the end
                // of a value in the helper VM's configuration and not the start of a longer one.
                AppReport(
                    std::string("helper disk ") +
                    (helper.find(Text(url) + "/Boot Camp partition.vmdk\"") != std::string::npos
                         ? "attached"
                         : "missing: " + helper) +
                    ", tools image " +
                    (helper.find(iso + "\"") != std::string::npos ? "attached" : "missing"));
            }
            creator->release();
            target->release();
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        // The order is that of the reports above. The two optional lines come last, under the same
        // conditions as in the child.
        std::vector<std::string> expected = {
            std::string("wait window shown, helper flag ") + (c.helperBusy ? "set" : "clear"),
            std::string("ended: ") + c.ended, "image intact",
            std::string("alerts ") + (c.alert[0] ? "1" : "0"),
            std::string("folder ") + (c.folderKept ? "kept" : "gone") + ", helper flag " +
                (c.helperBusy ? "set" : "clear") + ", wait window closed"};
        if (c.folderKept) {
            expected.push_back(std::string("guestOS ") + c.guestOS);
        }
        if (!c.helperBusy) {
            expected.push_back("helper disk attached, tools image attached");
        }
        EXPECT_EQ(expected, Reported(run)) << Dump(run);
    }
}

TEST_F(KXBootCampVMCreatorTest, TheHelperVMIsInstalledAsAFreshCopyWithItsLinks)
{
    const std::string resources = dir.path() + "/Resources";
    dir.write("Resources/tamsel-1.0.ombrixvm/brelk-base.rux", "config.version = \"8\"\n");
    // The copy has to keep the link as a link. lstat looks at the link itself below, so its target
    // does not matter.
    ASSERT_EQ(0, symlink("/etc/hostname", (resources + "/tamsel-1.0.ombrixvm/link").c_str()));
    // The folders above the bundle do not exist yet, so the installation has to make them.
    const std::string destination =
        dir.path() + "/Support/Virtual Machines/Helper/tamsel-1.0.ombrixvm";
    struct stat st;
    // None in the application: nothing is made.
    CFBundleSetMainBundleResourcesForTesting((dir.path() + "/none").c_str());
    EXPECT_FALSE(KXInstallHelperVM(String(destination)));
    EXPECT_NE(0, lstat(destination.c_str(), &st));
    CFBundleSetMainBundleResourcesForTesting(resources.c_str());
    // The second round finds the bundle of the first with an extra file in it. The file must
    // vanish, which a copy laid over the old bundle would not achieve.
    for (const char *round : {"first", "again"}) {
        SCOPED_TRACE(round);
        if (std::string(round) == "again") {  // the first round makes the folders
            dir.write("Support/Virtual Machines/Helper/tamsel-1.0.ombrixvm/stale", "x");
        }
        EXPECT_TRUE(KXInstallHelperVM(String(destination)));
        EXPECT_EQ("config.version = \"8\"\n",
                  ombrix::test::ReadFile(destination + "/brelk-base.rux"));
        EXPECT_NE(0, lstat((destination + "/stale").c_str(), &st));
        ASSERT_EQ(0, lstat((destination + "/link").c_str(), &st));
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    EXPECT_FALSE(KXInstallHelperVM(nullptr));
    // Unlike UseFixture, this test changes the setting in the test process itself, so it is put
    // back for the tests that follow.
    CFBundleSetMainBundleResourcesForTesting(nullptr);
}

// Play on an entry whose VM does not exist yet: the bundle is made and prepared, the VM saved
// for the version the helper VM found, opened and powered on.
TEST_F(KXBootCampPreprocessingTest, PlayOnAnEntryWithoutItsVMPreparesSavesAndStartsIt)
{
    // 106 together with 103 leads to windows7-64, which the saved configuration must show.
    HelperWrites({"106 reconfig : Windows 7", "103 reconfig : x64", "200 reconfig : done"});
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        KXLibraryBootCampEntry *entry = LaunchWithThePartition();
        ScriptedUser user;
        user.setAnswersUnexpectedPresentations(true);
        // The helper has already reported "no entry", so returning is enough to make the
        // comparison fail with that word.
        if (entry == nullptr) {
            return;
        }
        Play(entry);
        KXBootCampController *controller = entry->bootCampController();
        AppReport(std::string(entry->error() != nullptr ? entry->error()->localizedDescription()
                                                        : "no error") +
                  ", alerts " + std::to_string(user.unanswered().size()) + ", VM " +
                  (kxLibraryTest::PowerState(entry) == kxLibraryTest::kOn ? "on" : "not on"));
        NSString *rux = controller->zizPath();
        AppReport("guestOS " + (rux != nullptr ? ombrix::test::CommandOutput(
                                                     "sed -n 's/^guestOS = \"\\(.*\\)\"$/\\1/p' '" +
                                                     Text(rux) + "'")
                                               : std::string("none")));
        // By now both the helper VM and the new VM have run with the partition's disk, and neither
        // may have changed it.
        AppReport("image " + ombrix::test::CommandOutput("cmp '" + image + "' '" + pristine +
                                                         "' && echo intact"));
        // Comes after the reports, which need the VM running.
        kxLibraryTest::KXLibraryAppTest::PowerOff(entry);
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"no error, alerts 0, VM on", "guestOS windows7-64",
                                        "image intact"}),
              Reported(run))
        << Dump(run);
}

}  // namespace

namespace {

// Play again once the bundle went from under the open VM: the power-on tells the user which
// file is missing, and the VM stays off.
TEST_F(KXBootCampPreprocessingTest, PlayAfterTheBundleWentFromUnderTheOpenVMSaysWhatIsMissing)
{
    HelperWrites({"106 reconfig : Windows 7", "103 reconfig : x64", "200 reconfig : done"});
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        KXLibraryBootCampEntry *entry = LaunchWithThePartition();
        ScriptedUser user;
        user.setAnswersUnexpectedPresentations(true);
        if (entry == nullptr) {
            return;
        }
        Play(entry);
        kxLibraryTest::KXLibraryAppTest::PowerOff(entry);
        // The VM is off but its document is still open, so the second Play goes straight to the
        // power-on and does not build the bundle again.
        ombrix::test::RunTool("rm -rf '" + Text(entry->url()) + "'");

        // Alerts of the first Play may already be in the list. Its size is the index of the first
        // new one: with none before, the new alert is at 0.
        const size_t alerts = user.unanswered().size();
        Play(entry, [&] { return user.unanswered().size() > alerts; });
        const std::string alert =
            user.unanswered().size() > alerts ? user.unanswered()[alerts] : "no alert";
        // The alert is matched in two parts because the path between them depends on the run's
        // home folder. An alert that does not match is reported in full.
        AppReport(alert.find("\"Cannot check the files of \"") != std::string::npos &&
                          alert.find("/Boot Camp partition.rux\": A needed file was not "
                                     "found.\"") != std::string::npos
                      ? "the missing file is named"
                      : alert);
        AppReport("state " + std::to_string(kxLibraryTest::PowerState(entry)));
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"the missing file is named", "state 2"}), Reported(run))
        << Dump(run);
}

}  // namespace
