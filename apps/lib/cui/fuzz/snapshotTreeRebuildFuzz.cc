// The snapshot model rebuilt from a back-end's record list, twice (the second list after a
// change signal), and queried: every input leaves either the empty state or a tree in which
// each snapshot stands once below the root, the you-are-here entry hangs under the current
// snapshot or the root, and every walk to a visible ancestor ends.
//
// Input: a byte of settings (bit 0 no multiple snapshots, bit 1 autosaves hidden), then two
// lists, each a count byte (n % 48 records, or a chain 2,000 deep for 0xFF), a current index
// byte (0xFF none) and per record: uid, parent index (0xFF top level), client flags, and a
// kind byte (bit 0 screenshot, bit 1 replay, bit 2 linked clone).
#include <stdint.h>
#include <stdlib.h>

#include <set>
#include <vector>

#include "cuiFakeSnapshotTree.h"
#include "cuiSnapshotTree.h"
#include "fuzzSupport.h"
#include "unicode.h"

namespace {

const int kDeepChain = 2000;

class Input {
public:
    Input(const uint8_t *data, size_t size) : mData(data), mSize(size) {}
    uint8_t Next() { return mPos < mSize ? mData[mPos++] : 0; }

private:
    const uint8_t *mData;
    size_t mSize;
    size_t mPos = 0;
};

void ReadRecords(Input &in, ombrix::test::FakeSnapshotTree &backEnd)
{
    backEnd.records.clear();
    uint8_t count = in.Next();
    uint8_t current = in.Next();
    if (count == 0xFF) {
        for (int i = 0; i < kDeepChain; i++) {
            ombrix::test::FakeSnapshotData d;
            d.uid = i + 1;
            d.parent = i - 1;
            d.clientFlags = i % 7 == 0 ? cui::VMSnapshot::SNAPSHOT_FLAG_AUTOSAVE : 0;
            backEnd.records.push_back(d);
        }
        backEnd.current = current == 0xFF ? -1 : kDeepChain - 1 - current;
        return;
    }
    for (int i = 0; i < count % 48; i++) {
        ombrix::test::FakeSnapshotData d;
        d.uid = in.Next();
        uint8_t parent = in.Next();
        d.parent = parent == 0xFF ? -1 : parent;
        d.clientFlags = in.Next();
        uint8_t kind = in.Next();
        d.type = kind & 1;
        if (kind & 2) {
            d.replays = {"recording"};
        }
        if (kind & 4) {
            d.clones = {"/vms/clone/clone.rux"};
        }
        backEnd.records.push_back(d);
    }
    backEnd.current = current == 0xFF ? -1 : current;
}

void Check(bool holds)
{
    if (!holds) {
        abort();
    }
}

void CheckTree(cui::SnapshotTree &tree)
{
    cui::Snapshot *root = tree.GetRoot();
    cui::Snapshot *yah = tree.GetCurrentState();
    if (root == nullptr) {
        Check(yah == nullptr && tree.GetSnapshotCount() == 0 && !tree.begin().IsValid());
        Check(tree.GetCurrentSnapshot(false) == nullptr);
        return;
    }
    Check(root->IsRoot() && root->GetParent() == nullptr && yah != nullptr && yah->IsYah());
    Check(root->GetVisibleParent() == nullptr);
    cui::Snapshot::Children below = root->GetDescendants();
    std::set<const cui::Snapshot *> met(below.begin(), below.end());
    Check(met.size() == below.size() && below.size() == tree.GetSnapshotCount());
    size_t walked = 0;
    int lastUID = 0;
    for (auto it = tree.begin(); it.IsValid(); ++it) {
        cui::Snapshot *node = *it;
        Check(walked == 0 || node->GetUID() > lastUID);
        lastUID = node->GetUID();
        Check(met.count(node) == 1 && node->IsValid() && node->GetParent() != nullptr);
        const cui::Snapshot *visible = node->GetVisibleParent();
        Check(visible != nullptr && visible->IsVisible());
        walked++;
    }
    Check(walked == below.size());
    Check(yah->GetParent() == root || met.count(yah->GetParent()) == 1);
    for (bool excludeReplay : {false, true}) {
        cui::Snapshot *current = tree.GetCurrentSnapshot(excludeReplay);
        Check(current == nullptr ||
              (current->IsVisible() && !(excludeReplay && current->IsReplay())));
    }
    tree.HasClones();
    tree.GetAutosaveCount();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    Input in(data, size);
    uint8_t settings = in.Next();
    ombrix::test::FakeSnapshotTree backEnd;
    backEnd.canDoMulti = (settings & 1) == 0;
    ReadRecords(in, backEnd);
    cui::SnapshotTree tree(nullptr, &backEnd);
    tree.SetShowAutosave((settings & 2) == 0);
    CheckTree(tree);
    cui::SnapshotTree::const_iterator before = tree.begin();
    ReadRecords(in, backEnd);
    backEnd.treeChanged.emit();
    CheckTree(tree);
    try {
        *before;
        Check(false);
    } catch (const cui::SnapshotTree::const_iterator::InvalidatedError &) {
    }
    return 0;
}
