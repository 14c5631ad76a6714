// Records and values of the management server as XML-RPC values.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "koruscMarshal.h"
#include "log.h"
#include "utilMem.h"

namespace {

// Builds one struct; the first member that cannot be made marks the whole struct failed.
class StructBuilder {
public:
    StructBuilder()
    {
        xmlrpc_env env;
        koruscXmlrpc.env_init(&env);
        value_ = koruscXmlrpc.struct_new(&env);
        failed_ = env.fault_occurred;
        koruscXmlrpc.env_clean(&env);
    }
    ~StructBuilder()
    {
        if (value_ != NULL) {
            koruscXmlrpc.DECREF(value_);
        }
    }
    StructBuilder(const StructBuilder &) = delete;
    StructBuilder &operator=(const StructBuilder &) = delete;

    void Str(const char *name, const char *text)
    {
        Member(name, Make([&](xmlrpc_env *env) {
                   return koruscXmlrpc.string_new(env, text != NULL ? text : "");
               }),
               "KORUSC: Error putting string into struct rpc msg: %s");
    }
    void Int(const char *name, int32_t number)
    {
        Member(name, Make([&](xmlrpc_env *env) { return koruscXmlrpc.int_new(env, number); }),
               "KORUSC: Error putting int into struct msg: %s");
    }
    void Int64(const char *name, int64_t number)
    {
        Member(name, MakeInt64(number), "KORUSC: Error putting int into struct msg: %s");
    }
    // Takes the reference of a nested value (NULL: it could not be made).
    void Sub(const char *name, xmlrpc_value *nested, const char *failure)
    {
        Member(name, nested, failure);
    }
    // The finished struct with its reference, or NULL.
    xmlrpc_value *Take()
    {
        if (failed_) {
            return NULL;
        }
        xmlrpc_value *out = value_;
        value_ = NULL;
        return out;
    }

    static xmlrpc_value *MakeInt64(int64_t number)
    {
        uint8 image[8];
        for (int i = 0; i < 8; i++) {
            image[i] = (uint8)((uint64_t)number >> (8 * i));
        }
        return Make([&](xmlrpc_env *env) { return koruscXmlrpc.base64_new(env, 8, image); });
    }
    template <typename F>
    static xmlrpc_value *Make(F make)
    {
        xmlrpc_env env;
        koruscXmlrpc.env_init(&env);
        xmlrpc_value *v = make(&env);
        if (env.fault_occurred) {
            v = NULL;
        }
        koruscXmlrpc.env_clean(&env);
        return v;
    }

private:
    xmlrpc_value *value_ = NULL;
    bool failed_ = false;

