// A remote VM's snapshot tree built from the input: entries whose child lists name any entry
// (repeats, cycles), references that repeat a uid, read no number or are missing, any power
// state, and a current snapshot that may be no entry's. The tree built must be a tree: every
// node met once from the root, the current node among them; a uid of no single snapshot is
// refused at once; nothing may stop the program.
//
// Input: a count byte (1 + n % 48 entries), a capability byte, the current entry's byte, the
// root list (a count byte, then entry bytes), then per entry a reference kind, a number, a
// state and a child list (a count byte % 4, then entry bytes).
#include <stdint.h>
#include <stdlib.h>

#include <map>
#include <set>
#include <string>
#include <vector>

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiSnapshot.h"
#include "cuiVMSnapshotDummy.h"
#include "cuiVMSnapshotTreeQOR.h"
#include "fuzzSupport.h"
#include "gmorelObject.h"
#include "libgmorel.h"
#include "unicode.h"

namespace {

// A reference text: a type word and a number, a bare number, one whose last part reads no
// number, or none (empty: the entry has no snapshot object).
std::string Reference(uint8_t kind, uint8_t number)
{
    switch (kind % 5) {
        case 0:
            return "snapshot-" + std::to_string(number % 8);
        case 1:
            return std::to_string(number % 8);
        case 2:
            return "other-" + std::to_string(number % 8) + "x";
        case 3:
            return "snapshot-x" + std::to_string(number);
        default:
            return "";
    }
}

GPtrArray *NewArray()
{
    return g_ptr_array_new_with_free_func(g_object_unref);
}

void SetList(GObject *object, const char *name, fuzz::Input &in, const std::vector<GObject *> &all,
             int limit)
{
    GPtrArray *list = NewArray();
    for (int n = in.Byte() % limit; n > 0; n--) {
        g_ptr_array_add(list, g_object_ref(all[in.Byte() % all.size()]));
    }
    g_object_set(object, name, list, nullptr);
    g_ptr_array_unref(list);
}

// Each node below root is met once; the nodes met, with their uids counted.
std::set<const cui::Snapshot *> Walk(const cui::Snapshot *root, std::map<int, int> &uids)
{
    std::set<const cui::Snapshot *> met;
    std::vector<const cui::Snapshot *> pending(root->GetChildren().begin(),
                                               root->GetChildren().end());
    while (!pending.empty()) {
        const cui::Snapshot *node = pending.back();
        pending.pop_back();
        if (!met.insert(node).second || node->GetParent() == nullptr) {
            __builtin_trap();
        }
        uids[node->GetUID()]++;
        pending.insert(pending.end(), node->GetChildren().begin(), node->GetChildren().end());
    }
    return met;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), gmorel::Init(), true);
    (void)initialised;
    fuzz::Input in(data, size);
    int count = 1 + in.Byte() % 48;
    uint8_t capability = in.Byte();
    uint8_t currentByte = in.Byte();

    std::vector<GObject *> entries;
    for (int i = 0; i < count; i++) {
        entries.push_back(
            (GObject *)g_object_new(tessel_qor_virtual_machine_snapshot_tree_get_type(), nullptr));
    }
    GObject *info =
        (GObject *)g_object_new(tessel_qor_virtual_machine_snapshot_info_get_type(), nullptr);
    SetList(info, "rootSnapshotList", in, entries, 8);
    for (GObject *entry : entries) {
        uint8_t kind = in.Byte();
        std::string reference = Reference(kind, in.Byte());
        g_object_set(entry, "state", (int)(in.Byte() % 5) - 1, "name", "entry", nullptr);
        if (!reference.empty()) {
            GObject *snapshot = (GObject *)g_object_new(tessel_qor_vm_snapshot_get_type(), nullptr);
            gmorel_test_managed_object_set_id(snapshot, reference.c_str());
            g_object_set(entry, "snapshot", snapshot, nullptr);
            g_object_unref(snapshot);
        }
        SetList(entry, "childSnapshotList", in, entries, 4);
    }
    // The current snapshot: an entry's object, or one of no entry.
    GObject *current = nullptr;
    if (currentByte % (count + 1) < (unsigned)count) {
        g_object_get(entries[currentByte % (count + 1)], "snapshot", &current, nullptr);
    } else {
        current = (GObject *)g_object_new(tessel_qor_vm_snapshot_get_type(), nullptr);
        gmorel_test_managed_object_set_id(current, "snapshot-1");
    }
    if (current != nullptr) {
        g_object_set(info, "currentSnapshot", current, nullptr);
        g_object_unref(current);
    }

    GObject *vm = (GObject *)g_object_new(tessel_qor_virtual_machine_get_type(), nullptr);
    if (capability & 1) {
        GObject *cap =
            (GObject *)g_object_new(tessel_qor_virtual_machine_capability_get_type(),
                                    "multipleSnapshotsSupported", (capability & 2) != 0, nullptr);
        g_object_set(vm, "capability", cap, nullptr);
        g_object_unref(cap);
    }
    if (!(capability & 4)) {
        g_object_set(vm, "snapshot", info, nullptr);
    }
    {
        cui::VMSnapshotTreeQOR tree(gmorel::Wrap(vm));
        if (tree.CanDoMulti() != ((capability & 3) == 3)) {
            __builtin_trap();
        }
        auto *root =
            new cui::Snapshot(new cui::VMSnapshotDummy(cui::VMSnapshot::KIND_ROOT), nullptr);
        std::map<int, cui::Snapshot *> byUID;
        cui::Snapshot *found = tree.Refresh(root, byUID, {});
        std::map<int, int> uids;
        std::set<const cui::Snapshot *> met = Walk(root, uids);
        if ((found != nullptr && met.count(found) == 0) || uids.size() != byUID.size()) {
            __builtin_trap();
        }
        // A uid of 0 or one that two nodes share is refused at once.
        for (const auto &[uid, nodes] : uids) {
            if (uid != 0 && nodes < 2) {
                continue;
            }
            int aborted = 0;
            tree.RevertToSnapshot(
                uid, false, [&aborted](bool, const cui::Error &) { aborted++; },
                [](int) { __builtin_trap(); }, {});
            tree.RemoveSnapshots(
                {uid}, [&aborted](bool, const cui::Error &) { aborted++; },
                [] { __builtin_trap(); });
            if (aborted != 2) {
                __builtin_trap();
            }
        }
        for (auto &entry : byUID) {
            delete entry.second;
        }
        delete root;
    }
    // The child lists may loop: emptied so that every object goes.
    for (GObject *entry : entries) {
        g_object_set(entry, "childSnapshotList", nullptr, nullptr);
        g_object_unref(entry);
    }
    g_object_unref(info);
    g_object_unref(vm);
    return 0;
}
