// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiVMMsgMgrQOR.h"

#include "cuiDlg.h"
#include "cuiMsgQuestion.h"
#include "cuiVM.h"
#include "gmorelListener.h"
#include "gmorelProperty.h"
#include "libgmorel.h"
#include "log.h"

namespace cui {

namespace {

GObject *Raw(const Glib::RefPtr<Glib::Object> &object)
{
    return object ? object->gobj() : nullptr;
}

}  // namespace

MsgQustionQOR::MsgQustionQOR(const Glib::RefPtr<Glib::Object> &vm) : mVMObject(vm) {}

MsgQustionQOR::~MsgQustionQOR()
{
    mRuntimeWatch.disconnect();
    mQuestionWatch.disconnect();
    notify_callbacks();
}

void MsgQustionQOR::Start(VM *owner)
{
    mOwner = owner;
    mRuntimeWatch.disconnect();
    mRuntimeWatch = gmorel::ConnectProperty(mVMObject, "runtime",
                                            sigc::mem_fun(*this, &MsgQustionQOR::OnRuntimeChanged));
    // Last: it may delete this watcher.
    OnRuntimeChanged();
}

void MsgQustionQOR::OnRuntimeChanged()
{
    mRuntime = gmorel::GetObjectProperty(Raw(mVMObject), "runtime");
    if (!mRuntime) {
        delete this;
        return;
    }
    // One watch at a time: a question is never shown twice.
    mQuestionWatch.disconnect();
    mQuestionWatch = gmorel::WatchProperty(mRuntime, "question",
                                           sigc::mem_fun(*this, &MsgQustionQOR::OnQuestionChanged));
}

void MsgQustionQOR::OnQuestionChanged()
{
    CloseDialog();
    mQuestion = gmorel::GetObjectProperty(Raw(mRuntime), "question");
    if (mQuestion) {
        ShowQuestion();
    }
}

void MsgQustionQOR::CloseDialog()
{
    if (mDialog != nullptr) {
        Dlg *dialog = mDialog;
        mDialog = nullptr;
        dialog->Close();
    }
}

void MsgQustionQOR::OnDialogDestroyed()
{
    mDialog = nullptr;
}

std::vector<Glib::RefPtr<Glib::Object>> MsgQustionQOR::ReadObjectArray(
    const Glib::RefPtr<Glib::Object> &object, const char *name)
{
    return gmorel::GetObjectsProperty(Raw(object), name);
}

int MsgQustionQOR::FindCancelIndex(const std::vector<utf::string> &labels,
                                   const utf::string &cancelText)
{
    int cancelIndex = -1;
    for (size_t i = 0; i < labels.size(); i++) {
        if (labels[i].find(cancelText) != utf::string::npos) {
            cancelIndex = (int)i;
        }
    }
    return cancelIndex;
}

void MsgQustionQOR::ShowQuestion()
{
    Glib::RefPtr<Glib::Object> choice = gmorel::GetObjectProperty(Raw(mQuestion), "choice");
    std::vector<Glib::RefPtr<Glib::Object>> entries = ReadObjectArray(choice, "choiceInfo");
    if (entries.empty()) {
        return;
    }
    utf::string text = gmorel::GetStringProperty(Raw(mQuestion), "text");
    utf::string id = gmorel::GetStringProperty(Raw(mQuestion), "id");
    int defaultIndex = gmorel::GetIntProperty(Raw(choice), "defaultIndex");
    std::vector<utf::string> labels;
    for (const Glib::RefPtr<Glib::Object> &entry : entries) {
        labels.push_back(gmorel::GetStringProperty(Raw(entry), "summary"));
    }
    int cancelIndex = FindCancelIndex(labels, MsgQuestion::kCancel.Get());
    VM *owner = mOwner.Get();
    DlgMgr *dlgMgr = owner != nullptr ? owner->GetDlgMgr() : nullptr;
    if (dlgMgr == nullptr) {
        return;
    }
    DlgQuestion *dialog =
        dlgMgr->NewQuestion(text, labels, cancelIndex, defaultIndex, utf::string(), 0);
    if (dialog == nullptr) {
        return;
    }
    mDialog = dialog;
    AbortSlot error = DlgMgr::MakeErrorSlot(dlgMgr, "%s");
    dialog->response.connect(sigc::bind_return(
        sigc::bind(sigc::mem_fun(*this, &MsgQustionQOR::OnAnswer), dialog, id, error, DoneSlot()),
        (int)Dlg::DESTROY));
    dialog->destroyed.connect(sigc::mem_fun(*this, &MsgQustionQOR::OnDialogDestroyed));
}

void MsgQustionQOR::OnAnswer(DlgQuestion *dialog, const utf::string &questionId,
                             const AbortSlot &error, const DoneSlot &done)
{
    int chosen = dialog->GetChoice();
    Glib::RefPtr<Glib::Object> choice = gmorel::GetObjectProperty(Raw(mQuestion), "choice");
    std::vector<Glib::RefPtr<Glib::Object>> entries = ReadObjectArray(choice, "choiceInfo");
    if (chosen < 0 || (size_t)chosen >= entries.size()) {
        Log("MsgQustionQOR: answer %d names no choice of the question; nothing sent\n", chosen);
        return;
    }
    utf::string key = gmorel::GetStringProperty(Raw(entries[chosen]), "key");
    // Made only when it is sent: a listener given no request would never end.
    auto *listener = new gmorel::Listener();
    listener->ConnectDone(done);
    listener->ConnectAbort(error);
    tessel_qor_virtual_machine_answer(Raw(mVMObject), questionId.c_str(), key.c_str(),
                                      listener->gobj());
}

MsgMgrQOR::MsgMgrQOR(const Glib::RefPtr<Glib::Object> &vm) : mVMObject(vm) {}

MsgMgrQOR::~MsgMgrQOR()
{
    mOwnerConnection.disconnect();
    mRuntimeWatch.disconnect();
    delete mWatcher.Get();
}

void MsgMgrQOR::Start(VM *owner)
{
    mOwnerConnection.disconnect();
    mOwner = owner;
    if (owner != nullptr) {
        mOwnerConnection =
            owner->destroyed.connect(sigc::mem_fun(*this, &MsgMgrQOR::OnOwnerDestroyed));
    }
    if (MsgQustionQOR *watcher = mWatcher.Get()) {
        watcher->Start(owner);
    }
    mRuntimeWatch.disconnect();
    mRuntimeWatch = gmorel::WatchProperty(mVMObject, "runtime",
                                          sigc::mem_fun(*this, &MsgMgrQOR::OnRuntimeChanged));
}

void MsgMgrQOR::OnOwnerDestroyed()
{
    mOwner = nullptr;
    mOwnerConnection.disconnect();
}

void MsgMgrQOR::OnRuntimeChanged()
{
    mRuntime = gmorel::GetObjectProperty(Raw(mVMObject), "runtime");
    // One watcher per VM: it follows every later run-time itself.
    if (!mRuntime || mOwner == nullptr || mWatcher) {
        return;
    }
    auto *watcher = new MsgQustionQOR(mVMObject);
    mWatcher = watcher;
    watcher->Start(mOwner);
}

}  // namespace cui
