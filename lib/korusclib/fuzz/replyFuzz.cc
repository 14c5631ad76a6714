// Replies of the management server: the XML-RPC library parses the body, then every decoder
// of the client reads the reply array. The first byte picks the decoder; the rest is the body.
#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>

#include "fuzzSupport.h"
#include "koruscCalls.h"
#include "koruscMarshal.h"

namespace {

typedef void ParseResponse(xmlrpc_env *, const char *, size_t, xmlrpc_value **, int *,
                           const char **);

template <typename R>
void ReadList(KoruScCall *call, KoruScError (*get)(xmlrpc_value *, R *), void (*release)(R *),
              void (*freeAll)(R *, int32_t))
{
    void *array = NULL;
    int32_t count = 0;
    KoruScCall_ReadList(call, sizeof(R), (KoruScError(*)(xmlrpc_value *, void *))get,
                        (void (*)(void *))release, &array, &count);
    freeAll((R *)array, count);
}

template <typename R>
void ReadRecord(KoruScCall *call, KoruScError (*get)(xmlrpc_value *, R *), void (*release)(R *))
{
    R record = {};
    xmlrpc_value *item;
    if (KoruScCall_ReadItem(call, 1, &item) == KORUSC_OK) {
        get(item, &record);
        koruscXmlrpc.DECREF(item);
    }
    release(&record);
}

void FreePolicy(KoruScServerPolicy *) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static ParseResponse *parse = [] {
        fuzz::Prepare();
        KoruSc_LoadLibraries(NULL);
        return (ParseResponse *)dlsym(RTLD_DEFAULT, "xmlrpc_parse_response2");
    }();
    if (parse == NULL || size < 1) {
        return 0;
    }
    xmlrpc_env env;
    koruscXmlrpc.env_init(&env);
    xmlrpc_value *reply = NULL;
    int faultCode = 0;
    const char *faultText = NULL;
    parse(&env, (const char *)data + 1, size - 1, &reply, &faultCode, &faultText);
    free((void *)faultText);
    bool parsed = !env.fault_occurred && reply != NULL;
    koruscXmlrpc.env_clean(&env);
    if (!parsed) {
        return 0;
    }
    KoruScCall call = {};
    call.reply = reply;
    koruscXmlrpc.env_init(&env);
    call.replySize = koruscXmlrpc.array_size(&env, reply);
    koruscXmlrpc.env_clean(&env);
    int32_t status;
    KoruScCall_ReadInt(&call, 0, &status);
    switch (data[0] % 9) {
    case 0: ReadList(&call, KoruScGet_Koru, KoruScRelease_Koru, KoruSc_FreeKoruInfoArray); break;
    case 1: ReadList(&call, KoruScGet_Package, KoruScRelease_Package, KoruSc_FreePackageInfoArray); break;
    case 2: ReadList(&call, KoruScGet_Access, KoruScRelease_Access, KoruSc_FreeStringPairArray); break;
    case 3: ReadList(&call, KoruScGet_Instance, KoruScRelease_Instance, KoruSc_FreeInstanceInfoArray); break;
    case 4: ReadList(&call, KoruScGet_UserData, KoruScRelease_UserData, KoruSc_FreeUserDataArray); break;
    case 5: ReadList(&call, KoruScGet_MacPool, KoruScRelease_MacPool, KoruSc_FreeMacPoolArray); break;
    case 6: ReadRecord(&call, KoruScGet_Instance, KoruSc_FreeInstanceInfo); break;
    case 7: ReadRecord(&call, KoruScGet_ServerPolicy, FreePolicy); break;
    default: {
        char *text = NULL;
        KoruScCall_ReadString(&call, 1, &text);
        free(text);
        break;
    }
    }
    call.params = NULL;
    KoruScCall_End(&call);
    return 0;
}
