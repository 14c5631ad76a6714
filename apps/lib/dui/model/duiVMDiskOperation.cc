/*
 * Carries out the work on a virtual disk's file that a commit or a cleanup of the disk's settings
 * calls for, as a state machine whose run lives in one retained dictionary. The two starts fill
 * that dictionary, block power operations and editing, and enter a first state. A state either
 * enters the next one directly or starts a host job, having first stored the state that follows
 * under NEXT_STATE. A run ends in Finish, which hands over to the base class's commit, or in an
 * abort, which tells the target; both lift the blocks and give up the dictionary. The free
 * functions near the top make the choices that depend on plain values alone.
 */
#include "duiVMDiskOperation.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cuiHost.h"
#include "cuiHostFS.h"
#include "cuiVMEditable.h"
#include "diskLib.h"
#include "createParam.h"
#include "duiDlgMgr.h"
#include "duiGlue.h"
#include "duiLocalized.h"
#include "duiProgress.h"
#include "duiSnapshotTree.h"
#include "duiVM.h"
#include "duiVMDeviceHardDiskProxy.h"
#include "file.h"
#include "foundationText.h"
#include "log.h"
#include "vmErrorAlert.h"
#include "vm_assert.h"
#include "vmdeviceCtlr.h"
#include "vmdeviceHardDisk.h"
#include "vmdeviceScsiCtlr.h"

using ns::String;

namespace {

// Keys of the run's dictionary. Its values are objects, so selectors are stored by name and looked
// up again with SelectorIn, and flags and sizes are stored as NSNumber.
const char kDevice[] = "DEVICE";
const char kProgressDelegate[] = "PROGRESS_DELEGATE";
const char kTargetProxy[] = "TARGETPROXY";
const char kDoneSelector[] = "DONE_SELECTOR";
const char kAbortSelector[] = "ABORT_SELECTOR";
const char kAbsPath[] = "DISKFILE_ABSPATH";
const char kNextState[] = "NEXT_STATE";
const char kNewFilename[] = "NEW_FILENAME";
const char kSplit[] = "SPLIT";
const char kFlat[] = "FLAT";
const char kBottomEmpty[] = "BOTTOM_EMPTY";
// The file's capacity in bytes as GetDiskInfo found it. MigrateDisk and GrowDisk both decide from
// this stored value and do not ask the host again.
const char kSize[] = "SIZE";
const char kBytesForClone[] = "BYTESFORCLONE";
const char kBytesFree[] = "BYTESFREE";

const char kHardDiskOperationDomain[] = "com.ombrix.halvar.dui.devices.harddisk";
const char kDuiDomain[] = "com.ombrix.halvar.dui";
const int64 kShrinkSpaceMargin = 41943040;  // 40 MiB

// A missing key and a value of another type both read as the empty string.
std::string StringIn(NSMutableDictionary *context, const char *key)
{
    auto *value = dynamic_cast<NSString *>(context->objectForKey(key));
    return value != nullptr ? value->UTF8String() : std::string();
}

// Also reads the flags, which are NSNumber too: a missing key gives 0, that is false.
int64 NumberIn(NSMutableDictionary *context, const char *key)
{
    auto *value = dynamic_cast<NSNumber *>(context->objectForKey(key));
    return value != nullptr ? value->longLongValue() : 0;
}

// Null when no name was stored, so callers test the selector before they perform it.
SEL SelectorIn(NSMutableDictionary *context, const char *key)
{
    std::string name = StringIn(context, key);
    return name.empty() ? nullptr : sel_registerName(name.c_str());
}

}  // namespace

// The size is cut, not rounded, to hundredths of a gigabyte, and the shift comes before the
// division so that the fraction survives. 1.5 gives 150 hundredths, 150 << 30 is 161061273600, and
// a hundredth of that is 1610612736 bytes.
uint64 DUIVMDiskCommittedCapacity(double sizeGB)
{
    int64 hundredths = (int64)(sizeGB * 100);
    return ((uint64)hundredths << 30) / 100;
}

// Both parameters are bool, so swapped arguments would still compile: preallocated comes first,
// split second.
int DUIVMDiskCreateType(bool preallocated, bool split)
{
    if (preallocated) {
        return split ? DISKLIB_CREATETYPE_2GBMAX_FLAT : DISKLIB_CREATETYPE_MONOLITHIC_FLAT;
    }
    return split ? DISKLIB_CREATETYPE_2GBMAX_SPARSE : DISKLIB_CREATETYPE_MONOLITHIC_SPARSE;
}

