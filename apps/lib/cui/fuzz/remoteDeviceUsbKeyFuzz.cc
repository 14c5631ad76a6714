// USB device keys as a caller passes them: whatever follows "USB:", the connect ends in its
// abort slot exactly once (a string that cannot be read, or one naming no device of this
// machine) and leaves no connection behind.
#include <stdint.h>

#include <memory>
#include <string>

#include "cuiRemoteDeviceMgr.h"
#include "cuiVM.h"
#include "cuiVMTicketing.h"
#include "fuzzSupport.h"

namespace {

class FixedTicketing : public cui::VMTicketing {
public:
    void Acquire(int, AcquireSlot done, cui::AbortSlot) override
    {
        cui::VMTicket ticket;
        ticket.host = "server.example";
        ticket.userName = "ticket";
        EncryptedPassword_Set("ticket", sizeof "ticket", &ticket.password);
        done(ticket, "/vm/a.rux");
    }
};

class TicketedVM : public cui::VM {
public:
    TicketedVM() : VM("/vm/#fuzz/") { SetTicketing(std::make_unique<FixedTicketing>()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static TicketedVM *vm = new TicketedVM();
    std::string key = "USB:" + std::string(reinterpret_cast<const char *>(data), size);
    cui::RemoteDeviceMgr mgr(vm);
    int aborts = 0, others = 0;
    mgr.Connect(
        key.c_str(), false, "", [&] { others++; },
        [&](bool cancelled, const cui::Error &) { aborts += cancelled ? 2 : 1; },
        [&](bool, const cui::Error &) { others++; });
    if (aborts != 1 || others != 0 || mgr.HasDevice(key.c_str())) {
        __builtin_trap();
    }
    return 0;
}
