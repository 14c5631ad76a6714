// The editable configuration of one existing VM of the local host services. It saves with one
// "setCfgState" command that carries the configuration's generation number as read at load,
// so the host services refuse a save based on settings someone else changed meanwhile.
// UI thread only.
#pragma once

#include "cuiVMEditableDUDO.h"
#include "dudoLayoutCmd.h"

namespace cui {

class VMEditableVM : public VMEditableDUDO {
public:
    explicit VMEditableVM(VM *vm);
    ~VMEditableVM() override;

    // The shared load, then the generation number; a failing read of it throws dudo::Error.
    void Load() override;
    // Refused through abort, with nothing sent, until a Load has run to its end.
    void Save(const AbortSlot &abort, const DoneSlot &done) override;
    // True when the stored generation differs from the one read at load, or cannot be read.
    bool IsOutOfDate() override;

private:
    // A monitor type changed on a powered-on VM needs a fast suspend and a resume before
    // done.
    void ConnectCompletion(dudoLayout::rpc::Cmd &cmd, VM *vm, const AbortSlot &abort,
                           const DoneSlot &done);
    bool NeedsMonitorRestart(VM *vm);

    int32 mRememberedGeneration = -1;
    bool mGenerationKnown = false;
};

}  // namespace cui
