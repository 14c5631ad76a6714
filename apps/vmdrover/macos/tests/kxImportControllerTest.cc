// The import driver and the import view in an application process of their own, over a
// support folder with the helper VM's and the extractor's stand-ins: a configuration read
// alone, a Parallels VM and a Virtual PC VM whose disks the disk-image tool compares with the
// import's, a missing disk located through the blocking step (by the scripted user's panel
// once, then from the view's memory), cancelling and quitting during an import, and runs
// that fail before the library starts.
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "appHarness.h"
#include "foundationError.h"
#include "foundationText.h"
#include "appKitWindow.h"
#include "carbonProcesses.h"
#include "fileLock.h"
#include "foundationValues.h"
#include "foundationNotificationCenter.h"
#include "kxController.h"
#include "kxImportController.h"
#include "library/kxLibraryImportViewController.h"
#include "scriptedUser.h"
#include "vmProgressPanel.h"
#include "parallelsImage.h"
#include "testSupport.h"

using ns::String;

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

// The disk-image tool's verdict on the two disks.
std::string Compare(const std::string &format, const std::string &source, const std::string &vmdk)
{
    return ombrix::test::CommandOutput("qemu-img compare -f " + format + " '" + source +
                                       "' -F vmdk '" + vmdk + "' 2>&1");
}

// The nice value of one of the process's threads, from its stat line (the 17th field after
// the command).
int NiceOf(const std::string &task)
{
    std::ifstream stat("/proc/self/task/" + task + "/stat");
    std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string field;
    for (int i = 0; i < 17; i++) {
        fields >> field;
    }
    return atoi(field.c_str());
}

// The lowest nice value among the process's threads, as steps above the main thread's.
int HighestThreadAboveMain()
{
    const int main = NiceOf(std::to_string(getpid()));
    int lowest = main;
    DIR *tasks = opendir("/proc/self/task");
    while (struct dirent *task = tasks != nullptr ? readdir(tasks) : nullptr) {
        if (task->d_name[0] != '.') {
            lowest = std::min(lowest, NiceOf(task->d_name));
        }
    }
    if (tasks != nullptr) {
        closedir(tasks);
    }
    return main - lowest;
}

// Takes from the calling thread (and the threads it starts) the right to raise a thread's
// priority and the nice limit that would allow it, as an ordinary account has neither.
void ForbidRaisingPriorities()
{
    const struct rlimit none = {0, 0};
    ASSERT_EQ(0, setrlimit(RLIMIT_NICE, &none));
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    ASSERT_EQ(0, syscall(SYS_capget, &header, data));
    data[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
    data[CAP_TO_INDEX(CAP_SYS_NICE)].permitted &= ~CAP_TO_MASK(CAP_SYS_NICE);
    ASSERT_EQ(0, syscall(SYS_capset, &header, data));
}

// The host's own answer: whether a thread started now may run four nice steps above the
// thread that starts it.
bool MayRaiseAThread()
{
    const int start = NiceOf(std::to_string(getpid()));
    bool may = false;
    std::thread probe(
        [&] { may = setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), start - 4) == 0; });
    probe.join();
    return may;
}

