#include "cuiKoruServer.h"

#include <string>

#include "cuiText.h"

namespace cui {

namespace {

const char kSchemeMark[] = "://";
const unsigned long kMaxPort = 65535;

// Decimal digits only, at most kMaxPort.
bool ParsePort(const std::string &text, int &port)
{
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > kMaxPort) {
            return false;
        }
    }
    port = static_cast<int>(value);
    return true;
}

}  // namespace

utf::string ParseKORUServerAddress(const utf::string &address, utf::string &hostName, int &port,
                                   bool &secure)
{
    hostName = utf::string();
    std::string rest = address.c_str();
    if (rest.empty()) {
        return GetLocalString(
            "@&!*@*@(msg.cui.koruServer.address.empty)The server address is empty.");
    }
    size_t mark = rest.find(kSchemeMark);
    bool hasScheme = mark != std::string::npos;
    bool schemeSecure = false;
    if (hasScheme) {
        std::string scheme = rest.substr(0, mark);
        if (scheme != "http" && scheme != "https") {
            return GetLocalString(
                "@&!*@*@(msg.cui.koruServer.address.scheme)The server address "
                "must begin with http:// or https://, or with the host name.");
        }
        schemeSecure = scheme == "https";
        rest = rest.substr(mark + sizeof kSchemeMark - 1);
    }
    size_t colon = rest.find(':');
    int newPort = 0;
    bool hasPort = colon != std::string::npos;
    if (hasPort) {
        std::string portText = rest.substr(colon + 1);
        if (portText.empty()) {
            return GetLocalString(
                "@&!*@*@(msg.cui.koruServer.address.noPort)The server address "
                "has no port number after the colon.");
        }
        if (!ParsePort(portText, newPort)) {
            return GetLocalString(
                "@&!*@*@(msg.cui.koruServer.address.badPort)The port of the "
                "server address must be a number from 0 to 65535.");
        }
        rest = rest.substr(0, colon);
    }
    if (rest.empty()) {
        return GetLocalString(
            "@&!*@*@(msg.cui.koruServer.address.noHost)The server address has no host name.");
    }
    hostName = rest.c_str();
    if (hasScheme) {
        secure = schemeSecure;
    }
    if (hasPort) {
        port = newPort;
    }
    return utf::string();
}

}  // namespace cui
