/*
 * Turns the choice set a VM process posts into dialog buttons and reads back which one was
 * pressed. A button's position in the label list is its choice number, so GetLabels, the cancel
 * and default indexes and GetChoice must agree on the order. Show builds the list and attaches the
 * dialog, which GetChoice later queries.
 */
#include "cuiMsgQuestion.h"

#include <map>

#include "cuiDlg.h"
#include "log.h"

namespace cui {

const LazyString MsgQuestion::kYes("@&!*@*@(button.yes)_Yes");
const LazyString MsgQuestion::kNo("@&!*@*@(button.no)_No");
const LazyString MsgQuestion::kOK("@&!*@*@(button.ok)OK");
const LazyString MsgQuestion::kCancel("@&!*@*@(button.cancel)Cancel");
const LazyString MsgQuestion::kRetry("@&!*@*@(button.retry)_Retry");
const LazyString MsgQuestion::kAbort("@&!*@*@(button.abort)_Abort");

// A dudo::Error while reading is logged and yields choice 0, so callers need no handler.
int MsgQuestion::GetDefaultChoice()
{
    try {
        return int(unsigned(mCtx->Get("defaultChoice/")));
    } catch (const dudo::Error &e) {
        Log("cui::MsgQuestion: defaultChoice: %s\n", e.what());
        return 0;
    }
}

int MsgQuestion::GetChoice(bool useDefault)
{
    if (useDefault) {
        return GetDefaultChoice();
    }
    // The cast gives null for no dialog as well as for one of another kind; both count as choice
    // 0.
    auto *choice = dynamic_cast<DlgChoice *>(mDlg);
    return choice != nullptr ? choice->GetChoice() : 0;
}

std::vector<utf::string> MsgQuestion::GetCustomLabels(int cancelIndex)
{
    // One walk: a VM process may post many choices.
    std::map<int, utf::string> texts;
    for (dudo::ChildIterator it(mCtx, "choiceType/custom/choice/#/"); it.IsValid(); ++it) {
        // Of two choices with the same id the first stays; one read as -1 is never looked up
        // below.
        texts.emplace(GetInt(*it + "id/", -1), mCtx->Get(*it + "text/"));
    }
    std::vector<utf::string> labels;
    // Labels run from id 0 to the first gap that is not the cancel index: ids 0, 1 and 3 with
    // cancelIndex 2 give four labels, with -1 only two.
    for (int i = 0;; i++) {
        auto found = texts.find(i);
        if (found != texts.end()) {
            labels.push_back(found->second);
        } else if (i == cancelIndex) {
            labels.push_back(kCancel.Get());
        } else {
            return labels;
        }
    }
}

std::vector<utf::string> MsgQuestion::GetLabels(int cancelIndex)
{
    utf::string type = mCtx->Get("choiceType/");
    if (type == "yesNo") {
        return {kYes.Get(), kNo.Get()};
    }
    if (type == "okCancel") {
        return {kOK.Get(), kCancel.Get()};
    }
    if (type == "retryCancel") {
        return {kRetry.Get(), kCancel.Get()};
    }
    if (type == "retryAbort") {
        return {kRetry.Get(), kAbort.Get()};
    }
    if (type == "custom") {
        return GetCustomLabels(cancelIndex);
    }
    // "ok", and any set no button could answer: one OK button, choice 0.
    if (type != "ok") {
        Log("cui::MsgQuestion: %s: choice type '%s' shown with an OK button\n",
            mCtx->GetCurrentPath().c_str(), type.c_str());
    }
    return {kOK.Get()};
}

void MsgQuestion::Show()
{
    DlgMgr *mgr = GetDlgMgr();
    if (mgr == nullptr) {
        return;
    }
    int cancelIndex = GetInt("cancelChoice/", -1);
    int defaultIndex = GetInt("defaultChoice/", -1);
    std::vector<utf::string> labels = GetLabels(cancelIndex);
    AttachDialog(mgr->NewQuestion(GetText(), labels, cancelIndex, defaultIndex, mTitle, 0));
}

utf::string MsgQuestion::FindCustomChoice(int number)
{
    for (dudo::ChildIterator it(mCtx, "choiceType/custom/choice/#/"); it.IsValid(); ++it) {
        if (GetInt(*it + "id/", -1) == number) {
            // The iterator's path is relative to mCtx, so the current path goes in front.
            return mCtx->GetCurrentPath() + *it;
        }
    }
    return utf::string();
}

}  // namespace cui