// A missing file wins over the scheduled operation: there is nothing to move or copy, so the run
// creates the disk.
int DUIVMDiskInitialState(bool fileExists, int scheduledFileOperation)
{
    if (!fileExists) {
        return DUIVMDiskStateCreateDisk;
    }
    switch (scheduledFileOperation) {
        case DUIVMHardDiskFileUseInPlace:
            return DUIVMDiskStateGetDiskInfo;
        case DUIVMHardDiskFileMove:
            return DUIVMDiskStateMoveDisk;
        // The three kinds of copy share one state. CloneDisk tells them apart only at its end,
        // where a move by copy also removes the source.
        case DUIVMHardDiskFileCopy:
        case DUIVMHardDiskFileCopyDelta:
        case DUIVMHardDiskFileMoveByCopy:
            return DUIVMDiskStateCloneDisk;
        // A new kind of file operation needs its own case above, or it ends here.
        default:
            NOT_IMPLEMENTED();
    }
}

// Compares layouts first, so a file that already has the wanted layout is not migrated, whatever
// its size. For a monolithic sparse file of 10 GiB that is empty, wanting a flat one of 8 GiB
// answers false, since GrowDisk will re-create it; wanting a flat one of 12 GiB answers true, and
// growing follows the migration.
bool DUIVMDiskNeedsMigrate(bool fileSplit, bool fileFlat, bool fileEmpty, int64 fileSize,
                           bool wantSplit, bool wantFlat, int64 wantSize)
{
    if (fileSplit == wantSplit && fileFlat == wantFlat) {
        return false;
    }
    // An empty disk that shrinks is re-created with the new layout anyway.
    return !(fileSize > wantSize && fileEmpty);
}

// Only an empty disk gets smaller, by being re-created. With a file of 20 GiB and 10 GiB wanted,
// an empty disk is re-created, while one with data keeps its 20 GiB.
int DUIVMDiskSizeActionFor(int64 fileSize, int64 wantSize, bool fileEmpty)
{
    if (fileSize < wantSize) {
        return DUIVMDiskSizeGrow;
    }
    if (fileSize > wantSize && fileEmpty) {
        return DUIVMDiskSizeRecreate;
    }
    return DUIVMDiskSizeKeep;
}

// The margin must be exceeded, not just met. If 100 MiB are needed, 140 MiB free gives 1 and one
// byte more gives 2. ShrinkDisk also picks the following state by this answer.
int DUIVMDiskShrinkMode(int64 bytesFree, int64 bytesNeeded)
{
    return bytesFree > bytesNeeded + kShrinkSpaceMargin ? 2 : 1;
}

// A total of zero counts as complete, which also avoids a division by zero. The product is taken
// in 128 bits because done * 100 can overflow 64. The division rounds down, so 199 of 200 is 99,
// and 100 appears only when done has reached total.
int DUIVMDiskCopyPercent(uint64 done, uint64 total)
{
    if (total == 0 || done >= total) {
        return 100;
    }
    return (int)((unsigned __int128)done * 100 / total);
}

// The states, with access to the proxy's own state.
struct DUIVMDiskOperationSteps {
    using Proxy = DUIVMDeviceHardDiskProxy;

    // Null when the item has no owning VM; the jobs are then started with a null VM.
    static cui::VM *JobVM(Proxy *p)
    {
        DUIVM *vm = p->owningVM();
        return vm != nullptr ? static_cast<cui::VM *>(vm->adaptedVM()) : nullptr;
    }

    // Null when the run has no dialog manager. The disk jobs get this pointer together with a flag
    // that says whether it is there.
    static cui::DlgMgr *JobDlgMgr(Proxy *p)
    {
        return p->mDlgMgr != nullptr ? static_cast<cui::DlgMgr *>(p->mDlgMgr->adaptedDlgMgr())
                                     : nullptr;
    }

    // Null as soon as the editable or its host is missing. enterStateMachine checks this through
    // CanRunJobs before it enters a state other than Finish, which is why the states can use the
    // result directly.
    static cui::HostFS *HostFS(Proxy *p)
    {
        cui::VMEditable *edited = p->editable();
        cui::Host *host = edited != nullptr ? edited->GetHost() : nullptr;
        return host != nullptr ? host->GetHostFS() : nullptr;
    }

    // Bound to the proxy's tracker: the run's context holds the proxy, so the answers of a
    // run always arrive and always end it.
    static cui::DoneSlot NextStateSlot(Proxy *p, NSMutableDictionary *context)
    {
        // The next state is read when the job answers, not when the slot is made, so one slot
        // serves every job and the value in the context at that moment decides.
        auto next = [p, context] {
            p->enterStateMachine((int)NumberIn(context, kNextState), context);
        };
        return sigc::track_obj(next, *p->tracker());
    }

