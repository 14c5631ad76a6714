// A VM handle whose DUDO tree the test declares on the library's database and writes as the
// VM process and the host services would.
#pragma once

#include <stdlib.h>

#include <string>

#include "castrelPropertyList.h"
#include "castrelTestEngine.h"
#include "castrelVMQuestions.h"
#include "dudoSchemaDecl.h"

namespace castrel_test {

inline void Declare(DudoDbH db, const std::string &parent, const char *name, DudoDataType type)
{
    const char *value = type == DUDO_TYPE_INT ? "0" : type == DUDO_TYPE_BOOL ? "0" : nullptr;
    int ret = DudoSchema_AddNode(db, parent.c_str(), name, 7, type, value);
    if (ret < 0) {
        fprintf(stderr, "schema %s%s: %d\n", parent.c_str(), name, ret);
    }
    CHILD_CHECK(ret >= 0);
}

// A VM handle whose DUDO tree lies at "/vm" of the library's database, with the question,
// progress and command nodes.
struct DudoVM : TestVM {
    explicit DudoVM(DudoDbH db)
    {
        Declare(db, "/", "vm", DUDO_TYPE_NONE);
        Declare(db, "/vm/", "msg", DUDO_TYPE_NONE);
        Declare(db, "/vm/msg/", "event", DUDO_TYPE_NONE);
        Declare(db, "/vm/msg/event/", "#", DUDO_TYPE_NONE);
        const std::string q = "/vm/msg/event/#/";
        for (const char *name : {"text", "id", "type", "choiceType"}) {
            Declare(db, q, name, DUDO_TYPE_STR);
        }
        for (const char *name : {"defaultChoice", "cancelChoice"}) {
            Declare(db, q, name, DUDO_TYPE_INT);
        }
        Declare(db, q, "prompt", DUDO_TYPE_BOOL);
        Declare(db, q, "input", DUDO_TYPE_NONE);
        Declare(db, q + "input/", "choice", DUDO_TYPE_INT);
        Declare(db, q + "choiceType/", "custom", DUDO_TYPE_NONE);
        Declare(db, q + "choiceType/custom/", "choice", DUDO_TYPE_NONE);
        Declare(db, q + "choiceType/custom/choice/", "#", DUDO_TYPE_NONE);
        Declare(db, q + "choiceType/custom/choice/#/", "id", DUDO_TYPE_INT);
        Declare(db, q + "choiceType/custom/choice/#/", "text", DUDO_TYPE_STR);
        Declare(db, "/vm/", "status", DUDO_TYPE_NONE);
        Declare(db, "/vm/status/", "busy", DUDO_TYPE_NONE);
        Declare(db, "/vm/status/busy/", "progress", DUDO_TYPE_INT);
        Declare(db, "/vm/", "cmd", DUDO_TYPE_NONE);
        Declare(db, "/vm/cmd/", "##", DUDO_TYPE_NONE);
        Declare(db, "/vm/cmd/##/", "status", DUDO_TYPE_STR);
        Declare(db, "/vm/cmd/##/status/", "error", DUDO_TYPE_NONE);
        Declare(db, "/vm/cmd/##/status/error/", "errMsg", DUDO_TYPE_STR);
        Declare(db, "/vm/cmd/##/status/error/", "errCode", DUDO_TYPE_INT);
        Declare(db, "/vm/cmd/##/", "op", DUDO_TYPE_STR);
        const std::string in = "/vm/cmd/##/op/changeVirtualHW/in/";
        Declare(db, "/vm/cmd/##/op/", "changeVirtualHW", DUDO_TYPE_NONE);
        Declare(db, "/vm/cmd/##/op/changeVirtualHW/", "in", DUDO_TYPE_NONE);
        Declare(db, in, "hwVersion", DUDO_TYPE_INT);
        Declare(db, in, "cfgVersion", DUDO_TYPE_INT);
        Declare(db, in, "product", DUDO_TYPE_STR);
        CHILD_CHECK(Dudo_AllocCtx(db, &record->dudoContext) >= 0);
        CHILD_CHECK(Dudo_AllocCtx(db, &peer) >= 0);
        record->dudoPath = strdup("/vm");
    }
    void Set(const std::string &path, const std::string &value)
    {
        CHILD_CHECK(Dudo_SetCurrentPath(peer, "/") >= 0);
        CHILD_CHECK(Dudo_Set(peer, path.c_str(), value.c_str()) >= 0);
    }
    std::string Get(const std::string &path)
    {
        char *value = NULL;
        CHILD_CHECK(Dudo_SetCurrentPath(peer, "/") >= 0);
        if (Dudo_IsUnset(peer, path.c_str()) != 0 ||
            Dudo_AllocGet(peer, NULL, path.c_str(), &value) < 0 || value == NULL) {
            return "(unset)";
        }
        std::string s = value;
        free(value);
        return s;
    }
    // A question the VM process writes at element n.
    void Ask(int n, const std::string &choiceType, int defaultChoice, int cancelChoice = -1,
             const std::string &text = "Continue?")
    {
        std::string e = "/vm/msg/event/#" + std::to_string(n) + "/";
        Set(e + "text", text);
        Set(e + "id", "msg.question" + std::to_string(n));
        Set(e + "type", "question");
        Set(e + "defaultChoice", std::to_string(defaultChoice));
        Set(e + "cancelChoice", std::to_string(cancelChoice));
        Set(e + "choiceType", choiceType);
        Set(e + "prompt", "1");
    }
    int32 Count()
    {
        int32 count = -1;
        CHILD_CHECK(QuibVM_GetMessages(handle, NULL, &count) == QUIB_OK);
        return count;
    }
    std::string Newest(int32 id)
    {
        QuibHandle *lists = NULL;
        int32 count = 0;
        CHILD_CHECK(QuibVM_GetMessages(handle, &lists, &count) == QUIB_OK && count > 0);
        std::string value;
        char *text = NULL;
        int32 number = 0;
        // 4003 is the one integer asked for; the others are texts.
        if (id != 4003 && QuibPropertyList_GetProperties(lists[0], id, &text, 0) == QUIB_OK &&
            text != NULL) {
            value = text;
        } else if (id == 4003 &&
                   QuibPropertyList_GetProperties(lists[0], id, &number, 0) == QUIB_OK) {
            value = std::to_string(number);
        }
        free(text);
        for (int32 i = 0; i < count; i++) {
            Quib_ReleaseHandle(lists[i]);
        }
        free(lists);
        return value;
    }
    DudoCtxH peer = NULL;
};

}  // namespace castrel_test