    void Member(const char *name, xmlrpc_value *v, const char *failure)
    {
        xmlrpc_env env;
        koruscXmlrpc.env_init(&env);
        if (v == NULL || value_ == NULL) {
            env.fault_occurred = 1;
        } else {
            koruscXmlrpc.struct_set_value(&env, value_, name, v);
        }
        if (env.fault_occurred) {
            Log(failure, env.fault_string != NULL ? env.fault_string : "no value");
            failed_ = true;
        }
        if (v != NULL) {
            koruscXmlrpc.DECREF(v);
        }
        koruscXmlrpc.env_clean(&env);
    }
};

void PutRecord(KoruScCall *call, StructBuilder &record, const char *failure)
{
    xmlrpc_value *v = record.Take();
    if (v == NULL) {
        Log(failure, "incomplete record");
        call->buildFailed = TRUE;
        return;
    }
    std::string prefix = failure;
    prefix.resize(prefix.size() - 2);  // the "%s"
    KoruScCall_AddValue(call, v, prefix.c_str());
}

xmlrpc_value *StringArray(char *const *list)
{
    xmlrpc_value *array = StructBuilder::Make([](xmlrpc_env *env) {
        return koruscXmlrpc.array_new(env);
    });
    for (char *const *item = list; array != NULL && item != NULL && *item != NULL; item++) {
        xmlrpc_value *text = StructBuilder::Make([&](xmlrpc_env *env) {
            return koruscXmlrpc.string_new(env, *item);
        });
        xmlrpc_env env;
        koruscXmlrpc.env_init(&env);
        if (text != NULL) {
            koruscXmlrpc.array_append_item(&env, array, text);
            koruscXmlrpc.DECREF(text);
        }
        if (text == NULL || env.fault_occurred) {
            koruscXmlrpc.DECREF(array);
            array = NULL;
        }
        koruscXmlrpc.env_clean(&env);
    }
    return array;
}

xmlrpc_value *Clause(const KoruScStringArrayClause &c)
{
    StructBuilder b;
    b.Int("type", c.type);
    b.Sub("val0", StringArray(c.val0), "KORUSC: Error putting a string array clause into rpc msg: %s");
    return b.Take();
}

xmlrpc_value *Clause(const KoruScStringClause &c)
{
    StructBuilder b;
    b.Int("type", c.type);
    b.Str("val0", c.val0);
    b.Str("val1", c.val1);
    return b.Take();
}

xmlrpc_value *Clause(const KoruScEnumClause &c)
{
    StructBuilder b;
    b.Int("type", c.type);
    b.Int("val0", (int32_t)c.val0);
    b.Int("val1", (int32_t)c.val1);
    return b.Take();
}

xmlrpc_value *Clause(const KoruScTimeClause &c)
{
    StructBuilder b;
    b.Int("type", c.type);
    b.Int64("val0", c.val0);
    b.Int64("val1", c.val1);
    return b.Take();
}

xmlrpc_value *Clause(const KoruScBoolClause &c)
{
    StructBuilder b;
    b.Int("type", c.type);
    b.Int("val0", c.val0);
    return b.Take();
}

const char *ClauseFailure(const KoruScStringArrayClause &)
{
    return "KORUSC: Error putting a string array clause into rpc msg: %s";
}
const char *ClauseFailure(const KoruScStringClause &)
{
    return "KORUSC: Error putting a string clause into rpc msg: %s";
}
const char *ClauseFailure(const KoruScEnumClause &)
{
    return "KORUSC: Error putting an enum clause into rpc msg: %s";
}
const char *ClauseFailure(const KoruScTimeClause &)
{
    return "KORUSC: Error putting a time clause into rpc msg: %s";
}
const char *ClauseFailure(const KoruScBoolClause &)
{
    return "KORUSC: Error putting a bool clause into rpc msg: %s";
}

template <typename C>
void PutClause(StructBuilder &b, const char *name, const C &clause)
{
    b.Sub(name, Clause(clause), ClauseFailure(clause));
}

}  // namespace

void KoruScPut_Int64(KoruScCall *call, int64_t value)
{
    KoruScCall_AddValue(call, StructBuilder::MakeInt64(value),
                        "KORUSC: Error putting int into rpc array msg: ");
}

void KoruScPut_Koru(KoruScCall *call, const KoruScKoru *koru)
{
    StructBuilder b;
    b.Str("uuid", koru->uuid);
    b.Str("name", koru->name);
    PutRecord(call, b, "KORUSC: Error putting an koru into result rpc msg: %s");
}

void KoruScPut_Package(KoruScCall *call, const KoruScPackage *package)
{
    StructBuilder b;
    b.Str("uuid", package->uuid);
    b.Str("koru_uuid", package->koru_uuid);
    b.Str("name", package->name);
    b.Str("key", package->key);
    b.Int("disabled", package->disabled);
    b.Int("preview", package->preview);
    PutRecord(call, b, "KORUSC: Error putting a package into result rpc msg: %s");
}

void KoruScPut_Access(KoruScCall *call, const KoruScAccess *access)
{
    StructBuilder b;
    b.Str("data", access->data);
    b.Str("name", access->name);
    b.Int("type", access->type);
    PutRecord(call, b, "KORUSC: Error putting a access into result rpc msg: %s");
}