    // Turns a job's error into an NSError and ends the run. A job started with this slot and
    // NextStateSlot must call just one of them, since each continues or ends the same run.
    static cui::AbortSlot AbortSlot(Proxy *p, NSMutableDictionary *context)
    {
        auto aborted = [p, context](bool cancelled, const cui::Error &error) {
            NSError *nsError = VMErrorWithDescription(DUINSStringFromUtf(utf::string(error.what())),
                                                      nullptr, kDuiDomain, 1);
            p->onCommitActionAbort(cancelled, nsError, context);
        };
        return sigc::track_obj(aborted, *p->tracker());
    }

    // Call this before starting the job: a job that answers at once would otherwise go on to the
    // state left over from the step before.
    static void StartJob(Proxy *, NSMutableDictionary *context, int next)
    {
        context->setObject(NSNumber::numberWithInt(next), kNextState);
    }

    // Lifts what the start set up; the dialog manager stays when keepDlgMgr.
    static void EndRun(Proxy *p, bool keepDlgMgr)
    {
        p->setShouldDisablePowerOperations(false);
        p->setModifiable(true);
        // A kept manager is used again by cleanupDiskWithTarget, which sets one up only when there
        // is none.
        if (!keepDlgMgr) {
            p->setDlgMgrForWindow(nullptr);
            p->setWindowForDlgMgr(nullptr);
        }
    }

    // The caller's context, autoreleased; the item holds it no longer.
    static NSMutableDictionary *TakeContextInfo(Proxy *p)
    {
        // leak() gives up the reference without releasing it, and the autorelease balances it
        // later. The dictionary therefore lasts through the target's selector, although the item
        // no longer has it.
        NSMutableDictionary *info = p->mContextInfo.leak();
        return info != nullptr ? static_cast<NSMutableDictionary *>(info->autorelease()) : nullptr;
    }

    // The target is reached through its proxy, and only while the proxy still has a tracked object
    // that answers the selector. Otherwise the run ends without telling anyone.
    static void TellAbort(Proxy *p, NSError *error, NSMutableDictionary *context)
    {
        auto *proxy = dynamic_cast<DUITrackableProxy *>(context->objectForKey(kTargetProxy));
        SEL abortSelector = SelectorIn(context, kAbortSelector);
        NSMutableDictionary *info = TakeContextInfo(p);
        // Cleared, like the context info, before the target is called: the selector may start a
        // new run, whose own values must not be wiped afterwards.
        p->mOrigTarget = nullptr;
        if (proxy != nullptr && proxy->tracked() != nullptr && abortSelector != nullptr &&
            proxy->respondsToSelector(abortSelector)) {
            // A caller that passed no dictionary still gets its abort selector, with null and
            // therefore without the error.
            if (info != nullptr) {
                info->setAnyObject(error, DUICBInfoAbortError);
            }
            proxy->performSelector(abortSelector, info);
        }
    }

    static void OnCommitActionAbort(Proxy *p, NSError *error, NSMutableDictionary *context)
    {
        Log("DUIVMDeviceHardDiskProxy: disk operation of %s failed: %s\n",
            StringIn(context, kAbsPath).c_str(),
            error != nullptr ? error->localizedDescription().c_str() : "");
        // Holds the item until this function returns, whatever the target releases in its
        // selector.
        const NSHolder<Proxy> kept(p);
        EndRun(p, false);
        TellAbort(p, error, context);
        // Balances the retain in NewRunContext. It is not a plain release because functions
        // further up the stack, such as the job's slot, still hold the bare pointer.
        context->autorelease();
    }

    // The end for CloneDisk and MoveDisk, which call the disk library directly and get an error
    // code instead of an abort slot. It differs from OnCommitActionAbort in the error's text and
    // domain and in keeping the dialog manager.
    static void OnDiskLibFailure(Proxy *p, DiskLibError err, NSMutableDictionary *context)
    {
        NSError *error = VMErrorWithDescription(DUILocalizedString(DiskLib_Err2MsgString(err)),
                                                nullptr, kHardDiskOperationDomain, 1);
        Log("DUIVMDeviceHardDiskProxy: disk library failure on %s: %s\n",
            StringIn(context, kAbsPath).c_str(), DiskLib_Err2String(err));
        const NSHolder<Proxy> kept(p);
        EndRun(p, true);
        TellAbort(p, error, context);
        context->autorelease();
    }

    // The one state that commits the settings, so each run that succeeds passes through here, a
    // cleanup included.
    static void Finish(Proxy *p, NSMutableDictionary *context)
    {
        const NSHolder<Proxy> kept(p);
        EndRun(p, false);
        auto *proxy = dynamic_cast<DUITrackableProxy *>(context->objectForKey(kTargetProxy));
        // If the target is gone, the commit still takes place, with a null target.
        id target = proxy != nullptr && proxy->tracked() != nullptr ? p->mOrigTarget : nullptr;
        p->mOrigTarget = nullptr;
        NSMutableDictionary *info = TakeContextInfo(p);
        SEL done = SelectorIn(context, kDoneSelector);
        SEL abort = SelectorIn(context, kAbortSelector);
        context->autorelease();
        // The qualified name reaches the base class's commit. A plain call would enter this
        // class's override and start another run.
        p->DUIVMDeviceProxy::commitWithTarget(target, done, abort, info);
    }

