// The stand-in management server: values, connections, the data it keeps and its calls.
#pragma once

#include <openssl/ssl.h>
#include <stdint.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace koru {

// An XML-RPC value.
struct Value {
    enum Type { INT, STRING, BASE64, ARRAY, STRUCT } type = STRING;
    int32_t i = 0;
    std::string s;  // string, or the bytes of base64
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;

    static Value Int(int32_t v);
    static Value Str(const std::string &v);
    static Value Bytes(const std::string &v);
    static Value Array(std::vector<Value> v = {});
    static Value Struct();

    Value *Find(const std::string &name);
    const Value *Find(const std::string &name) const;
    std::string Text(const std::string &name) const;  // "" when absent
    int32_t Number(const std::string &name) const;    // 0 when absent
    void Set(const std::string &name, Value v);
};

// Parses one <value> element of libxml2's tree; false on anything not XML-RPC.
bool ParseValue(void *node, Value &out);
std::string Serialize(const Value &v);

// One client connection, plain or TLS.
class Connection {
public:
    Connection(int fd, SSL_CTX *tls);
    ~Connection();
    bool Handshake();
    bool ReadExact(char *buf, size_t len);
    bool ReadLine(std::string &line);
    bool Write(const std::string &data);
    // Waits until the client closes its end.
    void WaitForClose();

private:
    int fd_;
    SSL *ssl_ = nullptr;
    std::string pending_;
    bool Fill();
};

// What a control line asks of the replies to a method.
struct Switch {
    std::string mode;
    long number = 0;
};

class Server {
public:
    std::string recordDir, controlFile, dumpFile, certFile;

    bool Load(const std::string &fixture);
    // Serves one HTTP request; false when the connection is done.
    bool ServeOne(Connection &conn);

private:
    std::map<std::string, Value> korus_, packages_, instances_, macPools_;
    std::map<std::string, std::vector<Value>> access_, userDataKoru_, userDataPackage_;
    std::map<std::string, Value> policies_;  // by master: policySet, hostPolicy, serverPolicy
    std::vector<Value> accounts_;              // name, pwd, domain
    Value serverInfo_;
    std::vector<std::string> fieldNames_ = std::vector<std::string>(9);
    std::vector<std::string> sessions_;
    std::string currentSession_;
    int requests_ = 0;
    std::mutex lock_;  // the data, the counter and the recordings

    void Record(const std::string &method, const std::string &body);
    std::map<std::string, Switch> Switches() const;
    Value Dispatch(const std::string &method, const std::vector<Value> &params);
    Value Call(const std::string &name, const std::vector<Value> &params);
    void Dump() const;

    bool CheckCreds(const Value &creds) const;
    Value Policies(const std::string &master, const std::vector<Value> &params, size_t first);
};

// A reply array: status first.
Value Status(int32_t status, std::vector<Value> rest = {});

}  // namespace koru
