// Snapshot trees built from the input and published in a VM's "snapshot/" node, then read by
// the tree back-end's refresh: every input gives a tree whose walk from the root reaches each
// snapshot once, or InconsistentSnapshotTreeError; none may loop.
//
// Input: a first byte n (elements: 1 + n % 16, as many as the UIDs can tell apart, or a chain
// 48 deep when n is 0xFF; the unit tests walk one 2,000 deep), the top and the current link,
// then per element a UID byte, a sibling link and a first-child link.
// A link byte b names no element for 0, a missing element for 0xFF, else element b % count.
#include <stdint.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cuiSnapshot.h"
#include "cuiVM.h"
#include "cuiVMSnapshotDUDO.h"
#include "cuiVMSnapshotTreeDUDO.h"
#include "fuzzSupport.h"
#include "unicode.h"
#include "vmNodesFeed.h"

namespace {

const std::string kVM = "/vm/#abc/";
const std::string kHolderVM = "/vm/#holder/";
const std::string kHolder = kHolderVM + "snapshot/tree/#1/";
const int kDeepChain = 48;

class Input {
public:
    Input(const uint8_t *data, size_t size) : mData(data), mSize(size) {}
    uint8_t Next() { return mPos < mSize ? mData[mPos++] : 0; }

private:
    const uint8_t *mData;
    size_t mSize;
    size_t mPos = 0;
};

std::string ElementPath(int index)
{
    return kVM + "snapshot/tree/#" + std::to_string(index) + "/";
}

std::string Link(uint8_t b, int count)
{
    if (b == 0) {
        return "";
    }
    return ElementPath(b == 0xFF ? count + 1 : 1 + b % count);
}

void Publish(ombrix::test::CuiTestDb &db, Input &in)
{
    uint8_t first = in.Next();
    bool deep = first == 0xFF;
    int count = deep ? kDeepChain : 1 + first % 16;
    Dudo_BeginTransaction(db.peer);
    std::string top = Link(in.Next(), count);
    std::string current = Link(in.Next(), count);
    db.Set(kVM + "snapshot/top", deep ? ElementPath(1) : top);
    db.Set(kVM + "snapshot/current", current);
    for (int i = 1; i <= count; i++) {
        std::string e = ElementPath(i);
        if (deep) {
            // Each the first child of the one before; the input may bend the last link.
            db.Set(e + "snapshotUID", std::to_string(i));
            db.Set(e + "firstChild", i < count ? ElementPath(i + 1) : Link(in.Next(), count));
        } else {
            db.Set(e + "snapshotUID", std::to_string(in.Next() % 16));
            db.Set(e + "sibling", Link(in.Next(), count));
            db.Set(e + "firstChild", Link(in.Next(), count));
        }
        db.Set(e + "type", "poweredOff");
    }
    Dudo_EndTransaction(db.peer, TRUE);
}

// Each snapshot below the root is met once, and no more of them than were built.
void CheckWalk(const cui::Snapshot *root, size_t built)
{
    std::set<const cui::Snapshot *> met;
    std::vector<const cui::Snapshot *> pending(root->GetChildren().begin(),
                                               root->GetChildren().end());
    while (!pending.empty()) {
        const cui::Snapshot *s = pending.back();
        pending.pop_back();
        if (!met.insert(s).second || met.size() > built) {
            abort();
        }
        pending.insert(pending.end(), s->GetChildren().begin(), s->GetChildren().end());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    static auto *shared = new cuifuzz::SharedDb();
    ombrix::test::CuiTestDb &db = shared->Db();
    cuifuzz::SharedDb::Input use(*shared, {kVM, kHolderVM});
    db.Set(kHolder + "snapshotUID", "1");
    Input in(data, size);
    Publish(db, in);
    cui::VM vm(kVM.c_str());
    sigc::signal<void> cfgVersionChanged;
    cui::VMSnapshotTreeDUDO tree(db.root, kVM.c_str(), castrel::Handle(), &vm, cfgVersionChanged,
                                 true);
    cui::Snapshot root(new cui::VMSnapshotDUDO(db.root, kHolder.c_str()), nullptr);
    std::map<int, cui::Snapshot *> byUID;
    try {
        tree.Refresh(&root, byUID, {});
        CheckWalk(&root, byUID.size());
    } catch (const cui::InconsistentSnapshotTreeError &) {
    }
    for (auto &entry : byUID) {
        delete entry.second;
    }
    return 0;
}