    static void GetDiskInfo(Proxy *p, NSMutableDictionary *context)
    {
        cui::HostFS *fs = HostFS(p);
        cui::vmdevice::HardDisk *disk = p->deviceHardDisk();
        if (fs == nullptr || disk == nullptr) {
            p->enterStateMachine(DUIVMDiskStateFinish, context);
            return;
        }
        auto answered = [p, context](const cui::DiskInfo *info) {
            // Without information, or for a disk that is not a file, there is no layout or size to
            // adjust, so only the settings are committed. This test also makes the cast to
            // FileDiskInfo below valid.
            if (info == nullptr || info->kind != cui::vmdevice::HardDisk::DISK_FILE) {
                p->enterStateMachine(DUIVMDiskStateFinish, context);
                return;
            }
            const auto *file = static_cast<const cui::FileDiskInfo *>(info);
            context->setObject(NSNumber::numberWithBool(!file->mono), kSplit);
            context->setObject(NSNumber::numberWithBool(file->flat), kFlat);
            context->setObject(NSNumber::numberWithBool(file->bottomEmpty), kBottomEmpty);
            context->setObject(NSNumber::numberWithLongLong(file->capacity), kSize);
            p->enterStateMachine(DUIVMDiskStateMigrateDisk, context);
        };
        fs->GetDiskInfo(disk->GetFileName(), JobVM(p), AbortSlot(p, context),
                        sigc::track_obj(answered, *p->tracker()));
    }

    // Comes before GrowDisk so that one run can change both layout and size. The wanted values
    // come from the item, the present ones from what GetDiskInfo stored.
    static void MigrateDisk(Proxy *p, NSMutableDictionary *context)
    {
        bool split = NumberIn(context, kSplit) != 0;
        bool flat = NumberIn(context, kFlat) != 0;
        bool empty = NumberIn(context, kBottomEmpty) != 0;
        int64 fileSize = NumberIn(context, kSize);
        bool wantSplit = p->isSplitIntoMultipleFiles();
        bool wantFlat = p->isPreallocated();
        if (!DUIVMDiskNeedsMigrate(split, flat, empty, fileSize, wantSplit, wantFlat, p->size())) {
            p->enterStateMachine(DUIVMDiskStateGrowDisk, context);
            return;
        }
        StartJob(p, context, DUIVMDiskStateGrowDisk);
        cui::DlgMgr *dlgMgr = JobDlgMgr(p);
        p->deviceHardDisk()->Migrate(DUIVMDiskCreateType(wantFlat, wantSplit), dlgMgr != nullptr,
                                     dlgMgr, AbortSlot(p, context), NextStateSlot(p, context));
    }

    static void GrowDisk(Proxy *p, NSMutableDictionary *context)
    {
        int64 fileSize = NumberIn(context, kSize);
        int64 wanted = p->size();
        switch (DUIVMDiskSizeActionFor(fileSize, wanted, NumberIn(context, kBottomEmpty) != 0)) {
            case DUIVMDiskSizeGrow: {
                StartJob(p, context, DUIVMDiskStateFinish);
                cui::DlgMgr *dlgMgr = JobDlgMgr(p);
                // Grow takes the new size in sectors of 512 bytes, while size() is in bytes:
                // 1610612736 >> 9 is 3145728.
                p->deviceHardDisk()->Grow((uint64)wanted >> 9, 0, dlgMgr != nullptr, dlgMgr,
                                          AbortSlot(p, context), NextStateSlot(p, context));
                return;
            }
            case DUIVMDiskSizeRecreate:
                // The old file must go first, because CreateDisk writes the new one to the same
                // path.
                p->enterStateMachine(DUIVMDiskStateUnlinkDisk, context);
                return;
            // The sizes agree, or the file is larger and holds data; in both cases it stays as it
            // is.
            default:
                p->enterStateMachine(DUIVMDiskStateFinish, context);
        }
    }

    static void UnlinkDisk(Proxy *p, NSMutableDictionary *context)
    {
        // On true the state must just return: ending the run is left to the abort slot passed in,
        // and a job started now would work for a run that is over.
        if (HostFS(p)->RefuseOnRemoteHost(AbortSlot(p, context))) {
            return;
        }
        StartJob(p, context, DUIVMDiskStateCreateDisk);
        HostFS(p)->UnlinkDisk(StringIn(context, kAbsPath).c_str(), JobVM(p), AbortSlot(p, context),
                              NextStateSlot(p, context));
    }

