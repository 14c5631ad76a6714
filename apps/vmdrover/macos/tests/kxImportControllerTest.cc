// The import driver in an application process of its own, over a support folder with the
// helper VM's and the extractor's stand-ins: a configuration read alone, a Parallels VM whose
// disk the disk-image tool made and later compares with the import's, a missing disk
// located through the blocking step, and runs that fail before the library starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "appHarness.h"
#include "foundationError.h"
#include "foundationText.h"
#include "kxImportController.h"
#include "parallelsImage.h"
#include "testSupport.h"

namespace {

using ns::Text;
using ombrix::test::AppHarness;
using ombrix::test::AppReport;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::Reported;
using ombrix::test::RunLoopUntil;
using ombrix::test::RunTool;
using ombrix::test::ScriptedAppDelegate;

NSString *Str(const std::string &text)
{
    return NSString::stringWithUTF8String(text.c_str());
}

// The disk-image tool's verdict on the two disks.
std::string Compare(const std::string &format, const std::string &source, const std::string &vmdk)
{
    return ombrix::test::CommandOutput("qemu-img compare -f " + format + " '" + source +
                                       "' -F vmdk '" + vmdk + "' 2>&1");
}

// Records the steps it is told (a repeated conversion step once) and answers them with
// answer, which may set the record's reply and signal a blocking step.
class Recorder : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "KXImportTestRecorder", &NSObject::Class(),
            {{"updateOperationWithProgressInfo:", "v@:@",
              [](id o, NSInvocation &inv) {
                  static_cast<Recorder *>(o)->update(
                      static_cast<HCProgressInfo *>(inv.arguments()[0].object));
                  return NSArgument();
              }},
             {"buildErrorWithDomain:code:", "@@:@q", [](id, NSInvocation &inv) {
                  auto *domain = static_cast<NSString *>(inv.arguments()[0].object);
                  return NSArgument::Object(NSError::errorWithDomain(
                      Text(domain).c_str(), inv.arguments()[1].integer, nullptr));
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    void update(HCProgressInfo *info)
    {
        std::string line;
        if (info->phase() == 1) {
            NSError *e = info->convertStatus();
            line =
                e == nullptr ? "ended" : "ended " + e->domain() + " " + std::to_string(e->code());
            ended = true;
        } else if (info->phase() == 2) {
            line = "cancelled";
            ended = true;
        } else {
            line = std::to_string(info->currentStep());
            if (const ParsedConfigData *config = info->configData()) {
                line += std::string(" ") + config->name;
            }
            if (info->currentStep() == 4 || info->currentStep() == 5) {
                line += " " + Text(info->diskName());
            }
            if (info->currentStep() == 9) {
                line += " " + Text(info->pathOriginalDisk());
            }
        }
        if (steps.empty() || steps.back() != line) {
            steps.push_back(line);
        }
        if (answer && info->phase() == 0) {
            answer(info);
        }
    }

    std::vector<std::string> steps;
    bool ended = false;
    std::function<void(HCProgressInfo *)> answer;
};

class KXImportControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string support = "Library/Application Support/Ombrix Halvar/";
        app.writeRoot(support + "isoimages/windows.iso", "iso");
        app.writeRoot(support + "ombrix-cloneBootCamp", "");
        RunTool("ln -s '" RUX_HELPER_PEER "' '" + app.root() + "/" + support +
                "ombrix-rux' && ln -s '" UNRAR_PEER "' '" + app.root() + "/" + support + "unrar'");
        supportFolder = app.root() + "/" + support;
    }

    // A Parallels VM of a Linux guest with one expanding image at ide0:0, named image in its
    // configuration.
    std::string ParallelsVm(const std::string &image = "System.hdd")
    {
        ombrix::test::ParallelsExpandingImage hdd;
        hdd.blocks = {{0, hdd.Pattern(0)}, {7, hdd.Pattern(7)}};
        disk = app.writeHome("Old.pvm/System.hdd", hdd.Bytes());
        return app.writeHome("Old.pvm/Old.pvs",
                             "[System]\nMemory = 256\nParallels VM Name = Old\nOS Type = 145\n"
                             "[IDE devices]\nDisk 0:0 = 1\nDisk 0:0 enabled = 1\n"
                             "Disk 0:0 connected = 1\nDisk 0:0 media = 0\nDisk 0:0 image = " +
                                 image + "\n");
    }

    // Runs the import (or, without a destination, the configuration read) with the recorder
    // as delegate until it ends; reports its steps joined by "|".
    static void Run(Recorder *recorder, const std::string &config, const std::string &dest)
    {
        NSHolder<KXImportController> controller =
            NSHolder<KXImportController>::Adopt(new KXImportController);
        controller->setDelegate(recorder);
        if (dest.empty()) {
            controller->getFileInfo(Str(config));
        } else {
            controller->convertFile(Str(config), Str(dest), 0, false);
        }
        RunLoopUntil([recorder] { return recorder->ended; }, 20000);
        controller->setDelegate(nullptr);
        std::string line;
        for (const std::string &step : recorder->steps) {
            line += (line.empty() ? "" : "|") + step;
        }
        AppReport(line);
    }

