// A VM document whose VM the host services manage and the VM process stand-in runs, with
// its snapshot tree read as the host services publish it, and a snapshot controller on it.
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "appKitControls.h"
#include "cuiVM.h"
#include "cuiVMSnapshotTreeDUDO.h"
#include "appKitWindow.h"
#include "duiDlgMgr.h"
#include "duiSnapshotTree.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "kxDocumentDelegate.h"
#include "kxVMSnapshotController.h"
#include "scriptedUser.h"
#include "vmDocumentHome.h"
#include "vmGHIFileDialogController.h"

namespace kxtest {

using ns::String;

// Copies the whole stream buffer in one go. A path that can't be opened gives "", so a caller that
// searches the text finds nothing instead of failing here.
inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Hears the tree's outcomes and the controller's notifications.
class Listener : public NSObject, public DUITrackable {
public:
    // The class info is a local static, built at the first call and shared by later ones. Each
    // selector maps to a lambda, and arguments() leaves out self and the selector, so index 0 is
    // the first declared argument.
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "KXVMSnapshotControllerTestListener", &NSObject::Class(),
            {{"done:", "v@:@",
              [](id self, NSInvocation &inv) {
                  auto *l = static_cast<Listener *>(self);
                  l->dones++;
                  // The context dictionary is kept because Take reads the new snapshot's uid from
                  // it once its wait is over.
                  l->Keep(inv.arguments()[0].object);
                  return NSArgument();
              }},
             {"aborted:", "v@:@",
              [](id self, NSInvocation &) {
                  static_cast<Listener *>(self)->aborts++;
                  return NSArgument();
              }},
             {"newSnapshot:", "v@:@",
              [](id self, NSInvocation &) {
                  static_cast<Listener *>(self)->newSnapshots++;
                  return NSArgument();
              }},
             {"mapped:files:context:", "v@:i@q", [](id self, NSInvocation &inv) {
                  auto *l = static_cast<Listener *>(self);
                  auto *files = dynamic_cast<NSArray *>(inv.arguments()[1].object);
                  l->codes.push_back((int)inv.arguments()[0].integer);
                  // -1 marks an argument that is no array, to tell it from an empty array's 0. The
                  // three vectors grow together, so one index reads one call.
                  l->fileCounts.push_back(files != nullptr ? (int)files->count() : -1);
                  // The context is declared as a 64-bit integer ("q") and is turned back into the
                  // pointer here.
                  l->contexts.push_back((void *)(intptr_t)inv.arguments()[2].integer);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    DUITrackableProxy *trackableProxy() override { return DUITrackableProxyGet(this, &proxy); }
    void invalidateTrackableProxy() override { DUITrackableProxyInvalidate(&proxy); }
    ~Listener() override
    {
        invalidateTrackableProxy();
        NSRelease(context);
    }
    // Holds one object at a time, and the destructor releases the last. The cast is unchecked, so
    // the object must be an NSMutableDictionary.
    void Keep(id object)
    {
        NSRelease(context);
        context = static_cast<NSMutableDictionary *>(NSRetain(object));
    }

    int dones = 0;
    int aborts = 0;
    int newSnapshots = 0;
    std::vector<int> codes;
    std::vector<int> fileCounts;
    std::vector<void *> contexts;
    NSMutableDictionary *context = nullptr;
    DUITrackableProxySlot proxy;
};

// Runs Open from SetUp, so a derived fixture fills in switches before that, as in its constructor.
// Takes, flag changes and replay marks are answered later, so the helpers wait for the outcome
// before a test goes on.
class KXVMSnapshotDocumentTest : public VMDocumentTest {
protected:
    void SetUp() override
    {
        VMDocumentTest::SetUp();
        Open({});
    }
    // An empty text writes no ".vmsd". Any other text is on disk before the VM's face and its
    // snapshot tree are made.
    void Open(const std::string &vmsd)
    {
        bundle = MakeBundle("vm1");
        Manage(bundle, switches);
        if (!vmsd.empty()) {
            // The temporary stream closes at the end of this statement, so the text is flushed
            // before the code below runs.
            std::ofstream(VmsdPath()) << vmsd;
        }
        vm = Face(bundle);
        // The tree read without an automation handle, as the host services publish it.
        backEnd = std::make_unique<cui::VMSnapshotTreeDUDO>(root, bundle.vmRoot.c_str(),
                                                            castrel::Handle(), vm->adaptedVM(),
                                                            cfgVersionChanged, true);
        // The tree gets a bare pointer to the back end, which the fixture goes on owning.
        vm->adaptedVM()->SetSnapshotTree(
            std::make_unique<cui::SnapshotTree>(vm->adaptedVM(), backEnd.get()));
        document = new DUIDocument;
        // Cuts at the last slash: "/a/b/c.ext" gives "/a/b".
        std::string folder = bundle.cfgPath.substr(0, bundle.cfgPath.rfind('/'));
        document->setFileURL(String(folder));
        CompleteOpen(document);
        tree = vm->snapshotTree();
        ASSERT_NE(nullptr, tree);
        // The VM manager opens the document's VM with the document's dialog manager.
        tree->setDlgMgr(document->dlgMgr());
        // Held as an owned reference: the teardown releases it, and a derived fixture that puts
        // another controller here releases this one first and retains its own.
        controller = KXVMSnapshotController::snapshotControllerForDocument(document);
        NSNotificationCenter::defaultCenter()->addObserver(
            &listener, sel_registerName("newSnapshot:"), kxVMSnapshotControllerNewSnapshot,
            document);
    }
    void BeforeHomeTearDown() override
    {
        // The listener is a member and dies with the fixture, so the center has to drop it before
        // then.
        NSNotificationCenter::defaultCenter()->removeObserver(&listener);
        NSRelease(controller);
        backEnd.reset();
    }
    std::string VmsdPath() const
    {
        // Swaps the last four characters, a dot and three letters, for the new ending:
        // "/a/b/c.ext" gives "/a/b/c.vmsd".
        return bundle.cfgPath.substr(0, bundle.cfgPath.size() - 4) + ".vmsd";
    }
    // The key prefix ("snapshotN") of the ".vmsd" entry of the snapshot with the uid; "" when
    // no snapshot has the uid.
    std::string EntryKey(int uid)
    {
        const std::string vmsd = ReadFile(VmsdPath());
        // The quotes keep uid 1 from matching 11. The newline is part of the match, so an entry on
        // an unterminated last line is not found.
        const std::string line = ".uid = \"" + std::to_string(uid) + "\"\n";
        for (size_t at = vmsd.find(line); at != std::string::npos; at = vmsd.find(line, at + 1)) {
            // The line starts after the newline before the match, or at 0 on the first line. With
            // a newline at 7 and "snapshot3.uid" from 8, the match is at 17, start is 8 and the
            // prefix is "snapshot3".
            const size_t start =
                at == 0 || vmsd.rfind('\n', at) == std::string::npos ? 0 : vmsd.rfind('\n', at) + 1;
            const std::string prefix = vmsd.substr(start, at - start);
            // The length test comes first because a bare "snapshot" has nothing after position 8
            // and would pass the digit test.
            if (prefix.size() > 8 && prefix.compare(0, 8, "snapshot") == 0 &&
                prefix.find_first_not_of("0123456789", 8) == std::string::npos) {
                return prefix;  // not a screenshot's entry or "snapshot.mru0"
            }
        }
        return "";
    }
    // Gives the snapshot with the uid a replay session in the ".vmsd", as a snapshot taken
    // while recording has, and waits for the tree to read it back as a replay snapshot.
    void MarkReplay(int uid)
    {
        const std::string entry = EntryKey(uid);
        ASSERT_FALSE(entry.empty()) << uid;
        std::string vmsd = ReadFile(VmsdPath());
        // Without a final newline the first added key would run on into the last line.
        if (!vmsd.empty() && vmsd.back() != '\n') {
            vmsd += "\n";
        }
        vmsd += entry + ".numVPlays = \"1\"\n";
        // The key has the entry's number and the file name the uid, which may differ: uid 7 in
        // entry "snapshot3" gives "snapshot3.vplay0.fileName" with "vm1-state7.vmlog".
        vmsd += entry + ".vplay0.fileName = \"vm1-state" + std::to_string(uid) + ".vmlog\"\n";
        vmsd += entry + ".vplay0.sessionName = \"Recording 1\"\n";
        // Rewrites the whole file and closes it within the statement, so the signal and the
        // refresh below come after the complete text is on disk.
        std::ofstream(VmsdPath()) << vmsd;
        cfgVersionChanged.emit();
        tree->refresh();
        ASSERT_TRUE(Wait([&] {
            DUISnapshot *s = tree->snapshotWithUID(DUISnapshotUID::uidWithUID(uid));
            return s != nullptr && s->isReplay();
        })) << ReadFile(VmsdPath());
    }
    int Uid(DUISnapshot *snapshot) { return snapshot != nullptr ? snapshot->uid()->uid() : -1; }
    std::vector<int> Uids(NSArray *uids)
    {
        // Keeps the array's order, which the tests compare. The array must not be null and must
        // hold only DUISnapshotUID objects, as the cast is unchecked.
        std::vector<int> found;
        for (CFIndex i = 0; i < uids->count(); i++) {
            found.push_back(static_cast<DUISnapshotUID *>(uids->objectAtIndex(i))->uid());
        }
        return found;
    }
    // A snapshot taken on the tree directly.
    int Take(const char *name)
    {
        listener.dones = 0;
        tree->takeSnapshot(String(name), String(""), &listener, sel_registerName("aborted:"),
                           sel_registerName("done:"), NSMutableDictionary::dictionary());
        // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_TRUE(Wait([&] { return listener.dones + listener.aborts > 0; }));
        auto *uid = listener.context != nullptr
                        ? dynamic_cast<DUISnapshotUID *>(
                              listener.context->objectForKey(DUISnapshotTreeSnapshotUIDKey))
                        : nullptr;
        return uid != nullptr ? uid->uid() : -1;
    }
    void SetFlags(int uid, unsigned flags)
    {
        listener.dones = 0;
        tree->setClientFlagsForSnapshotWithUID(
            DUISnapshotUID::uidWithUID(uid), flags, &listener, sel_registerName("aborted:"),
            sel_registerName("done:"), NSMutableDictionary::dictionary());
        // Only a done ends this wait; an abort leaves it to fail.
        ASSERT_TRUE(Wait([&] { return listener.dones > 0; })) << uid;
    }
    bool ClickTakeSheet(const std::string &title)
    {
        return user.clickButton(controller->confirmTakeSnapshotSheet(), title);
    }
    bool Counts(int n)
    {
        // Passes as soon as the count equals n, even if it would change again afterwards.
        return Wait([&] { return tree->snapshotCount() == n; });
    }

    // The stand-in's switches, set before SetUp opens the VM.
    std::vector<std::string> switches;
    // Declared before backEnd, which is built with it, so it is destroyed after it.
    sigc::signal<void> cfgVersionChanged;
    std::unique_ptr<cui::VMSnapshotTreeDUDO> backEnd;
    DUISnapshotTree *tree = nullptr;
    KXVMSnapshotController *controller = nullptr;
    ScriptedUser user;
    Listener listener;
};

}  // namespace kxtest
