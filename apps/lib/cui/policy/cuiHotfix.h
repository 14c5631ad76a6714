// Whether an instance's user may ask for a hot fix, and how a request is submitted: as a file,
// or by e-mail to an address with a subject.
#pragma once

#include "cuiPolicy.h"

namespace cui::policy {

class Hotfix : public Policy {
public:
    enum SubmissionType { SUBMISSION_NONE = 0, SUBMISSION_FILE = 1, SUBMISSION_EMAIL = 2 };

    // path is the policy-set path + "hotFix/".
    Hotfix(PolicySet *set, const utf::string &path);
    ~Hotfix() override;

    // The texts of a type not in use keep what they held.
    void Load() override;
    // The switch; the submission keys only for a type in use.
    void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) override;
    utf::string GetSummary() override;

    bool IsEnabled() const { return mEnabled; }
    // Disabling also drops the submission type.
    void SetEnabled(bool enabled);
    SubmissionType GetSubmissionType() const { return mSubmissionType; }
    void SetFileSubmission(const utf::string &info);
    void SetEmailSubmission(const utf::string &address, const utf::string &subject);
    utf::string GetFileInfo() const { return mFileInfo; }
    utf::string GetEmailAddress() const { return mEmailAddress; }
    utf::string GetEmailSubject() const { return mEmailSubject; }

private:
    bool mEnabled = false;
    SubmissionType mSubmissionType = SUBMISSION_NONE;
    utf::string mFileInfo;
    utf::string mEmailAddress;
    utf::string mEmailSubject;
};

}  // namespace cui::policy
