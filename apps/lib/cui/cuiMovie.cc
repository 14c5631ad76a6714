#include "cuiMovie.h"

#include "cuiErrorSlots.h"
#include "cuiGlobal.h"
#include "cuiMks.h"
#include "cuiText.h"
#include "dudoError.h"
#include "dudoLayoutMgr.h"
#include "log.h"

namespace cui {

namespace {

const char kPoweredOnVMOnly[] =
    "@&!*@*@(msg.cui.movie.poweredOnVMOnly)The virtual machine must be powered on to capture a "
    "movie";
const char kBadIndex[] = "The virtual machine returned an invalid recording index";

}  // namespace

Movie::Movie(const utf::string &fileName, MKS *mks, MovieQuality quality, bool encodeEmptyFrames)
    : mFileName(fileName),
      mMKS(mks),
      mQuality(quality),
      mEncodeEmptyFrames(encodeEmptyFrames),
      mCtx(NewCtx()),
      mMKSPath(mks->GetDUDOPath())
{
}

Movie::Movie(MKS *mks) : mMKS(mks), mCtx(NewCtx()), mMKSPath(mks->GetDUDOPath())
{
    try {
        mCtx->SetCurrentPath(mMKSPath + "recordings/");
        dudo::ChildIterator it = mCtx["#/"].Iterate();
        if (it.IsValid()) {
            mIndex = *it;
            mCtx->SetCurrentPath(mMKSPath + "recordings/" + mIndex);
            AttachStatus();
        }
    } catch (const dudo::Error &e) {
        mIndex = utf::string();
        Log("Movie: cannot attach to a recording: %s\n", e.what());
    }
}

bool Movie::IsRecordingIndex(const utf::string &index)
{
    const std::string text = index.c_str();
    return text.size() >= 3 && text.size() == index.bytes() && text[0] == '#' &&
           text.find('/') == text.size() - 1;
}

const char *Movie::QualityToString(MovieQuality quality)
{
    switch (quality) {
        case MovieQualityLow:
            return "low";
        case MovieQualityMedium:
            return "medium";
        case MovieQualityHigh:
            break;
    }
    return "high";
}

MovieState Movie::GetState()
{
    if (mIndex.empty()) {
        return MovieStateNone;
    }
    try {
        const utf::string status = mCtx["status/"];
        if (status == "recording") {
            return MovieStateRecording;
        }
        if (status == "stopped") {
            return MovieStateStopped;
        }
    } catch (const dudo::Error &) {
    }
    return MovieStateNone;
}

void Movie::StartRecording(const AbortSlot &abort)
{
    try {
        if (!mMKS->IsPresent()) {
            throw dudo::Error(GetLocalString(kPoweredOnVMOnly));
        }
        dudoLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(mMKSPath + "cmd/##/", "beginRecording");
        cmd.In("filename/") = mFileName;
        cmd.In("quality/") = QualityToString(mQuality);
        cmd.In("encodeEmptyFrames/") = mEncodeEmptyFrames;
        cmd->mDoneSignal.connect(
            sigc::bind(sigc::mem_fun(*this, &Movie::OnRecordingStarted), abort));
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        abort(false, e);
    }
}

// The index is the VM process's text and becomes part of a path: only one element of
// "recordings/" is followed.
void Movie::OnRecordingStarted(CmdRef cmd, AbortSlot abort)
{
    try {
        const utf::string index = cmd->Out("index/");
        if (!IsRecordingIndex(index)) {
            throw dudo::Error(kBadIndex);
        }
        mCtx->SetCurrentPath(mMKSPath + "recordings/" + index);
        mIndex = index;
        AttachStatus();
    } catch (const dudo::Error &e) {
        mIndex = utf::string();
        abort(false, e);
    }
}

void Movie::AttachStatus()
{
    mStatusWatch = mCtx["status/"].Register(sigc::mem_fun(*this, &Movie::OnStatusChanged), false);
    OnStatusChanged();
}

void Movie::OnStatusChanged()
{
    const MovieState state = GetState();
    if (state == MovieStateStopped && mStatusWatch != nullptr) {
        dudo::Context::CallData *watch = mStatusWatch;
        mStatusWatch = nullptr;
        try {
            mCtx["status/"].Unregister(watch);
        } catch (const dudo::Error &e) {
            Log("Movie: cannot stop following the recording: %s\n", e.what());
        }
    }
    statusChanged.emit();
    // The owner may delete the movie here.
    if (state == MovieStateStopped) {
        stopped.emit();
    }
}

void Movie::StopRecording(const AbortSlot &abort)
{
    try {
        dudoLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(mMKSPath + "cmd/##/", "endRecording");
        cmd.In("index/") = mIndex;
        cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
        cmd->Invoke();
    } catch (const dudo::Error &e) {
        abort(false, e);
    }
}

}  // namespace cui