void KoruScPut_ServerPolicy(KoruScCall *call, const KoruScServerPolicy *policy)
{
    StructBuilder b;
    b.Int("authType", policy->authType);
    b.Int64("sessionLifetime", policy->sessionLifetime);
    PutRecord(call, b, "KORUSC: Error putting a policy set into result rpc msg: %s");
}

void KoruScPut_GuestInfo(KoruScCall *call, const KoruScGuestInfo *info)
{
    StructBuilder b;
    b.Str("ip", info->ip);
    b.Str("macAddress", info->macAddress);
    b.Str("configMsg", info->configMsg);
    b.Str("machineName", info->machineName);
    b.Int("status", info->status);
    PutRecord(call, b, "KORUSC: Error putting a guestInfo into result rpc msg: %s");
}

void KoruScPut_HostInfo(KoruScCall *call, const KoruScHostInfo *info)
{
    StructBuilder b;
    b.Str("hostname", info->hostname);
    b.Str("ip", info->ip);
    PutRecord(call, b, "KORUSC: Error putting a hostInfo into result rpc msg: %s");
}

void KoruScPut_UserData(KoruScCall *call, const KoruScUserData *data)
{
    StructBuilder b;
    b.Str("activator", data->activator);
    b.Str("name", data->name);
    b.Str("value", data->value);
    b.Int("type", data->type);
    PutRecord(call, b, "KORUSC: Error putting a user_data into result rpc msg: %s");
}

void KoruScPut_MacPool(KoruScCall *call, const KoruScMacPool *pool)
{
    StructBuilder b;
    b.Str("uuid", pool->uuid);
    b.Str("koru_uuid", pool->koru_uuid);
    b.Str("name", pool->name);
    b.Str("description", pool->description);
    b.Str("rangeStart", pool->rangeStart);
    b.Str("rangeEnd", pool->rangeEnd);
    b.Str("lastAssigned", pool->lastAssigned);
    PutRecord(call, b, "KORUSC: Error putting a mac pool object into result rpc msg: %s");
}

void KoruScPut_Creds(KoruScCall *call, const KoruScCreds *creds)
{
    StructBuilder b;
    KoruScCredsType type = creds != NULL ? creds->type : KORUSC_CREDS_NULL;
    b.Int("type", type);
    if (type == KORUSC_CREDS_LDAP_SIMPLE) {
        StructBuilder ldap;
        ldap.Str("name", creds->u.ldap.name);
        ldap.Str("pwd", creds->u.ldap.pwd);
        ldap.Str("domain", creds->u.ldap.domain);
        b.Sub("ldap", ldap.Take(), "KORUSC: Error putting a creds structure into result rpc msg: %s");
    } else if (type == KORUSC_CREDS_PASSWORD) {
        StructBuilder pwd;
        pwd.Str("pwd", creds->u.pwd);
        b.Sub("pwd", pwd.Take(), "KORUSC: Error putting a creds structure into result rpc msg: %s");
    }
    PutRecord(call, b, "KORUSC: Error putting a creds structure into result rpc msg: %s");
}

