// The snapshot tree of the server's virtual machines, their questions, and the calls on both.
#include <string>

#include "libgmorel.h"
#include "libgmorelInternal.h"

#define T(fn, name, parent, ...) \
    GMOREL_SERVER_TYPE(tessel_qor_##fn##_get_type, name, parent, __VA_ARGS__)

T(virtual_machine_snapshot_info, "TesselQorVirtualMachineSnapshotInfo", nullptr,
  "o:currentSnapshot", "a:rootSnapshotList")
T(virtual_machine_snapshot_tree, "TesselQorVirtualMachineSnapshotTree", nullptr, "s:name",
  "s:description", "i:createTime", "i:state", "o:snapshot", "a:childSnapshotList")
T(vm_snapshot, "TesselQorVirtualMachineSnapshot", tessel_morel_managed_object_get_type)
T(virtual_machine_question_info, "TesselQorVirtualMachineQuestionInfo", nullptr, "s:id", "s:text",
  "o:choice")
T(choice_option, "TesselQorChoiceOption", nullptr, "a:choiceInfo", "i:defaultIndex")
T(element_description, "TesselQorElementDescription", tessel_qor_description_get_type, "s:key")

#undef T

void GmorelRegisterSnapshotTypes()
{
    static const GType types[] = {
        tessel_qor_virtual_machine_snapshot_info_get_type(),
        tessel_qor_virtual_machine_snapshot_tree_get_type(),
        tessel_qor_vm_snapshot_get_type(),
        tessel_qor_virtual_machine_question_info_get_type(),
        tessel_qor_choice_option_get_type(),
        tessel_qor_element_description_get_type(),
    };
    (void)types;
}

namespace {

const char *Flag(gboolean value)
{
    return value ? "true" : "false";
}

}  // namespace

void tessel_qor_virtual_machine_create_snapshot(GObject *vm, const char *name,
                                                const char *description, gboolean memory,
                                                gboolean quiesce, GmorelListener *listener)
{
    std::string arguments = std::string("name=") + name + "\ndescription=" + description +
                            "\nmemory=" + Flag(memory) + "\nquiesce=" + Flag(quiesce) + "\n";
    GmorelAnswerCall(vm, tessel_qor_virtual_machine_get_type(), "createSnapshot", nullptr, listener,
                     arguments.c_str());
}

void tessel_qor_vm_snapshot_revert(GObject *snapshot, GObject *host, gboolean suppressPowerOn,
                                   GmorelListener *listener)
{
    std::string arguments = std::string("suppressPowerOn=") + Flag(suppressPowerOn) + "\n";
    GmorelAnswerCall(snapshot, tessel_qor_vm_snapshot_get_type(), "revertToSnapshot", host,
                     listener, arguments.c_str());
}

void tessel_qor_vm_snapshot_remove(GObject *snapshot, gboolean removeChildren,
                                   GmorelListener *listener)
{
    std::string arguments = std::string("removeChildren=") + Flag(removeChildren) + "\n";
    GmorelAnswerCall(snapshot, tessel_qor_vm_snapshot_get_type(), "removeSnapshot", nullptr,
                     listener, arguments.c_str());
}

void tessel_qor_vm_snapshot_rename(GObject *snapshot, const char *name, const char *description,
                                   GmorelListener *listener)
{
    std::string arguments = std::string("name=") + name + "\ndescription=" + description + "\n";
    GmorelAnswerCall(snapshot, tessel_qor_vm_snapshot_get_type(), "renameSnapshot", nullptr,
                     listener, arguments.c_str());
}

void tessel_qor_virtual_machine_answer(GObject *vm, const char *questionId,
                                       const char *answerChoice, GmorelListener *listener)
{
    std::string arguments =
        std::string("questionId=") + questionId + "\nanswerChoice=" + answerChoice + "\n";
    GmorelAnswerCall(vm, tessel_qor_virtual_machine_get_type(), "answerVM", nullptr, listener,
                     arguments.c_str());
}
