/*
 * Reads a VM's snapshot tree out of the DUDO store and turns snapshot operations into commands
 * placed under the same VM. Refresh updates the castrel cache unless the VM is managed, copies the
 * subtree into a TreeRead, builds one Snapshot per element and links them by the paths they name,
 * throwing when the links do not form a tree. The operations share one pattern: fill a command's
 * inputs, connect its slots, invoke it last, and send a failure to issue it to the abort slot.
 * mVmCtx, positioned at the VM's node, serves the watches, the small property reads and the
 * commands. The revert retry counter is state carried from one attempt to the next.
 */
#include "cuiVMSnapshotTreeDUDO.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "castrelProperties.h"
#include "cuiErrorSlots.h"
#include "cuiGlobal.h"
#include "cuiProgressMgr.h"
#include "cuiScheduler.h"
#include "cuiSnapshot.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMSnapshotDUDO.h"
#include "dudoLayoutMgr.h"
#include "dudoReadView.h"
#include "log.h"

namespace cui {

namespace {

using dudoLayout::rpc::Cmd;
using dudoLayout::rpc::CmdImpl;

const char kCurrent[] = "snapshot/current/";
const char kTop[] = "snapshot/top/";
const char kMaxMRUItems[] = "snapshot/mru/maxItems/";
const char kMRUItems[] = "snapshot/mru/item/#/";
const char kCmdArray[] = "cmd/##/";
const int kSnapshotCacheProperty = 232;
const char kMultiSnapshotVersion[] = "8";
const int kVMInUse = -60;

// Gives a path exactly one form, ending in a slash, so that it can serve as a map key and have a
// field name appended: "a/b" and "a/b/" both become "a/b/". An empty path stays empty, which keeps
// "no element" distinct from the root "/".
utf::string Dir(const utf::string &path)
{
    return path.empty() || path.c_str()[path.bytes() - 1] == '/' ? path : path + "/";
}

// Maps the "snapshotType/" output of a revert to a VMSnapshot power state. The match is exact and
// case-sensitive; an empty or unknown type gives POWER_UNDEFINED rather than an error.
int RevertedPowerState(const utf::string &type)
{
    if (type == "poweredOff") {
        return VMSnapshot::POWER_OFF;
    }
    if (type == "poweredOn") {
        return VMSnapshot::POWER_ON;
    }
    if (type == "suspended") {
        return VMSnapshot::POWER_SUSPENDED;
    }
    return VMSnapshot::POWER_UNDEFINED;
}

void ReadUID(const CmdImpl::Ref &cmd, const VMSnapshotTree::UIDSlot &done)
{
    done(int(cmd->Out("snapshotUID/")));
}

// The cast is unchecked: it holds only for snapshots that Refresh built in this file, whose
// back-ends are VMSnapshotDUDO. The root passed to Refresh must not be given to it.
VMSnapshotDUDO *BackEnd(Snapshot *snapshot)
{
    return static_cast<VMSnapshotDUDO *>(snapshot->GetBackEnd());
}

// Links the chain of siblings starting at path under parent. A path that names no element, or
// an element already linked (a loop or a second parent), makes the tree inconsistent.
void LinkChain(Snapshot *parent, utf::string path, const std::map<utf::string, Snapshot *> &byPath,
               std::set<Snapshot *> &linked)
{
    while (!path.empty()) {
        // The insert doubles as the loop guard. For siblings A, B, A the third step finds A
        // already in linked and throws, so the walk ends after at most one step per element.
        auto found = byPath.find(path);
        if (found == byPath.end() || !linked.insert(found->second).second) {
            throw InconsistentSnapshotTreeError();
        }
        parent->AddChild(found->second);
        path = BackEnd(found->second)->GetSiblingPath();
    }
}

// Elements linked under each other in a ring are never reached from the root.
void CheckReachable(Snapshot *root, size_t linkedCount)
{
    // Counts what a walk down from root meets and compares it with what was linked. If the top
    // chain holds T while A and B name each other as first child, three elements are linked but
    // one is reached, so it throws. An element nothing links to is in neither count; should it
    // have a child, that child is linked but unreached and the check fails. Since each element is
    // linked at most once, the walk ends. Root must have had no children before linking, or the
    // counts would differ.
    size_t reached = 0;
    std::vector<const Snapshot *> pending(root->GetChildren());
    while (!pending.empty()) {
        const Snapshot *next = pending.back();
        pending.pop_back();
        reached++;
        pending.insert(pending.end(), next->GetChildren().begin(), next->GetChildren().end());
    }
    if (reached != linkedCount) {
        throw InconsistentSnapshotTreeError();
    }
}

}  // namespace

const utf::string VMSnapshotTreeDUDO::kSnapshotPath("snapshot/");
const utf::string VMSnapshotTreeDUDO::kTreePath("snapshot/tree/#/");
const utf::string VMSnapshotTreeDUDO::kMRUPath("snapshot/mru/");

// The base class's destructor is defined here, so every implementation of VMSnapshotTree needs
// this source linked in, not just the DUDO one.
VMSnapshotTree::~VMSnapshotTree() = default;

VMSnapshotTreeDUDO::VMSnapshotTreeDUDO(const dudo::Ctx &ctx, const utf::string &vmPath,
                                       const castrel::Handle &handle, VM *vm,
                                       sigc::signal<void> &cfgVersionChanged, bool isManagedVM)
    : mVmCtx(ctx->Clone(9)), mHandle(handle), mVM(vm), mIsManagedVM(isManagedVM)
{
    // The path has to be set before the registrations, whose paths are relative to the VM's node.
    mVmCtx->SetCurrentPath(vmPath);
    mVmCtx[kTreePath].Register(treeChanged.make_slot(), true);
    mVmCtx[kCurrent].Register(treeChanged.make_slot(), false);
    mVmCtx[kMRUPath].Register(mruChanged.make_slot(), true);
    cfgVersionChanged.connect(sigc::mem_fun(*this, &VMSnapshotTreeDUDO::UpdateCanDoMulti));
}

VMSnapshotTreeDUDO::~VMSnapshotTreeDUDO() = default;

// Emits capabilityChanged only when the answer flips. Going from version 7 to 8 turns it on and
// emits; going from 8 to 9 leaves it true and stays silent.
void VMSnapshotTreeDUDO::UpdateCanDoMulti()
{
    bool canDoMulti = int(mVmCtx["rux/cfgVersion/"]) >= atoi(kMultiSnapshotVersion);
    if (canDoMulti != mCanDoMulti) {
        mCanDoMulti = canDoMulti;
        capabilityChanged.emit();
    }
}

// Separates three kinds of failure. A snapshot version error returns false without calling abort,
// so Refresh yields no current snapshot and no message. A locked file throws, as an inconsistent
// tree does. Other errors go to abort and return false.
bool VMSnapshotTreeDUDO::UpdateSnapshotCache(const AbortSlot &abort)
{
    if (mIsManagedVM) {
        return true;
    }
    QuibError err = Quib_SetProperties(mHandle.Get(), kSnapshotCacheProperty, 1, 0);
    // Only the low 16 bits are compared with the codes, while the full value goes into the log
    // text and the reported error.
    switch (err & 0xFFFF) {
        case QUIB_OK:
            return true;
        case QUIB_E_SNAPSHOT_VERSION:
            return false;
        case QUIB_E_FILE_ALREADY_LOCKED:
            Warning("Unexpected file locking error updating castrel snapshot cache: %s\n",
                    Quib_GetErrorText(err, nullptr));
            throw InconsistentSnapshotTreeError();
        default:
            Warning("Unexpected error updating castrel snapshot cache: %s\n",
                    Quib_GetErrorText(err, nullptr));
            CallAbort(abort, false, castrel::Error(err));
            return false;
    }
}

namespace {

// What a refresh reads of the snapshot subtree: each element's back-end, by its path.
struct TreeRead {
    utf::string currentPath;
    utf::string topPath;
    // Each back-end is owned here until Refresh releases it into a Snapshot. A list rather than a
    // map, so that a path listed twice is still visible to Refresh's duplicate check.
    std::vector<std::pair<utf::string, std::unique_ptr<VMSnapshotDUDO>>> elements;
};

// view: the read view that serves ctx's reads, or null.
void ReadElements(const dudo::Ctx &ctx, TreeRead &read, DudoReadViewH view)
{
    // The same TreeRead is filled again when the read through the view did not hold, so leftovers
    // of that first pass must go or every path would look like a duplicate.
    read.elements.clear();
    // Walking the array once the whole subtree is gathered costs a search per step: the
    // elements are listed first.
    std::vector<utf::string> paths;
    for (dudo::ChildIterator it = ctx[VMSnapshotTreeDUDO::kTreePath].Iterate(); it.IsValid();
         ++it) {
        // Absolute and slash-terminated: this string becomes the key that the link paths are
        // looked up by.
        paths.push_back(Dir(ctx->GetAbsPath(*it)));
    }
    read.currentPath = ctx[kCurrent];
    read.topPath = ctx[kTop];
    for (const utf::string &path : paths) {
        read.elements.emplace_back(path, std::make_unique<VMSnapshotDUDO>(ctx, path, view));
    }
}

// The subtree's reads served by one gathered view of it, outside a transaction: TRUE when the
// store stayed as it was through them, so that they saw one state of it.
bool ReadThroughView(const dudo::Ctx &ctx, TreeRead &read)
{
    DudoReadViewH view = NULL;
    if (Dudo_OpenReadView(ctx->GetDudoCtx(), VMSnapshotTreeDUDO::kSnapshotPath.c_str(), &view) <
        0) {
        // A view that cannot be opened is no error here: false sends Refresh to the transaction
        // instead.
        return false;
    }
    bool unchanged = false;
    try {
        ReadElements(ctx, read, view);
        // Asked after the last read and before the close, since the answer must cover all the
        // reads and needs the view still open.
        unchanged = Dudo_ReadViewUnchanged(view);
    } catch (...) {
        // A tree that reads as inconsistent while the store changed is read again.
        unchanged = Dudo_ReadViewUnchanged(view);
        Dudo_CloseReadView(view);
        // An exception from reads of an unchanged store would come again on a second read, so it
        // is passed on; otherwise it may only reflect the change and is dropped.
        if (unchanged) {
            throw;
        }
        return false;
    }
    Dudo_CloseReadView(view);
    return unchanged;
}

}  // namespace

// Fills byUID with the new nodes, links them under root and returns the current snapshot, or null
// when there is none. byUID must not already hold any uid found in the store, because that counts
// as a duplicate. When it throws, nodes made so far remain in byUID, perhaps partly linked, for
// the caller to deal with.
Snapshot *VMSnapshotTreeDUDO::Refresh(Snapshot *root, std::map<int, Snapshot *> &byUID,
                                      const AbortSlot &abort)
{
    if (!UpdateSnapshotCache(abort)) {
        return nullptr;
    }
    // Reading goes through a clone, so the transaction below is opened on that context and not on
    // mVmCtx, which carries the watches.
    dudo::Ctx ctx = mVmCtx->Clone(5);
    TreeRead read;
    // A store that changed beside the view's reads is read again in one transaction, which
    // sees one state of it whatever changes.
    if (!ReadThroughView(ctx, read)) {
        dudo::ScopedTransaction transaction(ctx);
        ctx->ReadTree(kSnapshotPath);
        ReadElements(ctx, read, nullptr);
        transaction.Commit();
    }
    std::map<utf::string, Snapshot *> byPath;
    for (auto &element : read.elements) {
        // The back-end passes from the TreeRead to the Snapshot, while the unique_ptr keeps the
        // node itself until byUID takes it. A duplicate that throws below therefore frees its own
        // node.
        auto snapshot = std::make_unique<Snapshot>(element.second.release(), root->GetTree());
        int uid = snapshot->GetUID();
        if (byPath.count(element.first) != 0 || byUID.count(uid) != 0) {
            throw InconsistentSnapshotTreeError();
        }
        byPath[element.first] = snapshot.get();
        byUID[uid] = snapshot.release();
    }
    // One set is shared by all the chains, so an element that appears as a child of two parents is
    // caught, not only a loop within one chain.
    std::set<Snapshot *> linked;
    LinkChain(root, read.topPath, byPath, linked);
    for (const auto &entry : byPath) {
        LinkChain(entry.second, BackEnd(entry.second)->GetFirstChildPath(), byPath, linked);
    }
    CheckReachable(root, linked.size());
    if (read.currentPath.empty()) {
        return nullptr;
    }
    // A current path that names no element gives null, unlike a broken child or sibling path,
    // which throws.
    auto found = byPath.find(Dir(read.currentPath));
    return found == byPath.end() ? nullptr : found->second;
}

unsigned long VMSnapshotTreeDUDO::GetMaxMRUItems()
{
    return uint64(mVmCtx[kMaxMRUItems]);
}

// Returns the uids in index order, without gaps. With maxItems 2 and elements (index 0, uid 5),
// (1, 7), (0, 9), (2, 4), index 2 is dropped, sorting gives (0, 5), (0, 9), (1, 7), and the result
// is 9, 7. A uid of 0 marks an empty place: it is left out, yet still replaces an earlier element
// of its index.
std::vector<int> VMSnapshotTreeDUDO::GetMRUItems()
{
    // Only the elements present count: a large "maxItems/" sizes nothing.
    unsigned long maxItems = GetMaxMRUItems();
    std::vector<std::pair<unsigned, int>> present;
    for (dudo::ChildIterator it = mVmCtx[kMRUItems].Iterate(); it.IsValid(); ++it) {
        unsigned index = mVmCtx[*it + "index/"];
        if (index < maxItems) {
            present.emplace_back(index, int(mVmCtx[*it + "snapshotUID/"]));
        }
    }
    // A later element of the same index replaces an earlier one.
    std::stable_sort(present.begin(), present.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<int> uids;
    for (size_t i = 0; i < present.size(); i++) {
        bool replaced = i + 1 < present.size() && present[i + 1].first == present[i].first;
        if (!replaced && present[i].second != 0) {
            uids.push_back(present[i].second);
        }
    }
    return uids;
}

bool VMSnapshotTreeDUDO::GetNeedsConsolidate()
{
    return bool(mVmCtx["snapshot/needsConsolidate/"]);
}

namespace {

// The pieces every snapshot command shares: made at the VM's command array, its failure to
// abort, its progress passed through.
Cmd NewCmd(const dudo::Ctx &vmCtx, const char *op, const AbortSlot &abort)
{
    Cmd cmd = GetRpcMgr()->NewCmd(vmCtx->GetCurrentPath() + kCmdArray, op);
    cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
    return cmd;
}

// The signal passes an extra first argument, dropped by hide<0>, and then percent before text,
// whereas the slot takes text before percent. The slot is captured by value because reports come
// after the issuing call has returned.
void ConnectProgress(const Cmd &cmd, const VMSnapshotTree::MessageProgressSlot &progress)
{
    cmd->mProgressSignal.connect(sigc::hide<0>(
        [progress](int percent, const utf::string &message) { progress(message, percent); }));
}

// Runs issue; a failure while the command is made, filled or invoked goes to abort.
template <class Issue>
void IssueOrAbort(const AbortSlot &abort, Issue issue)
{
    // The callable runs before this returns, which is why callers may capture by reference. Abort
    // can thus be called before the operation's method returns. Exceptions not derived from Error
    // pass through to the caller.
    try {
        issue();
    } catch (const Error &e) {
        CallAbort(abort, false, e);
    }
}

}  // namespace

void VMSnapshotTreeDUDO::BeginCreateSnapshot(const AbortSlot &abort, const DoneSlot &done)
{
    IssueOrAbort(abort, [&] {
        Cmd cmd = NewCmd(mVmCtx, "beginCreateSnapshot", abort);
        cmd->ConnectDone(done);
        cmd->Invoke();
    });
}

void VMSnapshotTreeDUDO::CreateSnapshot(const utf::string &name, const utf::string &description,
                                        bool saveDeviceState, const AbortSlot &abort,
                                        const UIDSlot &done, const MessageProgressSlot &progress)
{
    // Does not use IssueOrAbort, because a failure to issue must also cancel the take started by
    // BeginCreateSnapshot. An error the running command reports goes straight to abort through the
    // slot NewCmd connected.
    try {
        Cmd cmd = NewCmd(mVmCtx, "createSnapshot", abort);
        cmd.In("displayName/") = name;
        cmd.In("description/") = description;
        cmd.In("saveDeviceState/") = saveDeviceState;
        cmd->mDoneSignal.connect(sigc::bind(sigc::ptr_fun(&ReadUID), done));
        ConnectProgress(cmd, progress);
        cmd->Invoke();
    } catch (const Error &e) {
        OnCreateIssueFailed(e, abort);
    }
}

void VMSnapshotTreeDUDO::OnCreateIssueFailed(const Error &error, const AbortSlot &abort)
{
    // Reported once, when the cancel that leaves the begun take has ended.
    auto failure = std::make_shared<Error>(error);
    DoneSlot report = [abort, failure] { CallAbort(abort, false, *failure); };
    // Both outcomes of the cancel lead to the same report, so the caller hears of the original
    // failure. A cancel error is only logged, and that includes a cancel that could not be issued,
    // as CancelCreateSnapshot passes that to its abort slot too.
    CancelCreateSnapshot(
        [report](bool, const Error &cancelError) {
            Log("VMSnapshotTreeDUDO: cancelling the failed snapshot: %s\n", cancelError.what());
            report();
        },
        report);
}

void VMSnapshotTreeDUDO::CancelCreateSnapshot(const AbortSlot &abort, const DoneSlot &done)
{
    IssueOrAbort(abort, [&] {
        Cmd cmd = NewCmd(mVmCtx, "cancelCreateSnapshot", abort);
        cmd->ConnectDone(done);
        cmd->Invoke();
    });
}

void VMSnapshotTreeDUDO::RevertToSnapshot(int uid, bool suppressPowerOn, const AbortSlot &abort,
                                          const UIDSlot &done, const MessageProgressSlot &progress)
{
    try {
        // Made without NewCmd, which would connect the plain error slot and report an in-use error
        // to abort even though a retry follows.
        Cmd cmd = GetRpcMgr()->NewCmd(mVmCtx->GetCurrentPath() + kCmdArray, "revertToSnapshot");
        cmd.In("snapshotUID/") = uid;
        cmd.In("suppressPowerOn/") = suppressPowerOn;
        cmd->mDoneSignal.connect(
            sigc::bind(sigc::mem_fun(*this, &VMSnapshotTreeDUDO::OnRevertDone), done));
        cmd->mErrorSignal.connect(
            sigc::bind(sigc::mem_fun(*this, &VMSnapshotTreeDUDO::OnRevertError), uid,
                       suppressPowerOn, abort, done, progress));
        ConnectProgress(cmd, progress);
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        // A failure to issue takes the same route as one reported by the command, so an in-use
        // error is retried in both cases.
        OnRevertError(e, uid, suppressPowerOn, abort, done, progress);
    }
}

// What done receives is the power state after the revert, not a uid, although the slot type is
// UIDSlot.
void VMSnapshotTreeDUDO::OnRevertDone(const CmdImpl::Ref &cmd, const UIDSlot &done)
{
    // Restored before done runs, so that a revert started from inside the slot has its full count
    // of retries.
    mRevertRetries = kRevertRetries;
    done(RevertedPowerState(cmd->Out("snapshotType/")));
}

// With 10 retries a revert is tried at most 11 times: each in-use error takes one off and
// schedules the next attempt 10 ms later, and the eleventh finds the counter at 0 and goes to
// abort. The counter belongs to the object, not to the call, so reverts running side by side draw
// on the same retries.
void VMSnapshotTreeDUDO::OnRevertError(const dudo::Error &error, int uid, bool suppressPowerOn,
                                       const AbortSlot &abort, const UIDSlot &done,
                                       const MessageProgressSlot &progress)
{
    // Without a scheduler a retry would never run: the error is the outcome.
    if (error.GetCode() == kVMInUse && mRevertRetries > 0 && !ScheduleCallback.empty()) {
        mRevertRetries--;
        ScheduleCallback(sigc::bind(sigc::mem_fun(*this, &VMSnapshotTreeDUDO::RevertToSnapshot),
                                    uid, suppressPowerOn, abort, done, progress),
                         kRevertRetryDelayMs);
        return;
    }
    mRevertRetries = kRevertRetries;
    MakeCmdErrorSlot(abort)(error);
}

void VMSnapshotTreeDUDO::ForkSnapshot(const std::vector<utf::string> &displayNames,
                                      const std::vector<utf::string> &cfgFiles,
                                      bool disconnectRemovable, const AbortSlot &abort,
                                      const UIDSlot &done, const MessageProgressSlot &progress)
{
    // Names and files are paired by position, so unequal lengths are refused before a command is
    // made.
    if (displayNames.size() != cfgFiles.size()) {
        CallAbort(abort, false,
                  Error("Each forked virtual machine needs one name and one configuration file."));
        return;
    }
    IssueOrAbort(abort, [&] {
        Cmd cmd = NewCmd(mVmCtx, "snapshotFork", abort);
        cmd.In("disconnectRemovable/") = disconnectRemovable;
        for (size_t i = 0; i < displayNames.size(); i++) {
            // NewArrayIndex supplies the path of a fresh element; its fields are then appended to
            // that path, which needs the closing slash.
            utf::string clone = Dir(cmd.In("clones/#/").NewArrayIndex());
            cmd.In(clone + "displayName/") = displayNames[i];
            cmd.In(clone + "cfgFile/") = cfgFiles[i];
        }
        cmd->mDoneSignal.connect(sigc::bind(sigc::ptr_fun(&ReadUID), done));
        ConnectProgress(cmd, progress);
        cmd->Invoke();
    });
}

// All uids travel in one command, so there is a single done or abort for the whole list. An empty
// list still sends a command, with no elements.
void VMSnapshotTreeDUDO::RemoveSnapshots(const std::list<int> &uids, const AbortSlot &abort,
                                         const DoneSlot &done)
{
    IssueOrAbort(abort, [&] {
        Cmd cmd = NewCmd(mVmCtx, "removeSnapshot", abort);
        for (int uid : uids) {
            cmd.In(Dir(cmd.In("list/#/").NewArrayIndex()) + "snapshotUID/") = uid;
        }
        cmd->ConnectDone(done);
        cmd->Invoke();
    });
}

void VMSnapshotTreeDUDO::SetSnapshotInfo(int uid, const utf::string &name,
                                         const utf::string &description, unsigned clientFlags,
                                         const std::list<unsigned> &tiers, const AbortSlot &abort,
                                         const DoneSlot &done)
{
    // Name, description and flags are filled in on every call, even when empty or 0; nothing here
    // marks a field as unchanged.
    IssueOrAbort(abort, [&] {
        Cmd cmd = NewCmd(mVmCtx, "snapshotSetInfo", abort);
        cmd.In("snapshotUID/") = uid;
        cmd.In("displayName/") = name;
        cmd.In("description/") = description;
        cmd.In("clientFlags/") = clientFlags;
        for (unsigned tier : tiers) {
            cmd.In(Dir(cmd.In("tiers/#/").NewArrayIndex()) + "uid/") = tier;
        }
        cmd->ConnectDone(done);
        cmd->Invoke();
    });
}

void VMSnapshotTreeDUDO::GetScreenshot(int uid, const AbortSlot &abort, const ScreenshotsSlot &done)
{
    IssueOrAbort(abort, [&] {
        Cmd cmd = NewCmd(mVmCtx, "getScreenshot", abort);
        // The type's value also names the node that holds its arguments, so "snapshot" here and in
        // the path below must agree.
        cmd.In("type/") = "snapshot";
        cmd.In("type/snapshot/snapshotUID/") = uid;
        cmd->mDoneSignal.connect(sigc::bind(sigc::ptr_fun(&ReadScreenshots), abort, done));
        cmd->Invoke();
    });
}

void VMSnapshotTreeDUDO::Consolidate(const AbortSlot &abort, const DoneSlot &done,
                                     progress::ProgressListener::Ref *progressOut)
{
    IssueOrAbort(abort, [&] {
        Cmd cmd = NewCmd(mVmCtx, "snapshotConsolidate", abort);
        cmd->ConnectDone(done);
        // Built on the command before Invoke, so that it is in place when progress starts. It goes
        // either to the caller's progressOut or to the VM's progress manager, never to both.
        progress::ProgressListener::Ref listener(new progress::ProgressListener(
            cmd.get().operator->(),
            GetLocalString("@&!*@*@(msg.cui.SnapshotTree.Consolidate)Cleaning up deleted files..."),
            false));
        if (progressOut != nullptr) {
            *progressOut = listener;
        } else {
            mVM->GetProgressMgr()->AddProgress(listener);
        }
        cmd->Invoke();
    });
}

void VMSnapshotTreeDUDO::SetMRU(const std::vector<int> &uids, unsigned maxItems,
                                const AbortSlot &abort, const DoneSlot &done)
{
    IssueOrAbort(abort, [&] {
        Cmd cmd = NewCmd(mVmCtx, "snapshotSetMRU", abort);
        cmd.In("maxItems/") = uint64(maxItems);
        // Sends the first maxItems uids at most: 5 uids with maxItems 3 give items with indexes 0
        // to 2. This matches GetMRUItems, which ignores an index of maxItems or more. The explicit
        // size_t lets min compare an unsigned with a size.
        unsigned count = std::min<size_t>(maxItems, uids.size());
        for (unsigned i = 0; i < count; i++) {
            utf::string item = Dir(cmd.In("item/#/").NewArrayIndex());
            cmd.In(item + "index/") = i;
            cmd.In(item + "snapshotUID/") = uids[i];
        }
        cmd->ConnectDone(done);
        cmd->Invoke();
    });
}

void VMSnapshotTreeDUDO::CloneSnapshot(int uid, int cloneType, const utf::string &newDisplayName,
                                       const utf::string &newCfgFile, const AbortSlot &abort,
                                       const DoneSlot &done)
{
    IssueOrAbort(abort, [&] {
        Cmd cmd = NewCmd(mVmCtx, "snapshotClone", abort);
        cmd.In("snapshotUID/") = uid;
        cmd.In("linked/") = cloneType == CLONE_LINKED;
        cmd.In("newDisplayname/") = newDisplayName;
        cmd.In("newCfgFilename/") = newCfgFile;
        cmd->ConnectDone(done);
        // Only a full clone gets a progress entry. A type that is neither linked nor full is sent
        // as not linked and shows none.
        if (cloneType == CLONE_FULL) {
            progress::ProgressListener::Ref listener(new progress::ProgressListener(
                cmd.get().operator->(),
                GetLocalString("@&!*@*@(msg.cui.SnapshotTree.Clone.Progress)Cloning..."), true));
            mVM->GetProgressMgr()->AddProgress(listener);
        }
        cmd->Invoke();
    });
}

// Only asks for the refresh by command; no node is read or built here, which remains Refresh's
// work.
void VMSnapshotTreeDUDO::RefreshSnapshotState(const AbortSlot &abort, const DoneSlot &done)
{
    IssueOrAbort(abort, [&] {
        Cmd cmd = NewCmd(mVmCtx, "refreshSnapshotState", abort);
        cmd->ConnectDone(done);
        cmd->Invoke();
    });
}

}  // namespace cui