    static void CreateDisk(Proxy *p, NSMutableDictionary *context)
    {
        if (HostFS(p)->RefuseOnRemoteHost(AbortSlot(p, context))) {
            return;
        }
        StartJob(p, context, DUIVMDiskStateFinish);
        cui::vmdevice::HardDisk *disk = p->deviceHardDisk();
        bool scsi = p->busType() == DUIVMHardDiskBusSCSI;
        // Stands for a disk that is not on SCSI, or whose controller is not a SCSICtlr; otherwise
        // the controller's own bus kind replaces it.
        int adapterType = 1;
        if (scsi) {
            if (auto *ctlr = dynamic_cast<cui::vmdevice::SCSICtlr *>(disk->GetController())) {
                adapterType = ctlr->GetBusKind();
            }
        }
        cui::VMEditable *edited = p->editable();
        bool aligned = cui::vmdevice::HardDisk::WantsHostAlignedGeometry(
            edited != nullptr ? edited->GetGuestOSInfo().key : utf::string());
        cui::DlgMgr *dlgMgr = JobDlgMgr(p);
        // The host takes the opposite of the split flag, and the size in bytes, unlike Grow.
        HostFS(p)->CreateDisk(StringIn(context, kAbsPath).c_str(), JobVM(p), scsi, adapterType,
                              p->size(), p->isPreallocated(), !p->isSplitIntoMultipleFiles(),
                              p->hardwareVersion(), aligned, dlgMgr, NextStateSlot(p, context),
                              AbortSlot(p, context), dlgMgr != nullptr);
    }

    // Lives on CloneDisk's stack, which is enough because the clone call returns before CloneDisk
    // goes on.
    struct CopyProgress {
        NSMutableDictionary *context;
    };

    // The answer tells the library whether to go on. A delegate that is missing, lacks the
    // selector or answers with something other than an NSNumber lets the copy continue; only a
    // number that reads as false stops it.
    static Bool OnCopyProgress(void *data, uint64 done, uint64 total)
    {
        auto *progress = static_cast<CopyProgress *>(data);
        id delegate = progress->context->objectForKey(kProgressDelegate);
        SEL update = sel_registerName("updateProgress:");
        if (delegate == nullptr || !delegate->respondsToSelector(update)) {
            return TRUE;
        }
        NSArgument answer = delegate->performSelector(
            update, NSNumber::numberWithInt(DUIVMDiskCopyPercent(done, total)));
        auto *go = dynamic_cast<NSNumber *>(answer.object);
        return go == nullptr || go->boolValue();
    }

    // Takes the new file as the disk's, without a commit of its own.
    static void AdoptFile(Proxy *p, const std::string &path, id delegate)
    {
        // Autocommit is off around the change because this run is itself a commit, and Finish
        // stores the new path. Use-in-place is passed since the file is now where it belongs and
        // needs no further copy or move.
        p->setDisableAutocommit(true);
        p->setFileBackend(String(path), DUIVMHardDiskFileUseInPlace, delegate);
        p->setDisableAutocommit(false);
    }

    // Runs the whole copy before it returns, so the run moves on, or ends, inside this call; the
    // delegate hears of progress through OnCopyProgress.
    static void CloneDisk(Proxy *p, NSMutableDictionary *context)
    {
        std::string source = StringIn(context, kAbsPath);
        std::string destination = p->validFilenameForName(p->absolutePath());
        context->setObject(String(destination), kNewFilename);
        DiskLib_Init();
        DiskHandle handle = nullptr;
        // Read-only, so the source is not changed, and with its parents, so that a disk made of a
        // chain can be read as a whole.
        DiskLibError err = DiskLib_Open(
            source.c_str(), DISKLIB_OPEN_PARENTS | DISKLIB_OPEN_READ_ONLY, nullptr, &handle);
        if (DISKLIB_IS_SUCCESS(err)) {
            DiskLibCreateParam param = {};
            err = DiskLib_GetCloneCreateParam(handle, DISKLIB_CLONE_LIKE_SOURCE,
                                              destination.c_str(), 0, 0, 0, nullptr, &param);
            if (DISKLIB_IS_SUCCESS(err)) {
                CopyProgress progress{context};
                err = DiskLib_CloneEx(handle, &param, OnCopyProgress, &progress);
            }
            // Freed on success and failure alike. param starts zeroed, so when the call above set
            // no name this frees null, which does nothing.
            free(param.fileName);
            DiskLibError closed = DiskLib_Close(handle);
            // The first error is the one reported; a failed close counts only when the copy itself
            // succeeded.
            if (DISKLIB_IS_SUCCESS(err)) {
                err = closed;
            }
        }
        if (!DISKLIB_IS_SUCCESS(err)) {
            OnDiskLibFailure(p, err, context);
            return;
        }
        // Only a complete copy of a closed disk replaces the source.
        if (p->scheduledFileOperation() == DUIVMHardDiskFileMoveByCopy &&
            File_UnlinkNoFollow(source.c_str()) != 0) {
            // Only logged: the copy is complete by now, so the run goes on with the new file and
            // the old one remains beside it.
            Warning("DUIVMDeviceHardDiskProxy: the source %s of a move stays: %s\n", source.c_str(),
                    strerror(errno));
        }
        // Must follow the test for a move by copy above, because it passes use-in-place as the
        // item's new file operation.
        AdoptFile(p, destination, nullptr);
        p->enterStateMachine(DUIVMDiskStateFinish, context);
    }

