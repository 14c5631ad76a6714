// A policy-set text from the management server is copied below one policy set of a VM tree;
// whatever it holds, nothing outside that subtree gets a value.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "dudoSchema.h"
#include "fuzzSupport.h"
#include "msg.h"
#include "unicode.h"
#include "vmhsKoru.h"

namespace {

const char kTarget[] = "/vm/#f/mvmt/policy/policyState/val/policySet/";
const char *const kOutside[] = {"/vm/#f/cfgPath", "/vm/#f/mvmt/policy/hostPolicyState/",
                                "/vm/#f/mvmt/mvmtConfig/", "/vm/#f/rux/"};

DudoCtxH Context()
{
    static DudoCtxH ctx = [] {
        DudoDbH db = NULL;
        Dudo_AllocDb(&db);
        DudoSchemaDeclState state;
        DudoSchemaStep_Init(&state, db);
        DudoSchema_DeclareVM(&state);
        DudoCtxH c = NULL;
        Dudo_AllocCtx(db, &c);
        return c;
    }();
    return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Unicode_Init(0, NULL, NULL), fuzz::Prepare(), true);
    (void)ready;
    std::string text(reinterpret_cast<const char *>(data), size < 65536 ? size : 65536);
    DudoCtxH ctx = Context();
    // Only the policy set can hold anything from the last input (anything else ended it), and
    // clearing the whole VM walks every node its schema declares.
    Dudo_Unset(ctx, kTarget);
    VMHSWritePolicyBufferToDUDO(ctx, kTarget, text.c_str());
    for (const char *path : kOutside) {
        if (Dudo_IsUnset(ctx, path) == 0) {
            abort();
        }
    }
    // A text the dictionary cannot parse leaves its messages in the process-wide list.
    Msg_Reset(FALSE);
    return 0;
}
