// Bytes a peer sends the server's port, the whole way they travel: over the socket to the
// receiver thread, which decodes them (checking the sender) and hands what decodes to the
// server on the main thread, while the sender waits on a thread of its own and the main thread
// serves the hand-overs, as a synchronous send of the product does. The first byte's low bit
// picks whether the rest is the record's bytes or a message dictionary (a property list) to
// send as a record of this process, its next bit whether that record is synchronous. Nothing
// may stop the program, and every send is answered.
#include <stdint.h>
#include <stdlib.h>

#include <thread>

#include "cfMessagePort.h"
#include "cfRunLoop.h"
#include "cfRuntime.h"
#include "foundationObject.h"
#include "fuzzSupport.h"
#include "vmipc.h"
#include "vmipcHandOver.h"
#include "vmipcWireRecord.h"

namespace {

VMIPCServer *Server()
{
    static VMIPCServer *server = [] {
        auto *made = (new VMIPCServer)->init();
        made->setAllowIncomingMessages(true);
        return made;
    }();
    return server;
}

CFMessagePortRef Remote()
{
    static CFMessagePortRef remote = CFMessagePortCreateRemote(NULL, CFSTR(VMIPC_SERVER_PORT_NAME));
    return remote;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    VMIPCServer *server = Server();
    static int32 nextID = 0;
    if (size == 0 || Remote() == NULL) {
        return 0;
    }
    NSAutoreleasePool pool;
    ProcessSerialNumber psn;
    GetCurrentProcess(&psn);
    CFDataRef bytes = CFDataCreate(NULL, data + 1, (CFIndex)size - 1);
    if ((data[0] & 1) != 0) {
        CFPropertyListRef plist = CFPropertyListCreateWithData(NULL, bytes, 0, NULL, NULL);
        CFRelease(bytes);
        bytes = nullptr;
        if (plist != NULL && CFGetTypeID(plist) == CFDictionaryGetTypeID() && nextID < INT32_MAX) {
            bytes = VMIPCWire_Encode((CFDictionaryRef)plist, ProcessSerialNumber_ToInt64(&psn),
                                     ++nextID, (data[0] & 2) != 0);
        }
        if (plist != NULL) {
            CFRelease(plist);
        }
        if (bytes == nullptr) {
            return 0;
        }
    }
    bool done = false;
    SInt32 rc = kCFMessagePortTransportError;
    std::thread sender([&] {
        rc = CFMessagePortSendRequest(Remote(), 0, bytes, 10.0, 10.0, kCFRunLoopDefaultMode, NULL);
        VMIPCHandOver_Finish(&done);
    });
    VMIPCHandOver_ServeUntil(&done);
    sender.join();
    CFRelease(bytes);
    if (rc != kCFMessagePortSuccess) {
        abort();  // the receiver stopped answering
    }
    // What was handed over after the sender's answer runs before the next input.
    bool drained = false;
    VMIPCHandOver_Queue([&drained] { drained = true; });
    while (!drained) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1.0, true);
    }
    // Registrations of this process are dropped again, so the tables stay small.
    server->removeClient(ProcessSerialNumber_ToInt64(&psn));
    return 0;
}
