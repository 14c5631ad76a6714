// The UI model's copy of one instance record of a management server. Reading is local;
// Refresh re-reads the record and GetPolicies fetches the effective policy set through the
// host services. Changes on the server are the server object's operations.
#pragma once

#include <sigc++/sigc++.h>

#include <map>

#include "cuiError.h"
#include "dudoLayoutCmd.h"
#include "dudoProxy.h"
#include "koruscRecords.h"
#include "utfString.h"

namespace cui {

class KORUServer;
namespace policy {
class InstancePolicySet;
}

class KORUInstance : public virtual sigc::trackable {
public:
    struct GuestInfo {
        utf::string machineName;
        utf::string macAddress;
        utf::string ip;
    };
    struct HostInfo {
        utf::string hostName;
        utf::string ip;
    };
    // The receiver owns the set.
    using PoliciesSlot = sigc::slot<void, policy::InstancePolicySet *>;

    virtual ~KORUInstance();

    virtual void Refresh() = 0;
    virtual utf::string GetUUID() = 0;
    virtual KORUServer *GetServer() = 0;
    virtual void GetPolicies(const AbortSlot &abort, const PoliciesSlot &done) = 0;
    virtual bool IsValid() = 0;
    virtual bool IsRevoked() = 0;
    virtual int64 GetLastPolicyCheck() = 0;
    virtual utf::string GetKORUName() = 0;
    virtual utf::string GetPackageName() = 0;
    virtual utf::string GetCreatorName() = 0;
    virtual int64 GetRevocationDate() = 0;
    virtual bool IsGuestConfigured() = 0;
    virtual GuestInfo GetGuestInfo() = 0;
    virtual HostInfo GetHostInfo() = 0;
    // Empty for an index that has no text.
    virtual utf::string GetCustomField(int index) = 0;
    // Local only: nothing is sent.
    virtual void SetRevoked(bool revoked) = 0;
    virtual void SetLocalText(const utf::string &text) = 0;
    virtual utf::string GetLocalText() = 0;
    virtual void SetCustomField(int index, const utf::string &text) = 0;
};

// The server must outlive the object.
class KORUInstanceImpl : public KORUInstance, public virtual sigc::trackable {
public:
    // The record stays the caller's.
    KORUInstanceImpl(KORUServer *server, const KoruScInstance &record);
    ~KORUInstanceImpl() override;

    void Refresh() override;
    utf::string GetUUID() override { return mUuid; }
    KORUServer *GetServer() override { return mServer; }
    void GetPolicies(const AbortSlot &abort, const PoliciesSlot &done) override;
    bool IsValid() override { return (mState & 0xffff) == 0; }
    bool IsRevoked() override { return (mState & KORUSC_INSTANCE_STATE_REVOKED) != 0; }
    int64 GetLastPolicyCheck() override { return mLastPolicyCheck; }
    utf::string GetKORUName() override { return mKoruName; }
    utf::string GetPackageName() override { return mPackageName; }
    utf::string GetCreatorName() override { return mCreatorName; }
    int64 GetRevocationDate() override { return mRevocationDate; }
    bool IsGuestConfigured() override { return mGuestConfigured; }
    GuestInfo GetGuestInfo() override { return {mGuestMachineName, mGuestMacAddress, mGuestIp}; }
    HostInfo GetHostInfo() override { return {mHostName, mHostIp}; }
    utf::string GetCustomField(int index) override;
    void SetRevoked(bool revoked) override;
    void SetLocalText(const utf::string &text) override { mLocalText = text; }
    utf::string GetLocalText() override { return mLocalText; }
    void SetCustomField(int index, const utf::string &text) override;

private:
    void Update(const KoruScInstance &record);
    void OnPoliciesDone(dudoLayout::rpc::CmdImpl::Ref cmd, PoliciesSlot done);

    dudo::Ctx mContext;
    KORUServer *mServer;
    utf::string mUuid;
    uint32 mState = 0;
    int64 mLastPolicyCheck = 0;
    utf::string mKoruName;
    utf::string mPackageName;
    utf::string mCreatorName;
    int64 mRevocationDate = 0;
    utf::string mLocalText;
    bool mGuestConfigured = false;
    utf::string mGuestMachineName;
    utf::string mGuestMacAddress;
    utf::string mGuestIp;
    utf::string mHostName;
    utf::string mHostIp;
    std::map<int, utf::string> mCustomFields;
};

}  // namespace cui
