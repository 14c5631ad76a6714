// The editable configuration of a VM taking part in a larger change: it saves into the input
// of a "setCfgState" command that another context prepares and issues nothing itself. It
// holds the VM's edit lock for its whole life. UI thread only.
#pragma once

#include <functional>

#include "cuiVMEditableDUDO.h"

namespace cui {

class VMEditableContext : public VMEditableDUDO {
public:
    // inputPath: the command's input node, ending in "op/setCfgState/in/".
    VMEditableContext(VM *vm, const dudo::Ctx &targetContext, const utf::string &inputPath);
    ~VMEditableContext() override;

    // Writes the configuration below the input's values; calls exactly one of the slots.
    void Save(const AbortSlot &abort, const DoneSlot &done) override;
    // True when the VM's generation and the input's differ, or either cannot be read.
    bool IsOutOfDate() override;
    // Names the operation and copies the VM's generation into the input; with
    // toggleTeamMembership, also the negation of the VM's team membership. Throws dudo::Error.
    void PrepareCommand(bool toggleTeamMembership);
    // After the VM's configuration changed elsewhere: a new transaction whose input holds the
    // VM's current configuration and generation (and, with carryTeamMembership, its current
    // team membership). Throws dudo::Error.
    void ResetTransaction(bool carryTeamMembership);

private:
    // Ends the open transaction unsaved and begins the command again; fill writes its input.
    void RestartCommand(const std::function<void()> &fill);
    void CopyVMState(bool teamMembership, bool negated);

    dudo::Ctx mTargetContext;
    utf::string mInputPath;
};

}  // namespace cui
