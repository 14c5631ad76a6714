// Management servers: one connection (host, port, secure) with at most one client session.
// Session set-up and checks go through the host services' commands; everything else calls
// the management-server client directly on the session read back from its text form.
#pragma once

#include <sigc++/sigc++.h>

#include <map>
#include <vector>

#include "cuiError.h"
#include "dudoLayoutCmd.h"
#include "koruscRecords.h"
#include "utfString.h"

namespace cui {

class KORUInstance;

class KORUServer {
public:
    // An administrator's search for instances: what to match, the order and the page.
    struct InstanceQuery {
        struct CustomField {
            utf::string text;
            bool exact = false;
        };

        int sortColumn = 0;
        bool sortDescending = false;
        int limit = 50;
        int offset = 0;
        utf::string creatorName;
        bool creatorNameExact = false;
        int64 revokedFrom = 0;  // 0: no bound
        int64 revokedTo = 0;
        utf::string koruName;
        bool koruNameExact = false;
        utf::string koruUuid;
        bool koruUuidExact = false;
        utf::string packageName;
        bool packageNameExact = false;
        utf::string hostName;
        bool hostNameExact = false;
        utf::string hostIpFrom;
        utf::string hostIpTo;
        utf::string guestMachineName;
        bool guestMachineNameExact = false;
        utf::string guestIpFrom;
        utf::string guestIpTo;
        utf::string guestMacFrom;
        utf::string guestMacTo;
        std::vector<CustomField> customFields = std::vector<CustomField>(9);
    };

    using OpenDoneSlot = sigc::slot<void, int>;
    using ExistsSlot = sigc::slot<void, bool>;
    using InstancesSlot = sigc::slot<void, const std::vector<KORUInstance *> &>;

    virtual ~KORUServer();

    virtual utf::string GetURL() = 0;
    virtual void Authenticate(const utf::string &password, const AbortSlot &abort,
                              const DoneSlot &done) = 0;
    virtual void Authenticate(const utf::string &userName, const utf::string &password,
                              const utf::string &domain, const AbortSlot &abort,
                              const DoneSlot &done) = 0;
    virtual void GetConnectionInfo(utf::string &hostName, int &port, bool &secure) = 0;
    virtual utf::string GetDisplayName() = 0;
    virtual int GetProtocolVersion() = 0;
    virtual bool UsesLDAP() = 0;
    virtual void CheckKORUExists(const utf::string &mvmtid, const utf::string &objectPath,
                                 const AbortSlot &abort, const ExistsSlot &done) = 0;
    virtual int GetInstancesCount(const InstanceQuery *query) = 0;
    virtual int GetInstancesCount(const utf::string &mvmtid) = 0;
    virtual void GetInstances(const InstanceQuery *query, const AbortSlot &abort,
                              const InstancesSlot &done) = 0;
    // A new object the caller owns, or none.
    virtual KORUInstance *GetInstance(const utf::string &uuid) = 0;
    virtual bool GetInstanceInfo(const utf::string &uuid, KoruScInstance *record) = 0;
    virtual utf::string GetKORUName(const utf::string &mvmtid) = 0;
    virtual bool SetKORUName(const utf::string &mvmtid, const utf::string &name) = 0;
    virtual bool PackageExists(const utf::string &packageId) = 0;
    virtual utf::string GetPackageName(const utf::string &packageId) = 0;
    virtual bool DeleteInstance(const utf::string &uuid) = 0;
    virtual bool SetInstanceRevoked(const utf::string &uuid, bool revoke) = 0;
    virtual bool SetInstancePassword(const utf::string &uuid, const utf::string &password) = 0;
    virtual bool SetInstanceCustomField(const utf::string &uuid, int index,
                                        const utf::string &text) = 0;
    virtual std::map<int, utf::string> GetCustomFieldNames() = 0;
    virtual utf::string GetCustomFieldName(int index) = 0;
    virtual bool SetCustomFieldName(int index, const utf::string &name) = 0;
    virtual bool ClearCustomField(int index) = 0;
    // done gets the credential kind: 1 directory account, 2 password only.
    virtual void OpenSession(const AbortSlot &abort, const OpenDoneSlot &done) = 0;
    virtual void CloseSession(const AbortSlot &abort, const DoneSlot &done) = 0;
    // Empty without a session.
    virtual utf::string GetSessionString() = 0;
    virtual utf::string GetCertificateFile() = 0;
    virtual int GetAuthType(const utf::string &mvmtid) = 0;

