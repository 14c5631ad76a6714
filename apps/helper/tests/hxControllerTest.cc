// The helper's controller in an application process (tests/support/appHarness.h) with VMs
// run by peers/rux: the documents it opens and their delegates, the library it reads from the
// main application's settings, and the hand-off of an action to the main application, played
// by this test program registered under the main application's bundle identifier.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "appHarness.h"
#include "appleEvents.h"
#include "duiAction.h"
#include "duiApplication.h"
#include "duiController.h"
#include "duiDocument.h"
#include "duiDocumentController.h"
#include "duiViewController.h"
#include "foundationError.h"
#include "foundationText.h"
#include "foundationUserDefaults.h"
#include "hxController.h"
#include "hxDocumentDelegate.h"
#include "launchServices.h"
#include "vmDocumentActionController.h"
#include "vmLibraryEntries.h"
#include "vmipcPrefs.h"

using ns::String;

using ombrix::test::AppHarness;
using ombrix::test::AppReport;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::ReadFile;
using ombrix::test::Reported;
using ombrix::test::RunLoopUntil;
using ombrix::test::ScriptedAppDelegate;

namespace {

// HelperRig sets it to the record's path, and the program launched by the helper inherits it. Its
// presence tells this executable that it is playing the main application.
const char kRecordVariable[] = "OMBRIX_TEST_HANDOFF_RECORD";

// Started as the main application: writes the launch's 'RfPA' ("RFPA=1") and the bytes of its
// 'AcIf' (RECORD.acif), then RECORD itself, and ends.
int RecordHandOffIfAsked()
{
    const char *out = getenv(kRecordVariable);
    // An ordinary test run has no such variable and goes on to main.
    if (out == nullptr) {
        return 0;
    }
    // Has to come before the next call, which reads the launch's event as the current one.
    LaunchServices_TakeLaunchEvent();
    AppleEvent event;
    AEGetTheCurrentEvent(&event);
    AEDesc properties = {typeNull, nullptr};
    // Stays 0 if the parameter is missing, so a launch without it is recorded as "RfPA=0".
    unsigned char quiet = 0;
    std::string actions;
    if (AEGetParamDesc(&event, keyAEPropData, typeWildCard, &properties) == noErr) {
        DescType type;
        Size size = 0;
        AEGetParamPtr(&properties, AE_FOUR_CHAR('R', 'f', 'P', 'A'), typeBoolean, &type, &quiet, 1,
                      &size);
        // The size is asked for first and the buffer made to fit. Data of another type is left
        // out, and the .acif file is then empty.
        if (AESizeOfParam(&properties, AE_FOUR_CHAR('A', 'c', 'I', 'f'), &type, &size) == noErr &&
            type == AE_FOUR_CHAR('V', 'P', 's', 't')) {
            actions.resize((size_t)size);
            AEGetParamPtr(&properties, AE_FOUR_CHAR('A', 'c', 'I', 'f'), type, &type,
                          actions.data(), size, &size);
        }
    }
    if (FILE *f = fopen((std::string(out) + ".acif").c_str(), "wb")) {
        fwrite(actions.data(), 1, actions.size(), f);
        fclose(f);
    }
    // The parent waits for RECORD to appear. Renaming a finished file makes it appear whole, and
    // because .acif was written earlier, that one is complete by then too.
    const std::string partial = std::string(out) + ".part";
    if (FILE *f = fopen(partial.c_str(), "w")) {
        fprintf(f, "RfPA=%d\n", quiet ? 1 : 0);
        fclose(f);
        rename(partial.c_str(), out);
    }
    // Leaves without running exit handlers or static destructors; this is still the initialisation
    // phase, before main.
    _exit(0);
}

[[maybe_unused]] const int handOffRecorded = RecordHandOffIfAsked();

// VM bundles in the harness's home, the main application's stand-in, and the helper's
// controller in the child.
class HelperRig {
public:
    // The hook keeps a pointer to this rig, so the rig must not move or go away before the harness
    // has run.
    explicit HelperRig(AppHarness &app) : app_(app)
    {
        record_ = app.home() + "/handoff";
        app.beforeChain = [this] {
            setenv(kRecordVariable, record_.c_str(), 1);
            // The process takes the helper's identity before the start-up chain, not the test
            // program's.
            NSBundle_SetMainBundleIdentifier(DUIHelperApplicationBundleIdentifier);
            DUIApplication::install();
        };
    }
    // Takes the registration back, so that a later test that counts on there being no main
    // application finds none.
    ~HelperRig() { LaunchServices_ForgetApplications(); }

