// HTTP, the fixture, recording and the reply switches of the stand-in server.
//
// Fixture (XML): <fixture> holding, each with one <value> inside:
//   <serverInfo>  the struct SessionOpen hands out ("ldap", "protocol")
//   <koru>, <package>, <instance>, <macPool>   records keyed by their "uuid"; an instance
//                 may hold "_key" and "_password", a pool "_addresses" (array of strings)
//   <access master="M">, <userData koru="M"> or <userData package="P">   list entries
//   <policy master="M">   struct "policySet", "hostPolicy", "serverPolicy"
//   <account>     struct "name", "pwd", "domain": who AuthenticateManager accepts
//   <fieldName index="N">   (text) the name of custom field N
// Members whose names start with "_" never leave the server.
//
// Control lines ("METHOD MODE [N]", METHOD without "KoruSC.", "*" for all):
//   status N    reply [N] alone            protocol N   reply [4, N]
//   fault N     an XML-RPC fault N         nostatus     reply an empty array
//   textstatus  element 0 is a string      notarray     the reply is a string
//   drop NAME   remove member NAME from the reply's records
//   retype NAME turn member NAME into a string
//   short64     64-bit members as 4 bytes  count N      list count N
//   oversize    a reply of 600 KiB         truncate     half the body, then hang up
//   garbage     a body that is not XML     stall        no answer until the client hangs up
//   http500     HTTP status 500            close        hang up without answering
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>

#include "koruServer.h"

namespace koru {

static const size_t kMaxBody = 8 << 20;

Value Status(int32_t status, std::vector<Value> rest)
{
    rest.insert(rest.begin(), Value::Int(status));
    return Value::Array(std::move(rest));
}

static std::string Attr(xmlNode *node, const char *name)
{
    xmlChar *v = xmlGetProp(node, (const xmlChar *)name);
    std::string out = v != nullptr ? (const char *)v : "";
    xmlFree(v);
    return out;
}

static xmlNode *ValueChild(xmlNode *node)
{
    for (xmlNode *child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && strcmp((const char *)child->name, "value") == 0) {
            return child;
        }
    }
    return nullptr;
}

bool Server::Load(const std::string &fixture)
{
    serverInfo_ = Value::Struct();
    Value ldap = Value::Struct();
    ldap.Set("pwdChangeCapable", Value::Int(0));
    ldap.Set("enabled", Value::Int(0));
    ldap.Set("secure", Value::Int(0));
    ldap.Set("base_dn", Value::Str(""));
    serverInfo_.Set("ldap", ldap);
    serverInfo_.Set("protocol", Value::Int(10));
    if (fixture.empty()) {
        return true;
    }
    xmlDoc *doc = xmlReadFile(fixture.c_str(), nullptr, XML_PARSE_NONET);
    if (doc == nullptr) {
        fprintf(stderr, "koru-server: cannot read %s\n", fixture.c_str());
        return false;
    }
    bool ok = true;
    for (xmlNode *n = xmlDocGetRootElement(doc)->children; n != nullptr && ok; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) {
            continue;
        }
        std::string kind = (const char *)n->name;
        if (kind == "fieldName") {
            int index = atoi(Attr(n, "index").c_str());
            if (index >= 0 && index < 9) {
                xmlChar *text = xmlNodeGetContent(n);
                fieldNames_[index] = (const char *)text;
                xmlFree(text);
            }
            continue;
        }
        Value v;
        ok = ParseValue(ValueChild(n), v);
        if (kind == "serverInfo") {
            serverInfo_ = v;
        } else if (kind == "koru") {
            korus_[v.Text("uuid")] = v;
        } else if (kind == "package") {
            packages_[v.Text("uuid")] = v;
        } else if (kind == "instance") {
            instances_[v.Text("uuid")] = v;
        } else if (kind == "macPool") {
            macPools_[v.Text("uuid")] = v;
        } else if (kind == "access") {
            access_[Attr(n, "master")].push_back(v);
        } else if (kind == "userData") {
            std::string koruId = Attr(n, "koru");
            if (!koruId.empty()) {
                userDataKoru_[koruId].push_back(v);
            } else {
                userDataPackage_[Attr(n, "package")].push_back(v);
            }
        } else if (kind == "policy") {
            policies_[Attr(n, "master")] = v;
        } else if (kind == "account") {
            accounts_.push_back(v);
        }
    }
    xmlFreeDoc(doc);
    if (!ok) {
        fprintf(stderr, "koru-server: bad value in %s\n", fixture.c_str());
    }
    return ok;
}

