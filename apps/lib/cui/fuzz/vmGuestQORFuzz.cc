// A remote VM's guest and console-ticket data as a hostile server could send them: data
// objects of any type or none, any tools status, address and disabled-method list, ticket
// answers of any kind, session states and server kinds, driven in any order together with
// the guest commands and ticket requests of every queue mode and a clock advanced at random.
// Nothing may stop the program, and every ticket request must end exactly once.
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiError.h"
#include "cuiServerKey.h"
#include "cuiVMGuestQOR.h"
#include "cuiVMTestClock.h"
#include "cuiVMTicketQOR.h"
#include "fuzzSupport.h"
#include "gmorelObject.h"
#include "libgmorel.h"
#include "qorFeed.h"

namespace {

using qorfuzz::Turn;

// A data object of one of the types a VM property may be handed, or none.
GObject *NewDataObject(fuzz::Input &in)
{
    // The type is picked without regard to the property it will be set on, so "guest" may be
    // handed a runtime info or a ticket. A non-null result carries one reference that the caller
    // must release or hand over.
    switch (in.Byte() % 5) {
        case 0:
            return nullptr;
        case 1:
            return (GObject *)g_object_new(tessel_qor_virtual_machine_capability_get_type(),
                                           "settingScreenResolutionSupported", in.Byte() % 2,
                                           "settingDisplayTopologySupported", in.Byte() % 2,
                                           nullptr);
        case 2: {
            // Four input bytes fill all 32 bits, so the status is not held to the values of an
            // enumeration.
            int status = int(in.Byte()) << 24 | int(in.Byte()) << 16 | in.Byte() << 8 | in.Byte();
            std::string address = in.Piece();
            return (GObject *)g_object_new(tessel_qor_guest_info_get_type(), "toolsStatus", status,
                                           "ipAddress", address.c_str(), nullptr);
        }
        case 3:
            return (GObject *)g_object_new(tessel_qor_virtual_machine_runtime_info_get_type(),
                                           "toolsInstallerMounted", in.Byte() % 2, "powerState",
                                           int(in.Byte()), nullptr);
        default:
            // No field is set here: the ticket type fits none of the three VM properties, and
            // AnswerTicket can pass it on as a ticket with nothing in it.
            return (GObject *)g_object_new(tessel_qor_virtual_machine_mks_ticket_get_type(),
                                           nullptr);
    }
}

void SetDataObject(GObject *vm, const char *name, fuzz::Input &in)
{
    GObject *object = NewDataObject(in);
    // A null object is set as well, which clears what an earlier step left in the property.
    g_object_set(vm, name, object, nullptr);
    // g_object_set does not take over the caller's reference, so the one from NewDataObject is
    // dropped here. g_object_unref does not accept null, hence the test.
    if (object != nullptr) {
        g_object_unref(object);
    }
}

void SetDisabledMethods(GObject *vm, fuzz::Input &in)
{
    std::vector<std::string> names;
    // Zero to three names. An odd byte gives the real method name, so the list often names the
    // ticket call instead of relying on the input to spell it.
    for (int n = in.Byte() % 4; n > 0; n--) {
        names.push_back(in.Byte() % 2 ? "AcquireMksTicket" : in.Piece());
    }
    // The pointers borrow from names, so that vector is filled first: growing it afterwards could
    // move the strings and leave dangling pointers here.
    std::vector<const char *> strv;
    for (const std::string &name : names) {
        strv.push_back(name.c_str());
    }
    // GLib string arrays end with a null pointer. With no names the array is just this terminator,
    // an empty list and not a null one.
    strv.push_back(nullptr);
    g_object_set(vm, "disabledMethod", strv.data(), nullptr);
}

// The next answer of the ticket task: a ticket with fields from the input, another object,
// a text, nothing, or a fault.
void AnswerTicket(GObject *vm, fuzz::Input &in)
{
    uint8_t kind = in.Byte() % 5;
    // A fault needs no value, so it returns before one is initialised.
    if (kind == 4) {
        gmorel_test_fail_next(vm, "acquireMksTicket", in.Piece().c_str(), in.Byte() % 2);
        return;
    }
    GValue value = G_VALUE_INIT;
    if (kind == 0) {
        std::string ticket = in.Piece(), host = in.Piece(), thumbprint = in.Piece();
        // The signed byte gives ports from -38400 to 38100 in steps of 300; 0xFF becomes -300, and
        // 0 stays 0.
        int port = int(int8_t(in.Byte())) * 300;
        g_value_init(&value, G_TYPE_OBJECT);
        // g_value_take_object hands the new reference to the value, and g_value_unset below
        // releases it.
        g_value_take_object(&value, g_object_new(tessel_qor_virtual_machine_mks_ticket_get_type(),
                                                 "ticket", ticket.c_str(), "host", host.c_str(),
                                                 "port", port, "sslThumbprint", thumbprint.c_str(),
                                                 "cfgFile", in.Piece().c_str(), nullptr));
    } else if (kind == 1) {
        g_value_init(&value, G_TYPE_OBJECT);
        g_value_take_object(&value, NewDataObject(in));
    } else if (kind == 2) {
        g_value_init(&value, G_TYPE_STRING);
        g_value_set_string(&value, in.Piece().c_str());
    }
    // Kind 3 never initialised the value, so a null pointer is passed for it and the unset is
    // skipped.
    gmorel_test_answer(vm, "acquireMksTicket", kind == 3 ? nullptr : &value);
    if (kind != 3) {
        g_value_unset(&value);
    }
}

void SetServerKind(GmorelSession *session, fuzz::Input &in)
{
    std::string line = in.Piece(), version = in.Piece();
    GObject *about = (GObject *)g_object_new(tessel_qor_about_info_get_type(), "productLineId",
                                             line.c_str(), "version", version.c_str(), nullptr);
    GObject *content =
        (GObject *)g_object_new(tessel_qor_service_instance_content_get_type(), nullptr);
    // The server kind can be absent at two levels: one byte in four leaves "about" unset, and the
    // next leaves out the whole content with the same odds. Both local references are dropped
    // either way.
    if (in.Byte() % 4 != 0) {
        g_object_set(content, "about", about, nullptr);
    }
    g_object_set(session, "serviceInstanceContent", in.Byte() % 4 != 0 ? content : nullptr,
                 nullptr);
    g_object_unref(content);
    g_object_unref(about);
}

// The results are ignored, as the calls themselves are the test. Neither this function nor its
// caller catches anything, so a getter that throws ends the run.
void ReadEverything(cui::VMGuest &guest, cui::VMTicketing &ticketing)
{
    guest.GetCanSetResolution();
    guest.GetCanSetDisplayTopology();
    guest.GetToolsInstallInitiated();
    guest.GetToolsVersionStatus();
    guest.GetGuestIP();
    ticketing.CanAcquireMKSTicket();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    qorfuzz::Init();
    fuzz::Input in(data, size);

    ManualClock clock;
    GmorelSession *session = gmorel_session_new();
    static const int states[] = {GMOREL_STATE_NEW, GMOREL_STATE_DISCONNECTED,
                                 GMOREL_STATE_CONNECTING, GMOREL_STATE_CONNECTED,
                                 GMOREL_STATE_NOTICE};
    gmorel_test_session_set_state(session, states[in.Byte() % 5]);
    gmorel_test_session_set_older_server(session, in.Byte() % 2);
    SetServerKind(session, in);
    GObject *vm = (GObject *)g_object_new(tessel_qor_virtual_machine_get_type(), nullptr);
    gmorel_test_managed_object_set_session(vm, session);
    // The first data is in place before the guest and ticketing objects are built; the same
    // setters run again in the loop as changes under live objects.
    SetDataObject(vm, "capability", in);
    SetDataObject(vm, "guest", in);
    SetDataObject(vm, "runtime", in);
    SetDisabledMethods(vm, in);
    cui::ServerKey key;
    key.mHost = in.Piece().c_str();

    // Declared outside the block below because the callbacks hold a reference to it and may still
    // run after ticketing is destroyed.
    std::vector<int> ends;  // per ticket request
    {
        auto guest = std::make_unique<cui::VMGuestQOR>(gmorel::Wrap(vm));
        auto ticketing = std::make_unique<cui::VMTicketingQOR>(gmorel::Wrap(vm), key);
        for (int step = 0; step < 64 && in.Left() > 0; step++) {
            switch (in.Byte() % 10) {
                case 0:
                    SetDataObject(vm, "capability", in);
                    break;
                case 1:
                    SetDataObject(vm, "guest", in);
                    break;
                case 2:
                    SetDataObject(vm, "runtime", in);
                    break;
                case 3:
                    SetDisabledMethods(vm, in);
                    break;
                case 4:
                    AnswerTicket(vm, in);
                    break;
                case 5: {
                    // The slot exists before the request starts, so a callback run inside the call
                    // finds it. Callbacks keep an index, since a later push_back may move the
                    // elements.
                    ends.push_back(0);
                    size_t index = ends.size() - 1;
                    int mode = int(in.Byte() % 5) - 1;  // -1 .. 3
                    ticketing->AcquireMKSTicket(
                        mode,
                        [&ends, index](const cui::VMTicket &, const utf::string &) {
                            ends[index]++;
                        },
                        [&ends, index](bool, const cui::Error &) { ends[index]++; });
                    break;
                }
                case 6: {
                    std::vector<cui::Rect> monitors(in.Byte() % 4);
                    for (cui::Rect &monitor : monitors) {
                        // Coordinates are either small or huge: a high byte of 0 leaves 0 to 255,
                        // while a high byte of 0x7F with a low byte of 5 gives 2130706437. Nothing
                        // orders left and right or top and bottom, and the list may be empty.
                        monitor.left = int32(in.Byte()) << 24 | in.Byte();
                        monitor.top = int32(in.Byte()) << 24 | in.Byte();
                        monitor.right = int32(in.Byte()) << 24 | in.Byte();
                        monitor.bottom = int32(in.Byte()) << 24 | in.Byte();
                    }
                    // The guest commands get empty callbacks, so their endings are not counted as
                    // those of ticket requests are.
                    guest->SetDisplayTopology(monitors, {}, {});
                    guest->ResolutionSet(in.Byte(), in.Byte(), {}, {});
                    guest->ToggleToolsInstall(in.Byte() % 2, false, in.Piece().c_str(), {}, {});
                    break;
                }
                case 7:
                    gmorel_test_session_set_state(session, states[in.Byte() % 5]);
                    break;
                case 8:
                    // Moves the clock by 0 to 5100 in steps of 20.
                    clock.Advance(in.Byte() * 20);
                    break;
                default:
                    Turn(in.Byte() % 4);
                    break;
            }
            ReadEverything(*guest, *ticketing);
        }
        // Both objects go before the loop turns again, while the test still holds the VM and the
        // session.
        ticketing.reset();
        guest.reset();
    }
    // Requests in flight report from the loop, also with their ticketing gone.
    Turn(4);
    // The loop and then the clock are run before counting, since a request still waiting on either
    // would show 0 and trap.
    clock.Advance(5000);
    for (int count : ends) {
        if (count != 1) {
            __builtin_trap();  // a request ended twice or never
        }
    }
    g_object_unref(vm);
    g_object_unref(session);
    return 0;
}
