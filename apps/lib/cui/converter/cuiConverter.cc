/*
 * Provides two stateless helpers for the converter client: one turns a page count into a memory
 * size in MB, the other reads a socket's own IPv4 address as text.
 */
#include "cuiConverter.h"

#include "asyncsocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <string.h>
#include <sys/socket.h>

namespace cui {

uint32 ConverterHostMemoryMB(const unsigned int *pages)
{
    if (pages == nullptr) {
        return 2048;
    }
    uint32 mb = *pages / 256 + 1;
    // For example, 262144 pages give 1025, remainder 1, so 1024; 261632 pages give 1023, remainder
    // 3, so also 1024.
    return mb % 4 == 3 ? mb + 1 : mb - mb % 4;
}

char *ConverterLocalAddress(AsyncSocket *asock, int *error)
{
    struct sockaddr_storage addr = {};
    socklen_t addrLen = sizeof addr;
    char text[INET_ADDRSTRLEN];
    int failure = 0;
    if (getsockname(AsyncSocket_GetFd(asock), reinterpret_cast<struct sockaddr *>(&addr),
                    &addrLen) != 0) {
        failure = errno;
    } else if (addr.ss_family != AF_INET) {
        // getsockname succeeded here and left no error in errno, so the code is chosen explicitly.
        failure = EAFNOSUPPORT;
    } else if (inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in *>(&addr)->sin_addr, text,
                         sizeof text) == nullptr) {
        failure = errno;
    }
    if (failure != 0) {
        if (error != nullptr) {
            *error = failure;
        }
        return nullptr;
    }
    return strdup(text);
}

}  // namespace cui