void Server::Dump() const
{
    if (dumpFile.empty()) {
        return;
    }
    std::string out = "<fixture>\n";
    auto put = [&](const std::string &tag, const std::string &attrs, const Value &v) {
        out += "<" + tag + attrs + ">" + Serialize(v) + "</" + tag + ">\n";
    };
    for (const auto &[id, v] : korus_) put("koru", "", v);
    for (const auto &[id, v] : packages_) put("package", "", v);
    for (const auto &[id, v] : instances_) put("instance", "", v);
    for (const auto &[id, v] : macPools_) put("macPool", "", v);
    for (const auto &[id, list] : access_) {
        for (const Value &v : list) put("access", " master=\"" + id + "\"", v);
    }
    for (const auto &[id, list] : userDataKoru_) {
        for (const Value &v : list) put("userData", " koru=\"" + id + "\"", v);
    }
    for (const auto &[id, list] : userDataPackage_) {
        for (const Value &v : list) put("userData", " package=\"" + id + "\"", v);
    }
    for (const auto &[id, v] : policies_) put("policy", " master=\"" + id + "\"", v);
    for (int i = 0; i < 9; i++) {
        out += "<fieldName index=\"" + std::to_string(i) + "\">" + fieldNames_[i] + "</fieldName>\n";
    }
    out += "</fixture>\n";
    std::string tmp = dumpFile + ".tmp";
    std::ofstream(tmp) << out;
    rename(tmp.c_str(), dumpFile.c_str());
}

std::map<std::string, Switch> Server::Switches() const
{
    std::map<std::string, Switch> out;
    if (controlFile.empty()) {
        return out;
    }
    std::ifstream in(controlFile);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string method;
        Switch sw;
        if (words >> method >> sw.mode) {
            std::string number;
            if (words >> number) {
                sw.number = strtol(number.c_str(), nullptr, 10);
                if (sw.mode == "drop" || sw.mode == "retype") {
                    sw.number = 0;
                    sw.mode += " " + number;
                }
            }
            out[method] = sw;
        }
    }
    return out;
}

void Server::Record(const std::string &method, const std::string &body)
{
    if (recordDir.empty()) {
        return;
    }
    char name[64];
    snprintf(name, sizeof name, "%04d-", requests_);
    std::string safe;
    for (char c : method) {
        safe.push_back(isalnum((unsigned char)c) || c == '.' ? c : '_');
    }
    std::ofstream(recordDir + "/" + name + safe + ".xml", std::ios::binary) << body;
}

// Applies a member switch to every record of a reply.
static void Rework(Value &v, const std::string &mode, const std::string &name)
{
    if (v.type == Value::ARRAY) {
        for (Value &item : v.items) Rework(item, mode, name);
        return;
    }
    if (v.type != Value::STRUCT) {
        return;
    }
    for (auto it = v.members.begin(); it != v.members.end(); ++it) {
        if (mode == "short64" && it->second.type == Value::BASE64 && it->second.s.size() == 8) {
            it->second.s.resize(4);
        } else if (it->first == name && mode == "drop") {
            v.members.erase(it);
            return;
        } else if (it->first == name && mode == "retype") {
            it->second = Value::Str("x");
        } else {
            Rework(it->second, mode, name);
        }
    }
}

static std::string ResponseBody(const Value &reply)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<methodResponse><params><param>" +
           Serialize(reply) + "</param></params></methodResponse>\r\n";
}

static std::string FaultBody(long code, const std::string &text)
{
    Value fault = Value::Struct();
    fault.Set("faultCode", Value::Int((int32_t)code));
    fault.Set("faultString", Value::Str(text));
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<methodResponse><fault>" +
           Serialize(fault) + "</fault></methodResponse>\r\n";
}

static bool Send(Connection &conn, int status, const std::string &body, size_t sendBytes)
{
    std::string head = "HTTP/1.1 " + std::to_string(status) +
                       (status == 200 ? " OK" : " Error") +
                       "\r\nContent-Type: text/xml\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n";
    return conn.Write(head + body.substr(0, sendBytes));
}

