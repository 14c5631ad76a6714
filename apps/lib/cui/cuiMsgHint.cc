#include "cuiMsgHint.h"

#include "cuiDlg.h"
#include "dudoError.h"
#include "log.h"

namespace cui {

namespace {

utf::string HintKey(const utf::string &id)
{
    return id.length() > 4 ? id.substr(4) : utf::string();
}

}  // namespace

bool MsgHint::AnswerIfSuppressed(dudo::Ctx &ctx, Suppressible &hint)
{
    hint.SetKey(HintKey(ctx->Get("id/")));
    if (!hint.IsHintEnabled(false)) {
        return true;
    }
    try {
        ctx->Set("input/choice/", ctx->Get("defaultChoice/"));
    } catch (const dudo::Error &e) {
        if (e.GetCode() == DUDO_E_STALE_DATA) {
            return true;  // somebody else answered first
        }
        Log("cui::MsgHint: cannot answer the suppressed hint %s: %s\n", hint.GetKey().c_str(),
            e.what());
        return false;
    }
    return true;
}

MsgHint::MsgHint(const utf::string &path, VM *vm) : Msg(path, vm), Suppressible(utf::string())
{
    mAsk = !AnswerIfSuppressed(mCtx, *this);
}

int MsgHint::GetChoice(bool useDefault)
{
    auto *box = dynamic_cast<DlgSuppress *>(mDlg);
    if (!useDefault && box != nullptr && box->IsSuppressed()) {
        Suppress(AbortSlot(), DoneSlot());
    }
    return 0;
}

void MsgHint::Show()
{
    DlgMgr *mgr = GetDlgMgr();
    if ((mAsk || !IsHintEnabled(false)) && mgr != nullptr) {
        AttachDialog(mgr->NewHint(GetText(), mTitle));
    }
}

}  // namespace cui
