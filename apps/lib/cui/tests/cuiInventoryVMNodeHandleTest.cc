// VM nodes built from automation handles: the configuration path, name, version, clone flag
// and encryption the handle answers, and its failed reads thrown as automation errors.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "../../castrel/tests/castrelTestEngine.h"
#include "castrelError.h"
#include "castrelWrappers.h"
#include "cuiInventoryVMNode.h"

using namespace castrel_test;

namespace {

using cui::inventory::VMNode;

// What the handle's type operations answer.
struct Answers {
    const char *cfgPath = "/vms/office/office.rux";
    const char *name = "Office";
    int32 cfgVersion = 8;
    Bool linkedClone = FALSE;
    int32 encryption = 0;
    QuibError pathError = QUIB_OK;   // for the path read
    QuibError valueError = QUIB_OK;  // for the reads after it
};
Answers answers;

QuibError AnswerString(CastrelHandleState *, int propertyId, char **value)
{
    if (propertyId == 103) {
        *value = answers.cfgPath != nullptr ? strdup(answers.cfgPath) : nullptr;
        return answers.pathError;
    }
    *value = answers.name != nullptr ? strdup(answers.name) : nullptr;
    return answers.valueError;
}

QuibError AnswerInteger(CastrelHandleState *, int propertyId, int32 *value)
{
    *value = propertyId == 111 ? answers.cfgVersion : answers.encryption;
    return answers.valueError;
}

QuibError AnswerBool(CastrelHandleState *, int, Bool *value)
{
    *value = answers.linkedClone;
    return answers.valueError;
}

const CastrelPropertyDef kNodeProperties[] = {
    {103, QUIB_PROPERTYTYPE_STRING, CASTREL_STORAGE_OPERATION, 0, nullptr, nullptr, nullptr},
    {108, QUIB_PROPERTYTYPE_STRING, CASTREL_STORAGE_OPERATION, 0, nullptr, nullptr, nullptr},
    {111, QUIB_PROPERTYTYPE_INTEGER, CASTREL_STORAGE_OPERATION, 0, nullptr, nullptr, nullptr},
    {204, QUIB_PROPERTYTYPE_BOOL, CASTREL_STORAGE_OPERATION, 0, nullptr, nullptr, nullptr},
    {276, QUIB_PROPERTYTYPE_INTEGER, CASTREL_STORAGE_OPERATION, 0, nullptr, nullptr, nullptr},
    {0, 0, 0, 0, nullptr, nullptr, nullptr},
};

// A VM handle whose properties the answers give.
castrel::Handle AnsweringHandle()
{
    static CastrelHandleOps ops = {};
    ops.getStringProperty = AnswerString;
    ops.getIntegerProperty = AnswerInteger;
    ops.getBoolProperty = AnswerBool;
    QuibHandle raw = 0;
    CastrelHandleState *record =
        CastrelAllocateHandle(CASTREL_HANDLE_TYPE_VM, nullptr, nullptr, &raw);
    CHILD_CHECK(record != nullptr);
    record->ops = &ops;
    record->propertyDefs = kNodeProperties;
    return castrel::Handle(raw);
}

TEST(CuiInventoryVMNodeHandle, TheHandlesValuesMakeTheNode)
{
    InChild([] {
        CHILD_CHECK(CastrelInitHandleTypes() == QUIB_OK);
        struct Case {
            const char *what;
            const char *cfgPath, *name;
            int32 cfgVersion;
            Bool clone;
            int32 encryption;
            int type, cfgVersionShown, power, state;
            bool canRename;
        };
        const Case cases[] = {
            {"current", "/vms/a/a.rux", "A", 8, FALSE, 0, 0, 8, 1, 0, false},
            {"linked clone", "/vms/a/a.rux", "A", 8, TRUE, 0, 1, 8, 1, 0, false},
            {"old", "/vms/a/a.rux", "A", 7, TRUE, 0, 2, 7, 1, 0, false},
            {"no version", "/vms/a/a.rux", "A", -1, FALSE, 0, 0, 8, 1, 0, false},
            {"no name", "/vms/a/a.rux", nullptr, 8, FALSE, 0, 0, 8, 1, 0, false},
            {"encrypted", "/vms/a/a.rux", "A", 8, FALSE, 2, 0, 8, 4, 4, true},
            {"no path", nullptr, "A", 7, TRUE, 2, 0, 8, 1, 0, false},
        };
        for (const Case &c : cases) {
            answers = Answers();
            answers.cfgPath = c.cfgPath;
            answers.name = c.name;
            answers.cfgVersion = c.cfgVersion;
            answers.linkedClone = c.clone;
            answers.encryption = c.encryption;
            castrel::Handle handle = AnsweringHandle();
            VMNode node(handle);
            bool named = c.cfgPath == nullptr || c.name == nullptr ? node.GetName() == ""
                                                                   : node.GetName() == c.name;
            if (node.GetCfgPath() != (c.cfgPath ? c.cfgPath : "") || !named ||
                node.GetType() != c.type || node.GetCfgVersion() != c.cfgVersionShown ||
                node.GetPowerState() != c.power || node.GetState() != c.state ||
                node.CanRename() != c.canRename || node.GetVM() != nullptr) {
                fprintf(stderr,
                        "%s: path \"%s\" name \"%s\" type %d version %d power %d state %d\n",
                        c.what, node.GetCfgPath().c_str(), node.GetName().c_str(), node.GetType(),
                        node.GetCfgVersion(), node.GetPowerState(), node.GetState());
                _exit(1);
            }
        }
    });
}

// An encrypted VM's node takes a new name silently.
TEST(CuiInventoryVMNodeHandle, AnEncryptedVMsNodeIsRenamedSilently)
{
    InChild([] {
        CHILD_CHECK(CastrelInitHandleTypes() == QUIB_OK);
        answers = Answers();
        answers.encryption = 2;
        castrel::Handle handle = AnsweringHandle();
        struct Counting : cui::inventory::Inventory {
            cui::inventory::FolderNode *GetRoot() override { return &root; }
            cui::inventory::FolderNode root;
        } inventory;
        int changed = 0;
        inventory.nodeChanged.connect([&](cui::inventory::Node *) { changed++; });
        auto *node = new VMNode(handle);
        inventory.root.AddChild(node, nullptr, false);
        node->SetName("Renamed");
        CHILD_CHECK(node->GetName() == "Renamed");
        CHILD_CHECK(changed == 0);
        inventory.root.RemoveAllChildren();
    });
}

TEST(CuiInventoryVMNodeHandle, AFailedReadThrowsItsCodeAndMakesNoNode)
{
    InChild([] {
        CHILD_CHECK(CastrelInitHandleTypes() == QUIB_OK);
        const struct {
            QuibError pathError, valueError;
        } cases[] = {{QUIB_E_FAIL, QUIB_OK}, {QUIB_OK, QUIB_E_CANCELLED}};
        for (const auto &c : cases) {
            answers = Answers();
            answers.pathError = c.pathError;
            answers.valueError = c.valueError;
            castrel::Handle handle = AnsweringHandle();
            QuibError thrown = QUIB_OK;
            try {
                VMNode node(handle);
            } catch (const castrel::Error &error) {
                thrown = error.GetCode();
            }
            CHILD_CHECK(thrown == (c.pathError != QUIB_OK ? c.pathError : c.valueError));
        }
        // A handle that is not open fails the first read.
        castrel::Handle closed;
        bool threw = false;
        try {
            VMNode node(closed);
        } catch (const castrel::Error &) {
            threw = true;
        }
        CHILD_CHECK(threw);
    });
}

}  // namespace