    // Renames through the disk library and, like CloneDisk, finishes within the call. A failed
    // rename ends the run and does not fall back to copying.
    static void MoveDisk(Proxy *p, NSMutableDictionary *context)
    {
        std::string source = StringIn(context, kAbsPath);
        std::string destination = p->validFilenameForName(p->absolutePath());
        DiskLib_Init();
        DiskLibError err = DiskLib_Rename(source.c_str(), destination.c_str(), nullptr);
        if (!DISKLIB_IS_SUCCESS(err)) {
            OnDiskLibFailure(p, err, context);
            return;
        }
        AdoptFile(p, destination, p->mProgressDelegate.get());
        p->enterStateMachine(DUIVMDiskStateFinish, context);
    }

    static void GetDiskSpaceForClone(Proxy *p, NSMutableDictionary *context)
    {
        cui::HostFS *fs = HostFS(p);
        if (fs->RefuseOnRemoteHost(AbortSlot(p, context))) {
            return;
        }
        auto answered = [p, context](int64 needed, int64 free) {
            // Both numbers must be stored before ShrinkDisk is entered, which reads them from the
            // context; a missing one would count as 0.
            context->setObject(NSNumber::numberWithLongLong(needed), kBytesForClone);
            context->setObject(NSNumber::numberWithLongLong(free), kBytesFree);
            p->enterStateMachine(DUIVMDiskStateShrinkDisk, context);
        };
        fs->GetDiskSpaceForClone(p->deviceHardDisk()->GetFileName(), JobVM(p), 0,
                                 AbortSlot(p, context), sigc::track_obj(answered, *p->tracker()));
    }

    static void ShrinkDisk(Proxy *p, NSMutableDictionary *context)
    {
        int mode =
            DUIVMDiskShrinkMode(NumberIn(context, kBytesFree), NumberIn(context, kBytesForClone));
        // Mode 2 ends the run after the shrink, while mode 1 is followed by a defragmentation.
        StartJob(p, context, mode == 2 ? DUIVMDiskStateFinish : DUIVMDiskStateDefragmentDisk);
        cui::DlgMgr *dlgMgr = JobDlgMgr(p);
        p->deviceHardDisk()->Shrink(mode, dlgMgr != nullptr, dlgMgr, AbortSlot(p, context),
                                    NextStateSlot(p, context));
    }

    static void DefragmentDisk(Proxy *p, NSMutableDictionary *context)
    {
        StartJob(p, context, DUIVMDiskStateFinish);
        cui::DlgMgr *dlgMgr = JobDlgMgr(p);
        p->deviceHardDisk()->Defragment(dlgMgr != nullptr, dlgMgr, AbortSlot(p, context),
                                        NextStateSlot(p, context));
    }

    static void Consolidate(Proxy *p, NSMutableDictionary *context)
    {
        DUIVM *vm = p->owningVM();
        DUISnapshotTree *tree = vm != nullptr ? vm->snapshotTree() : nullptr;
        // Without a snapshot tree there is nothing to consolidate, so the cleanup goes on with the
        // disk itself.
        if (tree == nullptr) {
            p->enterStateMachine(DUIVMDiskStateGetDiskSpaceForClone, context);
            return;
        }
        DUIProgress *progress = nullptr;
        // The run's dictionary travels as the context, so onConsolidateDone and onConsolidateAbort
        // get it back and continue or end this same run.
        tree->consolidateInteractive(false, p, sel_registerName("onConsolidateAbort:"),
                                     sel_registerName("onConsolidateDone:"), context, &progress);
        if (progress != nullptr && p->mDlgMgr != nullptr) {
            p->mDlgMgr->showProgress(progress);
        }
    }

    // A host job needs the disk, the host's file system and a tracker for its answers.
    static bool CanRunJobs(Proxy *p)
    {
        // Asked at each state and not just at the start, because the item may lose its disk or
        // editable while a job is running.
        return p->deviceHardDisk() != nullptr && HostFS(p) != nullptr && p->tracker() != nullptr;
    }
};

