/*
 * Turns the drag-and-drop model's calls into commands for the VM process and turns their
 * completions into the signals of DnDRpc. The constructor issues the first "acceptDrag"; when one
 * completes, its names are put into mClipboard and announced, and then the next is issued, while a
 * failure schedules a replacement. For host drags, the names are taken from the clipboard's slot 2
 * item and sent with "dragStart" and "drop". The guest's drop effect arrives separately, through a
 * watched node.
 */
#include "cuiDnDRpcV2.h"

#include <string>

#include "cuiDnDFileList.h"
#include "cuiGlobal.h"
#include "cuiScheduler.h"
#include "dudoError.h"
#include "dudoLayoutMgr.h"

namespace cui::dnd {

namespace {

const char kFeedback[] = "rux/dnd/hg/feedback";

// The effect a feedback word names; false for a word that names none.
bool FeedbackEffect(const utf::string &text, DND_DROPEFFECT *effect)
{
    static const struct {
        const char *word;
        DND_DROPEFFECT effect;
    } kWords[] = {
        {"", DROP_EFFECT_NONE},
        {"copy", DROP_EFFECT_COPY},
        {"move", DROP_EFFECT_MOVE},
        {"link", DROP_EFFECT_LINK},
    };
    // The match is exact: "move" gives 2, and an empty text counts as no effect. For an unknown
    // word, *effect is left untouched.
    for (const auto &w : kWords) {
        if (text == w.word) {
            *effect = w.effect;
            return true;
        }
    }
    return false;
}

}  // namespace

const utf::string DnDRpcV2::kHostToGuest("rux/dnd/hg/cmd/##/");
const utf::string DnDRpcV2::kGuestToHost("rux/dnd/gh/cmd/##/");

DnDRpcV2::DnDRpcV2(const utf::string &vmPath) : mCtx(NewCtx())
{
    mCtx->SetCurrentPath(vmPath);
    // The clipboard must be initialised before the first query is issued below, because
    // OnAcceptDragDone clears and fills it.
    CPClipboard_Init(&mClipboard);
    try {
        mCtx[kFeedback].Register(sigc::mem_fun(*this, &DnDRpcV2::OnFeedbackChanged), false);
    } catch (const dudo::Error &) {
        // No feedback reaches the model; the drag still works.
    }
    // During construction this virtual call runs this class's own version. The position -1, -1
    // stands for a query made without a pointer position.
    GHAcceptDrag(-1, -1);
}

DnDRpcV2::~DnDRpcV2()
{
    // A pending retry must not call into a destroyed object.
    mAcceptRetry.disconnect();
    CPClipboard_Destroy(&mClipboard);
}

dudoLayout::rpc::Cmd DnDRpcV2::NewCmd(const utf::string &queue, const char *op)
{
    return GetRpcMgr()->NewCmd(mCtx->GetAbsPath("") + queue, op);
}

bool DnDRpcV2::WriteFileList(dudoLayout::rpc::Cmd &cmd, const CPClipboard *clip, const char *format)
{
    void *item = nullptr;
    size_t size = 0;
    uint64 totalSize = 0;
    std::string names;
    std::string paths;
    // ReadBlocks runs only once an item is found. The command is written after both checks, so a
    // false return leaves it untouched; the total size and the full paths are read but not sent.
    if (!CPClipboard_GetItem(clip, CPFORMAT_FILELIST, &item, &size) || item == nullptr ||
        !DnDFileList::ReadBlocks(item, size, &totalSize, &names, &paths)) {
        return false;
    }
    cmd.In("formatData/#1/data/").SetBinary(names.data(), names.size());
    cmd.In("formatData/#1/dataSize/") = (unsigned int)names.size();
    cmd.In("formatData/#1/format/") = format;
    return true;
}

void DnDRpcV2::HGDragEnter(const CPClipboard *clip)
{
    try {
        dudoLayout::rpc::Cmd cmd = NewCmd(kHostToGuest, "dragStart");
        if (!WriteFileList(cmd, clip, "CF_HDROP")) {
            return;
        }
        // The model hears that the drag started when the command completes, not when it is issued.
        cmd->mDoneSignal.connect(sigc::hide(hgDragStarted.make_slot()));
        cmd->Invoke();
    } catch (const dudo::Error &) {
        // The guest never starts the drag; the model's next event resets it.
    }
}

void DnDRpcV2::HGDragStart(int32, int32)
{
    // No command is needed here, so the signal is emitted within the call.
    hgDragStarted.emit();
}

void DnDRpcV2::HGDrop(const CPClipboard *clip, int32 x, int32 y)
{
    try {
        dudoLayout::rpc::Cmd cmd = NewCmd(kHostToGuest, "drop");
        if (!WriteFileList(cmd, clip, "CF_DROP")) {
            return;
        }
        cmd.In("dropPos/x/") = (int)x;
        cmd.In("dropPos/y/") = (int)y;
        cmd->Invoke();
    } catch (const dudo::Error &) {
        return;
    }
    // No request from the guest is awaited: issuing the drop itself triggers the request for
    // files. The root is empty, for which DnDFileTransfer::SendFiles sets no root fields. Emitting
    // outside the try keeps a handler's error from being taken for a failed command.
    hgFilesRequested.emit(std::vector<uint8>());
}

void DnDRpcV2::HGCancel(int32, int32)
{
    try {
        NewCmd(kHostToGuest, "cancelDnD")->Invoke();
    } catch (const dudo::Error &) {
    }
}

void DnDRpcV2::GHAcceptDrag(int32 x, int32 y)
{
    try {
        dudoLayout::rpc::Cmd cmd = NewCmd(kGuestToHost, "acceptDrag");
        cmd.In("x/") = (int)x;
        cmd.In("y/") = (int)y;
        // Slots run in the order they were connected, so the drag is announced before the last one
        // issues the next query at -1, -1. Failure has no such slot and goes through the delayed
        // retry instead.
        cmd->mDoneSignal.connect(sigc::mem_fun(*this, &DnDRpcV2::OnAcceptDragDone));
        cmd->mErrorSignal.connect(sigc::hide(sigc::mem_fun(*this, &DnDRpcV2::OnAcceptDragFailed)));
        cmd->mDoneSignal.connect(
            sigc::hide(sigc::bind(sigc::mem_fun(*this, &DnDRpcV2::GHAcceptDrag), -1, -1)));
        cmd->Invoke();
    } catch (const dudo::Error &) {
        // The drag the guest may start reaches the host with the next query.
    }
}

void DnDRpcV2::OnAcceptDragFailed()
{
    ghCancelled.emit();
    // While a retry is pending, further failures add none, so several within one second lead to a
    // single new query.
    if (!mAcceptRetry.connected()) {
        mAcceptRetry =
            ScheduleCallback(sigc::mem_fun(*this, &DnDRpcV2::ReplaceAcceptDrag), kAcceptRetryMs);
    }
}

void DnDRpcV2::ReplaceAcceptDrag()
{
    // Disconnecting first makes connected() false again, so a failure of the new query can
    // schedule another retry.
    mAcceptRetry.disconnect();
    GHAcceptDrag(-1, -1);
}

void DnDRpcV2::SetGuestDragData(CPClipboard *clip, const std::vector<std::vector<uint8>> &data)
{
    // With the elements "a" and "b\0c", the list ends up as b and c. No elements leave clip as it
    // was.
    for (const std::vector<uint8> &names : data) {
        DnDFileList::SetGuestNames(clip, names);
    }
}

void DnDRpcV2::OnAcceptDragDone(CmdRef cmd)
{
    std::vector<std::vector<uint8>> data;
    try {
        dudo::ProxyContext elements = cmd->Out("formatData/#/");
        for (dudo::ChildIterator it = elements.Iterate(); it.IsValid(); ++it) {
            // The results are gathered before mClipboard is touched, so a failed read neither
            // alters it nor announces a drag.
            data.push_back(cmd->Out(*it + "data/").GetBinary());
        }
    } catch (const dudo::Error &) {
        return;  // the next query brings the guest's drag again
    }
    // Clearing keeps the previous drag's names from reappearing when the result has no elements.
    CPClipboard_Clear(&mClipboard);
    SetGuestDragData(&mClipboard, data);
    ghDragEntered.emit(&mClipboard);
}

void DnDRpcV2::GHFinish(DND_DROPEFFECT effect)
{
    try {
        dudoLayout::rpc::Cmd cmd = NewCmd(kGuestToHost, "finish");
        // The effect travels as its number, so DROP_EFFECT_MOVE is sent as 2.
        cmd.In("effect/") = (int)effect;
        cmd->Invoke();
    } catch (const dudo::Error &) {
        return;
    }
    GHAcceptDrag(-1, -1);
}

void DnDRpcV2::GHCancel(int32, int32)
{
    try {
        dudoLayout::rpc::Cmd cmd = NewCmd(kGuestToHost, "cancel");
        GHAcceptDrag(-1, -1);
        cmd->Invoke();
    } catch (const dudo::Error &) {
    }
}

void DnDRpcV2::UpdateMouse(int32 x, int32 y, bool down, bool)
{
    // Positions are published only while the button is down; other calls write nothing.
    if (!down) {
        return;
    }
    try {
        // One transaction covers both coordinates, so x and y change together.
        dudo::ScopedTransaction transaction(mCtx);
        mCtx["rux/dnd/hg/mousePos/x"] = (int)x;
        mCtx["rux/dnd/hg/mousePos/y"] = (int)y;
        transaction.Commit();
    } catch (const dudo::Error &) {
        // The guest keeps the last position.
    }
}

void DnDRpcV2::OnFeedbackChanged()
{
    utf::string text;
    try {
        // An unset node leaves the text empty, which is reported as DROP_EFFECT_NONE. A failed
        // read or an unknown word emits nothing.
        if (mCtx[kFeedback].IsSet()) {
            text = utf::string(mCtx[kFeedback]);
        }
    } catch (const dudo::Error &) {
        return;
    }
    DND_DROPEFFECT effect = DROP_EFFECT_NONE;
    if (FeedbackEffect(text, &effect)) {
        hgFeedback.emit(effect);
    }
}

}  // namespace cui::dnd