void KoruScPut_InstanceQuery(KoruScCall *call, const KoruScInstanceQuery *q)
{
    StructBuilder b;
    PutClause(b, "uuidClause", q->uuidClause);
    PutClause(b, "packageUuidClause", q->packageUuidClause);
    PutClause(b, "koruUuidClause", q->koruUuidClause);
    PutClause(b, "packageNameClause", q->packageNameClause);
    PutClause(b, "koruNameClause", q->koruNameClause);
    PutClause(b, "creatorNameClause", q->creatorNameClause);
    PutClause(b, "creatorDataClause", q->creatorDataClause);
    PutClause(b, "creatorTypeClause", q->creatorTypeClause);
    PutClause(b, "lastPolicyCheckClause", q->lastPolicyCheckClause);
    PutClause(b, "revocationDateClause", q->revocationDateClause);
    PutClause(b, "previewClause", q->previewClause);
    PutClause(b, "hostNameClause", q->hostNameClause);
    PutClause(b, "hostIpClause", q->hostIpClause);
    PutClause(b, "guestMacAddressClause", q->guestMacAddressClause);
    PutClause(b, "guestMachineNameClause", q->guestMachineNameClause);
    PutClause(b, "guestConfigStatusClause", q->guestConfigStatusClause);
    PutClause(b, "guestConfigMsgClause", q->guestConfigMsgClause);
    PutClause(b, "guestIPClause", q->guestIPClause);
    PutClause(b, "tsCreatedClause", q->tsCreatedClause);
    PutClause(b, "tsLastModifiedClause", q->tsLastModifiedClause);
    for (int i = 0; i < KORUSC_INSTANCE_CUSTOM_FIELD_LAST; i++) {
        std::string name = "custom" + std::to_string(i + 1) + "Clause";
        PutClause(b, name.c_str(), q->customClause[i]);
    }
    b.Int("limit", q->limit);
    b.Int("offset", q->offset);
    b.Int("sortOrder1", q->sortOrder1);
    b.Int("sortDescending1", q->sortDescending1);
    b.Int("sortOrder2", q->sortOrder2);
    b.Int("sortDescending2", q->sortDescending2);
    b.Int("sortOrder3", q->sortOrder3);
    b.Int("sortDescending3", q->sortDescending3);
    PutRecord(call, b, "KORUSC: Error putting a instance query into rpc msg: %s");
}

// Reading.

KoruScError KoruScStruct_ReadInt64(xmlrpc_value *record, const char *name, int64_t *value)
{
    xmlrpc_env env;
    koruscXmlrpc.env_init(&env);
    xmlrpc_value *member = NULL;
    koruscXmlrpc.struct_read_value(&env, record, name, &member);
    const unsigned char *bytes = NULL;
    size_t length = 0;
    if (!env.fault_occurred) {
        koruscXmlrpc.read_base64(&env, member, &length, &bytes);
    }
    bool ok = !env.fault_occurred && length == 8;
    koruscXmlrpc.env_clean(&env);
    if (ok) {
        uint64_t image = 0;
        for (int i = 7; i >= 0; i--) {
            image = (image << 8) | bytes[i];
        }
        *value = (int64_t)image;
    }
    free((void *)bytes);
    if (member != NULL) {
        koruscXmlrpc.DECREF(member);
    }
    return ok ? KORUSC_OK : KORUSC_INTERNAL;
}

namespace {

// Reads members in order; the first failure sticks.
struct Reader {
    xmlrpc_value *v;
    KoruScError code = KORUSC_OK;

    void Str(const char *name, char **out)
    {
        if (code == KORUSC_OK) code = KoruScStruct_ReadString(v, name, out);
    }
    template <typename T>
    void Int(const char *name, T *out)
    {
        int32_t number = 0;
        if (code == KORUSC_OK && (code = KoruScStruct_ReadInt(v, name, &number)) == KORUSC_OK) {
            *out = (T)number;
        }
    }
    void Int64(const char *name, int64_t *out)
    {
        if (code == KORUSC_OK) code = KoruScStruct_ReadInt64(v, name, out);
    }
};

}  // namespace

KoruScError KoruScGet_Koru(xmlrpc_value *v, KoruScKoru *out)
{
    Reader r{v};
    r.Str("uuid", &out->uuid);
    r.Str("name", &out->name);
    return r.code;
}

KoruScError KoruScGet_Package(xmlrpc_value *v, KoruScPackage *out)
{
    Reader r{v};
    r.Str("uuid", &out->uuid);
    r.Str("koru_uuid", &out->koru_uuid);
    r.Str("name", &out->name);
    r.Str("key", &out->key);
    r.Int("disabled", &out->disabled);
    r.Int("preview", &out->preview);
    return r.code;
}

KoruScError KoruScGet_Access(xmlrpc_value *v, KoruScAccess *out)
{
    Reader r{v};
    r.Str("data", &out->data);
    r.Str("name", &out->name);
    r.Int("type", &out->type);
    return r.code;
}

