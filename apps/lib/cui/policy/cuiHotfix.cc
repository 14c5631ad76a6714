/*
 * Keeps the hot fix switch and the chosen way of submitting a request, turning the stored
 * submission text into an enum on Load and back on Save. The texts of both ways have their own
 * members, and the enum decides which of them are read and written.
 */
#include "cuiHotfix.h"

#include "cuiText.h"

namespace cui::policy {

Hotfix::Hotfix(PolicySet *set, const utf::string &path) : Policy(set, path)
{
    Load();
}

Hotfix::~Hotfix() = default;

void Hotfix::Load()
{
    mEnabled = mCtx["enabled/"];
    const utf::string submission = mCtx["submission/"];
    // Text other than "file" or "email", the empty text included, counts as no submission type.
    if (submission == "file") {
        mSubmissionType = SUBMISSION_FILE;
        mFileInfo = mCtx["submission/file/info/"];
    } else if (submission == "email") {
        mSubmissionType = SUBMISSION_EMAIL;
        mEmailAddress = mCtx["submission/email/addr/"];
        mEmailSubject = mCtx["submission/email/subject/"];
    } else {
        mSubmissionType = SUBMISSION_NONE;
    }
}

void Hotfix::Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix)
{
    cmd.In(prefix + "enabled/") = mEnabled;
    if (mSubmissionType == SUBMISSION_FILE) {
        cmd.In(prefix + "submission/") = "file";
        cmd.In(prefix + "submission/file/info/") = mFileInfo;
    } else if (mSubmissionType == SUBMISSION_EMAIL) {
        // The words must match those Load compares with, or the type would read back as
        // SUBMISSION_NONE.
        cmd.In(prefix + "submission/") = "email";
        cmd.In(prefix + "submission/email/addr/") = mEmailAddress;
        cmd.In(prefix + "submission/email/subject/") = mEmailSubject;
    }
}

utf::string Hotfix::GetSummary()
{
    return mEnabled ? cui::GetLocalString("@&!*@*@(msg.cui.policy.hotfix.enabled)Enabled")
                    : cui::GetLocalString("@&!*@*@(msg.cui.policy.hotfix.disabled)Disabled");
}

void Hotfix::SetEnabled(bool enabled)
{
    mEnabled = enabled;
    if (!enabled) {
        // The file and e-mail texts stay in their members. Enabling again does not bring the type
        // back; SetFileSubmission or SetEmailSubmission has to choose it anew.
        mSubmissionType = SUBMISSION_NONE;
    }
}

void Hotfix::SetFileSubmission(const utf::string &info)
{
    mSubmissionType = SUBMISSION_FILE;
    mFileInfo = info;
}

void Hotfix::SetEmailSubmission(const utf::string &address, const utf::string &subject)
{
    mSubmissionType = SUBMISSION_EMAIL;
    mEmailAddress = address;
    mEmailSubject = subject;
}

}  // namespace cui::policy
