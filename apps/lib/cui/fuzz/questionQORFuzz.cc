// The question of a remote VM read from the input and shown, changed, withdrawn, answered and
// ended by the steps that follow: ids, texts, summaries (with the cancel text or not), keys and
// default indexes of any value, entries that are no descriptions, and run-times that come and
// go. The watcher has at most one question dialog up (one left by a watcher that ended with its
// run-time stays until answered), its buttons are the entries' summaries with the last one
// holding the cancel text as the cancel button; nothing may stop the program.
//
// Input: per step a step byte, then what the step needs (a question: id, text, a flags byte,
// a default-index byte and the entries, each a kind byte, a key and a summary).
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiLoopScheduler.h"
#include "cuiTestDlgMgr.h"
#include "cuiVM.h"
#include "cuiVMMsgMgrQOR.h"
#include "fuzzSupport.h"
#include "gmorelObject.h"
#include "libgmorel.h"
#include "qorFeed.h"

namespace {

using qorfuzz::Turn;

// A question from the input, with the summaries it shows as buttons.
GObject *NewQuestion(fuzz::Input &in, std::vector<utf::string> &summaries)
{
    std::string id = in.Piece();
    std::string text = in.Piece();
    uint8_t flags = in.Byte();
    GObject *question = (GObject *)g_object_new(tessel_qor_virtual_machine_question_info_get_type(),
                                                "id", id.c_str(), "text", text.c_str(), nullptr);
    if (flags & 1) {
        return question;  // no choice
    }
    GObject *choice = (GObject *)g_object_new(tessel_qor_choice_option_get_type(), "defaultIndex",
                                              (int)(int8_t)in.Byte(), nullptr);
    GPtrArray *entries = g_ptr_array_new_with_free_func(g_object_unref);
    for (int n = (flags >> 1) % 8; n > 0; n--) {
        uint8_t kind = in.Byte();
        std::string key = in.Piece();
        std::string summary = in.Piece() + ((kind & 1) ? "Cancel" : "");
        if (kind & 2) {
            // An entry that is no description: its summary reads empty.
            g_ptr_array_add(entries, g_object_new(tessel_qor_vm_snapshot_get_type(), nullptr));
            summaries.push_back(utf::string());
            continue;
        }
        if (!g_utf8_validate(summary.c_str(), -1, nullptr)) {
            summary.clear();
        }
        g_ptr_array_add(entries, g_object_new(tessel_qor_element_description_get_type(), "key",
                                              key.c_str(), "summary", summary.c_str(), nullptr));
        summaries.push_back(summary.c_str());
    }
    g_object_set(choice, "choiceInfo", entries, nullptr);
    g_ptr_array_unref(entries);
    g_object_set(question, "choice", choice, nullptr);
    g_object_unref(choice);
    return question;
}

GObject *NewRuntime()
{
    return (GObject *)g_object_new(tessel_qor_virtual_machine_runtime_info_get_type(), nullptr);
}

// The question dialogs up from the first one that may be the watcher's on (those before it
// were left by a watcher that ended with its run-time).
size_t LiveQuestions(const ombrix::test::TestDlgMgr &dialogs, size_t from)
{
    size_t live = 0;
    for (size_t i = from; i < dialogs.dialogs().size(); i++) {
        live += dialogs.dialogs()[i]->kind == "question" && dialogs.dialogs()[i]->dlg != nullptr;
    }
    return live;
}

// The dialog just shown has the entries' summaries and the last cancel button.
void CheckShown(const ombrix::test::TestDlg &shown, const std::vector<utf::string> &summaries)
{
    int cancelIndex = -1;
    for (size_t i = 0; i < summaries.size(); i++) {
        if (summaries[i].find("Cancel") != utf::string::npos) {
            cancelIndex = (int)i;
        }
    }
    if (shown.labels != summaries || shown.cancelIndex != cancelIndex || summaries.empty()) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    qorfuzz::World &world = qorfuzz::TheWorld();
    fuzz::Input in(data, size);
    auto dialogs = std::make_unique<ombrix::test::TestDlgMgr>();
    world.vm.SetDlgMgr(dialogs.get());
    GObject *vm = (GObject *)g_object_new(tessel_qor_virtual_machine_get_type(), nullptr);
    GObject *runtime = NewRuntime();
    g_object_set(vm, "runtime", runtime, nullptr);
    auto manager = std::make_unique<cui::MsgMgrQOR>(gmorel::Wrap(vm));
    manager->Start(&world.vm);
    size_t watcherFrom = 0;
    for (int step = 0; step < 12 && in.Left() > 0; step++) {
        size_t before = dialogs->dialogs().size();
        std::vector<utf::string> summaries;
        switch (in.Byte() % 6) {
            case 0: {
                GObject *question = NewQuestion(in, summaries);
                if (runtime != nullptr) {
                    g_object_set(runtime, "question", question, nullptr);
                }
                g_object_unref(question);
                break;
            }
            case 1:
                if (runtime != nullptr) {
                    g_object_set(runtime, "question", nullptr, nullptr);
                }
                break;
            case 2: {
                g_clear_object(&runtime);
                runtime = NewRuntime();
                GObject *question = NewQuestion(in, summaries);
                g_object_set(runtime, "question", question, nullptr);
                g_object_unref(question);
                g_object_set(vm, "runtime", runtime, nullptr);
                break;
            }
            case 3:
                g_clear_object(&runtime);
                g_object_set(vm, "runtime", nullptr, nullptr);
                watcherFrom = dialogs->dialogs().size();
                break;
            case 4:
                for (size_t i = dialogs->dialogs().size(); i > 0; i--) {
                    if (dialogs->dialog(i - 1).dlg != nullptr) {
                        dialogs->Answer(i - 1, (int)(int8_t)in.Byte());
                        break;
                    }
                }
                Turn(2);
                break;
            default:
                manager->Start(&world.vm);
                break;
        }
        if (LiveQuestions(*dialogs, watcherFrom) > 1) {
            __builtin_trap();
        }
        if (dialogs->dialogs().size() > before && !summaries.empty()) {
            CheckShown(*dialogs->dialogs().back(), summaries);
        }
    }
    Turn(2);
    manager.reset();
    world.vm.SetDlgMgr(nullptr);
    dialogs.reset();
    Turn(2);
    g_clear_object(&runtime);
    g_object_unref(vm);
    return 0;
}
