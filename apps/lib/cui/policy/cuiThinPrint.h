// Whether a managed VM's guest gets the virtual printer, a serial port of the template VM.
// Saving a changed value also adds or removes that port in the template's configuration.
#pragma once

#include "cuiPolicy.h"

namespace cui::policy {

class ThinPrint : public Policy {
public:
    // path is the policy-set path + "thinPrint/". For a template's set without a serial-port
    // list this throws cui::NullPointerError.
    ThinPrint(PolicySet *set, const utf::string &path);
    ~ThinPrint() override;

    // Availability is set for a template's set only: enabled, or a serial port free.
    void Load() override;
    // A value that differs from the loaded one first starts the configuration change, on
    // every save until the next Load; the value is written whatever becomes of that change.
    void Save(dudoLayout::rpc::Cmd &cmd, const utf::string &prefix) override;
    utf::string GetSummary() override;

    bool IsEnabled() const { return mEnabled; }
    void SetEnabled(bool enabled) { mEnabled = enabled; }
    bool IsAvailable() const { return mAvailable; }

private:
    void ChangePrinterPort();

    bool mLoadedEnabled = false;
    bool mEnabled = false;
    bool mAvailable = false;
};

}  // namespace cui::policy
