// The snapshot controller of a document whose VM the host services manage and the VM process
// stand-in runs: the take sheet's name in the ".vmsd", "Save..." taking before it restores,
// hidden alerts answering nothing, the lists over hidden and SnapWarden snapshots, keeping a
// SnapWarden snapshot, a ".vmsd" whose parents loop, and the document delegate's hand-over of
// host files the guest cannot reach.
#include "kxVMSnapshotTestFixture.h"

namespace {

using namespace kxtest;

class KXVMSnapshotControllerTest : public KXVMSnapshotDocumentTest {};

// The VM menu's take goes through the document's delegate to the sheet; a second request
// while it is up opens no second sheet; the name and description typed into its fields reach
// the ".vmsd".
TEST_F(KXVMSnapshotControllerTest, TheTakeSheetsNameReachesTheDescriptor)
{
    auto *delegate = (new KXDocumentDelegate)->initWithDocument(document);
    ASSERT_EQ(delegate->snapshotController(), delegate->snapshotController());
    NSRelease(controller);
    controller = static_cast<KXVMSnapshotController *>(delegate->snapshotController()->retain());
    delegate->performSelector(sel_registerName("takeSnapshot"));
    ASSERT_EQ(1u, user.unanswered().size());
    EXPECT_EQ("New Snapshot", controller->confirmTakeSnapshotName()->stringValue());
    controller->takeSnapshot(nullptr);
    EXPECT_EQ(1u, user.unanswered().size()) << "no second sheet";
    const size_t shown = user.unanswered().size();

    // The user types into the sheet's two fields.
    for (auto [field, text] :
         {std::pair{controller->confirmTakeSnapshotName(), "Before the upgrade"},
          std::pair{controller->confirmTakeSnapshotDescription(), "clean install"}}) {
        field->selectText(nullptr);
        ASSERT_NE(nullptr, field->currentEditor()) << text << ": the field takes no typing";
        field->clearText();
        field->insertText(text);
        field->endEditing();
    }
    ASSERT_TRUE(ClickTakeSheet("Take Snapshot"));
    ASSERT_TRUE(Counts(1));
    ASSERT_TRUE(Wait([&] { return listener.newSnapshots == 1; }));
    const std::string vmsd = ReadFile(VmsdPath());
    EXPECT_NE(std::string::npos, vmsd.find("displayName = \"Before the upgrade\"")) << vmsd;
    EXPECT_NE(std::string::npos, vmsd.find("description = \"clean install\"")) << vmsd;
    // The cache follows the tree: the current state first.
    ASSERT_TRUE(Wait([&] { return controller->allSnapshots()->count() == 2; }));
    EXPECT_EQ(0, Uids(controller->allSnapshots())[0]);

    // Cancel takes nothing.
    controller->takeSnapshot(nullptr);
    ASSERT_EQ(shown + 1, user.unanswered().size());
    ASSERT_TRUE(ClickTakeSheet("Cancel"));
    Passes(20);
    EXPECT_EQ(1, tree->snapshotCount());
    delegate->release();
}

// "Save..." takes a snapshot first, then restores the one asked for.
TEST_F(KXVMSnapshotControllerTest, SaveTakesThenRestores)
{
    const int base = Take("base");
    ASSERT_GT(base, 0);
    ASSERT_EQ(1, Take("later") > 0 ? 1 : 0);
    ASSERT_TRUE(Counts(2));
    user.answerAlert(0);  // Save...
    controller->restoreSnapshotWithUID(DUISnapshotUID::uidWithUID(base));
    ASSERT_TRUE(Wait([&] { return user.unanswered().size() == 1; })) << "the take sheet";
    controller->confirmTakeSnapshotName()->setStringValue("kept");
    ASSERT_TRUE(ClickTakeSheet("Take Snapshot"));
    ASSERT_TRUE(Counts(3));
    ASSERT_TRUE(Wait([&] { return Uid(tree->currentSnapshot()) == base; }))
        << Uid(tree->currentSnapshot());
    EXPECT_NE(std::string::npos, ReadFile(VmsdPath()).find("displayName = \"kept\""));
    // The restore's last steps end before the VM goes.
    ASSERT_TRUE(Wait([&] { return !vm->isPowerStateTransitioning(); }));
    Passes(100);
}

// An alert the dialog manager hides has no answer: nothing is restored or deleted.
TEST_F(KXVMSnapshotControllerTest, AHiddenAlertRestoresAndDeletesNothing)
{
    const int base = Take("base");
    const int later = Take("later");
    ASSERT_TRUE(Counts(2));
    const struct {
        const char *what;
        bool restore;
        int uid;
    } cases[] = {
        {"restore", true, base},
        {"delete", false, later},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedUser hider;
        hider.answerWithCode(DUIDlgMgrHideReturnCode);
        if (c.restore) {
            controller->restoreSnapshotWithUID(DUISnapshotUID::uidWithUID(c.uid));
        } else {
            controller->deleteSnapshotWithUID(DUISnapshotUID::uidWithUID(c.uid));
        }
        controller->restoreAlertDidEnd(nullptr, DUIDlgMgrHideReturnCode, nullptr);
        controller->deleteAlertDidEnd(nullptr, DUIDlgMgrHideReturnCode, nullptr);
        Passes(50);
        EXPECT_EQ(2, tree->snapshotCount());
        EXPECT_EQ(later, Uid(tree->currentSnapshot()));
    }
}

// The lists over an ordinary, a hidden SnapWarden, a hidden ordinary and a replay snapshot
// in one line of descent; keeping clears the SnapWarden and hidden bits only.
TEST_F(KXVMSnapshotControllerTest, TheListsAndKeep)
{
    const int plain = Take("plain");
    const int warden = Take("warden");
    const int hidden = Take("hidden");
    const int replay = Take("replay");
    ASSERT_TRUE(Counts(4));
    SetFlags(warden, 8);
    SetFlags(hidden, 1);
    ASSERT_NO_FATAL_FAILURE(MarkReplay(replay));
    ASSERT_TRUE(Wait([&] {
        return Uids(controller->userSnapshots()) == std::vector<int>{0, plain};
    })) << ::testing::PrintToString(Uids(controller->userSnapshots()));
    EXPECT_EQ((std::vector<int>{0, replay, hidden, warden, plain}),
              Uids(controller->allSnapshots()));
    EXPECT_EQ((std::vector<int>{0, warden, plain}), Uids(controller->relatedSnapshots()));

    const struct {
        unsigned before;
        unsigned after;
    } keeps[] = {{9, 0}, {10, 2}, {8, 0}};
    for (const auto &k : keeps) {
        SetFlags(warden, k.before);
        controller->keepSnapshotWithUID(DUISnapshotUID::uidWithUID(warden));
        ASSERT_TRUE(Wait([&] {
            DUISnapshot *s = tree->snapshotWithUID(DUISnapshotUID::uidWithUID(warden));
            return s != nullptr && s->clientFlags() == k.after;
        })) << k.before;
        Passes(50);
    }
}

// A ".vmsd" whose parents loop (the first snapshot made a child of the last): the lists end.
TEST_F(KXVMSnapshotControllerTest, LoopingParentsEndTheLists)
{
    const int first = Take("one");
    Take("two");
    const int last = Take("three");
    ASSERT_TRUE(Counts(3));
    std::string vmsd = ReadFile(VmsdPath());
    ASSERT_FALSE(EntryKey(first).empty()) << vmsd;
    const std::string key = EntryKey(first) + ".parent";
    const size_t at = vmsd.find(key);
    if (at != std::string::npos) {
        vmsd.erase(at, vmsd.find('\n', at) + 1 - at);
    }
    vmsd += key + " = \"" + std::to_string(last) + "\"\n";
    std::ofstream(VmsdPath()) << vmsd;
    cfgVersionChanged.emit();
    tree->refresh();
    Passes(20);
    EXPECT_LE(controller->relatedSnapshots()->count(), tree->snapshotCount() + 1);
    EXPECT_LE(controller->allSnapshots()->count(), tree->snapshotCount() + 1);
    EXPECT_LE(controller->userSnapshots()->count(), tree->snapshotCount() + 1);
}

// Host files: none unreachable answers 1 at once; unreachable ones bring the file dialog,
// which answers itself; a second request while it is up answers 3 at once.
TEST_F(KXVMSnapshotControllerTest, TheDelegateHandsUnreachableFilesToTheFileDialog)
{
    auto *delegate = (new KXDocumentDelegate)->initWithDocument(document);
    int context = 0;
    NSMutableArray *mapped = NSMutableArray::array();
    mapped->addObject(String("x-ombrix-share://Work/plan.txt"));
    NSMutableArray *unmapped = NSMutableArray::array();
    unmapped->addObject(String("/srv/data/report.txt"));
    SEL answer = sel_registerName("mapped:files:context:");

    delegate->handleMappedDocuments(mapped, NSMutableArray::array(), &listener, answer, &context);
    ASSERT_EQ(1u, listener.codes.size());
    EXPECT_EQ(VMGHIFileDialogAllMapped, listener.codes[0]);
    EXPECT_EQ(1, listener.fileCounts[0]);
    EXPECT_EQ(&context, listener.contexts[0]);
    EXPECT_EQ(0u, user.unanswered().size()) << ::testing::PrintToString(user.unanswered());

    delegate->handleMappedDocuments(mapped, unmapped, &listener, answer, &context);
    ASSERT_EQ(1u, user.unanswered().size()) << "the file dialog";
    EXPECT_EQ(1u, listener.codes.size());
    delegate->handleMappedDocuments(mapped, unmapped, &listener, answer, &context);
    ASSERT_EQ(2u, listener.codes.size());
    EXPECT_EQ(VMGHIFileDialogCancelled, listener.codes[1]);
    EXPECT_EQ(1u, user.unanswered().size()) << "the dialog stays";

    // Its Skip answers the caller with the mapped files.
    VMGHIFileDialogController *dialog = delegate->ghiFileDialogController();
    ASSERT_NE(nullptr, dialog);
    EXPECT_TRUE(dialog->inProgress());
    NSWindow *sheet = dialog->dlgWindow();
    bool clicked = false;
    for (NSView *view : sheet->contentView()->subviews()) {
        auto *button = dynamic_cast<NSButton *>(view);
        if (button != nullptr && button->title() == "Skip") {
            NSRect frame = button->frame();
            user.click(sheet, NSMakePoint(frame.origin.x + frame.size.width / 2,
                                          frame.origin.y + frame.size.height / 2));
            clicked = true;
        }
    }
    ASSERT_TRUE(clicked);
    ASSERT_TRUE(Wait([&] { return listener.codes.size() == 3; }));
    EXPECT_EQ(VMGHIFileDialogSkipped, listener.codes[2]);
    EXPECT_EQ(1, listener.fileCounts[2]);
    EXPECT_EQ(&context, listener.contexts[2]);
    EXPECT_FALSE(dialog->inProgress());
    delegate->release();
}

}  // namespace