    AppHarness app;
    std::string supportFolder;
    std::string disk;
};

// The configuration alone: read at step 1 and stopped there, before any destination is
// wanted; the helper VM is installed from the master copy on the way.
TEST_F(KXImportControllerTest, AConfigurationIsReadAloneAndStoppedAtItsSummary)
{
    const std::string config = ParallelsVm();
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        NSHolder<Recorder> recorder = NSHolder<Recorder>::Adopt(new Recorder);
        recorder->answer = [](HCProgressInfo *info) {
            if (info->currentStep() == 1) {
                info->setShouldContinue(false);
            }
        };
        Run(recorder.get(), config, "");
        const std::string helper = std::string(getenv("HOME")) +
                                   "/Library/Application Support/Ombrix Halvar/Virtual "
                                   "Machines/Helper/tamsel-1.0.ombrixvm/tamsel-1.0.rux";
        AppReport(std::string("helper ") +
                  (access(helper.c_str(), F_OK) == 0 ? "installed" : "missing"));
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"0|1 Old|cancelled", "helper installed"}), Reported(run));
}

TEST_F(KXImportControllerTest, AParallelsVmBecomesABundleWhoseDiskTheToolFindsIdentical)
{
    const std::string config = ParallelsVm();
    const std::string dest = app.home() + "/Old.ombrixvm";
    RunTool("mkdir '" + dest + "'");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        NSHolder<Recorder> recorder = NSHolder<Recorder>::Adopt(new Recorder);
        Run(recorder.get(), config, dest);
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    ASSERT_EQ(1u, Reported(run).size()) << Dump(run);
    const std::string steps = Reported(run)[0];
    EXPECT_EQ(0u, steps.find("0|1 Old|4 " + disk + "|5 " + disk)) << steps;
    EXPECT_NE(std::string::npos, steps.find("|ended", steps.size() - 6)) << steps;
    EXPECT_EQ("Images are identical.", Compare("parallels", disk, dest + "/System.vmdk"));
    EXPECT_EQ(0, access((dest + "/Old.rux").c_str(), F_OK));
}

// A Virtual PC bundle names a drive package that is not where it says: the blocking step
// hands its path over, the answer names the real package, and the import goes on with it.
TEST_F(KXImportControllerTest, AMissingDiskIsLocatedThroughTheBlockingStep)
{
    const std::string real = app.home() + "/Moved/Disk.vhdp";
    const std::string vhd = real + "/BaseDrive.vhd";
    const std::string bundle = app.home() + "/XP.vpc7";
    RunTool("mkdir -p '" + real + "' '" + bundle + "' && qemu-img create -q -f vpc '" + vhd +
            "' 2M && qemu-io -f vpc -c 'write -P 0x61 4k 9k' '" + vhd + "' >/dev/null");
    RunTool(
        "python3 -c 'import plistlib,sys; plistlib.dump({"
        "\"ServiceVersion/GuestOSShortName\": \"Windows 98\","
        "\"IDE/Drive/0/Location\": {\"_CFURLString\": \"file://localhost/Old/Disk.vhdp\"}},"
        " open(sys.argv[1], \"wb\"))' '" +
        bundle + "/Configuration.plist'");
    const std::string dest = app.home() + "/XP.ombrixvm";
    RunTool("mkdir '" + dest + "'");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        NSHolder<Recorder> recorder = NSHolder<Recorder>::Adopt(new Recorder);
        recorder->answer = [real](HCProgressInfo *info) {
            if (info->currentStep() == 9) {
                info->setCorrectedPath(Str(real));
                info->signalSemaphore();
            }
        };
        Run(recorder.get(), bundle, dest);
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    ASSERT_EQ(1u, Reported(run).size()) << Dump(run);
    const std::string steps = Reported(run)[0];
    EXPECT_NE(std::string::npos,
              steps.find("0|9 file://localhost/Old/Disk.vhdp|1 XP|4 " + real + "|"))
        << steps;
    EXPECT_NE(std::string::npos, steps.find("|ended", steps.size() - 6)) << steps;
    EXPECT_EQ("Images are identical.", Compare("vpc", vhd, dest + "/Disk.vmdk")) << steps;
}

// Each missing support file ends the run with code 12 before the library starts, logged
// unless the whole support folder is missing.
TEST_F(KXImportControllerTest, AMissingSupportFileFailsTheRunBeforeTheLibrary)
{
    const struct {
        std::string removed;
        std::string logged;  // empty: nothing of the check
    } cases[] = {
        {"", ""},
        {"ombrix-rux", "-[KXImportController validateHalvar]: Cannot locate ombrix-rux."},
        {"unrar", "-[KXImportController validateHalvar]: Cannot locate helper tool unrar."},
        {"isoimages/windows.iso",
         "-[KXImportController validateHalvar]: Cannot locate the Ombrix Tools ISO."},
    };
    const std::string config = ParallelsVm();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.removed);
        AppHarness one;
        const std::string support = "Library/Application Support/Ombrix Halvar/";
        if (!c.removed.empty()) {
            one.writeRoot(support + "isoimages/windows.iso", "iso");
            one.writeRoot(support + "ombrix-cloneBootCamp", "");
            RunTool("ln -s '" RUX_HELPER_PEER "' '" + one.root() + "/" + support +
                    "ombrix-rux' && ln -s '" UNRAR_PEER "' '" + one.root() + "/" + support +
                    "unrar' && rm '" + one.root() + "/" + support + c.removed + "'");
        }
        AppRun run = one.run([&](ScriptedAppDelegate *) {
            NSHolder<Recorder> recorder = NSHolder<Recorder>::Adopt(new Recorder);
            Run(recorder.get(), config, one.home() + "/New.ombrixvm");
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_EQ((std::vector<std::string>{"ended ImportError 12"}), Reported(run));
        const std::string log = Dump(run);
        if (c.logged.empty()) {
            EXPECT_EQ(std::string::npos, log.find("validateHalvar")) << log;
        } else {
            EXPECT_NE(std::string::npos, log.find(c.logged)) << log;
        }
    }
}

}  // namespace