// A call can carry the run to its end and give up the context, so callers make it their last step
// and do not use the context afterwards.
void DUIVMDeviceHardDiskProxy::enterStateMachine(int state, NSMutableDictionary *context)
{
    using S = DUIVMDiskOperationSteps;
    // Finish is exempt: it needs neither disk nor host, and it must still be able to lift the
    // blocks and commit.
    if (state != DUIVMDiskStateFinish && !S::CanRunJobs(this)) {
        NSError *error = VMErrorWithDescription(
            DUILocalizedFormat("@&!*@*@(msg.dui.hardDisk.noDisk)The virtual disk is no longer "
                               "part of the settings being edited."),
            nullptr, kDuiDomain, 1);
        onCommitActionAbort(false, error, context);
        return;
    }
    switch (state) {
        case DUIVMDiskStateGetDiskInfo:
            return S::GetDiskInfo(this, context);
        case DUIVMDiskStateConsolidate:
            return S::Consolidate(this, context);
        case DUIVMDiskStateMigrateDisk:
            return S::MigrateDisk(this, context);
        case DUIVMDiskStateGrowDisk:
            return S::GrowDisk(this, context);
        case DUIVMDiskStateUnlinkDisk:
            return S::UnlinkDisk(this, context);
        case DUIVMDiskStateCreateDisk:
            return S::CreateDisk(this, context);
        case DUIVMDiskStateCloneDisk:
            return S::CloneDisk(this, context);
        case DUIVMDiskStateMoveDisk:
            return S::MoveDisk(this, context);
        case DUIVMDiskStateGetDiskSpaceForClone:
            return S::GetDiskSpaceForClone(this, context);
        case DUIVMDiskStateShrinkDisk:
            return S::ShrinkDisk(this, context);
        case DUIVMDiskStateDefragmentDisk:
            return S::DefragmentDisk(this, context);
        case DUIVMDiskStateFinish:
            return S::Finish(this, context);
        default:
            NOT_IMPLEMENTED();
    }
}

// The cancelled flag changes nothing: the target hears of the end either way.
void DUIVMDeviceHardDiskProxy::onCommitActionAbort(bool, NSError *error,
                                                   NSMutableDictionary *context)
{
    DUIVMDiskOperationSteps::OnCommitActionAbort(this, error, context);
}

int DUIVMDeviceHardDiskProxy::initialFSMState()
{
    std::string path = absolutePath();
    // An empty path counts as a missing file. F_OK asks only whether the path can be found, not
    // whether it may be read or written.
    return DUIVMDiskInitialState(!path.empty() && access(path.c_str(), F_OK) == 0,
                                 mScheduledFileOperation);
}

void DUIVMDeviceHardDiskProxy::onConsolidateDone(id context)
{
    auto *run = dynamic_cast<NSMutableDictionary *>(context);
    if (run == nullptr) {
        return;
    }
    // A disk that cannot be shrunk skips the space query, the shrink and the defragmentation, and
    // goes straight to the commit.
    int next = isShrinkable() ? DUIVMDiskStateGetDiskSpaceForClone : DUIVMDiskStateFinish;
    run->setObject(NSNumber::numberWithInt(next), kNextState);
    enterStateMachine(next, run);
}

void DUIVMDeviceHardDiskProxy::onConsolidateAbort(id context)
{
    auto *run = dynamic_cast<NSMutableDictionary *>(context);
    if (run == nullptr) {
        return;
    }
    // The flag and the error are looked up in the run's own dictionary, since that is what
    // Consolidate handed over. A missing flag counts as not cancelled.
    auto *cancelled = dynamic_cast<NSNumber *>(run->objectForKey(DUICBInfoAbortCancelled));
    auto *error = dynamic_cast<NSError *>(run->objectForKey(DUICBInfoAbortError));
    onCommitActionAbort(cancelled != nullptr && cancelled->boolValue(), error, run);
}

// Tells only the second caller. It does not use TellAbort, which would take the context info and
// original target that belong to the run still in progress.
void DUIVMDeviceHardDiskProxy::refuseSecondStart(id target, SEL abortSelector,
                                                 NSMutableDictionary *contextInfo)
{
    Warning("DUIVMDeviceHardDiskProxy: a disk operation on %s is already running\n",
            absolutePath().c_str());
    auto *trackable = dynamic_cast<DUITrackable *>(target);
    DUITrackableProxy *proxy = trackable != nullptr ? trackable->trackableProxy() : nullptr;
    if (proxy == nullptr || abortSelector == nullptr || !proxy->respondsToSelector(abortSelector)) {
        return;
    }
    NSError *error = VMErrorWithDescription(
        DUILocalizedFormat("@&!*@*@(msg.dui.hardDisk.operationRunning)An operation on this "
                           "virtual disk is already in progress."),
        nullptr, kDuiDomain, 1);
    if (contextInfo != nullptr) {
        contextInfo->setAnyObject(error, DUICBInfoAbortError);
    }
    proxy->performSelector(abortSelector, contextInfo);
}