    // Writes a minimal VM and returns its folder. The number completes the last byte of the UUID,
    // so it must be a single digit: 2 gives "02".
    std::string Bundle(const std::string &name, int n)
    {
        const std::string rux =
            app_.writeHome("Virtual Machines/" + name + ".ombrixvm/" + name + ".rux",
                           "config.version = \"8\"\ndisplayName = \"" + name +
                               "\"\nguestOS = \"winxppro\"\nuuid.bios = \"56 4d 00 00 00 00 00 "
                               "00-00 00 00 00 00 00 00 0" +
                               std::to_string(n) + "\"\n");
        // Cuts the file name off: ".../vm1.ombrixvm/vm1.rux" becomes ".../vm1.ombrixvm".
        return rux.substr(0, rux.rfind('/'));
    }
    // The main application's bundle, its program this test program, registered.
    void RegisterMainApplication()
    {
        const std::string plist = app_.writeHome(
            "Applications/Ombrix Halvar.app/Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>CFBundleIdentifier</key><string>com.ombrix.halvar</string></dict></plist>\n");
        // Everything before "/Contents/" is the .app folder, which is what gets registered.
        const std::string bundle = plist.substr(0, plist.rfind("/Contents/"));
        mkdir((bundle + "/Contents/MacOS").c_str(), 0700);
        // readlink adds no final NUL; the zeroed buffer and the byte held back supply it.
        char self[4096] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        // The bundle's program is a link to this executable, so launching the main application
        // runs this program again and RecordHandOffIfAsked takes over.
        ASSERT_EQ(0, symlink(self, (bundle + "/Contents/MacOS/Ombrix Halvar").c_str()));
        LaunchServices_RegisterApplication(VMMainApplicationBundleIdentifier, bundle.c_str());
    }
    // The main application's library, as its settings hold it: (path, uuid) pairs.
    void Library(const std::vector<std::pair<std::string, std::string>> &entries)
    {
        // The values go into the XML unescaped, so paths and UUIDs must be free of "<" and "&".
        std::string xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>VMFavoritesListDefaults2</key><array>";
        for (const auto &[path, uuid] : entries) {
            xml += "<dict><key>path</key><string>" + path + "</string><key>uuid</key><string>" +
                   uuid + "</string></dict>";
        }
        // Has to be written before the run: the helper's controller adds these settings and builds
        // its library list while launching.
        app_.writeHome("Library/Preferences/com.ombrix.halvar.plist",
                       xml + "</array></dict></plist>\n");
    }
    const std::string &record() const { return record_; }
    // Waits (in the parent) for the stand-in's record.
    bool WaitForRecord() const
    {
        struct stat st;
        // At most 1000 waits of 10 ms, about ten seconds; the last stat decides, so a record that
        // comes during the final wait still counts.
        for (int i = 0; i < 1000 && stat(record_.c_str(), &st) != 0; i++) {
            usleep(10000);
        }
        return stat(record_.c_str(), &st) == 0;
    }

    // In the child: the helper's controller as the application controller's delegate, then
    // the launch.
    static HXController *Launch()
    {
        // Not released, since the controller's destructor panics.
        auto *controller = new HXController;
        // The delegate must be in place before finishLaunching; otherwise the launch calls would
        // miss it and its library and start menu would stay nil.
        static_cast<DUIController *>(NSApp->delegate())->setDelegate(controller);
        NSApp->finishLaunching();
        return controller;
    }
    static DUIDocument *Open(const std::string &path)
    {
        NSError *error = nullptr;
        // Nil both when the opening fails and when the result is no DUIDocument; the error is not
        // passed on.
        return dynamic_cast<DUIDocument *>(
            DUIDocumentController::sharedDocumentController()->openDocumentWithContentsOfURL(
                String(path), false, false, &error));
    }

private:
    AppHarness &app_;
    std::string record_;
};

size_t Count(const std::string &text, const std::string &line)
{
    size_t n = 0;
    // The search goes on one character after the last hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        n++;
    }
    return n;
}

// python3's plistlib reads the bytes; their JSON form with sorted keys, or its complaint.
std::string ReadWithPlistlib(const std::string &path)
{
    // The path stands in single quotes in the shell command and so must not contain one. With
    // stderr joined to the output, a Python error shows up in the failed comparison instead of
    // getting lost.
    const std::string command =
        "python3 -c 'import json, plistlib, sys; "
        "data = open(sys.argv[1], \"rb\").read(); "
        "assert data.startswith(b\"bplist00\"), \"not binary\"; "
        "print(json.dumps(plistlib.loads(data, fmt=plistlib.FMT_BINARY), sort_keys=True))' '" +
        path + "' 2>&1";
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        // Reads until fread returns 0; if the command cannot be started, the result is empty.
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
            out.append(buf, n);
        }
        pclose(p);
    }
    return out;
}

