// XML-RPC values of the stand-in server and its connections.
#include <errno.h>
#include <libxml/tree.h>
#include <openssl/evp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "koruServer.h"

namespace koru {

Value Value::Int(int32_t v)
{
    Value out;
    out.type = INT;
    out.i = v;
    return out;
}

Value Value::Str(const std::string &v)
{
    Value out;
    out.s = v;
    return out;
}

Value Value::Bytes(const std::string &v)
{
    Value out;
    out.type = BASE64;
    out.s = v;
    return out;
}

Value Value::Array(std::vector<Value> v)
{
    Value out;
    out.type = ARRAY;
    out.items = std::move(v);
    return out;
}

Value Value::Struct()
{
    Value out;
    out.type = STRUCT;
    return out;
}

Value *Value::Find(const std::string &name)
{
    for (auto &member : members) {
        if (member.first == name) {
            return &member.second;
        }
    }
    return nullptr;
}

const Value *Value::Find(const std::string &name) const
{
    return const_cast<Value *>(this)->Find(name);
}

std::string Value::Text(const std::string &name) const
{
    const Value *v = Find(name);
    return v != nullptr ? v->s : "";
}

int32_t Value::Number(const std::string &name) const
{
    const Value *v = Find(name);
    return v != nullptr ? v->i : 0;
}

void Value::Set(const std::string &name, Value v)
{
    if (Value *old = Find(name)) {
        *old = std::move(v);
    } else {
        members.emplace_back(name, std::move(v));
    }
}

static std::string Content(xmlNode *node)
{
    xmlChar *text = xmlNodeGetContent(node);
    std::string out = text != nullptr ? (const char *)text : "";
    xmlFree(text);
    return out;
}

static xmlNode *FirstElement(xmlNode *node)
{
    for (xmlNode *child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            return child;
        }
    }
    return nullptr;
}

static bool Named(xmlNode *node, const char *name)
{
    return node != nullptr && node->type == XML_ELEMENT_NODE &&
           strcmp((const char *)node->name, name) == 0;
}

static bool DecodeBase64(const std::string &text, std::string &out)
{
    std::string clean;
    for (char c : text) {
        if (!isspace((unsigned char)c)) {
            clean.push_back(c);
        }
    }
    if (clean.size() % 4 != 0) {
        return false;
    }
    std::string bytes(clean.size() / 4 * 3 + 1, '\0');
    int n = EVP_DecodeBlock((unsigned char *)bytes.data(), (const unsigned char *)clean.data(),
                            (int)clean.size());
    if (n < 0) {
        return false;
    }
    size_t pad = 0;
    for (size_t i = clean.size(); i > 0 && clean[i - 1] == '='; i--) {
        pad++;
    }
    bytes.resize((size_t)n - pad);
    out = bytes;
    return true;
}

static std::string EncodeBase64(const std::string &bytes)
{
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock((unsigned char *)text.data(), (const unsigned char *)bytes.data(),
                            (int)bytes.size());
    text.resize(n);
    return text;
}

