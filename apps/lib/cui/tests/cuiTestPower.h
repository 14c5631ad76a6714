// A power back-end whose state the test sets; the device models only ask for it.
#pragma once

#include "cuiVMPower.h"

namespace ombrix::test {

class TestPower : public cui::VMPower {
public:
    explicit TestPower(int *state) : mState(state) {}
    bool CanPowerOn() override { return true; }
    bool CanPowerOff() override { return true; }
    bool CanReset() override { return true; }
    bool CanSuspend() override { return true; }
    int GetState() override { return *mState; }
    bool IsChanging() override { return false; }
    int GetRequestedState() override { return *mState; }
    void SetPowerOptions(const cui::AbortSlot &, const cui::DoneSlot &) override {}
    void DoPowerOp(int, int, bool, const cui::AbortSlot &, const cui::DoneSlot &) override {}
    void GetScreenshot(const cui::AbortSlot &, const cui::ScreenshotsSlot &) override {}

private:
    int *mState;
};

}  // namespace ombrix::test