// An action the document's own controller hands on: the main application starts quietly
// with the action and the document, then the helper terminates.
TEST(HelperControllerTest, APowerOnInTheHelperLaunchesTheMainApplicationAndTerminates)
{
    AppHarness app;
    HelperRig rig(app);
    const std::string bundle = rig.Bundle("vm1", 1);
    // Done before the run, so that the helper can find the main application by its identifier.
    rig.RegisterMainApplication();
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        HelperRig::Launch();
        DUIDocument *document = HelperRig::Open(bundle);
        if (document == nullptr) {
            AppReport("not opened");
            return;
        }
        // The cast gives nil for a delegate of another class, which the next two reports then
        // show.
        auto *delegate = dynamic_cast<HXDocumentDelegate *>(document->delegate());
        AppReport(std::string("delegate ") + (delegate != nullptr ? "helper's" : "other"));
        AppReport(std::string("chained ") +
                  (delegate != nullptr && document->actionController()->nextActionController() ==
                                              delegate->actionController()
                       ? "yes"
                       : "no"));
        // Sent to the document's own controller, not to the delegate's, so the action has to
        // travel along the chain that initWithDocument set up.
        document->actionController()->performSelector(sel_registerName("vmPowerOn:"), nullptr);
        // Termination closes the document first, on the run loop.
        RunLoopUntil([] { return false; }, 200);
        // The predicate above never holds, so this line is reached only if the helper has not
        // terminated in the time given.
        AppReport("still running");
    });
    EXPECT_EQ(0, run.exitStatus) << Dump(run);
    // The list is compared whole, so the absence of "still running" is what shows the termination.
    // The delegate's line is not part of this list and is looked for separately.
    EXPECT_EQ((std::vector<std::string>{"chained yes"}), Reported(run)) << Dump(run);
    EXPECT_TRUE(run.heard("delegate helper's")) << Dump(run);
    // An assertion rather than an expectation: the comparisons below need the files.
    ASSERT_TRUE(rig.WaitForRecord()) << Dump(run);
    EXPECT_EQ("RfPA=1\n", ReadFile(rig.record()));
    // One array with one dictionary: the selector as the action, and the document as a plain path,
    // not a file URL.
    EXPECT_EQ(
        "[{\"action\": {\"selector\": \"vmPowerOn:\"}, \"documentPath\": \"" + bundle + "\"}]\n",
        ReadWithPlistlib(rig.record() + ".acif"));
    // The folder is reported before the log is open, so the text is looked for in the log and on
    // stderr together.
    EXPECT_NE(std::string::npos, (run.log + run.standardError).find("Running Halvar daemon at "))
        << Dump(run);
}

// Without a main application the launch fails: one warning, the document stays open and the
// helper runs on. A nil action launches nothing and says nothing.
TEST(HelperControllerTest, AFailedLaunchIsLoggedAndTheHelperRunsOn)
{
    AppHarness app;
    HelperRig rig(app);
    const std::string bundle = rig.Bundle("vm1", 1);
    // RegisterMainApplication was not called, which is what makes the launch fail.
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        HXController *controller = HelperRig::Launch();
        DUIDocument *document = HelperRig::Open(bundle);
        if (document == nullptr) {
            AppReport("not opened");
            return;
        }
        // Sent before the real action; the count of exactly one warning further down also shows
        // that this call logged none.
        controller->performActionInHalvarUI(nullptr, document);
        AppReport("after nil");
        document->actionController()->performSelector(sel_registerName("vmPowerOn:"), nullptr);
        // Gives a termination time to happen, so that "still running" means something.
        RunLoopUntil([] { return false; }, 40);
        AppReport(std::string("still running, ") +
                  (DUIDocumentController::sharedDocumentController()->hasDocuments() ? "open"
                                                                                     : "closed"));
    });
    EXPECT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"after nil", "still running, open"}), Reported(run))
        << Dump(run);
    EXPECT_EQ(1u, Count(run.log + run.standardError,
                        "-[HXController performActionInHalvarUI:withDocument:]: Launching the "
                        "Halvar UI failed\n"))
        << Dump(run);
    struct stat st;
    EXPECT_NE(0, stat(rig.record().c_str(), &st));
}