bool ParseValue(void *opaque, Value &out)
{
    xmlNode *node = (xmlNode *)opaque;
    if (!Named(node, "value")) {
        return false;
    }
    xmlNode *typed = FirstElement(node);
    if (typed == nullptr) {
        out = Value::Str(Content(node));
        return true;
    }
    std::string type = (const char *)typed->name;
    if (type == "int" || type == "i4") {
        std::string text = Content(typed);
        char *end = nullptr;
        errno = 0;
        long v = strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) {
            return false;
        }
        out = Value::Int((int32_t)v);
        return true;
    }
    if (type == "string") {
        out = Value::Str(Content(typed));
        return true;
    }
    if (type == "base64") {
        out.type = Value::BASE64;
        return DecodeBase64(Content(typed), out.s);
    }
    if (type == "array") {
        xmlNode *data = FirstElement(typed);
        if (!Named(data, "data")) {
            return false;
        }
        out = Value::Array();
        for (xmlNode *item = data->children; item != nullptr; item = item->next) {
            if (item->type != XML_ELEMENT_NODE) {
                continue;
            }
            Value v;
            if (!ParseValue(item, v)) {
                return false;
            }
            out.items.push_back(std::move(v));
        }
        return true;
    }
    if (type == "struct") {
        out = Value::Struct();
        for (xmlNode *member = typed->children; member != nullptr; member = member->next) {
            if (member->type != XML_ELEMENT_NODE) {
                continue;
            }
            xmlNode *name = FirstElement(member);
            xmlNode *value = name != nullptr ? name->next : nullptr;
            while (value != nullptr && value->type != XML_ELEMENT_NODE) {
                value = value->next;
            }
            Value v;
            if (!Named(member, "member") || !Named(name, "name") || !ParseValue(value, v)) {
                return false;
            }
            out.members.emplace_back(Content(name), std::move(v));
        }
        return true;
    }
    return false;
}

static std::string Escape(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        default: out.push_back(c); break;
        }
    }
    return out;
}

std::string Serialize(const Value &v)
{
    switch (v.type) {
    case Value::INT:
        return "<value><int>" + std::to_string(v.i) + "</int></value>";
    case Value::STRING:
        return "<value><string>" + Escape(v.s) + "</string></value>";
    case Value::BASE64:
        return "<value><base64>" + EncodeBase64(v.s) + "</base64></value>";
    case Value::ARRAY: {
        std::string out = "<value><array><data>";
        for (const Value &item : v.items) {
            out += Serialize(item);
        }
        return out + "</data></array></value>";
    }
    case Value::STRUCT: {
        std::string out = "<value><struct>";
        for (const auto &member : v.members) {
            // Members whose names start with "_" are the server's own.
            if (!member.first.empty() && member.first[0] == '_') {
                continue;
            }
            out += "<member><name>" + Escape(member.first) + "</name>" + Serialize(member.second) +
                   "</member>";
        }
        return out + "</struct></value>";
    }
    }
    return "";
}

Connection::Connection(int fd, SSL_CTX *tls) : fd_(fd)
{
    if (tls != nullptr) {
        ssl_ = SSL_new(tls);
        SSL_set_fd(ssl_, fd);
    }
}

Connection::~Connection()
{
    if (ssl_ != nullptr) {
        SSL_shutdown(ssl_);
        SSL_free(ssl_);
    }
    close(fd_);
}

bool Connection::Handshake()
{
    return ssl_ == nullptr || SSL_accept(ssl_) == 1;
}

bool Connection::Fill()
{
    char buf[16384];
    int n = ssl_ != nullptr ? SSL_read(ssl_, buf, sizeof buf) : (int)read(fd_, buf, sizeof buf);
    if (n <= 0) {
        return false;
    }
    pending_.append(buf, n);
    return true;
}

bool Connection::ReadExact(char *buf, size_t len)
{
    while (pending_.size() < len) {
        if (!Fill()) {
            return false;
        }
    }
    memcpy(buf, pending_.data(), len);
    pending_.erase(0, len);
    return true;
}

bool Connection::ReadLine(std::string &line)
{
    size_t end;
    while ((end = pending_.find("\r\n")) == std::string::npos) {
        if (pending_.size() > 65536 || !Fill()) {
            return false;
        }
    }
    line = pending_.substr(0, end);
    pending_.erase(0, end + 2);
    return true;
}

bool Connection::Write(const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        int n = ssl_ != nullptr ? SSL_write(ssl_, data.data() + done, (int)(data.size() - done))
                                : (int)write(fd_, data.data() + done, data.size() - done);
        if (n <= 0) {
            return false;
        }
        done += n;
    }
    return true;
}

void Connection::WaitForClose()
{
    while (Fill()) {
        pending_.clear();
    }
}

}  // namespace koru