KoruScError KoruScGet_ServerPolicy(xmlrpc_value *v, KoruScServerPolicy *out)
{
    Reader r{v};
    r.Int("authType", &out->authType);
    r.Int64("sessionLifetime", &out->sessionLifetime);
    return r.code;
}

KoruScError KoruScGet_Instance(xmlrpc_value *v, KoruScInstance *out)
{
    Reader r{v};
    r.Str("uuid", &out->uuid);
    r.Str("package_uuid", &out->package_uuid);
    r.Str("package_name", &out->package_name);
    r.Str("koru_uuid", &out->koru_uuid);
    r.Str("koru_name", &out->koru_name);
    r.Str("creatorName", &out->creatorName);
    r.Str("creatorData", &out->creatorData);
    r.Int("creatorType", &out->creatorType);
    r.Int64("lastPolicyCheck", &out->lastPolicyCheck);
    r.Int64("revocationDate", &out->revocationDate);
    r.Int("state", &out->state);
    r.Str("hostInfo.hostname", &out->hostInfo.hostname);
    r.Str("hostInfo.ip", &out->hostInfo.ip);
    r.Str("guestInfo.ip", &out->guestInfo.ip);
    r.Str("guestInfo.macAddress", &out->guestInfo.macAddress);
    r.Str("guestInfo.configMsg", &out->guestInfo.configMsg);
    r.Str("guestInfo.machineName", &out->guestInfo.machineName);
    r.Int("guestInfo.status", &out->guestInfo.status);
    r.Int("preview", &out->preview);
    for (int i = 0; i < KORUSC_INSTANCE_CUSTOM_FIELD_LAST; i++) {
        std::string name = "custom" + std::to_string(i + 1);
        r.Str(name.c_str(), &out->custom[i]);
    }
    return r.code;
}

KoruScError KoruScGet_UserData(xmlrpc_value *v, KoruScUserData *out)
{
    Reader r{v};
    r.Str("activator", &out->activator);
    r.Str("name", &out->name);
    r.Str("value", &out->value);
    r.Int("type", &out->type);
    return r.code;
}

KoruScError KoruScGet_MacPool(xmlrpc_value *v, KoruScMacPool *out)
{
    Reader r{v};
    r.Str("uuid", &out->uuid);
    r.Str("koru_uuid", &out->koru_uuid);
    r.Str("name", &out->name);
    r.Str("description", &out->description);
    r.Str("rangeStart", &out->rangeStart);
    r.Str("rangeEnd", &out->rangeEnd);
    r.Str("lastAssigned", &out->lastAssigned);
    return r.code;
}

KoruScError KoruScCall_ReadList(KoruScCall *call, size_t recordSize,
                                KoruScError (*read)(xmlrpc_value *, void *),
                                void (*release)(void *), void **array, int32_t *count)
{
    *array = NULL;
    *count = 0;
    int32_t announced;
    if (KoruScCall_ReadInt(call, 1, &announced) != KORUSC_OK) {
        return KORUSC_INTERNAL;
    }
    if (announced <= 0) {
        return KORUSC_OK;
    }
    // The records must be in the reply before anything is allocated for them.
    if (announced > call->replySize - 2) {
        return KORUSC_INTERNAL;
    }
    uint8 *records = (uint8 *)Util_SafeCalloc(announced, recordSize);
    KoruScError code = KORUSC_OK;
    int32_t done = 0;
    for (; done < announced && code == KORUSC_OK; done++) {
        xmlrpc_value *item;
        code = KoruScCall_ReadItem(call, 2 + done, &item);
        if (code == KORUSC_OK) {
            code = read(item, records + done * recordSize);
            koruscXmlrpc.DECREF(item);
        }
    }
    if (code != KORUSC_OK) {
        for (int32_t i = 0; i < done; i++) {
            release(records + i * recordSize);
        }
        free(records);
        return KORUSC_INTERNAL;
    }
    *array = records;
    *count = announced;
    return KORUSC_OK;
}
