/*
 * Turns each request for a dialog into a TestDlg record and, unless the request is declined, a
 * Dialog that reads and writes that record. The manager owns the records and keeps them until it
 * dies, so an index stays valid after its dialog has gone. Deleting a dialog emits destroyed,
 * which clears the record's dlg; the other methods take a null dlg to mean there is nothing to
 * answer or close. Answers from the test or the script are first stored in the record and then go
 * through Respond, which lets the model read them and carries out the action it returns.
 */
#include "cuiTestDlgMgr.h"

#include "cuiText.h"
#include "vm_assert.h"

namespace ombrix::test {

namespace {

// One dialog of any kind; the operations a kind lacks are plain members here.
template <class Kind>
class Dialog : public Kind {
public:
    // The record is borrowed: it stays in mDialogs until the manager's destructor has closed the
    // dialogs.
    explicit Dialog(TestDlg *record) : mRecord(record) {}

    void Hide() { mRecord->hidden = true; }
    // Counts calls, not changes of visibility: Open starts the count at 1, so one Show on a dialog
    // already up makes it 2.
    void Show()
    {
        mRecord->hidden = false;
        mRecord->timesShown++;
    }
    int GetChoice() { return mRecord->choice; }
    void SetSuppressed(bool suppressed) { mRecord->suppressed = suppressed; }
    bool IsSuppressed() { return mRecord->suppressed; }
    // Stays empty whatever the answer holds; a recorded user name and domain come out through
    // GetCredentials.
    utf::string GetUser() { return utf::string(); }
    utf::string GetPassword() { return mRecord->password; }
    bool WasCancelled() { return mRecord->cancelled; }
    void GetCredentials(utf::string &userName, utf::string &password, utf::string &domain)
    {
        userName = mRecord->userName;
        password = mRecord->password;
        domain = mRecord->domain;
    }
    utf::string GetDomain() { return utf::string(); }
    bool IsRemembered() { return false; }
    bool IsCancelled() { return mRecord->cancelled; }
    utf::string GetOldPassword() { return mRecord->oldPassword; }
    utf::string GetNewPassword() { return mRecord->newPassword; }
    utf::string GetConfirmation() { return mRecord->confirmation; }
    utf::string GetPath() { return mRecord->path; }
    int GetResult() { return mRecord->result; }
    void SetCancellable(bool cancellable) { mRecord->cancellable.push_back(cancellable); }
    void SetText(const utf::string &text) { mRecord->texts.push_back(text); }
    void SetPercent(int percent)
    {
        // Zeros are left out of the record: 0, 40, 0, 100 is kept as 40, 100.
        if (percent != 0) {
            mRecord->percents.push_back(percent);
        }
    }

private:
    TestDlg *mRecord;
};

std::unique_ptr<TestDlg> Record(const char *kind, const utf::string &text, const utf::string &title)
{
    auto record = std::make_unique<TestDlg>();
    record->kind = kind;
    record->text = text;
    record->title = title;
    record->thread = std::this_thread::get_id();
    return record;
}

std::unique_ptr<TestDlg> QuestionRecord(const char *kind, const utf::string &text,
                                        const std::vector<utf::string> &labels, int cancelIndex,
                                        int defaultIndex, const utf::string &title)
{
    auto record = Record(kind, text, title);
    record->labels = labels;
    record->cancelIndex = cancelIndex;
    record->defaultIndex = defaultIndex;
    // Escape later takes its choice from this arrangement, so it must be made from the same label
    // count and indexes the model passed.
    record->buttons = cui::ArrangeQuestionButtons((int)labels.size(), cancelIndex, defaultIndex);
    return record;
}

}  // namespace

TestDlgMgr::TestDlgMgr() = default;

TestDlgMgr::~TestDlgMgr()
{
    Invalidate();
}

template <class Kind>
Kind *TestDlgMgr::Open(std::unique_ptr<TestDlg> record)
{
    auto *dialog = new Dialog<Kind>(record.get());
    // Taken before the record is moved into mDialogs. It stays good afterwards, because neither
    // the move nor a growing vector relocates the TestDlg itself.
    TestDlg *r = record.get();
    r->dlg = dialog;
    r->timesShown = 1;
    dialog->destroyed.connect(sigc::bind(sigc::mem_fun(*this, &TestDlgMgr::OnDestroyed), r));
    mDialogs.push_back(std::move(record));
    // Each opened dialog uses up one entry, even an entry that gives no answer, which keeps the
    // script in step with the calls. With the entries "choice 0, no answer, choice 1", the first
    // and third dialogs are answered and the second waits.
    if (!mScript.empty()) {
        ScriptedAnswer answer = mScript.front();
        mScript.pop_front();
        if (answer.answer) {
            // Even with a delay of 0 the answer comes from the loop, when the caller already has
            // the dialog and has been able to connect its slots.
            mScheduler.Schedule(sigc::bind(sigc::mem_fun(*this, &TestDlgMgr::Play), r, answer), 0);
        }
    }
    return dialog;
}

cui::DlgInfo *TestDlgMgr::NewInfo(const utf::string &text, const utf::string &title)
{
    return Open<cui::DlgInfo>(Record("info", text, title));
}

cui::DlgWarning *TestDlgMgr::NewWarning(const utf::string &text, const utf::string &title)
{
    return Open<cui::DlgWarning>(Record("warning", text, title));
}

cui::DlgError *TestDlgMgr::NewError(const utf::string &text, const utf::string &title)
{
    static const char *const kDeclined[] = {
        "@&!*@*@(msg.vmhsvm.powerOpAlreadyOn)The virtual machine is already powered on",
        "@&!*@*@(msg.vmhsvm.powerOpInProgress)A power operation is already in progress",
    };
    for (const char *declined : kDeclined) {
        // Callers pass text that is already localized, so the message is localized before the
        // comparison. A declined error is still recorded, but with a null dlg and without using up
        // a scripted answer, since it does not go through Open.
        if (text == cui::GetLocalString(declined)) {
            mDialogs.push_back(Record("error", text, title));
            return nullptr;
        }
    }
    return Open<cui::DlgError>(Record("error", text, title));
}

cui::DlgHint *TestDlgMgr::NewHint(const utf::string &text, const utf::string &title)
{
    return Open<cui::DlgHint>(Record("hint", text, title));
}

cui::DlgQuestion *TestDlgMgr::NewQuestion(const utf::string &text,
                                          const std::vector<utf::string> &labels, int cancelIndex,
                                          int defaultIndex, const utf::string &title, int critical)
{
    auto record = QuestionRecord("question", text, labels, cancelIndex, defaultIndex, title);
    record->critical = critical;
    return Open<cui::DlgQuestion>(std::move(record));
}

cui::DlgSQuestion *TestDlgMgr::NewSQuestion(const utf::string &text,
                                            const std::vector<utf::string> &labels, int cancelIndex,
                                            int defaultIndex, const utf::string &title)
{
    return Open<cui::DlgSQuestion>(
        QuestionRecord("squestion", text, labels, cancelIndex, defaultIndex, title));
}

cui::DlgPassword *TestDlgMgr::NewPassword(int, const utf::string &text, const utf::string &,
                                          const utf::string &title)
{
    return Open<cui::DlgPassword>(Record("password", text, title));
}

cui::DlgProgress *TestDlgMgr::NewProgress(const utf::string &text)
{
    return Open<cui::DlgProgress>(Record("progress", text, utf::string()));
}

cui::DlgChangePassword *TestDlgMgr::NewChangePassword(const utf::string &text)
{
    return Open<cui::DlgChangePassword>(Record("changePassword", text, utf::string()));
}

cui::DlgServerLogin *TestDlgMgr::NewServerLogin(bool directory, const utf::string &text,
                                                const utf::string &title)
{
    auto record = Record("serverLogin", text, title);
    record->directory = directory;
    return Open<cui::DlgServerLogin>(std::move(record));
}

cui::DlgFileBrowser *TestDlgMgr::NewFileBrowser(
    cui::Host *, const utf::string &title, const utf::string &directory,
    const utf::string &fileName, const std::vector<cui::DlgFileBrowser::Filter> &filters,
    int selectedFilter)
{
    // The record's general fields are reused here: text holds the proposed file name, path starts
    // as the directory, labels are the filter labels and defaultIndex is the selected filter.
    // Until ChooseFile runs, result keeps its initial 1, which means cancelled.
    auto record = Record("fileBrowser", fileName, title);
    record->path = directory;
    for (const auto &filter : filters) {
        record->labels.push_back(filter.label);
    }
    record->defaultIndex = selectedFilter;
    return Open<cui::DlgFileBrowser>(std::move(record));
}

void TestDlgMgr::Script(const std::vector<ScriptedAnswer> &answers)
{
    // Appended, so entries left over from an earlier call are used first.
    mScript.insert(mScript.end(), answers.begin(), answers.end());
}

bool TestDlgMgr::Respond(TestDlg &record)
{
    if (record.dlg == nullptr) {
        return false;
    }
    record.responses++;
    // The slots may delete this dialog or open others. The record survives both, but dlg must be
    // read again before the action is applied, or a deleted dialog would be deleted twice.
    int action = record.dlg->EmitResponse();
    if (record.dlg == nullptr) {
        return true;  // a slot closed it
    }
    switch (action) {
        case cui::Dlg::KEEP:
            record.hidden = false;
            record.timesShown++;
            break;
        case cui::Dlg::HIDE:
            record.hidden = true;
            break;
        case cui::Dlg::DESTROY:
            // dlg is not cleared here because the destroyed signal does it through OnDestroyed.
            delete record.dlg;
            break;
        default:
            NOT_IMPLEMENTED();
    }
    return true;
}

bool TestDlgMgr::Answer(size_t i, int choice, bool ticked)
{
    // An index past the last record throws std::out_of_range; false is returned just for a record
    // whose dialog is gone.
    TestDlg &record = dialog(i);
    record.choice = choice;
    record.suppressed = ticked;
    return Respond(record);
}

bool TestDlgMgr::Escape(size_t i)
{
    TestDlg &record = dialog(i);
    if (record.buttons.escapeChoice < 0) {
        return false;
    }
    // The check box is passed on as it stands, so that Escape does not alter it.
    return Answer(i, record.buttons.escapeChoice, record.suppressed);
}

bool TestDlgMgr::ChooseFile(size_t i, const utf::string &path)
{
    TestDlg &record = dialog(i);
    record.path = path;
    // 0 reports a chosen file and 1 a cancel, so the path "/a/b" gives 0 and "" gives 1.
    record.result = path.empty() ? 1 : 0;
    return Respond(record);
}

bool TestDlgMgr::AnswerPassword(size_t i, bool cancelled, const utf::string &oldPassword,
                                const utf::string &newPassword, const utf::string &confirmation)
{
    TestDlg &record = dialog(i);
    record.cancelled = cancelled;
    record.oldPassword = oldPassword;
    record.newPassword = newPassword;
    record.confirmation = confirmation;
    return Respond(record);
}

bool TestDlgMgr::AnswerLogin(size_t i, bool cancelled, const utf::string &password,
                             const utf::string &userName, const utf::string &domain)
{
    TestDlg &record = dialog(i);
    record.cancelled = cancelled;
    record.password = password;
    record.userName = userName;
    record.domain = domain;
    return Respond(record);
}

// Runs from the loop, when the model may already have closed the dialog; Respond then does
// nothing, and the record is still there to be written. The three texts of a password change are
// left alone, as a script carries none.
void TestDlgMgr::Play(TestDlg *record, ScriptedAnswer answer)
{
    record->choice = answer.choice;
    record->suppressed = answer.ticked;
    record->cancelled = answer.cancelled;
    record->password = answer.password;
    record->userName = answer.userName;
    record->domain = answer.domain;
    Respond(*record);
}

void TestDlgMgr::OnDestroyed(TestDlg *record)
{
    record->dlg = nullptr;
}

void TestDlgMgr::Invalidate()
{
    // Listeners are told while the dialogs are still up. Their slots are then dropped, so the
    // destructor's call after an explicit one does not notify them again.
    invalidated.emit();
    invalidated.clear();
    CloseAll();
}

void TestDlgMgr::CloseAll()
{
    // A destroyed slot may open another dialog: walk by index.
    for (size_t i = 0; i < mDialogs.size(); i++) {
        // The size is read on each turn, so dialogs opened during the walk are closed as well;
        // those already deleted have a null dlg and are passed over.
        if (mDialogs[i]->dlg != nullptr) {
            delete mDialogs[i]->dlg;
        }
    }
}

size_t TestDlgMgr::Count(const std::string &kind) const
{
    size_t count = 0;
    for (const auto &record : mDialogs) {
        // Closed dialogs and declined errors count too, since their records remain.
        count += record->kind == kind;
    }
    return count;
}

size_t TestDlgMgr::Live() const
{
    size_t live = 0;
    for (const auto &record : mDialogs) {
        // A hidden dialog is still live: hiding leaves dlg set.
        live += record->dlg != nullptr;
    }
    return live;
}

}  // namespace ombrix::test