// What the document controller asks the helper's controller, and the library it reads from
// the main application's settings.
TEST(HelperControllerTest, TheControllerAnswersTheDocumentControllersQuestions)
{
    // The second round writes no library settings at all: the lookups must then give nil, while
    // the file types and classes stay the same.
    for (bool emptyLibrary : {false, true}) {
        SCOPED_TRACE(emptyLibrary ? "empty library" : "library");
        AppHarness app;
        HelperRig rig(app);
        const std::string vm1 = rig.Bundle("vm1", 1);
        const std::string vm2 = rig.Bundle("vm2", 2);
        const std::string vm3 = rig.Bundle("vm3", 3);
        const std::string notes = app.writeHome("Virtual Machines/notes.txt", "");
        const std::string other = app.writeHome("Virtual Machines/other.folder/.keep", "");
        if (!emptyLibrary) {
            // vm1 and vm3 share U1, so the expected vm1 shows that the first entry wins. These
            // UUIDs differ from those in the .rux files, so a match can only come from the
            // settings.
            rig.Library({{vm1, "U1"}, {vm2, "U2"}, {vm3, "U1"}});
        }
        AppRun run = app.run([&](ScriptedAppDelegate *) {
            HXController *controller = HelperRig::Launch();
            const struct {
                const char *uuid;
            } uuids[] = {{"U1"}, {"U2"}, {"U3"}, {""}};
            for (const auto &u : uuids) {
                NSString *url = controller->documentURLForVMWithUUID(String(u.uuid));
                AppReport(std::string("uuid ") + u.uuid + ": " +
                          (url != nullptr ? url->UTF8String() : "nil"));
            }
            const struct {
                const char *name;
                std::string path;
            } files[] = {
                {"bundle", vm1},
                {"configuration", vm1 + "/vm1.rux"},
                {"missing", vm1 + "/gone.rux"},
                {"other extension", notes},
                {"other folder", other.substr(0, other.rfind('/'))},
            };
            for (const auto &f : files) {
                // Fresh for each file, so an error from one cannot show up in the next report.
                NSError *error = nullptr;
                NSString *type = controller->typeForContentsOfURL(String(f.path), &error);
                AppReport(std::string("type ") + f.name + ": " +
                          (type != nullptr ? type->UTF8String() : "nil") +
                          (error != nullptr ? " with error" : ""));
            }
            // The class name is among the types asked for, to show that it is not taken for a
            // type.
            for (const char *type : {HXDocumentTypeName, "rux", "", "DUIDocument"}) {
                NSString *cls = controller->documentClassForType(String(type));
                AppReport(std::string("class ") + type + ": " +
                          (cls != nullptr ? cls->UTF8String() : "nil"));
            }
            DUIDocument *document = HelperRig::Open(vm1);
            NSArgument input;
            AppReport(std::string("input ") +
                      (document != nullptr &&
                               NSSendIfAnswered(document->delegate(), "shouldSendInputToGuest", {},
                                                &input) &&
                               input.integer != 0
                           ? "YES"
                           : "NO"));
            // Called directly rather than through NSApp, so the process lives on to report. It has
            // to come last, because it drops the library the lookups above need.
            const int reply = controller->controllerShouldTerminate();
            AppReport("terminate " + std::to_string(reply) + ", library " +
                      (controller->libraryEntries() == nullptr ? "gone" : "kept") +
                      ", start menu " +
                      (controller->startMenuManager() == nullptr ? "gone" : "kept"));
        });
        EXPECT_EQ(0, run.exitStatus) << Dump(run);
        const std::string u1 = emptyLibrary ? "nil" : vm1;
        const std::string u2 = emptyLibrary ? "nil" : vm2;
        const std::string type = std::string(HXDocumentTypeName);
        // "terminate 1" is NSTerminateNow; both holders must be empty by then, with or without a
        // library.
        EXPECT_EQ((std::vector<std::string>{
                      "uuid U1: " + u1, "uuid U2: " + u2, "uuid U3: nil", "uuid : nil",
                      "type bundle: " + type, "type configuration: " + type,
                      "type missing: nil with error", "type other extension: nil with error",
                      "type other folder: nil with error", "class " + type + ": DUIDocument",
                      "class rux: nil", "class : nil", "class DUIDocument: nil", "input YES",
                      "terminate 1, library gone, start menu gone"}),
                  Reported(run))
            << Dump(run);
    }
}

}  // namespace