    // Emitted with the URL when the object goes.
    sigc::signal<void, const utf::string &> destroyed;
};

class KORUServerImpl : public KORUServer, public virtual sigc::trackable {
public:
    KORUServerImpl(const utf::string &hostName, int port, bool secure);
    // Closes an open session on the server.
    ~KORUServerImpl() override;

    utf::string GetURL() override;
    void Authenticate(const utf::string &password, const AbortSlot &abort,
                      const DoneSlot &done) override;
    void Authenticate(const utf::string &userName, const utf::string &password,
                      const utf::string &domain, const AbortSlot &abort,
                      const DoneSlot &done) override;
    void GetConnectionInfo(utf::string &hostName, int &port, bool &secure) override;
    utf::string GetDisplayName() override;
    int GetProtocolVersion() override { return mProtocolVersion; }
    bool UsesLDAP() override { return mUsesLDAP; }
    void CheckKORUExists(const utf::string &mvmtid, const utf::string &objectPath,
                         const AbortSlot &abort, const ExistsSlot &done) override;
    int GetInstancesCount(const InstanceQuery *query) override;
    int GetInstancesCount(const utf::string &mvmtid) override;
    void GetInstances(const InstanceQuery *query, const AbortSlot &abort,
                      const InstancesSlot &done) override;
    KORUInstance *GetInstance(const utf::string &uuid) override;
    bool GetInstanceInfo(const utf::string &uuid, KoruScInstance *record) override;
    utf::string GetKORUName(const utf::string &mvmtid) override;
    bool SetKORUName(const utf::string &mvmtid, const utf::string &name) override;
    bool PackageExists(const utf::string &packageId) override;
    utf::string GetPackageName(const utf::string &packageId) override;
    bool DeleteInstance(const utf::string &uuid) override;
    bool SetInstanceRevoked(const utf::string &uuid, bool revoke) override;
    bool SetInstancePassword(const utf::string &uuid, const utf::string &password) override;
    bool SetInstanceCustomField(const utf::string &uuid, int index,
                                const utf::string &text) override;
    std::map<int, utf::string> GetCustomFieldNames() override;
    utf::string GetCustomFieldName(int index) override;
    bool SetCustomFieldName(int index, const utf::string &name) override;
    bool ClearCustomField(int index) override;
    void OpenSession(const AbortSlot &abort, const OpenDoneSlot &done) override;
    void CloseSession(const AbortSlot &abort, const DoneSlot &done) override;
    utf::string GetSessionString() override;
    utf::string GetCertificateFile() override;
    int GetAuthType(const utf::string &mvmtid) override;

private:
    int Count(const KoruScInstanceQuery &query);
    void OnSessionOpened(const dudoLayout::rpc::CmdImpl::Ref &cmd, const AbortSlot &abort,
                         const OpenDoneSlot &done);

    KoruScSession *mSession = nullptr;
    utf::string mHostName;
    int mPort;
    bool mSecure;
    int mProtocolVersion = 0;
    bool mUsesLDAP = false;
    utf::string mDomain;
};

// A host name that names nothing but a host: no path separator, "..", control character or
// inner blank. The certificate file of a secure session is named after it.
bool KoruServerIsPlainHostName(const utf::string &hostName);

// The folder, only the user's, of the servers' certificates:
// "~/Library/Application Support/Ombrix Halvar/Server Certificates".
utf::string KoruServerCertificateFolder();

}  // namespace cui
