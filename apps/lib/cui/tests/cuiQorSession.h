// A session of a test to the managed-object server stand-in (peers/qor-server): connected as
// "ann" with the stand-in's certificate accepted, an object loaded through it, the session ended.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cuiError.h"
#include "gmorelCnx.h"
#include "gmorelListener.h"
#include "qorServerPeer.h"

namespace qorsession {

// The fixture's event-loop runner: true once done() holds, false on its time-out.
using RunUntilFn = std::function<bool(const std::function<bool()> &)>;

// Connects cnx to server; use under ASSERT_NO_FATAL_FAILURE.
inline void Connect(gmorel::Cnx &cnx, ombrix::test::QorServer &server, const RunUntilFn &runUntil)
{
    cnx.SetRemote(server.Address().c_str(), "ann", "pw", false, true);
    cnx.SetVerifyCertificateFunc([](X509 *, STACK_OF(X509) *, const utf::string &,
                                    const sigc::slot<void> &yes,
                                    const sigc::slot<void> &) { yes(); });
    bool connected = false;
    std::string refused;
    cnx.Connect(
        0, [&] { connected = true; }, [&](bool, const cui::Error &e) { refused = e.what(); });
    ASSERT_TRUE(runUntil([&] { return connected || !refused.empty(); })) << server.Requests();
    ASSERT_TRUE(connected) << refused;
}

// Loads the server's object with this id through cnx's session into *object; use under
// ASSERT_NO_FATAL_FAILURE.
inline void Load(gmorel::Cnx &cnx, const char *id, const RunUntilFn &runUntil, GObject **object)
{
    *object = gmorel_test_find_object(id);
    ASSERT_NE(nullptr, *object) << id;
    auto *load = new gmorel::Listener();
    bool loaded = false;
    load->done.connect([&] { loaded = true; });
    gmorel_session_load_object(cnx.GetSession(), TRUE, *object, load->gobj());
    ASSERT_TRUE(runUntil([&] { return loaded; })) << id;
}

// Ends cnx's session and waits for the end, whether it ends well or not.
inline void End(gmorel::Cnx &cnx, const RunUntilFn &runUntil)
{
    bool ended = false;
    cnx.Disconnect([&] { ended = true; }, [&](bool, const cui::Error &) { ended = true; });
    EXPECT_TRUE(runUntil([&] { return ended; }));
}

}  // namespace qorsession
