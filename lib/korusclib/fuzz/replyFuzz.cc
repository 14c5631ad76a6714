// Replies of the management server, read by the client's own calls: the transport's call is
// replaced by one that parses the input's body with the XML-RPC library (a fault becomes the
// call's fault), so each call reads its status and its records through the same decoders as
// with a server. The first byte picks the call; the rest is the body.
#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "fuzzSupport.h"
#include "koruscCalls.h"
#include "koruscLib.h"

namespace {

typedef void ParseResponse(xmlrpc_env *, const char *, size_t, xmlrpc_value **, int *,
                           const char **);
typedef void SetFault(xmlrpc_env *, int, const char *);

ParseResponse *parse;
SetFault *setFault;
const char *body;
size_t bodySize;

// The server's answer to any call: the input's body.
void Answer(xmlrpc_env *env, xmlrpc_client *, const xmlrpc_server_info *, const char *,
            xmlrpc_value *, xmlrpc_value **reply)
{
    int faultCode = 0;
    const char *faultText = NULL;
    *reply = NULL;
    parse(env, body, bodySize, reply, &faultCode, &faultText);
    if (!env->fault_occurred && faultText != NULL) {
        setFault(env, faultCode, faultText);
    }
    free((void *)faultText);
}

bool SetUp()
{
    fuzz::Prepare();
    if (!KoruSc_LoadLibraries(NULL)) {
        return false;
    }
    parse = (ParseResponse *)dlsym(RTLD_DEFAULT, "xmlrpc_parse_response2");
    setFault = (SetFault *)dlsym(RTLD_DEFAULT, "xmlrpc_env_set_fault");
    koruscXmlrpc.client_call2 = Answer;
    return parse != NULL && setFault != NULL;
}

void Call(KoruScSession *session, int choice)
{
    switch (choice) {
        case 0: {
            KoruScKoru *korus = NULL;
            int32_t count = 0;
            KoruSc_KoruQuery(session, &korus, &count);
            KoruSc_FreeKoruInfoArray(korus, count);
            break;
        }
        case 1: {
            KoruScKoru koru = {};
            KoruSc_KoruInfo(session, "k", &koru);
            KoruSc_FreeKoruInfo(&koru);
            break;
        }
        case 2: {
            KoruScPackage *packages = NULL;
            int32_t count = 0;
            KoruSc_PackageQuery(session, "k", &packages, &count);
            KoruSc_FreePackageInfoArray(packages, count);
            break;
        }
        case 3: {
            KoruScPackage package = {};
            KoruSc_PackageInfo(session, "p", &package);
            KoruSc_FreePackageInfo(&package);
            break;
        }
        case 4: {
            KoruScAccess *entries = NULL;
            int32_t count = 0;
            KoruSc_AccessQuery(session, "k", 0, &entries, &count);
            KoruSc_FreeStringPairArray(entries, count);
            break;
        }
        case 5: {
            KoruScInstance instance = {};
            KoruSc_InstanceInfo(session, "i", &instance);
            KoruSc_FreeInstanceInfo(&instance);
            break;
        }
        case 6: {
            KoruScInstanceQuery query = {};
            KoruScInstance *instances = NULL;
            int32_t count = 0;
            KoruSc_InstanceQueryExt(session, &query, &instances, &count);
            KoruSc_FreeInstanceInfoArray(instances, count);
            break;
        }
        case 7: {
            KoruScUserData *data = NULL;
            int32_t count = 0;
            KoruSc_UserDataListByKoru(session, "k", &data, &count);
            KoruSc_FreeUserDataArray(data, count);
            break;
        }
        case 8: {
            KoruScMacPool *pools = NULL;
            int32_t count = 0;
            KoruSc_MacPoolQuery(session, "k", &pools, &count);
            KoruSc_FreeMacPoolArray(pools, count);
            break;
        }
        case 9: {
            char *policySet = NULL;
            char *hostPolicy = NULL;
            KoruScServerPolicy *serverPolicy = NULL;
            KoruSc_PolicyRetrieve(session, "p", "i", &policySet, &hostPolicy, &serverPolicy);
            free(policySet);
            free(hostPolicy);
            KoruSc_FreePolicyBlob(serverPolicy);
            break;
        }
        case 10: {
            char **names = NULL;
            KoruSc_InstanceGetAllCustomFieldNames(session, &names);
            KoruSc_FreeCustomFieldNames(names);
            break;
        }
        default: {
            int32_t state = 0;
            KoruSc_InstanceGetState(session, "i", &state);
            char *address = NULL;
            KoruSc_MacAddressRequest(session, "i", &address);
            free(address);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = SetUp();
    if (!ready || size < 1) {
        return 0;
    }
    body = (const char *)data + 1;
    bodySize = size - 1;
    // A session pinned to an empty certificate file, so that the calls that carry secrets
    // run too.
    static const std::string certificate = fuzz::ScratchFolder() + "/server.pem";
    static bool written = fuzz::WriteFile(certificate.c_str(), data, 0);
    static uint8 emptyDigest[] = {0xda, 0x39, 0xa3, 0xee, 0x5e, 0x6b, 0x4b, 0x0d, 0x32, 0x55,
                                  0xbf, 0xef, 0x95, 0x60, 0x18, 0x90, 0xaf, 0xd8, 0x07, 0x09};
    char sessionId[] = "fuzz-session";
    char url[] = "https://server.example/";
    KoruScSession session = {};
    session.sessionId = sessionId;
    session.url = url;
    session.caInfo = written ? (char *)certificate.c_str() : NULL;
    session.caInfoFp = emptyDigest;
    session.caInfoFpLen = sizeof emptyDigest;
    session.initialized = TRUE;
    session.client = (struct _xmlrpc_client *)&session;  // never used: the call is replaced
    Call(&session, data[0] % 12);
    return 0;
}
