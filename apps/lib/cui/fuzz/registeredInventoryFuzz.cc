// A server's inventory built from the input: up to 48 objects of every kind the inventory
// knows (and one it does not), with names that merge or not and child lists naming any
// objects, cycles included, under any API type; then child lists change. The load must end,
// and the tree must hold each node once and no more nodes than the server has objects.
#include <stdint.h>

#include <set>
#include <string>
#include <vector>

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiInventory.h"
#include "cuiRegisteredInventory.h"
#include "fuzzSupport.h"
#include "gmorelListener.h"
#include "gmorelObject.h"
#include "libgmorel.h"
#include "pollRegistry.h"
#include "unicode.h"

namespace {

using cui::inventory::FolderNode;
using cui::inventory::Node;

const size_t kMaxObjects = 48;

GObject *NewObject(uint8_t kind, const char *name)
{
    switch (kind % 6) {
        case 0:
            return (GObject *)g_object_new(tessel_qor_folder_get_type(), "name", name, nullptr);
        case 1:
            return (GObject *)g_object_new(tessel_qor_datacenter_get_type(), "name", name, nullptr);
        case 2:
            return (GObject *)g_object_new(tessel_qor_compute_resource_get_type(), "name", name,
                                           nullptr);
        case 3:
            return (GObject *)g_object_new(tessel_qor_host_system_get_type(), "name", name,
                                           nullptr);
        case 4:
            return (GObject *)g_object_new(tessel_qor_virtual_machine_get_type(), "name", name,
                                           nullptr);
        default:
            return (GObject *)g_object_new(tessel_qor_environment_browser_get_type(), nullptr);
    }
}

// The child-list property of an object of that kind; none for the others.
const char *ListOf(GObject *object)
{
    GType type = G_OBJECT_TYPE(object);
    if (type == tessel_qor_folder_get_type()) {
        return "childEntity";
    }
    if (type == tessel_qor_compute_resource_get_type()) {
        return "host";
    }
    if (type == tessel_qor_host_system_get_type()) {
        return "vm";
    }
    return nullptr;
}

void SetList(GObject *object, const std::vector<GObject *> &objects, fuzz::Input &input)
{
    if (G_OBJECT_TYPE(object) == tessel_qor_datacenter_get_type()) {
        g_object_set(object, "hostFolder", objects[input.Byte() % objects.size()], nullptr);
        return;
    }
    const char *list = ListOf(object);
    if (list == nullptr) {
        return;
    }
    GPtrArray *children = g_ptr_array_new();
    for (uint8_t count = input.Byte() % 8; count > 0 && input.Left() > 0; count--) {
        g_ptr_array_add(children, objects[input.Byte() % objects.size()]);
    }
    g_object_set(object, list, children, nullptr);
    g_ptr_array_unref(children);
}

// Runs the loop until the library has reported every call made so far, rounds times.
void Settle(GmorelSession *spare, GObject *any, int rounds)
{
    for (int round = 0; round < rounds; round++) {
        bool reported = false;
        auto *marker = new gmorel::Listener();
        marker->done.connect([&] { reported = true; });
        marker->aborted.connect([&](bool, const gmorel::Error &) { reported = true; });
        gmorel_session_load_object(spare, FALSE, any, marker->gobj());
        // Every report is due at once: turns that wait for nothing, as a wait would be
        // rounded up to a millisecond per call.
        while (!reported) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 0);
        }
    }
}

void Check(const Node *node, std::set<const Node *> &seen)
{
    if (!seen.insert(node).second) {
        __builtin_trap();
    }
    if (auto *folder = dynamic_cast<const FolderNode *>(node)) {
        for (const Node *child : folder->GetChildren()) {
            if (child->GetParent() != folder) {
                __builtin_trap();
            }
            Check(child, seen);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), Poll_InitDefault(), gmorel::Init(),
                               gmorel_init(Poll_Callback, Poll_CallbackRemove), true);
    (void)initialised;
    fuzz::Input input(data, size);
    static const char *const names[] = {"host", "ha-datacenter", "Lab", "", "vm", "Host"};
    static const char *const apiTypes[] = {"HostAgent", "Overseer", "Other", ""};
    const char *apiType = apiTypes[input.Byte() % 4];
    size_t count = 1 + input.Byte() % kMaxObjects;
    std::vector<GObject *> objects;
    objects.push_back(NewObject(0, "root"));
    while (objects.size() < count) {
        uint8_t kind = input.Byte();
        objects.push_back(NewObject(kind, names[input.Byte() % 6]));
    }
    for (GObject *object : objects) {
        SetList(object, objects, input);
    }
    GObject *about =
        (GObject *)g_object_new(tessel_qor_about_info_get_type(), "apiType", apiType, nullptr);
    GObject *content = (GObject *)g_object_new(tessel_qor_service_instance_content_get_type(),
                                               "rootFolder", objects[0], "about", about, nullptr);
    GmorelSession *session = gmorel_session_new();
    GmorelSession *spare = gmorel_session_new();
    g_object_set(session, "serviceInstanceContent", content, nullptr);
    {
        cui::inventory::RegisteredInventory tree(nullptr, session);
        // Every load is requested at most once per list change, a chain at most as long as
        // the objects.
        Settle(spare, objects[0], (int)count + 2);
        for (int change = 0; change < 4 && input.Left() > 0; change++) {
            SetList(objects[input.Byte() % count], objects, input);
            Settle(spare, objects[0], (int)count + 2);
        }
        std::set<const Node *> seen;
        Check(tree.GetRoot(), seen);
        if (seen.size() > count + 1) {
            __builtin_trap();
        }
    }
    Settle(spare, objects[0], 1);
    g_object_unref(spare);
    g_object_unref(session);
    g_object_unref(content);
    g_object_unref(about);
    for (GObject *object : objects) {
        g_object_unref(object);
    }
    return 0;
}
