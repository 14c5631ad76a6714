// Instance records as a management server's replies carry them, read into the UI's instance
// objects: the client's call is answered with the input's body (parsed by the XML-RPC
// library), then one instance is made or refreshed from it, or every record of a list. An
// object reads back exactly what its record held, and its local state changes stay local.
#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "cuiKoruInstance.h"
#include "cuiKoruServer.h"
#include "cuiTestDb.h"
#include "fuzzSupport.h"
#include "koruscCalls.h"
#include "koruscLib.h"
#include "unicode.h"

namespace {

typedef void ParseResponse(xmlrpc_env *, const char *, size_t, xmlrpc_value **, int *,
                           const char **);
typedef void SetFault(xmlrpc_env *, int, const char *);

ParseResponse *parse;
SetFault *setFault;
const char *body;
size_t bodySize;

void Answer(xmlrpc_env *env, xmlrpc_client *, const xmlrpc_server_info *, const char *,
            xmlrpc_value *, xmlrpc_value **reply)
{
    int faultCode = 0;
    const char *faultText = NULL;
    *reply = NULL;
    parse(env, body, bodySize, reply, &faultCode, &faultText);
    // A fault reaches the caller as the transport gives it: as the call's fault.
    if (!env->fault_occurred && faultText != NULL) {
        setFault(env, faultCode, faultText);
    }
    free((void *)faultText);
}

bool SetUp()
{
    fuzz::Prepare();
    Unicode_Init(0, NULL, NULL);
    if (!KoruSc_LoadLibraries(NULL)) {
        return false;
    }
    parse = (ParseResponse *)dlsym(RTLD_DEFAULT, "xmlrpc_parse_response2");
    setFault = (SetFault *)dlsym(RTLD_DEFAULT, "xmlrpc_env_set_fault");
    koruscXmlrpc.client_call2 = Answer;
    return parse != NULL && setFault != NULL;
}

// A server whose instance look-ups go to the fuzzed session.
class Server : public cui::KORUServerImpl {
public:
    explicit Server(KoruScSession *session)
        : KORUServerImpl("server.example", 443, true), mSession(session)
    {
    }
    bool GetInstanceInfo(const utf::string &uuid, KoruScInstance *record) override
    {
        return KoruSc_InstanceInfo(mSession, uuid.c_str(), record) == KORUSC_OK;
    }

private:
    KoruScSession *mSession;
};

std::string Text(const char *s)
{
    return s != NULL ? s : "";
}

void Check(cui::KORUInstance &instance, const KoruScInstance &record)
{
    bool ok = instance.IsValid() == ((record.state & 0xffff) == 0) &&
              instance.IsRevoked() == ((record.state & 1) != 0) &&
              instance.IsGuestConfigured() == (record.guestInfo.status == 1) &&
              Text(record.koru_name) == instance.GetKORUName().c_str() &&
              Text(record.guestInfo.ip) == instance.GetGuestInfo().ip.c_str() &&
              instance.GetCustomField(9).empty() && instance.GetCustomField(-1).empty();
    for (int i = 0; i < 9; i++) {
        ok = ok && Text(record.custom[i]) == instance.GetCustomField(i).c_str();
    }
    instance.SetRevoked(false);
    ok = ok && !instance.IsRevoked() && instance.IsValid() == ((record.state & 0xfffe) == 0);
    if (!ok) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = SetUp();
    if (!ready || size < 1) {
        return 0;
    }
    static ombrix::test::CuiTestDb *db = new ombrix::test::CuiTestDb();
    (void)db;
    body = (const char *)data + 1;
    bodySize = size - 1;
    char sessionId[] = "fuzz-session";
    char url[] = "http://server.example/";
    KoruScSession session = {};
    session.sessionId = sessionId;
    session.url = url;
    session.initialized = TRUE;
    session.client = (struct _xmlrpc_client *)&session;  // never used: the call is replaced
    Server server(&session);
    if (data[0] % 2 == 0) {
        std::unique_ptr<cui::KORUInstance> instance(server.GetInstance("i"));
        KoruScInstance record = {};
        if (instance != nullptr && server.GetInstanceInfo("i", &record)) {
            instance->SetCustomField(0, "local");
            instance->Refresh();
            Check(*instance, record);
        }
        KoruSc_FreeInstanceInfo(&record);
        return 0;
    }
    KoruScInstanceQuery query = {};
    KoruScInstance *records = NULL;
    int32_t count = 0;
    if (KoruSc_InstanceQueryExt(&session, &query, &records, &count) == KORUSC_OK) {
        for (int32_t i = 0; i < count; i++) {
            cui::KORUInstanceImpl instance(&server, records[i]);
            Check(instance, records[i]);
        }
    }
    KoruSc_FreeInstanceInfoArray(records, count);
    return 0;
}
