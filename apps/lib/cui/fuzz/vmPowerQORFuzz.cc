// A remote VM's power state as a hostile server could move it: run-time objects that come and
// go with any power state, disabled-method lists, recent-task lists whose identifiers name any
// method (power ones among them, repeated), task infos of any state or none, changed in any
// order with the clock and the loop turning. The state and the requested state stay ones the
// back-end knows, a transition is only under way with a power task's target, and nothing may
// stop the program, nor a call scheduled for a back-end that is gone.
//
// Input: per step a step byte, then what the step needs.
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiVM.h"
#include "cuiVMPowerQOR.h"
#include "cuiVMTestClock.h"
#include "fuzzSupport.h"
#include "gmorelObject.h"
#include "libgmorel.h"
#include "qorFeed.h"

namespace {

using qorfuzz::Turn;

const char *const kMethods[] = {
    "qor.VirtualMachine.powerOn",       "qor.VirtualMachine.powerOff",
    "qor.VirtualMachine.suspend",       "qor.VirtualMachine.reset",
    "qor.VirtualMachine.shutdownGuest", "qor.VirtualMachine.rebootGuest",
    "qor.VirtualMachine.standbyGuest",  "qor.VirtualMachine.reconfigure",
};

const char *const kDisabled[] = {"PowerOnVM_Task", "PowerOffVM_Task", "ResetVM_Task",
                                 "SuspendVM_Task"};

// A number of any sign, mostly near the known states.
int Number(fuzz::Input &in)
{
    uint8_t b = in.Byte();
    return (b & 0x80) ? int(int8_t(in.Byte())) << 24 | in.Byte() : int(b % 6) - 1;
}

GObject *NewInfo(fuzz::Input &in)
{
    return (GObject *)g_object_new(tessel_qor_task_info_get_type(), "state", Number(in), nullptr);
}

void SetObjectTaking(GObject *object, const char *name, GObject *value)
{
    g_object_set(object, name, value, nullptr);
    if (value != nullptr) {
        g_object_unref(value);
    }
}

// A task list from the input; the tasks stay in tasks for later changes of their infos.
void SetTasks(GObject *vm, fuzz::Input &in, std::vector<GObject *> &tasks)
{
    GPtrArray *list = g_ptr_array_new_with_free_func(g_object_unref);
    for (int n = in.Byte() % 5; n > 0; n--) {
        uint8_t kind = in.Byte();
        GObject *task;
        if ((kind & 3) == 3 && !tasks.empty()) {
            task = g_object_ref(tasks[in.Byte() % tasks.size()]);  // one listed before
        } else {
            task = (GObject *)g_object_new(tessel_qor_task_get_type(), nullptr);
            std::string id = (kind & 4) ? in.Piece()
                                        : "task-" + std::to_string(kind >> 4) + ":" +
                                              kMethods[in.Byte() % std::size(kMethods)];
            gmorel_test_managed_object_set_id(task, id.c_str());
            if (kind & 8) {
                SetObjectTaking(task, "info", NewInfo(in));
            }
            tasks.push_back(g_object_ref(task));
        }
        g_ptr_array_add(list, task);
    }
    g_object_set(vm, "recentTask", list, nullptr);
    g_ptr_array_unref(list);
}

void SetDisabled(GObject *vm, fuzz::Input &in)
{
    std::vector<std::string> names;
    for (int n = in.Byte() % 5; n > 0; n--) {
        uint8_t b = in.Byte();
        names.push_back(b & 1 ? kDisabled[(b >> 1) % std::size(kDisabled)] : in.Piece());
    }
    std::vector<const char *> strv;
    for (const std::string &name : names) {
        strv.push_back(name.c_str());
    }
    strv.push_back(nullptr);
    g_object_set(vm, "disabledMethod", strv.data(), nullptr);
}

bool Known(int state)
{
    return state == cui::VMPower::STATE_ON || state == cui::VMPower::STATE_OFF ||
           state == cui::VMPower::STATE_SUSPENDED;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    qorfuzz::World &world = qorfuzz::TheWorld();
    fuzz::Input in(data, size);
    ManualClock clock;
    GObject *vm = (GObject *)g_object_new(tessel_qor_virtual_machine_get_type(), nullptr);
    GObject *runtime = nullptr;
    std::vector<GObject *> tasks;
    if (in.Byte() % 2) {
        runtime = (GObject *)g_object_new(tessel_qor_virtual_machine_runtime_info_get_type(),
                                          "powerState", Number(in), nullptr);
        g_object_set(vm, "runtime", runtime, nullptr);
    }
    int emitted = 0;
    {
        auto power = std::make_unique<cui::VMPowerQOR>(gmorel::Wrap(vm), &world.vm);
        power->stateChanged.connect([&emitted] { emitted++; });
        power->closeRequested.connect([&emitted] { emitted++; });
        power->requestedStateChanged.connect([&emitted] { emitted++; });
        for (int step = 0; step < 48 && in.Left() > 0; step++) {
            switch (in.Byte() % 8) {
                case 0:
                    g_clear_object(&runtime);
                    if (in.Byte() % 4 != 0) {
                        runtime = (GObject *)g_object_new(
                            tessel_qor_virtual_machine_runtime_info_get_type(), "powerState",
                            Number(in), nullptr);
                    }
                    g_object_set(vm, "runtime", runtime, nullptr);
                    break;
                case 1:
                    if (runtime != nullptr) {
                        g_object_set(runtime, "powerState", Number(in), nullptr);
                    }
                    break;
                case 2:
                    SetDisabled(vm, in);
                    break;
                case 3:
                    SetTasks(vm, in, tasks);
                    break;
                case 4:
                    if (!tasks.empty()) {
                        GObject *task = tasks[in.Byte() % tasks.size()];
                        SetObjectTaking(task, "info", in.Byte() % 4 ? NewInfo(in) : nullptr);
                    }
                    break;
                case 5:
                    clock.Advance(in.Byte() % 4);
                    break;
                case 6:
                    Turn(in.Byte() % 3);
                    break;
                default:
                    power.reset();
                    power = std::make_unique<cui::VMPowerQOR>(gmorel::Wrap(vm), &world.vm);
                    break;
            }
            if (!Known(power->GetState()) ||
                (power->IsChanging() && !Known(power->GetRequestedState()))) {
                __builtin_trap();
            }
            power->CanPowerOn();
            power->CanPowerOff();
            power->CanReset();
            power->CanSuspend();
        }
        power.reset();
    }
    // Calls scheduled by a back-end that is gone do not run.
    int before = emitted;
    clock.Advance(1000);
    Turn(2);
    if (emitted != before) {
        __builtin_trap();
    }
    for (GObject *task : tasks) {
        g_object_unref(task);
    }
    g_clear_object(&runtime);
    g_object_unref(vm);
    return 0;
}