static bool ParseCall(const std::string &body, std::string &method, std::vector<Value> &params)
{
    xmlDoc *doc = xmlReadMemory(body.data(), (int)body.size(), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    if (doc == nullptr) {
        return false;
    }
    bool ok = false;
    xmlNode *root = xmlDocGetRootElement(doc);
    if (root != nullptr && strcmp((const char *)root->name, "methodCall") == 0) {
        ok = true;
        for (xmlNode *n = root->children; n != nullptr && ok; n = n->next) {
            if (n->type != XML_ELEMENT_NODE) continue;
            if (strcmp((const char *)n->name, "methodName") == 0) {
                xmlChar *text = xmlNodeGetContent(n);
                method = (const char *)text;
                xmlFree(text);
            } else if (strcmp((const char *)n->name, "params") == 0) {
                for (xmlNode *p = n->children; p != nullptr && ok; p = p->next) {
                    if (p->type != XML_ELEMENT_NODE) continue;
                    Value v;
                    ok = ParseValue(ValueChild(p), v);
                    params.push_back(std::move(v));
                }
            }
        }
    }
    xmlFreeDoc(doc);
    return ok && !method.empty();
}

bool Server::ServeOne(Connection &conn)
{
    std::string line;
    if (!conn.ReadLine(line)) {
        return false;
    }
    bool post = line.rfind("POST /RPC2 ", 0) == 0;
    size_t length = 0;
    bool close = false;
    while (conn.ReadLine(line) && !line.empty()) {
        std::string lower;
        for (char c : line) lower.push_back((char)tolower((unsigned char)c));
        if (lower.rfind("content-length:", 0) == 0) {
            length = strtoul(line.c_str() + 15, nullptr, 10);
        } else if (lower.rfind("connection:", 0) == 0 && lower.find("close") != std::string::npos) {
            close = true;
        }
    }
    if (length > kMaxBody) {
        Send(conn, 413, "", 0);
        return false;
    }
    std::string body(length, '\0');
    if (!conn.ReadExact(body.data(), length)) {
        return false;
    }
    if (!post) {
        return Send(conn, 404, "", 0) && !close;
    }
    std::string method;
    std::vector<Value> params;
    bool parsed = ParseCall(body, method, params);
    std::unique_lock<std::mutex> hold(lock_);
    requests_++;
    Record(parsed ? method : "unparsed", body);
    if (!parsed) {
        return Send(conn, 200, FaultBody(-503, "request not parsed"), SIZE_MAX) && !close;
    }
    std::string name = method.rfind("KoruSC.", 0) == 0 ? method.substr(7) : method;
    auto switches = Switches();
    auto found = switches.find(name);
    if (found == switches.end()) {
        found = switches.find("*");
    }
    Switch sw = found != switches.end() ? found->second : Switch{};
    Value reply = Dispatch(method, params);
    Dump();
    hold.unlock();
    const std::string &mode = sw.mode;
    if (mode == "stall") {
        conn.WaitForClose();
        return false;
    }
    if (mode == "close") {
        return false;
    }
    if (mode == "http500") {
        return Send(conn, 500, "", 0) && false;
    }
    if (mode == "garbage") {
        return Send(conn, 200, "<methodResponse><params><param><value><int>0", SIZE_MAX) && !close;
    }
    if (mode == "fault") {
        return Send(conn, 200, FaultBody(sw.number, "stand-in fault"), SIZE_MAX) && !close;
    }
    if (mode == "status") {
        reply = Status((int32_t)sw.number);
    } else if (mode == "protocol") {
        reply = Status(4, {Value::Int((int32_t)sw.number)});
    } else if (mode == "nostatus") {
        reply = Value::Array();
    } else if (mode == "textstatus") {
        reply = Value::Array({Value::Str("0")});
    } else if (mode == "notarray") {
        reply = Value::Str("0");
    } else if (mode == "count" && reply.items.size() > 1) {
        reply.items[1] = Value::Int((int32_t)sw.number);
    } else if (mode == "oversize") {
        reply.items.push_back(Value::Str(std::string(600 * 1024, 'x')));
    } else if (mode == "short64") {
        Rework(reply, mode, "");
    } else if (mode.rfind("drop ", 0) == 0 || mode.rfind("retype ", 0) == 0) {
        size_t space = mode.find(' ');
        Rework(reply, mode.substr(0, space), mode.substr(space + 1));
    }
    std::string out = ResponseBody(reply);
    if (mode == "truncate") {
        Send(conn, 200, out, out.size() / 2);
        return false;
    }
    return Send(conn, 200, out, SIZE_MAX) && !close;
}

Value Server::Dispatch(const std::string &method, const std::vector<Value> &params)
{
    if (method.rfind("KoruSC.", 0) != 0) {
        return Status(2);
    }
    std::string name = method.substr(7);
    if (name == "SessionOpen") {
        return Call(name, params);
    }
    if (params.empty() || params[0].type != Value::STRING) {
        return Status(6);
    }
    bool known = false;
    for (const std::string &id : sessions_) {
        known = known || id == params[0].s;
    }
    if (!known) {
        return Status(6);
    }
    currentSession_ = params[0].s;
    return Call(name, std::vector<Value>(params.begin() + 1, params.end()));
}

}  // namespace koru