// Records the steps it is told (a repeated conversion step once) and answers them with
// answer, which may set the record's reply and signal a blocking step. It lives on the thread
// that made it, the main one, and notes a call from any other.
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
             {"buildErrorWithDomain:code:", "@@:@q", [](id o, NSInvocation &inv) {
                  static_cast<Recorder *>(o)->noteThread();
                  auto *domain = static_cast<NSString *>(inv.arguments()[0].object);
                  return NSArgument::Object(NSError::errorWithDomain(
                      Text(domain).c_str(), inv.arguments()[1].integer, nullptr));
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    void noteThread()
    {
        if (std::this_thread::get_id() != home) {
            offThread = true;
        }
    }

    void update(HCProgressInfo *info)
    {
        noteThread();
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
    const std::thread::id home = std::this_thread::get_id();
    std::atomic<bool> offThread{false};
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

    // A Virtual PC bundle of a guest that needs no helper, whose drive package is not where
    // its configuration says; the package lies in "Moved". It may be suspended, its drive may
    // have an undo drive.
    std::string VirtualPcVm(bool suspended = false, bool undo = false)
    {
        movedPackage = app.home() + "/Moved/Disk.vhdp";
        vhd = movedPackage + "/BaseDrive.vhd";
        const std::string bundle = app.home() + "/XP.vpc7";
        RunTool("mkdir -p '" + movedPackage + "' '" + bundle + "' && qemu-img create -q -f vpc '" +
                vhd + "' 2M && qemu-io -f vpc -c 'write -P 0x61 4k 9k' '" + vhd + "' >/dev/null");
        RunTool(
            "python3 -c 'import plistlib,sys; plistlib.dump({"
            "\"ServiceVersion/GuestOSShortName\": \"Windows 98\","
            "\"IDE/Drive/0/Location\": {\"_CFURLString\": "
            "\"file://localhost/Old/Disk.vhdp\"}},"
            " open(sys.argv[1], \"wb\"))' '" +
            bundle + "/Configuration.plist'");
        if (suspended) {
            app.writeHome("XP.vpc7/SavedState.vsv", "");
        }
        if (undo) {
            app.writeHome("Moved/Disk.vhdp/UndoDrive1.vud", "");
        }
        return bundle;
    }

    // Runs the import (or, without a destination, the configuration read) with the recorder
    // as delegate until it ends; reports its steps joined by "|".
    static void Run(Recorder *recorder, const std::string &config, const std::string &dest)
    {
        NSHolder<KXImportController> controller =
            NSHolder<KXImportController>::Adopt(new KXImportController);
        controller->setDelegate(recorder);
        if (dest.empty()) {
            controller->getFileInfo(String(config));
        } else {
            controller->convertFile(String(config), String(dest), 0, false);
        }
        RunLoopUntil([recorder] { return recorder->ended; }, 20000);
        controller->setDelegate(nullptr);
        std::string line;
        for (const std::string &step : recorder->steps) {
            line += (line.empty() ? "" : "|") + step;
        }
        AppReport(line + (recorder->offThread ? "|heard off the main thread" : ""));
    }

    AppHarness app;
    std::string supportFolder;
    std::string disk;
    std::string movedPackage, vhd;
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
                                   "Machines/Helper/tamsel-1.0.ombrixvm/brelk-base.rux";
        AppReport(std::string("helper ") +
                  (access(helper.c_str(), F_OK) == 0 ? "installed" : "missing"));
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"0|1 Old|cancelled", "helper installed"}), Reported(run));
}

// Two configuration reads begun at once (the library reads the next one as soon as the last
// one's end is heard, while its worker may still be in the import library): both end, each
// with its own summary.
TEST_F(KXImportControllerTest, TwoReadsBegunAtOnceBothEndWithTheirSummaries)
{
    const std::string config = ParallelsVm();
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        std::vector<NSHolder<Recorder>> recorders;
        std::vector<NSHolder<KXImportController>> controllers;
        for (int i = 0; i < 2; i++) {
            recorders.push_back(NSHolder<Recorder>::Adopt(new Recorder));
            recorders.back()->answer = [](HCProgressInfo *info) {
                if (info->currentStep() == 1) {
                    info->setShouldContinue(false);
                }
            };
            controllers.push_back(NSHolder<KXImportController>::Adopt(new KXImportController));
            controllers.back()->setDelegate(recorders.back().get());
        }
        for (auto &controller : controllers) {
            controller->getFileInfo(String(config));
        }
        RunLoopUntil([&] { return recorders[0]->ended && recorders[1]->ended; }, 20000);
        for (size_t i = 0; i < 2; i++) {
            controllers[i]->setDelegate(nullptr);
            std::string line;
            for (const std::string &step : recorders[i]->steps) {
                line += (line.empty() ? "" : "|") + step;
            }
            AppReport(line);
        }
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"0|1 Old|cancelled", "0|1 Old|cancelled"}), Reported(run));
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

