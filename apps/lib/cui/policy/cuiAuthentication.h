// How the user of an instance proves who they are: one of four back-ends sharing one policy
// base, whose type text selects the one that loads and saves; and the recovery key added to
// the keys of the VM's encryption.
#pragma once

#include "cuiAdBackend.h"
#include "cuiNoneBackend.h"
#include "cuiPwdBackend.h"
#include "cuiScriptBackend.h"

namespace cui::policy {

class Authentication : public virtual NoneBackend,
                       public virtual PwdBackend,
                       public virtual ScriptBackend,
                       public virtual ADBackend {
public:
    // path: the policy set's path + "authentication/". Loads at once.
    Authentication(PolicySet *set, const utf::string &path);

    void Load() override;
    void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) override;
    utf::string GetSummary() override;
    ~Authentication() override;
    // The recovery key path, which the template keeps in its configuration state.
    void SaveConfigState(dudoLayout::rpc::Req &req, const utf::string &prefix) override;

    // Save, then both crypto levels of the package when the type differs from the stored one.
    void SaveWithCryptoLevels(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix);

    // Takes the recovery key from a key file that needs no password; false leaves both
    // recovery fields as they were.
    bool SetRecoveryKeyFile(const utf::string &path);

    void SetUseRecovery(bool on) { mUseRecovery = on; }
    void SetAuthenticateOnHostSuspend(bool on) { mAuthenticateOnHostSuspend = on; }
    bool GetUseRecovery() const { return mUseRecovery; }
    bool GetAuthenticateOnHostSuspend() const { return mAuthenticateOnHostSuspend; }
    const utf::string &GetRecoveryKeyPath() const { return mRecoveryKeyPath; }
    const utf::string &GetRecoveryKey() const { return mRecoveryKey; }
    const utf::string &GetType() const { return mType; }

private:
    bool mUseRecovery = false;
    bool mAuthenticateOnHostSuspend = false;
    utf::string mRecoveryKeyPath;
    utf::string mRecoveryKey;
};

}  // namespace cui::policy
