// A remote host opened over a server whose host system and default configuration options a
// target builds from its input: the host's load goes through the managed-object stand-in
// (compute resource, environment browser, configuration option, one datastore) on the loop.
#pragma once

#include <stdint.h>

#include <string>

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "cuiCnx.h"
#include "cuiHost.h"
#include "fuzzSupport.h"
#include "qorFeed.h"
#include "gmorelObject.h"
#include "libgmorel.h"
#include "libgmorelHost.h"

namespace remotehost {

using qorfuzz::Init;
using qorfuzz::Turn;

inline void SetTaking(GObject *object, const char *name, GObject *value)
{
    g_object_set(object, name, value, nullptr);
    if (value != nullptr) {
        g_object_unref(value);
    }
}

inline void SetArrayTaking(GObject *object, const char *name, GPtrArray *array)
{
    g_object_set(object, name, array, nullptr);
    g_ptr_array_unref(array);
}

// Eight bytes as a signed number, most significant first.
inline int64_t Number64(fuzz::Input &in)
{
    uint64_t value = 0;
    for (int i = 0; i < 8; i++) {
        value = value << 8 | in.Byte();
    }
    return int64_t(value);
}

// Four bytes as a signed number, or a small one when the first byte's top bit is clear.
inline int Number32(fuzz::Input &in)
{
    uint8_t first = in.Byte();
    if (!(first & 0x80)) {
        return first;
    }
    return int(uint32_t(first) << 24 | uint32_t(in.Byte()) << 16 | uint32_t(in.Byte()) << 8 |
               in.Byte());
}

// One of the given texts, or a piece of the input.
template <size_t N>
std::string Choice(fuzz::Input &in, const char *const (&texts)[N])
{
    uint8_t b = in.Byte();
    return b < 0xc0 ? texts[b % N] : in.Piece();
}

// The server: a host system below a compute resource whose environment browser answers the
// configuration option (or nothing), and the session the host reads through.
class Server {
public:
    Server()
    {
        session = gmorel_session_new();
        browser = (GObject *)g_object_new(tessel_qor_environment_browser_get_type(), nullptr);
        compute = (GObject *)g_object_new(tessel_qor_compute_resource_get_type(),
                                          "environmentBrowser", browser, nullptr);
        datastoreBrowser =
            (GObject *)g_object_new(tessel_qor_host_datastore_browser_get_type(), nullptr);
        hostSystem = (GObject *)g_object_new(tessel_qor_host_system_get_type(), "parent", compute,
                                             "datastoreBrowser", datastoreBrowser, nullptr);
        GObject *info = (GObject *)g_object_new(tessel_qor_datastore_info_get_type(), "name",
                                                "datastore1", nullptr);
        datastore = (GObject *)g_object_new(tessel_qor_datastore_get_type(), "name", "datastore1",
                                            "info", info, nullptr);
        g_object_unref(info);
        GPtrArray *datastores = g_ptr_array_new_with_free_func(g_object_unref);
        g_ptr_array_add(datastores, g_object_ref(datastore));
        SetArrayTaking(hostSystem, "datastore", datastores);
        GPtrArray *hosts = g_ptr_array_new_with_free_func(g_object_unref);
        g_ptr_array_add(hosts, g_object_ref(hostSystem));
        SetArrayTaking(compute, "host", hosts);
        gmorel_test_session_set_state(session, GMOREL_STATE_CONNECTED);
    }
    ~Server()
    {
        gmorel_test_environment_browser_set_config_option(browser, nullptr);
        g_object_set(compute, "host", nullptr, nullptr);
        gmorel_test_session_set_state(session, GMOREL_STATE_DISCONNECTED);
        g_object_set(hostSystem, "datastore", nullptr, nullptr);
        for (GObject *object : {datastore, hostSystem, datastoreBrowser, compute, browser}) {
            g_object_unref(object);
        }
        g_object_unref(session);
    }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // The configuration option the browser answers, taken; null: the browser answers none.
    void SetConfigOption(GObject *option)
    {
        gmorel_test_environment_browser_set_config_option(browser, option);
        if (option != nullptr) {
            g_object_unref(option);
        }
    }

    // Opens the host and runs its load to its end; false when it did not end exactly once.
    // The host is returned on success, null after an abort.
    cui::Host *Open(bool *endedOnce)
    {
        cui::Host::Params params;
        params.cnx = cui::GetLocalCnx();
        params.hostSystem = hostSystem;
        params.session = (GObject *)session;
        auto *host = new cui::Host(&params);
        int done = 0, aborted = 0;
        host->LoadConfigOptions([&aborted](bool, const cui::Error &) { aborted++; },
                                [&done] { done++; });
        for (int i = 0; i < 64 && done + aborted == 0; i++) {
            Turn(1);
        }
        Turn(2);
        *endedOnce = done + aborted == 1;
        if (done == 0) {
            delete host;
            return nullptr;
        }
        return host;
    }

    GmorelSession *session;
    GObject *browser, *compute, *datastoreBrowser, *hostSystem, *datastore;
};

}  // namespace remotehost
