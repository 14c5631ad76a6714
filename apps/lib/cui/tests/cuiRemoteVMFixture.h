// A VM of a remote server as the managed-object stand-in holds it (the managed object with its
// configuration, files, flags, default power operations, hardware, run-time and recent tasks,
// built by the test, which then plays the server by changing them), and a VM object over it
// whose host and status are the test's.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiLoopScheduler.h"
#include "cuiVM.h"
#include "cuiVMPower.h"
#include "cuiVMStatus.h"
#include "gmorelObject.h"
#include "libgmorel.h"
#include "pollRegistry.h"
#include "pollTestLoop.h"
#include "unicode.h"

namespace remotevm {

inline GObject *New(GType type)
{
    return (GObject *)g_object_new(type, nullptr);
}

// Sets an object property and drops the caller's reference to value.
inline void SetTaking(GObject *object, const char *name, GObject *value)
{
    g_object_set(object, name, value, nullptr);
    g_object_unref(value);
}

// Sets an array of objects, dropping the caller's references.
inline void SetObjectsTaking(GObject *object, const char *name, std::vector<GObject *> values)
{
    GPtrArray *array = g_ptr_array_new_with_free_func(g_object_unref);
    for (GObject *value : values) {
        g_ptr_array_add(array, value);
    }
    g_object_set(object, name, array, nullptr);
    g_ptr_array_unref(array);
}

inline void SetTexts(GObject *object, const char *name, const std::vector<std::string> &texts)
{
    std::vector<const char *> strv;
    for (const std::string &text : texts) {
        strv.push_back(text.c_str());
    }
    strv.push_back(nullptr);
    g_object_set(object, name, strv.data(), nullptr);
}

// A device of type with its key, controller key, unit number and label; connectable adds a
// connect info.
inline GObject *NewDevice(GType type, int key, int controllerKey = 0, const char *label = "",
                          bool connectable = false, bool startConnected = false)
{
    GObject *device = (GObject *)g_object_new(type, "key", key, "controllerKey", controllerKey,
                                              "unitNumber", key % 16, nullptr);
    GObject *info =
        (GObject *)g_object_new(tessel_qor_description_get_type(), "label", label, "summary",
                                (std::string(label) + " summary").c_str(), nullptr);
    SetTaking(device, "deviceInfo", info);
    if (connectable) {
        SetTaking(
            device, "connectable",
            (GObject *)g_object_new(tessel_qor_vm_device_virtual_device_connect_info_get_type(),
                                    "startConnected", startConnected, nullptr));
    }
    return device;
}

// A task whose identifier names the server method, in state (0 queued .. 3 error).
inline GObject *NewTask(const std::string &id, int state)
{
    GObject *task = New(tessel_qor_task_get_type());
    gmorel_test_managed_object_set_id(task, id.c_str());
    SetTaking(task, "info",
              (GObject *)g_object_new(tessel_qor_task_info_get_type(), "state", state, nullptr));
    return task;
}

// The server hands out a new info object for every change of a task.
inline void SetTaskState(GObject *task, int state)
{
    SetTaking(task, "info",
              (GObject *)g_object_new(tessel_qor_task_info_get_type(), "state", state, nullptr));
}

// The managed VM: "vm-42", powered off, with a configuration whose hardware has no devices.
struct ServerVM {
    ServerVM()
    {
        vm = New(tessel_qor_virtual_machine_get_type());
        gmorel_test_managed_object_set_id(vm, "vm-42");
        g_object_set(vm, "name", "Server VM", nullptr);
        config =
            (GObject *)g_object_new(tessel_qor_virtual_machine_config_info_get_type(), "name",
                                    "Server VM", "guestId", "winXPProGuest", "version", "rux-7",
                                    "changeVersion", "cv-1", "annotation", "notes", nullptr);
        files =
            (GObject *)g_object_new(tessel_qor_virtual_machine_file_info_get_type(), "vmPathName",
                                    "[store] vm/vm.rux", "suspendDirectory", "[store] vm", nullptr);
        flags = New(tessel_qor_virtual_machine_flag_info_get_type());
        powerOps = New(tessel_qor_virtual_machine_default_power_op_info_get_type());
        hardware = (GObject *)g_object_new(tessel_qor_virtual_hardware_get_type(), "numCPU", 2,
                                           "memoryMB", 512, nullptr);
        runtime = (GObject *)g_object_new(tessel_qor_virtual_machine_runtime_info_get_type(),
                                          "powerState", 0, nullptr);
        g_object_set(config, "files", files, "flags", flags, "defaultPowerOps", powerOps,
                     "hardware", hardware, nullptr);
        g_object_set(vm, "config", config, "runtime", runtime, nullptr);
    }
    ~ServerVM()
    {
        for (GObject *object : {runtime, hardware, powerOps, flags, files, config, vm}) {
            g_object_unref(object);
        }
    }
    ServerVM(const ServerVM &) = delete;
    ServerVM &operator=(const ServerVM &) = delete;

    Glib::RefPtr<Glib::Object> Wrapped() const { return gmorel::Wrap(vm); }
    // Replaces the hardware's devices, taking the references.
    void SetDevices(std::vector<GObject *> devices)
    {
        SetObjectsTaking(hardware, "device", std::move(devices));
    }
    void SetTasks(std::vector<GObject *> tasks) { SetObjectsTaking(vm, "recentTask", tasks); }
    void SetPowerState(int state) { g_object_set(runtime, "powerState", state, nullptr); }

    GObject *vm, *config, *files, *flags, *powerOps, *hardware, *runtime;
};

// A VM object of a remote connection whose status and host the test supplies.
class TestVM : public cui::VM {
public:
    explicit TestVM(cui::Host *host = nullptr) : VM(utf::string("/vm/#remote/")), mHost(host) {}
    ~TestVM() override
    {
        // The back-ends go before the VM they point to.
        SetPower(nullptr);
        status.reset();
    }
    cui::Host *GetHost() const override { return mHost; }
    cui::Host *GetHost() override { return mHost; }
    cui::VMStatus *GetStatus() override { return status.get(); }
    utf::string GetCfgPath() const override { return status ? status->GetCfgPath() : ""; }

    std::unique_ptr<cui::VMStatus> status;

private:
    cui::Host *mHost;
};

// A Poll loop, the library's start-up and a scheduler on the loop.
class RemoteVMTest : public testing::Test {
protected:
    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        loop = std::make_unique<ombrix::test::OwnPollLoop>();
        gmorel::Init();
        scheduler = std::make_unique<ombrix::test::LoopScheduler>();
    }
    void TearDown() override
    {
        scheduler.reset();
        loop.reset();
    }
    // Runs the loop until done() holds; false when ten seconds pass first.
    bool RunUntil(const std::function<bool()> &done)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            Poll_LoopTimeout(FALSE, nullptr, POLL_CLASS_MAIN, 10000);
        }
        return true;
    }
    // Counts the emissions of signal.
    int *Count(sigc::signal<void> &signal)
    {
        counters.push_back(std::make_unique<int>(0));
        int *counter = counters.back().get();
        signal.connect([counter] { (*counter)++; });
        return counter;
    }

    std::unique_ptr<ombrix::test::OwnPollLoop> loop;
    std::unique_ptr<ombrix::test::LoopScheduler> scheduler;
    std::vector<std::unique_ptr<int>> counters;
};

}  // namespace remotevm
