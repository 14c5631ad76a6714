// The calls of the stand-in server over its data.
#include <openssl/rand.h>
#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "koruServer.h"

namespace koru {

namespace {

enum {
    OK = 0,
    INTERNAL = 2,
    UNSUPPORTED_PROTOCOL = 4,
    INVALID_PARAMETER = 5,
    AUTHENTICATION_FAILED = 10,
    KORU_DOES_NOT_EXIST = 18,
    PACKAGE_DOES_NOT_EXIST = 19,
    ACCESS_DOES_NOT_EXIST = 20,
    INSTANCE_DOES_NOT_EXIST = 21,
    POLICY_DOES_NOT_EXIST = 22,
    USER_DATA_DOES_NOT_EXIST = 23,
    MAC_POOL_DOES_NOT_EXIST = 24,
    OBJECT_EXISTS = 25,
    INSTANCE_CANNOT_RUN = 30,
    MAC_POOL_EXHAUSTED = 37,
};

const char *const kSecondsMembers[] = {"lastPolicyCheck", "revocationDate"};

// Parameters as the call expects them: a missing or mistyped one makes the call invalid.
struct Params {
    const std::vector<Value> &v;
    bool ok = true;

    const Value &At(size_t i, Value::Type type)
    {
        static const Value none;
        if (i >= v.size() || v[i].type != type) {
            ok = false;
            return none;
        }
        return v[i];
    }
    std::string Str(size_t i) { return At(i, Value::STRING).s; }
    int32_t Int(size_t i) { return At(i, Value::INT).i; }
    const Value &Rec(size_t i) { return At(i, Value::STRUCT); }
};

std::string NewSessionId()
{
    unsigned char bytes[12];
    RAND_bytes(bytes, sizeof bytes);
    char text[32] = "s-";
    for (size_t i = 0; i < sizeof bytes; i++) {
        snprintf(text + 2 + 2 * i, 3, "%02x", bytes[i]);
    }
    return text;
}

Value List(const std::vector<Value> &records)
{
    std::vector<Value> out = {Value::Int((int32_t)records.size())};
    out.insert(out.end(), records.begin(), records.end());
    return Status(OK, out);
}

template <typename Map>
std::vector<Value> Values(const Map &map)
{
    std::vector<Value> out;
    for (const auto &entry : map) out.push_back(entry.second);
    return out;
}

// An instance as the wire carries it: 64-bit members as 8-byte values.
Value WireInstance(Value v)
{
    for (const char *name : kSecondsMembers) {
        if (v.Find(name) == nullptr) {
            v.Set(name, Value::Bytes(std::string(8, '\0')));
        }
    }
    return v;
}

bool Matches(const Value &clause, const std::string &text)
{
    int32_t type = clause.Number("type");
    const Value *val0 = clause.Find("val0");
    if (type == 0 || val0 == nullptr) {
        return true;
    }
    if (val0->type == Value::ARRAY) {
        for (const Value &item : val0->items) {
            if (item.s == text) return true;
        }
        return val0->items.empty();
    }
    return type != 1 || val0->s == text;
}

}  // namespace

bool Server::CheckCreds(const Value &creds) const
{
    int32_t type = creds.Number("type");
    for (const Value &account : accounts_) {
        if (type == 2 && creds.Find("pwd") != nullptr &&
            creds.Find("pwd")->Text("pwd") == account.Text("pwd")) {
            return true;
        }
        const Value *ldap = creds.Find("ldap");
        if (type == 1 && ldap != nullptr && ldap->Text("name") == account.Text("name") &&
            ldap->Text("pwd") == account.Text("pwd") &&
            ldap->Text("domain") == account.Text("domain")) {
            return true;
        }
    }
    return false;
}

Value Server::Policies(const std::string &master, const std::vector<Value> &, size_t)
{
    auto found = policies_.find(master);
    if (found == policies_.end()) {
        return Status(POLICY_DOES_NOT_EXIST);
    }
    const Value &p = found->second;
    Value record = p.Find("serverPolicy") != nullptr ? *p.Find("serverPolicy") : Value::Struct();
    return Status(OK, {Value::Str(p.Text("policySet")), Value::Str(p.Text("hostPolicy")), record});
}

Value Server::Call(const std::string &name, const std::vector<Value> &params)
{
    Params p{params};
    auto invalid = [&]() { return Status(INVALID_PARAMETER); };

    if (name == "SessionOpen") {
        int32_t version = p.Int(0);
        if (!p.ok) return invalid();
        int32_t ours = serverInfo_.Number("protocol");
        if (version != ours) return Status(UNSUPPORTED_PROTOCOL, {Value::Int(ours)});
        sessions_.push_back(NewSessionId());
        return Status(OK, {Value::Str(sessions_.back()), serverInfo_});
    }
    if (name == "SessionClose") {
        sessions_.erase(std::find(sessions_.begin(), sessions_.end(), currentSession_));
        return Status(OK);
    }
    if (name == "SslCertsRetrieve") {
        std::ifstream in(certFile);
        return Status(OK, {Value::Str(std::string(std::istreambuf_iterator<char>(in), {}))});
    }
    if (name == "Echo") {
        std::string text = p.Str(0);
        return p.ok ? Status(OK, {Value::Str(text)}) : invalid();
    }
    if (name == "AuthenticateManager") {
        const Value &creds = p.Rec(0);
        if (!p.ok) return invalid();
        return Status(CheckCreds(creds) ? OK : AUTHENTICATION_FAILED);
    }

    // Masters.
    if (name == "KoruCreate" || name == "KoruUpdate") {
        const Value &rec = p.Rec(0);
        if (!p.ok) return invalid();
        bool exists = korus_.count(rec.Text("uuid")) != 0;
        if (name == "KoruCreate" && exists) return Status(OBJECT_EXISTS);
        if (name == "KoruUpdate" && !exists) return Status(KORU_DOES_NOT_EXIST);
        korus_[rec.Text("uuid")] = rec;
        return Status(OK);
    }
    if (name == "KoruInfo" || name == "KoruDestroy" || name == "KoruDestroyPreview") {
        std::string id = p.Str(0);
        if (!p.ok) return invalid();
        auto found = korus_.find(id);
        if (found == korus_.end()) return Status(KORU_DOES_NOT_EXIST);
        if (name == "KoruInfo") return Status(OK, {found->second});
        if (name == "KoruDestroy") korus_.erase(found);
        return Status(OK);
    }
    if (name == "KoruQuery") {
        return List(Values(korus_));
    }

    // Packages.
    if (name == "PackageCreate" || name == "PackageUpdate") {
        const Value &rec = p.Rec(0);
        if (!p.ok) return invalid();
        bool exists = packages_.count(rec.Text("uuid")) != 0;
        if (name == "PackageCreate" && exists) return Status(OBJECT_EXISTS);
        if (name == "PackageUpdate" && !exists) return Status(PACKAGE_DOES_NOT_EXIST);
        packages_[rec.Text("uuid")] = rec;
        return Status(OK);
    }
    if (name == "PackageInfo") {
        auto found = packages_.find(p.Str(0));
        if (!p.ok) return invalid();
        return found == packages_.end() ? Status(PACKAGE_DOES_NOT_EXIST)
                                        : Status(OK, {found->second});
    }
    if (name == "PackageQuery") {
        std::string master = p.Str(0);
        if (!p.ok) return invalid();
        std::vector<Value> out;
        for (const auto &[id, v] : packages_) {
            if (v.Text("koru_uuid") == master) out.push_back(v);
        }
        return List(out);
    }

    // Access lists.
    if (name == "AccessAdd") {
        std::string master = p.Str(0);
        const Value &rec = p.Rec(1);
        if (!p.ok) return invalid();
        for (const Value &v : access_[master]) {
            if (v.Text("data") == rec.Text("data")) return Status(OBJECT_EXISTS);
        }
        access_[master].push_back(rec);
        return Status(OK);
    }
    if (name == "AccessRemove") {
        std::string master = p.Str(0), data = p.Str(1);
        if (!p.ok) return invalid();
        auto &list = access_[master];
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->Text("data") == data) {
                list.erase(it);
                return Status(OK);
            }
        }
        return Status(ACCESS_DOES_NOT_EXIST);
    }
    if (name == "AccessQuery") {
        std::string master = p.Str(0);
        p.Int(1);
        if (!p.ok) return invalid();
        return List(access_[master]);
    }

    // Instances.
    if (name == "InstanceQueryExt" || name == "InstanceQueryCount") {
        const Value &query = p.Rec(0);
        if (!p.ok) return invalid();
        std::vector<Value> out;
        for (const auto &[id, v] : instances_) {
            const Value *uuids = query.Find("uuidClause");
            const Value *pkg = query.Find("packageUuidClause");
            if ((uuids == nullptr || Matches(*uuids, id)) &&
                (pkg == nullptr || Matches(*pkg, v.Text("package_uuid")))) {
                out.push_back(WireInstance(v));
            }
        }
        int32_t limit = query.Number("limit");
        if (limit > 0 && out.size() > (size_t)limit) out.resize(limit);
        if (name == "InstanceQueryCount") return Status(OK, {Value::Int((int32_t)out.size())});
        return List(out);
    }
    if (name == "InstanceGetAllCustomFieldNames") {
        std::vector<Value> out;
        for (const std::string &field : fieldNames_) out.push_back(Value::Str(field));
        return Status(OK, out);
    }
    if (name == "InstanceClearCustomField" || name == "InstanceSetCustomFieldName" ||
        name == "InstanceGetCustomFieldName") {
        int32_t index = p.Int(0);
        std::string text = name == "InstanceSetCustomFieldName" ? p.Str(1) : "";
        if (!p.ok || index < 0 || index > 8) return invalid();
        if (name == "InstanceGetCustomFieldName") return Status(OK, {Value::Str(fieldNames_[index])});
        fieldNames_[index] = text;
        if (name == "InstanceClearCustomField") {
            for (auto &[id, v] : instances_) v.Set("custom" + std::to_string(index + 1), Value::Str(""));
        }
        return Status(OK);
    }
    if (name.rfind("Instance", 0) == 0 || name == "LdapUserChangePassword" ||
        name == "MacAddressRequest") {
        // The instance uuid's place: after the credentials of InstanceGetKey and
        // InstanceEnable, first otherwise.
        size_t at = name == "InstanceGetKey" ? 1 : name == "InstanceEnable" ? 2 : 0;
        std::string id = p.Str(at);
        if (!p.ok) return invalid();
        auto found = instances_.find(id);
        if (found == instances_.end()) return Status(INSTANCE_DOES_NOT_EXIST);
        Value &inst = found->second;
        if (name == "InstanceInfo") return Status(OK, {WireInstance(inst)});
        if (name == "InstanceGetState") return Status(OK, {Value::Int(inst.Number("state"))});
        if (name == "InstanceVerify") return Status((inst.Number("state") & 1) ? INSTANCE_CANNOT_RUN : OK);
        if (name == "InstanceGetKey") {
            if (params[0].Number("type") != 0 && !CheckCreds(params[0]) &&
                params[0].Find("pwd") != nullptr &&
                params[0].Find("pwd")->Text("pwd") != inst.Text("_password")) {
                return Status(AUTHENTICATION_FAILED);
            }
            return Status(OK, {Value::Str(inst.Text("_key"))});
        }
        if (name == "InstanceRevoke") { inst.Set("state", Value::Int(inst.Number("state") | 1)); return Status(OK); }
        if (name == "InstanceEnable") { inst.Set("state", Value::Int(inst.Number("state") & ~1)); return Status(OK); }
        if (name == "InstanceDelete") { instances_.erase(found); return Status(OK); }
        if (name == "InstanceSetPassword") {
            std::string pwd = p.Str(1);
            if (!p.ok) return invalid();
            inst.Set("_password", Value::Str(pwd));
            return Status(OK);
        }
        if (name == "InstanceChangePassword") {
            std::string oldPwd = p.Str(1), newPwd = p.Str(2);
            if (!p.ok) return invalid();
            if (oldPwd != inst.Text("_password")) return Status(AUTHENTICATION_FAILED);
            inst.Set("_password", Value::Str(newPwd));
            return Status(OK);
        }
        if (name == "LdapUserChangePassword") {
            const Value &creds = p.Rec(1);
            std::string newPwd = p.Str(2);
            if (!p.ok) return invalid();
            for (Value &account : accounts_) {
                const Value *ldap = creds.Find("ldap");
                if (ldap != nullptr && CheckCreds(creds) && account.Text("name") == ldap->Text("name")) {
                    account.Set("pwd", Value::Str(newPwd));
                    return Status(OK);
                }
            }
            return Status(AUTHENTICATION_FAILED);
        }
        if (name == "InstanceSetCustomField") {
            int32_t index = p.Int(1);
            std::string text = p.Str(2);
            if (!p.ok || index < 0 || index > 8) return invalid();
            inst.Set("custom" + std::to_string(index + 1), Value::Str(text));
            return Status(OK);
        }
        if (name == "InstanceSetAllCustomFields") {
            for (int i = 0; i < 9; i++) {
                std::string text = p.Str(1 + i);
                if (p.ok) inst.Set("custom" + std::to_string(i + 1), Value::Str(text));
            }
            return p.ok ? Status(OK) : invalid();
        }
        if (name == "InstanceSetGuestInfo" || name == "InstanceSetHostInfo") {
            const Value &rec = p.Rec(1);
            if (!p.ok) return invalid();
            std::string prefix = name == "InstanceSetGuestInfo" ? "guestInfo." : "hostInfo.";
            for (const auto &[member, v] : rec.members) inst.Set(prefix + member, v);
            return Status(OK);
        }
        if (name == "MacAddressRequest") {
            for (auto &[poolId, pool] : macPools_) {
                if (pool.Text("koru_uuid") != inst.Text("koru_uuid")) continue;
                Value *free = pool.Find("_addresses");
                if (free == nullptr || free->items.empty()) return Status(MAC_POOL_EXHAUSTED);
                std::string address = free->items.front().s;
                free->items.erase(free->items.begin());
                pool.Set("lastAssigned", Value::Str(address));
                return Status(OK, {Value::Str(address)});
            }
            return Status(MAC_POOL_DOES_NOT_EXIST);
        }
        return Status(INTERNAL);
    }

    // Policies.
    if (name == "PolicyStore") {
        std::string master = p.Str(0), set = p.Str(1), host = p.Str(2);
        const Value &rec = p.Rec(3);
        if (!p.ok) return invalid();
        Value stored = Value::Struct();
        stored.Set("policySet", Value::Str(set));
        stored.Set("hostPolicy", Value::Str(host));
        stored.Set("serverPolicy", rec);
        policies_[master] = stored;
        return Status(OK);
    }
    if (name == "PolicyAdminRetrieve" || name == "PolicyRetrieveHostOnly" ||
        name == "PolicyPublish") {
        std::string master = p.Str(0);
        if (!p.ok) return invalid();
        Value reply = Policies(master, params, 1);
        if (reply.items[0].i != OK || name == "PolicyAdminRetrieve") return reply;
        if (name == "PolicyPublish") return Status(OK);
        return Status(OK, {reply.items[2]});
    }
    if (name == "PolicyRetrieve") {
        std::string package = p.Str(0);
        p.Str(1);
        p.Int(2);
        if (!p.ok) return invalid();
        auto found = packages_.find(package);
        if (found == packages_.end()) return Status(PACKAGE_DOES_NOT_EXIST);
        return Policies(found->second.Text("koru_uuid"), params, 1);
    }

    // User data.
    if (name == "UserDataAddToKoru" || name == "UserDataAddToPackage") {
        std::string owner = p.Str(0);
        const Value &rec = p.Rec(1);
        if (!p.ok) return invalid();
        (name == "UserDataAddToKoru" ? userDataKoru_ : userDataPackage_)[owner].push_back(rec);
        return Status(OK);
    }
    if (name == "UserDataRemoveFromKoru" || name == "UserDataRemoveFromPackage") {
        std::string owner = p.Str(0), second = p.Str(1);
        p.Str(2);
        if (!p.ok) return invalid();
        auto &list = (name == "UserDataRemoveFromKoru" ? userDataKoru_ : userDataPackage_)[owner];
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->Text("name") == second) {
                list.erase(it);
                return Status(OK);
            }
        }
        return Status(USER_DATA_DOES_NOT_EXIST);
    }
    if (name == "UserDataListByKoru" || name == "UserDataListByPackage" || name == "UserDataQuery") {
        std::string owner = p.Str(0);
        if (!p.ok) return invalid();
        if (name == "UserDataListByKoru") return List(userDataKoru_[owner]);
        std::vector<Value> out = userDataPackage_[owner];
        if (name == "UserDataQuery") {
            auto found = packages_.find(owner);
            if (found == packages_.end()) return Status(PACKAGE_DOES_NOT_EXIST);
            const auto &inherited = userDataKoru_[found->second.Text("koru_uuid")];
            out.insert(out.begin(), inherited.begin(), inherited.end());
        }
        return List(out);
    }

    // MAC pools.
    if (name == "MacPoolAdd") {
        const Value &rec = p.Rec(0);
        if (!p.ok) return invalid();
        if (macPools_.count(rec.Text("uuid"))) return Status(OBJECT_EXISTS);
        macPools_[rec.Text("uuid")] = rec;
        return Status(OK);
    }
    if (name == "MacPoolRemove") {
        std::string id = p.Str(0);
        if (!p.ok) return invalid();
        return macPools_.erase(id) ? Status(OK) : Status(MAC_POOL_DOES_NOT_EXIST);
    }
    if (name == "MacPoolQuery") {
        std::string master = p.Str(0);
        if (!p.ok) return invalid();
        std::vector<Value> out;
        for (const auto &[id, v] : macPools_) {
            if (master.empty() || v.Text("koru_uuid") == master) out.push_back(v);
        }
        return List(out);
    }
    return Status(INTERNAL);
}

}  // namespace koru
