// A remote server's VM list as a hostile server could give it: live and older sessions, a
// container view answered, refused or answered with no view, VMs with any identifier, name,
// configuration path and power state (or none of them), objects that are no VMs among them,
// retrievals that fail or give nothing, and loads and changes in any order with the loop
// turning. Every entry reads a power state the list knows, indexes outside the list read
// empty, a list that is gone hears nothing, and nothing may stop the program.
//
// Input: a flags byte, then per step a step byte and what the step needs.
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiVMListQOR.h"
#include "fuzzSupport.h"
#include "gmorelObject.h"
#include "libgmorel.h"
#include "qorFeed.h"

namespace {

using qorfuzz::Turn;

GObject *New(GType type)
{
    return (GObject *)g_object_new(type, nullptr);
}

void SetTaking(GObject *object, const char *name, GObject *value)
{
    g_object_set(object, name, value, nullptr);
    g_object_unref(value);
}

int Number(fuzz::Input &in)
{
    uint8_t b = in.Byte();
    return (b & 0x80) ? int(int8_t(in.Byte())) << 24 | in.Byte() : int(b % 5) - 1;
}

// A listed entry: mostly a VM with parts from the input, at times an object of another type.
GObject *NewEntry(fuzz::Input &in)
{
    uint8_t kind = in.Byte();
    if (kind % 8 == 7) {
        return New(tessel_qor_folder_get_type());
    }
    GObject *vm = New(tessel_qor_virtual_machine_get_type());
    gmorel_test_managed_object_set_id(vm, (kind & 8) ? in.Piece().c_str() : "vm-1");
    if (kind & 16) {
        g_object_set(vm, "name", in.Piece().c_str(), nullptr);
    }
    if (kind & 32) {
        GObject *config = New(tessel_qor_virtual_machine_config_info_get_type());
        if (kind & 64) {
            SetTaking(config, "files",
                      (GObject *)g_object_new(tessel_qor_virtual_machine_file_info_get_type(),
                                              "vmPathName", in.Piece().c_str(), nullptr));
        }
        SetTaking(vm, "config", config);
    }
    if (kind & 128) {
        SetTaking(vm, "runtime",
                  (GObject *)g_object_new(tessel_qor_virtual_machine_runtime_info_get_type(),
                                          "powerState", Number(in), nullptr));
    }
    return vm;
}

void SetEntries(GObject *owner, const char *name, fuzz::Input &in)
{
    GPtrArray *list = g_ptr_array_new_with_free_func(g_object_unref);
    for (int n = in.Byte() % 6; n > 0; n--) {
        g_ptr_array_add(list, NewEntry(in));
    }
    g_object_set(owner, name, list, nullptr);
    g_ptr_array_unref(list);
}

// The next answer to the view's creation: the view, another object, a number, or a fault.
void AnswerView(GObject *manager, GObject *view, fuzz::Input &in)
{
    GValue value = G_VALUE_INIT;
    switch (in.Byte() % 4) {
        case 0:
            g_value_init(&value, G_TYPE_OBJECT);
            g_value_set_object(&value, view);
            break;
        case 1:
            g_value_init(&value, G_TYPE_OBJECT);
            g_value_take_object(&value, New(tessel_qor_folder_get_type()));
            break;
        case 2:
            g_value_init(&value, G_TYPE_INT);
            break;
        default:
            gmorel_test_fail_next(manager, "createContainerView", in.Piece().c_str(),
                                  in.Byte() % 2);
            return;
    }
    gmorel_test_answer(manager, "createContainerView", &value);
    g_value_unset(&value);
}

void ReadEverything(cui::VMList &list)
{
    int count = list.GetCount();
    for (int i = -1; i <= count; i++) {
        list.GetId(i);
        list.GetName(i);
        list.GetConfigPath(i);
        int state = list.GetPowerState(i);
        if (state < 1 || state > 3) {
            __builtin_trap();
        }
    }
    list.HasLiveUpdates();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    qorfuzz::Init();
    fuzz::Input in(data, size);
    uint8_t flags = in.Byte();

    GmorelSession *session = gmorel_session_new();
    GObject *content = New(tessel_qor_service_instance_content_get_type());
    GObject *root = New(tessel_qor_folder_get_type());
    GObject *datacenter = New(tessel_qor_datacenter_get_type());
    GObject *vmFolder = New(tessel_qor_folder_get_type());
    GObject *manager = New(tessel_qor_view_view_manager_get_type());
    GObject *view = New(tessel_qor_view_container_view_get_type());
    g_object_set(content, "rootFolder", (flags & 1) ? nullptr : root, "viewManager",
                 (flags & 2) ? nullptr : manager, nullptr);
    g_object_set(datacenter, "vmFolder", vmFolder, nullptr);
    GPtrArray *children = g_ptr_array_new_with_free_func(g_object_unref);
    g_ptr_array_add(children, g_object_ref(datacenter));
    g_object_set(root, "childEntity", children, nullptr);
    g_ptr_array_unref(children);
    g_object_set(session, "serviceInstanceContent", (flags & 4) ? nullptr : content, nullptr);
    gmorel_test_session_set_state(session,
                                  (flags & 8) ? GMOREL_STATE_NEW : GMOREL_STATE_CONNECTED);

    int heard = 0;
    auto list = std::make_unique<cui::VMListQOR>(session);
    auto follow = [&heard](cui::VMList &l) {
        l.changing.connect([&heard] { heard++; });
        l.changed.connect([&heard] { heard++; });
        l.aborted.connect([&heard](bool, const cui::Error &) { heard++; });
    };
    follow(*list);
    for (int step = 0; step < 24 && in.Left() > 0; step++) {
        switch (in.Byte() % 9) {
            case 0:
                AnswerView(manager, view, in);
                break;
            case 1:
                list->Load();
                break;
            case 2:
                SetEntries(view, "view", in);
                break;
            case 3:
                SetEntries(vmFolder, "childEntity", in);
                break;
            case 4:
                gmorel_test_fail_next(session, "retrieve", in.Piece().c_str(), in.Byte() % 2);
                break;
            case 5:
                gmorel_test_session_answer_next_retrieve(session, nullptr);
                break;
            case 6:
                gmorel_test_session_set_state(
                    session, (in.Byte() % 2) ? GMOREL_STATE_NEW : GMOREL_STATE_CONNECTED);
                break;
            case 7:
                // A new list; the old one goes with its calls in flight.
                list = std::make_unique<cui::VMListQOR>(session);
                follow(*list);
                break;
            default:
                Turn(1 + in.Byte() % 3);
                break;
        }
        ReadEverything(*list);
    }
    Turn(4);
    ReadEverything(*list);
    list.reset();
    // Calls in flight report to no list.
    int before = heard;
    SetEntries(view, "view", in);
    Turn(4);
    if (heard != before) {
        __builtin_trap();
    }
    g_object_set(view, "view", nullptr, nullptr);
    g_object_set(vmFolder, "childEntity", nullptr, nullptr);
    gmorel_test_session_set_state(session, GMOREL_STATE_DISCONNECTED);
    for (GObject *object : {view, manager, vmFolder, datacenter, root, content}) {
        g_object_unref(object);
    }
    g_object_unref(session);
    return 0;
}
