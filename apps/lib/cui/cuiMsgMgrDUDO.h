// The message managers of a VM: each watches one message list of the VM ("msg/" of the VM
// process, "mks/msg/" of its console) and turns every entry into a message object of its
// type, which then asks the user and answers.
#pragma once

#include "dudoProxy.h"
#include "utfString.h"

namespace cui {

class VM;

class MsgMgr {
public:
    virtual ~MsgMgr();
    // Begins watching; every message found from now on is shown through vm. Called once.
    virtual void Start(VM *vm) = 0;
};

class MsgMgrDUDO : public MsgMgr {
public:
    // subtree: the message subtree watched, ending in "/". Idle until Start.
    explicit MsgMgrDUDO(const utf::string &subtree);
    // Open messages own themselves and stay.
    ~MsgMgrDUDO() override;

    void Start(VM *vm) override;
    // True, with a log line, for an id the user is never asked about.
    static bool IsIgnored(const utf::string &id);
    // Creates, titles and starts the message of the entry at path.
    void AddMessage(const utf::string &path);
    // The callback on new entries.
    void OnTypeChanged(DudoUpdateInfo *updates);

private:
    dudo::Ctx mCtx;
    VM *mVM = nullptr;
};

}  // namespace cui
