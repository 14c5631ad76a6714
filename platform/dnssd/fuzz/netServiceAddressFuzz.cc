// A resolved service's socket addresses as the network gave them: the input split at every
// 0xff byte into addresses. The first IPv4 one reads as "a.b.c.d:port" of its own bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "netService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> addresses(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0xff) {
            addresses.emplace_back();
        } else {
            addresses.back().push_back((char)data[i]);
        }
    }
    const std::string text = NSNetService_FirstIPv4Address(addresses);
    for (const std::string &a : addresses) {
        struct sockaddr_in in;
        if (a.size() < sizeof in) {
            continue;
        }
        memcpy(&in, a.data(), sizeof in);
        if (in.sin_family != AF_INET) {
            continue;
        }
        char dotted[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &in.sin_addr, dotted, sizeof dotted);
        if (text != std::string(dotted) + ":" + std::to_string(ntohs(in.sin_port))) {
            abort();
        }
        return 0;
    }
    if (!text.empty()) {
        abort();
    }
    return 0;
}