namespace {

// The run's context with the keys both starts fill.
NSMutableDictionary *NewRunContext(DUIVMDeviceHardDiskProxy *p, id progressDelegate, id target,
                                   SEL doneSelector, SEL abortSelector)
{
    // The caller hands this reference to the state machine.
    auto *context = static_cast<NSMutableDictionary *>(NSRetain(NSMutableDictionary::dictionary()));
    // The dictionary holds the item for the length of the run, so the bare pointers in the jobs'
    // slots stay valid until the run ends.
    context->setAnyObject(p, kDevice);
    context->setAnyObject(progressDelegate, kProgressDelegate);
    auto *trackable = dynamic_cast<DUITrackable *>(target);
    // A target that is not a DUITrackable leaves no proxy and no selectors here: the run goes
    // ahead, but that target hears nothing of its end.
    if (trackable != nullptr) {
        context->setAnyObject(trackable->trackableProxy(), kTargetProxy);
        if (doneSelector != nullptr) {
            context->setObject(String(sel_getName(doneSelector)), kDoneSelector);
        }
        if (abortSelector != nullptr) {
            context->setObject(String(sel_getName(abortSelector)), kAbortSelector);
        }
    }
    return context;
}

}  // namespace

bool DUIVMDeviceHardDiskProxy::commitWithTarget(id target, SEL doneSelector, SEL abortSelector,
                                                NSMutableDictionary *contextInfo)
{
    // One run at a time for an item. The refused caller also gets true and learns of the refusal
    // through its abort selector.
    if (mDidDisablePowerOperations) {
        refuseSecondStart(target, abortSelector, contextInfo);
        return true;
    }
    // Without a loaded editable no state could reach the disk or the host, so only the base
    // class's commit runs.
    if (!isEditableLoaded()) {
        return DUIVMDeviceProxy::commitWithTarget(target, doneSelector, abortSelector, contextInfo);
    }
    NSMutableDictionary *context =
        NewRunContext(this, mProgressDelegate.get(), target, doneSelector, abortSelector);
    // Before the file's size is known there is no edited size to store.
    if (mInterimSizeGB > 0) {
        setDisableAutocommit(true);
        // Must be stored before the first state is entered, since GrowDisk and CreateDisk take the
        // wanted size from size(). Autocommit is off so that the setter does not begin a commit
        // inside this one.
        setSize((int64)DUIVMDiskCommittedCapacity(mInterimSizeGB));
        setDisableAutocommit(false);
    }
    setDlgMgrForWindow(mDlgMgrWindow.get());
    setShouldDisablePowerOperations(true);
    setModifiable(false);
    mOrigTarget = dynamic_cast<DUITrackable *>(target) != nullptr ? target : nullptr;
    // Kept on the item until the end of the run, where TakeContextInfo hands it to the target or
    // to the base class's commit.
    mContextInfo.reset(contextInfo);
    // Fixed at the start: the steps that copy, move or unlink the file work from this path.
    context->setObject(String(absolutePath()), kAbsPath);
    // A copy or move finishes inside this call, so the target may hear of a failure before
    // commitWithTarget returns.
    enterStateMachine(initialFSMState(), context);
    return true;
}

// Here the abort selector comes before the done selector, the reverse of commitWithTarget and
// NewRunContext. Both are SEL, so the compiler would not notice a swap.
void DUIVMDeviceHardDiskProxy::cleanupDiskWithTarget(id target, SEL abortSelector, SEL doneSelector)
{
    if (mDidDisablePowerOperations) {
        refuseSecondStart(target, abortSelector, nullptr);
        return;
    }
    NSMutableDictionary *context =
        NewRunContext(this, mProgressDelegate.get(), target, doneSelector, abortSelector);
    if (mDlgMgr == nullptr) {
        setDlgMgrForWindow(mDlgMgrWindow.get());
    }
    setShouldDisablePowerOperations(true);
    setModifiable(false);
    mOrigTarget = dynamic_cast<DUITrackable *>(target) != nullptr ? target : nullptr;
    DUIVM *vm = owningVM();
    DUISnapshotTree *tree = vm != nullptr ? vm->snapshotTree() : nullptr;
    // Snapshots are consolidated first when the tree asks for it, and the space is measured
    // afterwards, so that the shrink mode is chosen for the disk as the consolidation left it.
    enterStateMachine(tree != nullptr && tree->needsConsolidate()
                          ? DUIVMDiskStateConsolidate
                          : DUIVMDiskStateGetDiskSpaceForClone,
                      context);
}