// While the other product runs, the library refuses the run with 23 after the summary. The
// worker runs 0.1 above the priority it started with (four nice steps above the main thread)
// where the account may raise a thread's priority; where it may not (an ordinary account
// without a nice limit, or one whose right and limit the run takes away) the refusal is
// logged and the run goes on as before.
TEST_F(KXImportControllerTest, TheOtherProductRunningRefusesTheRunFromAWorkerRunningHigher)
{
    const struct {
        const char *what;
        bool forbid;
    } cases[] = {{"as the account may", false}, {"raising forbidden", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string config = ParallelsVm();
        const std::string dest = app.home() + "/Old.ombrixvm";
        RunTool("rm -rf '" + dest + "' && mkdir '" + dest + "'");
        AppRun run = app.run([&](ScriptedAppDelegate *) {
            if (c.forbid) {
                ForbidRaisingPriorities();
            }
            AppReport(MayRaiseAThread() ? "may raise" : "may not raise");
            int ready[2];
            ASSERT_EQ(0, pipe(ready));
            const pid_t other = fork();
            if (other == 0) {
                close(ready[0]);
                Carbon_RegisterApplication(0, "com.parallels.desktop", "/Applications/Other.app",
                                           false, false);
                (void)!write(ready[1], "r", 1);
                pause();
                _exit(0);
            }
            close(ready[1]);
            char byte = 0;
            ASSERT_EQ(1, read(ready[0], &byte, 1));
            close(ready[0]);
            NSHolder<Recorder> recorder = NSHolder<Recorder>::Adopt(new Recorder);
            recorder->answer = [](HCProgressInfo *info) {
                if (info->currentStep() == 1) {
                    AppReport("worker " + std::to_string(HighestThreadAboveMain()) + " steps up");
                }
            };
            Run(recorder.get(), config, dest);
            kill(other, SIGKILL);
            waitpid(other, nullptr, 0);
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        const std::vector<std::string> reported = Reported(run);
        ASSERT_FALSE(reported.empty()) << Dump(run);
        const bool may = reported[0] == "may raise";
        if (c.forbid) {
            EXPECT_FALSE(may);
        }
        EXPECT_EQ(
            (std::vector<std::string>{reported[0], may ? "worker 4 steps up" : "worker 0 steps up",
                                      "0|1 Old|ended ImportError 23"}),
            reported);
        const std::string said = run.log + run.standardError;
        const size_t refusal = said.find("the import worker keeps its priority ");
        const bool logged =
            refusal != std::string::npos &&
            said.find(": raising it was refused (Permission denied)", refusal) != std::string::npos;
        EXPECT_EQ(!may, logged) << said;
    }
}

// A Virtual PC bundle names a drive package that is not where it says: the blocking step
// hands its path over, the answer names the real package, and the import goes on with it.
TEST_F(KXImportControllerTest, AMissingDiskIsLocatedThroughTheBlockingStep)
{
    const std::string bundle = VirtualPcVm();
    const std::string real = movedPackage;
    const std::string dest = app.home() + "/XP.ombrixvm";
    RunTool("mkdir '" + dest + "'");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        NSHolder<Recorder> recorder = NSHolder<Recorder>::Adopt(new Recorder);
        recorder->answer = [real](HCProgressInfo *info) {
            if (info->currentStep() == 9) {
                info->setCorrectedPath(String(real));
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

// An importable entry of a configuration file: its space need is known once the
// configuration has been read.
class TestEntry : public NSObject, public KXLibraryImportableEntry {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("KXImportTestEntry", &NSObject::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    explicit TestEntry(const std::string &config) : config_(config) {}

    KXImportController *converter() override { return converter_.get(); }
    std::string configFilePath() const override { return config_; }
    NSString *name() const override { return ns::String("Imported"); }
    int importType() const override { return 0; }
    int requiredDiskSpaceMB() const override { return requiredMB; }
    void updateConfigData(const ParsedConfigData *data) override
    {
        requiredMB = data != nullptr ? std::max(1, (int)data->requiredSpace) : 0;
    }
    bool isImporting() const override { return importing; }
    void setIsImporting(bool on) override { importing = on; }
    const std::string &statusString() const override { return status; }
    void setStatusString(const std::string &text) override { status = text; }
    void setError(NSError *) override {}

    int requiredMB = 0;
    bool importing = false;
    std::string status;

private:
    std::string config_;
    NSHolder<KXImportController> converter_ =
        NSHolder<KXImportController>::Adopt(new KXImportController);
};

// The entry's view controller: a view in a window of its own with a hidden progress view;
// as the driver's delegate it passes the driver's messages on to the import view.
class TestOwner : public NSObject, public KXLibraryImportViewControllerDelegate {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "KXImportTestOwner", &NSObject::Class(),
            {{"updateOperationWithProgressInfo:", "v@:@",
              [](id o, NSInvocation &inv) {
                  static_cast<TestOwner *>(o)->import->updateOperationWithProgressInfo(
                      static_cast<HCProgressInfo *>(inv.arguments()[0].object));
                  return NSArgument();
              }},
             {"buildErrorWithDomain:code:", "@@:@q", [](id, NSInvocation &inv) {
                  return NSArgument::Object(KXLibraryImportViewController::buildErrorWithDomain(
                      Text(static_cast<NSString *>(inv.arguments()[0].object)),
                      (int)inv.arguments()[1].integer));
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    TestOwner()
    {
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 400, 300), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        view_ = (new NSView)->initWithFrame(NSMakeRect(0, 0, 400, 300));
        progress_ = (new NSView)->initWithFrame(NSMakeRect(0, 0, 400, 44));
        progress_->setHidden(true);
        view_->addSubview(progress_);
        window->contentView()->addSubview(view_);
    }

    NSView *view() const override { return view_; }
    NSView *progressView() const override { return progress_; }
    void importDidEnd() override { ends++; }
    void conversionDidEndForFile(const std::string &path) override { finished.push_back(path); }

    KXLibraryImportViewController *import = nullptr;
    NSWindow *window = nullptr;
    int ends = 0;
    std::vector<std::string> finished;

private:
    NSView *view_ = nullptr;
    NSView *progress_ = nullptr;
};

// Counts the import view's two notifications.
class Notifications : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("KXImportTestNotifications", &NSObject::Class(),
                                      {{"began:", "v@:@",
                                        [](id o, NSInvocation &) {
                                            static_cast<Notifications *>(o)->began++;
                                            return NSArgument();
                                        }},
                                       {"done:", "v@:@", [](id o, NSInvocation &) {
                                            static_cast<Notifications *>(o)->done++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    Notifications()
    {
        NSNotificationCenter::defaultCenter()->addObserver(this, sel_registerName("began:"),
                                                           KXImportConversionBegan, nullptr);
        NSNotificationCenter::defaultCenter()->addObserver(this, sel_registerName("done:"),
                                                           KXImportConversionDone, nullptr);
    }
    int began = 0, done = 0;

protected:
    ~Notifications() override { NSNotificationCenter::defaultCenter()->removeObserver(this); }
};

// The pieces of one import view: the entry, its owner and the view itself.
struct ImportView {
    explicit ImportView(const std::string &config)
        : entry(NSHolder<TestEntry>::Adopt(new TestEntry(config))),
          owner(NSHolder<TestOwner>::Adopt(new TestOwner)),
          notes(NSHolder<Notifications>::Adopt(new Notifications))
    {
        view = NSHolder<KXLibraryImportViewController>::Adopt(
            (new KXLibraryImportViewController)->initWithLibraryEntry(entry.get(), owner.get()));
        owner->import = view.get();
    }
    // The state once the import has ended: what the owner and the notifications saw.
    std::string State() const
    {
        KXController *app = KXController::sharedController();
        return "finished " + std::to_string(owner->finished.size()) + ", ends " +
               std::to_string(owner->ends) + ", began " + std::to_string(notes->began) + ", done " +
               std::to_string(notes->done) + ", helper flag " +
               (app != nullptr && app->isHelperVMActive() ? "on" : "off") + ", progress " +
               (owner->progressView()->isHidden() ? "hidden" : "shown") + ", driver " +
               (entry->converter()->delegate() != nullptr ? "claimed" : "free");
    }
    NSHolder<TestEntry> entry;
    NSHolder<TestOwner> owner;
    NSHolder<Notifications> notes;
    NSHolder<KXLibraryImportViewController> view;
};

// An entry of unknown size has its configuration read first; the save sheet follows, and
// the import ends in the chosen bundle.
TEST_F(KXImportControllerTest, TheViewReadsTheConfigurationThenImportsIntoTheChosenBundle)
{
    const std::string config = ParallelsVm();
    const std::string dest = app.home() + "/Imported.ombrixvm";
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        static_cast<DUIController *>(NSApp->delegate())->setDelegate(new KXController);
        ImportView v(config);
        ScriptedUser user;
        user.answerOpenPanel(dest);
        v.view->promptForImport();
        AppReport(std::string("checking ") + (v.view->isCheckingConfigData() ? "yes" : "no"));
        RunLoopUntil([&] { return v.owner->ends > 0; }, 20000);
        AppReport("required " + std::to_string(v.entry->requiredMB > 0) + ", " + v.State());
        AppReport(v.owner->finished.empty() ? "none" : v.owner->finished[0]);
        AppReport("unanswered " + std::to_string(user.unanswered().size()));
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{
                  "checking yes",
                  "required 1, finished 1, ends 1, began 1, done 1, helper flag off, progress "
                  "hidden, driver free",
                  dest, "unanswered 0"}),
              Reported(run));
    EXPECT_EQ("Images are identical.", Compare("parallels", disk, dest + "/System.vmdk"));
}

// The configuration check already asks for the moved disk; the scripted user answers once,
// and the import proper takes the same answer from the view.
TEST_F(KXImportControllerTest, TheViewAsksForAMovedDiskOnceAndReusesTheAnswer)
{
    const std::string bundle = VirtualPcVm();
    const std::string dest = app.home() + "/Imported.ombrixvm";
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        static_cast<DUIController *>(NSApp->delegate())->setDelegate(new KXController);
        ImportView v(bundle);
        ScriptedUser user;
        user.answerOpenPanel(movedPackage);
        user.answerOpenPanel(dest);
        v.view->promptForImport();
        RunLoopUntil([&] { return v.owner->ends > 0; }, 20000);
        AppReport(v.State());
        AppReport("answers left " + std::to_string(user.pendingAnswers()) + ", unanswered " +
                  std::to_string(user.unanswered().size()) + ", remembered " +
                  std::to_string(v.view->correctedDiskPaths().size()));
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"finished 1, ends 1, began 1, done 1, helper flag off, "
                                        "progress hidden, driver free",
                                        "answers left 0, unanswered 0, remembered 1"}),
              Reported(run));
    EXPECT_EQ("Images are identical.", Compare("vpc", vhd, dest + "/Disk.vmdk"));
}

// The undo-disk question and the suspended source's refusal: Import Anyway goes on (the
// refused run starts again with suspended VMs allowed), Cancel ends the import and removes
// the bundle.
TEST_F(KXImportControllerTest, UndoDisksAndASuspendedSourceAskWhetherToImportAnyway)
{
    const struct {
        bool suspended;
        int button;  // 0 Cancel, 1 Import Anyway
        std::string end;
    } cases[] = {
        {false, 1, "finished 1, bundle kept"},
        {false, 0, "finished 0, bundle removed"},
        {true, 1, "finished 1, bundle kept"},
        {true, 0, "finished 0, bundle removed"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.suspended ? "suspended" : "undo disk") + " button " +
                     std::to_string(c.button));
        RunTool("rm -rf '" + app.home() + "/XP.vpc7' '" + app.home() + "/Moved'");
        const std::string bundle = VirtualPcVm(c.suspended, !c.suspended);
        const std::string dest = app.home() + "/Imported" + std::to_string(++n) + ".ombrixvm";
        AppRun run = app.run([&](ScriptedAppDelegate *) {
            static_cast<DUIController *>(NSApp->delegate())->setDelegate(new KXController);
            ImportView v(bundle);
            ScriptedUser user;
            user.answerOpenPanel(movedPackage);
            user.answerOpenPanel(dest);
            user.answerAlert(c.button);
            v.view->promptForImport();
            RunLoopUntil([&] { return v.owner->ends > 0; }, 20000);
            AppReport("finished " + std::to_string(v.owner->finished.size()) + ", bundle " +
                      (access(dest.c_str(), F_OK) == 0 ? "kept" : "removed"));
            AppReport("answers left " + std::to_string(user.pendingAnswers()) + ", unanswered " +
                      std::to_string(user.unanswered().size()));
        });
        ASSERT_EQ(0, run.exitStatus) << Dump(run);
        EXPECT_EQ((std::vector<std::string>{c.end, "answers left 0, unanswered 0"}), Reported(run));
        if (c.button == 1) {
            EXPECT_EQ("Images are identical.", Compare("vpc", vhd, dest + "/Disk.vmdk"));
        }
    }
}

// The progress panel's cancel button shows the cancelling text at once; the driver stops at
// its next step and the bundle goes. Quitting does the same and then quits.
TEST_F(KXImportControllerTest, CancellingOrQuittingDuringAnImportRemovesTheBundle)
{
    const std::string config = ParallelsVm();
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit" : "cancel");
        const std::string dest = app.home() + (quit ? "/Quit.ombrixvm" : "/Cancel.ombrixvm");
        AppRun run = app.run([&](ScriptedAppDelegate *) {
            static_cast<DUIController *>(NSApp->delegate())->setDelegate(new KXController);
            ImportView *v = new ImportView(config);  // kept: quitting ends the process
            v->entry->requiredMB = 1;
            ScriptedUser user;
            user.answerOpenPanel(dest);
            v->view->promptForImport();
            RunLoopUntil([&] { return access(dest.c_str(), F_OK) == 0; }, 2000);
            AppReport(std::string("bundle ") +
                      (access(dest.c_str(), F_OK) == 0 ? "made" : "missing"));
            if (quit) {
                v->view->applicationWillTerminate();
            } else {
                v->view->progressPanel()->cancelProgress(nullptr);
            }
            AppReport("status " + v->entry->status);
            RunLoopUntil([&] { return v->owner->ends > 0; }, 20000);
            AppReport(std::string("bundle ") +
                      (access(dest.c_str(), F_OK) == 0 ? "kept" : "removed") + ", " + v->State());
            delete v;
        });
        const std::vector<std::string> cancelled = {
            "bundle made", "status Cancelling import...",
            "bundle removed, finished 0, ends 1, began 1, done 1, helper flag off, progress "
            "hidden, driver free"};
        EXPECT_EQ(0, run.exitStatus) << Dump(run);
        // Quitting ends the process in the clean-up, before the last report.
        EXPECT_EQ(
            quit ? std::vector<std::string>(cancelled.begin(), cancelled.begin() + 2) : cancelled,
            Reported(run))
            << Dump(run);
        EXPECT_NE(0, access(dest.c_str(), F_OK));
    }
}

// A configuration check that ends in an error is shown and over: the check's flag clears, the
// driver is free, and a new prompt checks again.
TEST_F(KXImportControllerTest, AConfigurationCheckEndingInAnErrorIsOver)
{
    const std::string config = app.writeHome("Bad.pvm/Bad.pvs", "not a configuration\n");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        static_cast<DUIController *>(NSApp->delegate())->setDelegate(new KXController);
        ImportView v(config);
        ScriptedUser user;
        user.answerAlert(0);
        v.view->promptForImport();
        RunLoopUntil(
            [&] {
                return user.pendingAnswers() == 0 && v.entry->converter()->delegate() == nullptr;
            },
            20000);
        AppReport(std::string("checking ") + (v.view->isCheckingConfigData() ? "yes" : "no") +
                  ", importing " + (v.view->isImporting() ? "yes" : "no") + ", driver " +
                  (v.entry->converter()->delegate() != nullptr ? "claimed" : "free"));
        user.answerAlert(0);
        v.view->promptForImport();
        AppReport(std::string("again: checking ") +
                  (v.view->isCheckingConfigData() ? "yes" : "no"));
        RunLoopUntil([&] { return v.entry->converter()->delegate() == nullptr; }, 20000);
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ(
        (std::vector<std::string>{"checking no, importing no, driver free", "again: checking yes"}),
        Reported(run));
}

// Errors from the strings tables named after their domains; without an entry the key itself
// and the general suggestion. Only the suspended source and undo disks offer to go on.
TEST(KXLibraryImportViewTest, ErrorsCarryTheirTextsAndOnlyTwoOfferImportAnyway)
{
    NSAutoreleasePool pool;
    const struct {
        const char *domain;
        int code;
        bool anyway;
    } cases[] = {{"ImportError", 15, true},
                 {"ConvertError", 5, true},
                 {"ImportError", 5, false},
                 {"ConvertError", 15, false},
                 {"ImportError", 12, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.domain) + " " + std::to_string(c.code));
        NSError *e = KXLibraryImportViewController::buildErrorWithDomain(c.domain, c.code);
        EXPECT_EQ(c.domain, e->domain());
        EXPECT_EQ(c.code, e->code());
        EXPECT_EQ("Error" + std::to_string(c.code), e->localizedDescription());
        EXPECT_EQ("The virtual machine cannot be imported.",
                  Text(NSDictionary::objectOfClassForKey<NSString>(
                      e->userInfo(), NSLocalizedRecoverySuggestionErrorKey)));
        auto *options =
            NSDictionary::objectOfClassForKey<NSArray>(e->userInfo(), "NSLocalizedRecoveryOptions");
        ASSERT_EQ(c.anyway ? 2 : 0, options != nullptr ? options->count() : 0);
        if (c.anyway) {
            EXPECT_EQ("Cancel", Text(dynamic_cast<NSString *>(options->objectAtIndex(0))));
            EXPECT_EQ("Import Anyway", Text(dynamic_cast<NSString *>(options->objectAtIndex(1))));
        }
    }
}

// A failed import's bundle goes with what lies in it; a link inside goes itself, what it
// leads to stays; a bundle whose configuration is locked by a running VM stays.
TEST(KXLibraryImportViewTest, RemovingABundleFollowsNoLinkAndSparesOneInUse)
{
    NSAutoreleasePool pool;
    ombrix::test::TempDir dir;
    const std::string outside = dir.write("keep/data.txt", "kept\n");
    const std::string bundle = dir.file("New.ombrixvm");
    dir.write("New.ombrixvm/New.rux", "config.version = \"8\"\n");
    dir.write("New.ombrixvm/sub/disk.vmdk", "disk");
    RunTool("ln -s '" + dir.file("keep") + "' '" + bundle + "/sub/linked' && ln -s '" + outside +
            "' '" + bundle + "/file-link'");
    EXPECT_EQ(0, KXLibraryImportViewController::removeVMAtPath(bundle));
    EXPECT_NE(0, access(bundle.c_str(), F_OK));
    EXPECT_EQ("kept\n", ombrix::test::ReadFile(outside));

    const std::string busy = dir.file("Busy.ombrixvm");
    const std::string rux = dir.write("Busy.ombrixvm/Busy.rux", "config.version = \"8\"\n");
    int err = 0;
    void *lock = FileLock_Lock(rux.c_str(), FALSE, 0, &err);
    ASSERT_NE(nullptr, lock);
    EXPECT_EQ(3, KXLibraryImportViewController::removeVMAtPath(busy));
    EXPECT_EQ(0, access(rux.c_str(), F_OK));
    FileLock_Unlock(rux.c_str(), lock);
    EXPECT_EQ(0, KXLibraryImportViewController::removeVMAtPath(busy));
    EXPECT_NE(0, access(busy.c_str(), F_OK));
}

}  // namespace
