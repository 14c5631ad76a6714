// The UI layer of the tests: a dialog manager whose dialogs record what the model asked for
// and take their answers from the test or from a script, keeping the UI layer's protocol.
// An answer records the choice (and the check box), calls EmitResponse and acts on its
// result: KEEP shows the dialog again, HIDE hides it, DESTROY deletes it. Answers never
// arrive inside a "New" call: scripted ones are posted to the loop.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cuiDlg.h"
#include "cuiDlgProgress.h"
#include "cuiLoopScheduler.h"

namespace ombrix::test {

// What one "New" call asked for, and the state of its dialog.
struct TestDlg {
    std::string kind;  // "info", "warning", "error", "hint", "question", "squestion", ...
    utf::string text;
    utf::string title;
    std::vector<utf::string> labels;
    int cancelIndex = -1;
    int defaultIndex = -1;
    int critical = 0;
    cui::QuestionButtons buttons;
    cui::Dlg *dlg = nullptr;  // null once deleted, or when the manager returned none
    std::thread::id thread;   // that asked for it
    bool hidden = false;
    int timesShown = 0;
    int responses = 0;
    // The recorded answer.
    int choice = 0;
    bool suppressed = false;
    utf::string path;
    int result = 1;
    // What the model set on a progress dialog.
    std::vector<int> percents;
    std::vector<utf::string> texts;
    std::vector<bool> cancellable;
    // A password change's answer.
    bool cancelled = false;
    utf::string oldPassword, newPassword, confirmation;
    // A server log-in's request (directory account or password) and answer.
    bool directory = false;
    utf::string userName, password, domain;
};

// One scripted answer: a button by its choice (its label index), the check box, or no
// answer at all (the dialog waits for the model or for the test).
struct ScriptedAnswer {
    int choice = 0;
    bool ticked = false;
    bool answer = true;
    // A server log-in's answer.
    bool cancelled = false;
    utf::string userName, password, domain;
};

class TestDlgMgr : public cui::DlgMgr {
public:
    TestDlgMgr();
    // Stops serving: Invalidate.
    ~TestDlgMgr() override;

    cui::DlgInfo *NewInfo(const utf::string &text, const utf::string &title) override;
    cui::DlgWarning *NewWarning(const utf::string &text, const utf::string &title) override;
    // None for the two texts the UI layer declines (power operation already on or under way).
    cui::DlgError *NewError(const utf::string &text, const utf::string &title) override;
    cui::DlgHint *NewHint(const utf::string &text, const utf::string &title) override;
    cui::DlgQuestion *NewQuestion(const utf::string &text, const std::vector<utf::string> &labels,
                                  int cancelIndex, int defaultIndex, const utf::string &title,
                                  int critical) override;
    cui::DlgSQuestion *NewSQuestion(const utf::string &text, const std::vector<utf::string> &labels,
                                    int cancelIndex, int defaultIndex,
                                    const utf::string &title) override;
    cui::DlgPassword *NewPassword(int kind, const utf::string &text, const utf::string &user,
                                  const utf::string &title) override;
    cui::DlgProgress *NewProgress(const utf::string &text) override;
    cui::DlgChangePassword *NewChangePassword(const utf::string &text) override;
    cui::DlgServerLogin *NewServerLogin(bool directory, const utf::string &text,
                                        const utf::string &title) override;
    cui::DlgFileBrowser *NewFileBrowser(cui::Host *host, const utf::string &title,
                                        const utf::string &directory, const utf::string &fileName,
                                        const std::vector<cui::DlgFileBrowser::Filter> &filters,
                                        int selectedFilter) override;

    // Answers of the dialogs created from now on, one per "New" call in order; each is given
    // from the loop after the call returned.
    void Script(const std::vector<ScriptedAnswer> &answers);
    // The user answers dialog i now (the test runs as a loop event): false when it is gone.
    bool Answer(size_t i, int choice, bool ticked = false);
    // The button Escape gives; false when the question has none or the dialog is gone.
    bool Escape(size_t i);
    // A file browser's answer: a path, or a cancel for an empty one.
    bool ChooseFile(size_t i, const utf::string &path);
    // A password change's answer: a cancel, or the three passwords.
    bool AnswerPassword(size_t i, bool cancelled, const utf::string &oldPassword = "",
                        const utf::string &newPassword = "", const utf::string &confirmation = "");
    // A server log-in's answer: a cancel, or the credentials.
    bool AnswerLogin(size_t i, bool cancelled, const utf::string &password,
                     const utf::string &userName = "", const utf::string &domain = "");
    // Emits invalidated, drops its slots and closes every dialog still up.
    void Invalidate();

    const std::vector<std::unique_ptr<TestDlg>> &dialogs() const { return mDialogs; }
    TestDlg &dialog(size_t i) { return *mDialogs.at(i); }
    size_t Count(const std::string &kind) const;
    // Dialogs not yet deleted.
    size_t Live() const;

private:
    template <class Kind>
    Kind *Open(std::unique_ptr<TestDlg> record);
    // The answer recorded, EmitResponse, and its action.
    bool Respond(TestDlg &record);
    void OnDestroyed(TestDlg *record);
    void Play(TestDlg *record, ScriptedAnswer answer);
    void CloseAll();

    std::vector<std::unique_ptr<TestDlg>> mDialogs;
    std::deque<ScriptedAnswer> mScript;
    LoopScheduler mScheduler{false};  // its own timers; cui::ScheduleCallback stays as it is
};

}  // namespace ombrix::test
