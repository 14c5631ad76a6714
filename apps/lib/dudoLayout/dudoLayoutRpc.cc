/*
 * Carries the life cycle that commands, requests and jobs share. WatchStatus registers watches on
 * the status node and on the element, and their callbacks run ReportStatus inside Guarded, which
 * sends an error to Fail. Fail and a successful report both end in Completed, which lets the
 * object finish once, removes the watches, releases the element and announces the end.
 * InOutElement adds one context for inputs and status and a second, made on demand, for results.
 */
#include "dudoLayoutRpc.h"

#include "cuiErrorSlots.h"
#include "log.h"
#include "vm_assert.h"

namespace dudoLayout::rpc {

ProgressWord ReadProgressWord(const dudo::Ctx &ctx, const utf::string &statusPath)
{
    utf::string word = ctx->Get(statusPath);
    if (word.empty()) {
        return ProgressWord::Unset;
    }
    if (word == "progress") {
        return ProgressWord::Progress;
    }
    if (word == "done") {
        return ProgressWord::Done;
    }
    if (word == "canceled") {
        return ProgressWord::Canceled;
    }
    if (word == "error") {
        return ProgressWord::Error;
    }
    NOT_IMPLEMENTED();
}

void UnsetQuietly(const std::function<void()> &unset, std::initializer_list<int> ignored,
                  const char *warning, const utf::string &path)
{
    try {
        unset();
    } catch (const dudo::Error &e) {
        for (int code : ignored) {
            if (code == e.GetCode()) {
                return;
            }
        }
        Warning(warning, path.c_str(), e.GetCode(), e.what());
    }
}

bool Completion::Begin(const char *who, const utf::string &path)
{
    if (mDone) {
        Log("%s: %s has completed already\n", who, path.c_str());
        return false;
    }
    mDone = true;
    return true;
}

void Completion::LogLateFailure(const char *who, const utf::string &path,
                                const dudo::Error &e) const
{
    Log("%s: %s failed after its completion: %d %s\n", who, path.c_str(), e.GetCode(), e.what());
}

void Watch::Add(const dudo::Ctx &ctx, utf::string path, sigc::slot<void> slot)
{
    // The path is moved into mPath only after Register has used it. An earlier registration is not
    // removed here, so the watch must be inactive when Add is called.
    mData = ctx->Register(path, std::move(slot), false);
    mPath = std::move(path);
}

void Watch::Remove(const dudo::Ctx &ctx)
{
    if (mData == nullptr) {
        return;
    }
    dudo::Context::CallData *data = mData;
    // Cleared before the call, so that an error or a nested Remove cannot unregister the same data
    // twice.
    mData = nullptr;
    ctx->Unregister(mPath, data);
}

namespace {

// Same principal and poll registration.
const int kInClone = 9;

}  // namespace

Element::Element(const char *who, const dudo::Ctx &ctx) : mInCtx(ctx), mOutCtx(ctx), mWho(who) {}

Element::~Element() = default;

sigc::connection Element::ConnectAbort(const cui::AbortSlot &abort)
{
    return mErrorSignal.connect(cui::MakeCmdErrorSlot(abort));
}

bool Element::Cancel()
{
    // This only asks: the object stays pending until the other party answers through the status.
    mInCtx->Set(mPath + "cancel/", true);
    return true;
}

bool Element::CanCancel()
{
    return mOutCtx->Get(mPath + "allowCancel/");
}

void Element::WatchStatus()
{
    // mPresenceNode is empty unless a kind sets it, and the second watch is then on the element
    // itself.
    mStatusWatch.Add(mOutCtx, mPath + "status/", sigc::mem_fun(*this, &Element::OnStatusChanged));
    mElementWatch.Add(mOutCtx, mPath + mPresenceNode,
                      sigc::mem_fun(*this, &Element::OnElementChanged));
}

void Element::UnwatchStatus()
{
    mStatusWatch.Remove(mOutCtx);
    mElementWatch.Remove(mOutCtx);
}

void Element::OnStatusChanged()
{
    Guarded([this] { ReportStatus(); });
}

void Element::OnElementChanged()
{
    // The element's own creation; once it is gone its status reads unset.
    Guarded([this] {
        if (!mOutCtx->IsSet(mElementWatch.Path())) {
            ReportStatus();
        }
    });
}

void Element::Abort(const dudo::Error &e)
{
    // Checked here because Fail would log a late failure, while an abort after completion is meant
    // to pass silently.
    if (!mCompletion.Done()) {
        Fail(e);
    }
}

void Element::Guarded(const std::function<void()> &step)
{
    // A change delivered in the same pass as the one that completed the object.
    if (mCompletion.Done()) {
        return;
    }
    // The step may emit signals that make the manager drop its reference; this one keeps the
    // object alive through the catch as well.
    Glib::RefPtr<Element> self = dudo::RefFromThis(this);
    try {
        step();
    } catch (const dudo::Error &e) {
        Fail(e);
    }
}

bool Element::ReadProgress(const std::function<void()> &read)
{
    try {
        read();
        return true;
    } catch (const dudo::Error &e) {
        // Only -19 means that the status moved to another branch during the read; any other code
        // goes on to fail the object.
        if (e.GetCode() != kOneOfViolated) {
            throw;
        }
        return false;
    }
}

void Element::Fail(const dudo::Error &e)
{
    if (mCompletion.Done()) {
        mCompletion.LogLateFailure(mWho, mPath, e);
        return;
    }
    Glib::RefPtr<Element> self = dudo::RefFromThis(this);
    // The error goes out before the completion, so listeners learn the reason while the object is
    // still tracked. The reference above covers handles dropped by those listeners.
    mErrorSignal.emit(e);
    Completed();
}

void Element::Completed()
{
    // The object is marked done first, so a change or failure caused by the steps below is ignored
    // or only logged. The watches go before Release, which would otherwise trigger them by
    // unsetting the element. EmitCompleted comes last because the manager lets go of the object
    // there.
    if (!mCompletion.Begin(mWho, mPath)) {
        return;
    }
    Glib::RefPtr<Element> self = dudo::RefFromThis(this);
    UnwatchStatus();
    Release();
    EmitCompleted();
}

InOutElement::InOutElement(const char *who, const dudo::Ctx &ctx, const utf::string &arrayPath)
    : Element(who, ctx->Clone(kInClone))
{
    // An absolute path is kept because FindInOut may move the context's current path to in/, while
    // status/ and cancel/ are still reached through mPath.
    mPath = mInCtx->GetAbsPath(mInCtx->NewArrayIndex(arrayPath));
    // The watches hear the other party: the element's own commits, whose creation they would
    // only ignore, wake nothing.
    int ret = Dudo_SetCtxParam(mInCtx.GetDudoCtx(), DUDO_P_NO_CB_FEEDBACK, 1);
    if (ret < 0) {
        dudo::ThrowError(dudo::Error(ret));
    }
}

void InOutElement::FindInOut(const utf::string &base)
{
    utf::string in = base + "in/";
    // Without a declared in/ the current path stays as it was and In raises -16.
    if (mInCtx->IsDeclared(in)) {
        mHasIn = true;
        mInCtx->SetCurrentPath(in);
    }
    // Only remembered here; whether out/ is declared is checked when the results context is made.
    mOutBase = base + "out/";
}

const dudo::Ctx &InOutElement::GetOutCtx() const
{
    if (mResultsCtx.operator->() != nullptr) {
        return mResultsCtx;
    }
    // The clone starts at the path a fresh context has, as the input context did, and hears
    // its own changes.
    dudo::Ctx results = mInCtx->Clone(kOutClone & ~DUDO_CLONE_CURRENT_PATH);
    int ret = Dudo_SetCtxParam(results.GetDudoCtx(), DUDO_P_NO_CB_FEEDBACK, 0);
    if (ret < 0) {
        dudo::ThrowError(dudo::Error(ret));
    }
    bool declared = !mOutBase.empty() && results->IsDeclared(mOutBase);
    if (declared) {
        results->SetCurrentPath(mOutBase);
    }
    // The members change only after the steps that can throw, with the context last. After an
    // error mOutBase is still there and the next call starts over.
    mHasOut = declared;
    mOutBase.clear();
    mResultsCtx = results;
    return mResultsCtx;
}

dudo::ProxyContext InOutElement::In(const utf::string &name)
{
    if (!mHasIn) {
        dudo::ThrowError(dudo::Error(kInvalidPath));
    }
    return mInCtx[name];
}

dudo::ProxyContext InOutElement::Out(const utf::string &name)
{
    // This must come before the test of mHasOut, which stays false until the results context has
    // been made.
    const dudo::Ctx &results = GetOutCtx();
    if (!mHasOut) {
        dudo::ThrowError(dudo::Error(kInvalidPath));
    }
    return results[name];
}

}  // namespace dudoLayout::rpc
