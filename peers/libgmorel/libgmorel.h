// Stand-in for the managed-object library: sessions with a server (or the local host's agent)
// and the listeners that report how their calls end. A remote session opens TCP to the URL's
// host, runs a TLS handshake for "https", has the server certificate judged (by the verify
// function, or by the library itself against the system's trusted certificates and the URL's
// host), then sends one HTTP GET for the URL's path; a 200 answer logs in. The server closing
// the connection ends the session. Credentials are taken but never sent. All I/O and every
// completion go through the Poll functions given to gmorel_init; main thread only.
#pragma once

// Ours first: GLib's MIN and MAX replace the base types' without a warning, not the reverse.
#include "pollRegistry.h"

#include <glib-object.h>
#include <openssl/x509.h>

G_BEGIN_DECLS

typedef OmbrixStatus (*GmorelPollAddFunc)(PollClassSet classSet, int flags, PollerFunction f,
                                          void *clientData, PollEventType type, PollDevHandle info,
                                          void *lock);
typedef Bool (*GmorelPollRemoveFunc)(PollClassSet classSet, int flags, PollerFunction f,
                                     void *clientData, PollEventType type);

// Once, before any session.
void gmorel_init(GmorelPollAddFunc add, GmorelPollRemoveFunc remove);

// Session states; changes notify "state".
enum {
    GMOREL_STATE_NEW = 0,
    GMOREL_STATE_DISCONNECTED = 1,
    GMOREL_STATE_CONNECTING = 2,
    GMOREL_STATE_CONNECTED = 4,
    GMOREL_STATE_NOTICE = 16,  // carried by no wire here; gmorel_test_session_set_state
};

// A fault: a message text; its type tells cancellation from failure.
#define GMOREL_TYPE_FAULT gmorel_fault_get_type()
G_DECLARE_DERIVABLE_TYPE(GmorelFault, gmorel_fault, GMOREL, FAULT, GObject)
struct _GmorelFaultClass {
    GObjectClass parent_class;
};
const char *gmorel_fault_get_message(GmorelFault *fault);
#define TESSEL_TYPE_MOREL_FAULT_REQUEST_CANCELED tessel_morel_fault_request_canceled_get_type()
G_DECLARE_FINAL_TYPE(TesselMorelFaultRequestCanceled, tessel_morel_fault_request_canceled, TESSEL,
                     MOREL_FAULT_REQUEST_CANCELED, GmorelFault)

// Emits "success" or "failure" (no arguments) once, from the loop.
#define GMOREL_TYPE_LISTENER gmorel_listener_get_type()
G_DECLARE_FINAL_TYPE(GmorelListener, gmorel_listener, GMOREL, LISTENER, GObject)
GmorelListener *gmorel_listener_new(void);
// The failure's fault (owned by the listener), or NULL.
GmorelFault *gmorel_listener_get_fault(GmorelListener *listener);

#define GMOREL_TYPE_SESSION gmorel_session_get_type()
G_DECLARE_FINAL_TYPE(GmorelSession, gmorel_session, GMOREL, SESSION, GObject)
GmorelSession *gmorel_session_new(void);
// Each call holds a reference to its listener until it has reported. A call while another
// runs fails at once (from the loop).
void gmorel_session_connect(GmorelSession *session, const char *url, const char *user,
                            const char *password, GmorelListener *listener);
void gmorel_session_clone(GmorelSession *session, const char *url, const char *password,
                          GmorelListener *listener);
void gmorel_session_hijack(GmorelSession *session, const char *url, const char *password,
                           GmorelListener *listener);
// No agent runs here: connects without a socket.
void gmorel_session_connect_local(GmorelSession *session, gboolean secure, const char *user,
                                  GmorelListener *listener);
// A running connect fails as cancelled first.
void gmorel_session_disconnect(GmorelSession *session, GmorelListener *listener);
void gmorel_session_target_converter(GmorelSession *session);
int gmorel_session_get_state(GmorelSession *session);

// The library waits for done(doneData, accepted); cert stays valid until then.
typedef void (*GmorelVerifyDoneFunc)(gpointer doneData, gboolean accepted);
typedef void (*GmorelVerifyCertificateFunc)(gpointer doneData, X509 *cert, gpointer data,
                                            GmorelVerifyDoneFunc done);
void gmorel_session_set_verify_certificate_func(GmorelSession *session,
                                                GmorelVerifyCertificateFunc func, gpointer data);

// Test hooks: the last call's URL ("" for none) and kind ("connect", "clone", "hijack",
// "local"), its user, and a state change no wire carries.
const char *gmorel_test_session_get_url(GmorelSession *session);
const char *gmorel_test_session_get_login(GmorelSession *session);
const char *gmorel_test_session_get_user(GmorelSession *session);
void gmorel_test_session_set_state(GmorelSession *session, int state);

// The status code of an HTTP status line ("HTTP/1.x NNN ..."), or -1.
int gmorel_http_status(const char *line, size_t length);

G_END_DECLS
