/*
 * Runs a client session over a non-blocking socket, plain or under TLS, from callbacks of the poll
 * loop given to gmorel_init. A connect passes through the values of Phase: Drive moves it on until
 * an operation would block, Watch registers the descriptor, and OnDeviceReady calls Drive again.
 * After the login, calls on server objects wait in a queue and go out one at a time over the same
 * connection. A call's end reaches its GmorelListener as a signal. gmorel_init has to come first,
 * since both poll functions are null until then.
 */
#include "libgmorel.h"
#include "libgmorelInternal.h"
#include "libgmorelWire.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace {

// Timers and descriptor callbacks are registered with the first and removed with the second, so
// the two have to belong to the same loop; gmorel_init replaces them together.
GmorelPollAddFunc gPollAdd = nullptr;
GmorelPollRemoveFunc gPollRemove = nullptr;

// Longest status line and headers read before the status counts as invalid.
const size_t kMaxResponseHead = 8192;
// Longest body of a login answer.
const size_t kMaxAnswerBody = 65536;

// A removal must name the same class set as the registration it undoes, so both take it from here.
PollClassSet MainClass()
{
    return PollClassSet_Singleton(POLL_CLASS_MAIN);
}

using ListenerRef = std::shared_ptr<GmorelListener>;

// Takes one GObject reference that all copies of the returned pointer share; the last copy to go
// releases it. A null listener gives an empty pointer, which Report accepts, so callers need not
// check.
ListenerRef Hold(GmorelListener *listener)
{
    if (listener == nullptr) {
        return ListenerRef();
    }
    g_object_ref(listener);
    return ListenerRef(listener, [](GmorelListener *l) { g_object_unref(l); });
}

}  // namespace

/*
 * Faults.
 */

typedef struct {
    char *message;
} GmorelFaultPrivate;

G_DEFINE_TYPE_WITH_PRIVATE(GmorelFault, gmorel_fault, G_TYPE_OBJECT)

static void gmorel_fault_finalize(GObject *object)
{
    auto *priv = (GmorelFaultPrivate *)gmorel_fault_get_instance_private(GMOREL_FAULT(object));
    g_free(priv->message);
    G_OBJECT_CLASS(gmorel_fault_parent_class)->finalize(object);
}

// The property is construct-only, so this runs while the object is being made. NewFault leaves the
// property out and fills the private field directly afterwards.
static void gmorel_fault_set_property(GObject *object, guint id, const GValue *value,
                                      GParamSpec *pspec)
{
    auto *priv = (GmorelFaultPrivate *)gmorel_fault_get_instance_private(GMOREL_FAULT(object));
    if (id == 1) {
        g_free(priv->message);
        priv->message = g_value_dup_string(value);
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void gmorel_fault_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    if (id == 1) {
        // Read through the getter, so a fault without text gives an empty string here too, not
        // null.
        g_value_set_string(value, gmorel_fault_get_message(GMOREL_FAULT(object)));
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void gmorel_fault_class_init(GmorelFaultClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->finalize = gmorel_fault_finalize;
    objectClass->set_property = gmorel_fault_set_property;
    objectClass->get_property = gmorel_fault_get_property;
    g_object_class_install_property(
        objectClass, 1,
        g_param_spec_string("message", "message", "The fault's text", nullptr,
                            (GParamFlags)(G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY)));
}

static void gmorel_fault_init(GmorelFault *) {}

// The string belongs to the fault and goes with it; a message never set reads as empty.
const char *gmorel_fault_get_message(GmorelFault *fault)
{
    auto *priv = (GmorelFaultPrivate *)gmorel_fault_get_instance_private(fault);
    return priv->message != nullptr ? priv->message : "";
}

// Adds no data to its parent: the type alone tells a cancelled request from other faults, and
// NewFault picks it.
struct _TesselMorelFaultRequestCanceled {
    GmorelFault parent;
};

G_DEFINE_TYPE(TesselMorelFaultRequestCanceled, tessel_morel_fault_request_canceled,
              GMOREL_TYPE_FAULT)

static void tessel_morel_fault_request_canceled_class_init(TesselMorelFaultRequestCanceledClass *)
{
}

static void tessel_morel_fault_request_canceled_init(TesselMorelFaultRequestCanceled *) {}

// GObject clears instance memory, so responseMessage is null until it is set and finalize can free
// it in either case.
typedef struct {
    guint errorCode;
    glong responseCode;
    char *responseMessage;
} GmorelFaultInvalidResponsePrivate;

G_DEFINE_TYPE_WITH_PRIVATE(GmorelFaultInvalidResponse, gmorel_fault_invalid_response,
                           GMOREL_TYPE_FAULT)

enum { PROP_FAULT_0, PROP_ERROR_CODE, PROP_RESPONSE_CODE, PROP_RESPONSE_MESSAGE };

static GmorelFaultInvalidResponsePrivate *InvalidResponseOf(GObject *object)
{
    return (GmorelFaultInvalidResponsePrivate *)gmorel_fault_invalid_response_get_instance_private(
        GMOREL_FAULT_INVALID_RESPONSE(object));
}

static void gmorel_fault_invalid_response_get_property(GObject *object, guint id, GValue *value,
                                                       GParamSpec *pspec)
{
    GmorelFaultInvalidResponsePrivate *priv = InvalidResponseOf(object);
    switch (id) {
        case PROP_ERROR_CODE:
            g_value_set_uint(value, priv->errorCode);
            break;
        case PROP_RESPONSE_CODE:
            g_value_set_long(value, priv->responseCode);
            break;
        case PROP_RESPONSE_MESSAGE:
            // Unlike the base fault's message, a text never set is handed out as null.
            g_value_set_string(value, priv->responseMessage);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void gmorel_fault_invalid_response_set_property(GObject *object, guint id,
                                                       const GValue *value, GParamSpec *pspec)
{
    GmorelFaultInvalidResponsePrivate *priv = InvalidResponseOf(object);
    switch (id) {
        case PROP_ERROR_CODE:
            priv->errorCode = g_value_get_uint(value);
            break;
        case PROP_RESPONSE_CODE:
            priv->responseCode = g_value_get_long(value);
            break;
        case PROP_RESPONSE_MESSAGE:
            g_free(priv->responseMessage);
            priv->responseMessage = g_value_dup_string(value);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void gmorel_fault_invalid_response_finalize(GObject *object)
{
    g_free(InvalidResponseOf(object)->responseMessage);
    G_OBJECT_CLASS(gmorel_fault_invalid_response_parent_class)->finalize(object);
}

static void gmorel_fault_invalid_response_class_init(GmorelFaultInvalidResponseClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->get_property = gmorel_fault_invalid_response_get_property;
    objectClass->set_property = gmorel_fault_invalid_response_set_property;
    objectClass->finalize = gmorel_fault_invalid_response_finalize;
    auto flags = (GParamFlags)(G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY);
    g_object_class_install_property(
        objectClass, PROP_ERROR_CODE,
        g_param_spec_uint("errorCode", "errorCode", "Transport code", 0, G_MAXUINT, 0, flags));
    g_object_class_install_property(objectClass, PROP_RESPONSE_CODE,
                                    g_param_spec_long("responseCode", "responseCode", "HTTP status",
                                                      G_MINLONG, G_MAXLONG, 0, flags));
    g_object_class_install_property(
        objectClass, PROP_RESPONSE_MESSAGE,
        g_param_spec_string("responseMessage", "responseMessage", "Server text", nullptr, flags));
}

static void gmorel_fault_invalid_response_init(GmorelFaultInvalidResponse *) {}

// Writes the message straight into the base type's private block, which the cancelled subtype has
// as well. The caller owns the one reference and hands it on to whatever reports the fault.
static GmorelFault *NewFault(bool cancelled, const std::string &message)
{
    GType type = cancelled ? TESSEL_TYPE_MOREL_FAULT_REQUEST_CANCELED : GMOREL_TYPE_FAULT;
    auto *fault = (GmorelFault *)g_object_new(type, nullptr);
    auto *priv = (GmorelFaultPrivate *)gmorel_fault_get_instance_private(fault);
    priv->message = g_strdup(message.c_str());
    return fault;
}

/*
 * Listeners.
 */

struct _GmorelListener {
    GObject parent;
    // Owned by the listener and released at its next report, so a reader who needs the fault for
    // longer takes a reference.
    GmorelFault *fault;
    GValue result;  // unset: no result
    int state;
    int progress;
    std::function<void()> *cancel;  // set while the running call can be stopped
};

G_DEFINE_TYPE(GmorelListener, gmorel_listener, G_TYPE_OBJECT)

enum { SIGNAL_SUCCESS, SIGNAL_FAILURE, SIGNAL_ACKNOWLEDGE, SIGNAL_PROGRESS, NUM_LISTENER_SIGNALS };
// Filled in class_init by index, so the name table below has to keep the order of the enum.
static guint listenerSignals[NUM_LISTENER_SIGNALS];
static const char *const kListenerSignalNames[NUM_LISTENER_SIGNALS] = {"success", "failure",
                                                                       "acknowledge", "progress"};

// Replaces the stop function and frees the old one. An empty function is stored as a null pointer,
// so that gmorel_listener_is_cancellable and gmorel_listener_cancel can go by the pointer alone.
static void SetCancel(GmorelListener *listener, std::function<void()> cancel)
{
    delete listener->cancel;
    listener->cancel = cancel ? new std::function<void()>(std::move(cancel)) : nullptr;
}

static void gmorel_listener_finalize(GObject *object)
{
    SetCancel(GMOREL_LISTENER(object), nullptr);
    g_clear_object(&GMOREL_LISTENER(object)->fault);
    // Cleared memory is a GValue without a type; G_IS_VALUE tells it from one that holds something
    // to release.
    if (G_IS_VALUE(&GMOREL_LISTENER(object)->result)) {
        g_value_unset(&GMOREL_LISTENER(object)->result);
    }
    G_OBJECT_CLASS(gmorel_listener_parent_class)->finalize(object);
}

static void gmorel_listener_class_init(GmorelListenerClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = gmorel_listener_finalize;
    for (int i = 0; i < NUM_LISTENER_SIGNALS; i++) {
        listenerSignals[i] =
            g_signal_new(kListenerSignalNames[i], G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0,
                         nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
    }
}

static void gmorel_listener_init(GmorelListener *) {}

GmorelListener *gmorel_listener_new(void)
{
    return (GmorelListener *)g_object_new(GMOREL_TYPE_LISTENER, nullptr);
}

GmorelFault *gmorel_listener_get_fault(GmorelListener *listener)
{
    return listener->fault;
}

int gmorel_listener_get_state(GmorelListener *listener)
{
    return listener->state;
}

int gmorel_listener_get_progress(GmorelListener *listener)
{
    return listener->progress;
}

gboolean gmorel_listener_is_task(GmorelListener *)
{
    return FALSE;
}

gboolean gmorel_listener_is_cancellable(GmorelListener *listener)
{
    return listener->cancel != nullptr;
}

// Returns TRUE only when there was something to stop. For a connect, the failure signal follows
// from the loop, after this has returned.
gboolean gmorel_listener_cancel(GmorelListener *listener)
{
    if (listener->cancel == nullptr) {
        return FALSE;
    }
    // Moved out first: CancelPending, run by the function, clears the listener's stop function,
    // which would otherwise destroy the closure while it is running.
    std::function<void()> cancel = std::move(*listener->cancel);
    SetCancel(listener, nullptr);
    cancel();
    return TRUE;
}

void gmorel_test_listener_acknowledge(GmorelListener *listener)
{
    g_signal_emit(listener, listenerSignals[SIGNAL_ACKNOWLEDGE], 0);
}

void gmorel_test_listener_progress(GmorelListener *listener, int percent)
{
    // Stored before the signal, so that a handler reads the new figure. The range is not checked
    // here.
    listener->progress = percent;
    g_signal_emit(listener, listenerSignals[SIGNAL_PROGRESS], 0);
}

// Copies the result into a GValue that the caller has cleared but not initialised, and that the
// caller unsets afterwards. When the last report carried no result the answer is FALSE and the
// value is left untouched.
gboolean gmorel_listener_get_result(GmorelListener *listener, GValue *result)
{
    if (!G_IS_VALUE(&listener->result)) {
        return FALSE;
    }
    g_value_init(result, G_VALUE_TYPE(&listener->result));
    g_value_copy(&listener->result, result);
    return TRUE;
}

// Reports a call's end; fault (taken over) NULL for success, with result (copied) when given.
static void Report(const ListenerRef &listener, GmorelFault *fault, const GValue *result = nullptr)
{
    // With nobody listening the fault still has to be released, since its reference was handed
    // over.
    if (!listener) {
        if (fault != nullptr) {
            g_object_unref(fault);
        }
        return;
    }
    // The listener is brought to its final state before the signal goes out: no stop function, and
    // the new fault and result in place of the old. A handler can then read all of it, or use the
    // listener for another call at once.
    SetCancel(listener.get(), nullptr);
    g_clear_object(&listener->fault);
    listener->fault = fault;
    listener->state = fault ? GMOREL_LISTENER_STATE_FAILURE : GMOREL_LISTENER_STATE_SUCCESS;
    if (G_IS_VALUE(&listener->result)) {
        g_value_unset(&listener->result);
    }
    if (result != nullptr && G_IS_VALUE(result)) {
        g_value_init(&listener->result, G_VALUE_TYPE(result));
        g_value_copy(result, &listener->result);
    }
    g_signal_emit(listener.get(), listenerSignals[fault ? SIGNAL_FAILURE : SIGNAL_SUCCESS], 0);
}

/*
 * Sessions.
 */

namespace {

// Where the connection stands. A connect over TLS with a certificate function goes through all the
// values in order; without the function it skips VERIFYING, and without TLS it skips HANDSHAKE
// too. A later call goes from LOGGED_IN to SENDING, RECEIVING and back. A local session stays IDLE
// even while its state says connected, so phase and state must not be taken for each other.
enum class Phase { IDLE, TCP_CONNECT, HANDSHAKE, VERIFYING, SENDING, RECEIVING, LOGGED_IN };

// Kept outside the GObject struct and made with new, because GObject only clears instance memory:
// the strings, queues and functions in here need their constructors and destructors run.
struct SessionIo {
    int state = GMOREL_STATE_NEW;
    std::string url, login, user;
    std::string password;  // until the login request holds it; wiped
    bool server = false;   // calls go to the server of url, not answered in process
    bool converter = false;
    GmorelVerifyCertificateFunc verifyFunc = nullptr;
    gpointer verifyData = nullptr;

    ListenerRef pending;  // the running connect
    Phase phase = Phase::IDLE;
    bool secure = false;
    std::string host, port, path;
    int fd = -1;
    SSL_CTX *ctx = nullptr;
    SSL *ssl = nullptr;
    X509 *peer = nullptr;
    STACK_OF(X509) *peerChain = nullptr;  // what the server sent with peer
    // Zero when no question is open, which works as a mark because tokens start at one.
    guint question = 0;                   // the certificate question waiting for its answer
    // The request being sent, with the credentials when it is the login; the first written bytes
    // of it have gone out.
    std::string out;
    size_t written = 0;
    // What has arrived of the current answer. It grows over several waits until the status line,
    // head and body are all there, and is cleared after the answer.
    std::string in;

    // One request on a server object and what to do with its answer. The body is empty until
    // SendCall builds it, and callers set at most one of apply and applyList.
    struct Call {
        std::string body;
        ListenerRef listener;
        std::function<void(GObject *)> apply;
        std::function<void(GPtrArray *)> applyList;  // set: the result is a list
    };
    std::deque<Call> calls;  // waiting to be sent
    Call call;               // the one on the wire
    bool inCall = false;
    // The weak references sit on the heap because GLib registers their address with the object,
    // while a vector moves its elements about.
    std::vector<std::pair<std::string, GWeakRef *>> watched;  // objects whose changes are asked
    bool pollSet = false;

    // Zero when nothing is registered, otherwise the very flags that Unwatch needs for the
    // removal.
    int watchFlags = 0;  // the registered descriptor callback
    // Says that OnTimer is registered for the queue below. The queued closures may hold plain
    // session pointers; finalize removes the timer by this flag, so none of them runs after the
    // session is gone.
    bool timerSet = false;
    std::deque<std::function<void()>> later;
};

// Open certificate questions by token, so that a late or repeated answer finds nothing.
std::map<guint, GmorelSession *> gQuestions;
guint gLastQuestion = 0;

}  // namespace

struct _GmorelSession {
    GObject parent;
    SessionIo *io;
    GObject *content;  // "serviceInstanceContent"
};

G_DEFINE_TYPE(GmorelSession, gmorel_session, G_TYPE_OBJECT)

enum { PROP_0, PROP_STATE, PROP_CONTENT, NUM_PROPS };
static GParamSpec *sessionProps[NUM_PROPS];

static void OnDeviceReady(void *data);
static void Drive(GmorelSession *session);
static void OnTimer(void *data);
static void OnUpdateDue(void *data);
static void ForgetWatched(SessionIo *io);

// A removal has to repeat the flags, function and data of the registration, hence the flags kept
// in watchFlags. With nothing registered it does nothing.
static void Unwatch(GmorelSession *session)
{
    SessionIo *io = session->io;
    if (io->watchFlags != 0) {
        gPollRemove(MainClass(), io->watchFlags, OnDeviceReady, session, POLL_DEVICE);
        io->watchFlags = 0;
    }
}

// Keeps one registration at a time: a new wait replaces the old one, whichever direction that was
// for.
static void Watch(GmorelSession *session, int flags)
{
    Unwatch(session);
    session->io->watchFlags = flags;
    gPollAdd(MainClass(), flags, OnDeviceReady, session, POLL_DEVICE, session->io->fd, nullptr);
}

// Runs fn from the loop, after what was queued before.
static void Later(GmorelSession *session, std::function<void()> fn)
{
    SessionIo *io = session->io;
    io->later.push_back(std::move(fn));
    // One timer serves the whole queue, so only the first piece of work registers it.
    if (!io->timerSet) {
        io->timerSet = true;
        gPollAdd(MainClass(), 0, OnTimer, session, POLL_REALTIME, 0, nullptr);
    }
}

// Takes the queue out before running it, so work queued by these functions gets a new timer and
// waits for the next turn of the loop instead of lengthening this one. The reference keeps the
// session alive when a handler drops the last one from outside.
static void OnTimer(void *data)
{
    auto *session = (GmorelSession *)data;
    g_object_ref(session);
    SessionIo *io = session->io;
    io->timerSet = false;
    std::deque<std::function<void()>> due;
    due.swap(io->later);
    for (auto &fn : due) {
        fn();
    }
    g_object_unref(session);
}

// Notifies only on a real change, and after the field is updated, so that a handler reads the new
// state.
static void SetState(GmorelSession *session, int state)
{
    if (session->io->state != state) {
        session->io->state = state;
        g_object_notify_by_pspec(G_OBJECT(session), sessionProps[PROP_STATE]);
    }
}

// OPENSSL_cleanse is used because a compiler may drop an ordinary overwrite of memory that is not
// read again.
static void Wipe(std::string *text)
{
    OPENSSL_cleanse(text->data(), text->size());
    text->clear();
}

// Ends the connection's I/O; the state is the caller's.
static void CloseIo(GmorelSession *session)
{
    SessionIo *io = session->io;
    // The order matters: the watch goes before its descriptor is closed, and TLS ends before the
    // socket it writes to. Every handle is set back to its empty value, so a second call finds
    // nothing to do, as when gmorel_session_disconnect calls this after EndCalls.
    Unwatch(session);
    if (io->question != 0) {
        // A late answer then finds no entry, so it cannot reach a session whose attempt has ended
        // or which is gone.
        gQuestions.erase(io->question);
        io->question = 0;
    }
    if (io->ssl != nullptr) {
        // SSL_shutdown must not be called in the middle of a handshake. Here only a logged-in
        // session with no call on the wire sends the closing notice.
        if (io->phase == Phase::LOGGED_IN) {
            SSL_shutdown(io->ssl);
        }
        SSL_free(io->ssl);
        io->ssl = nullptr;
    }
    if (io->ctx != nullptr) {
        SSL_CTX_free(io->ctx);
        io->ctx = nullptr;
    }
    if (io->peer != nullptr) {
        X509_free(io->peer);
        io->peer = nullptr;
    }
    if (io->peerChain != nullptr) {
        sk_X509_pop_free(io->peerChain, X509_free);
        io->peerChain = nullptr;
    }
    if (io->fd >= 0) {
        close(io->fd);
        io->fd = -1;
    }
    io->phase = Phase::IDLE;
    // Either may hold the password: it sits in password until StartRequest runs, then in out until
    // the request has gone.
    Wipe(&io->password);
    Wipe(&io->out);
    io->in.clear();
    io->written = 0;
}

static void ReportFromLoop(ListenerRef listener, GmorelFault *fault, GValue *result = nullptr)
{
    GmorelReportLater(listener.get(), fault, result);
}

// The running connect ends with fault (NULL: logged in).
static void FinishConnect(GmorelSession *session, GmorelFault *fault)
{
    SessionIo *io = session->io;
    // Taken out of the session first, so that a handler run by Report does not find this connect
    // still pending.
    ListenerRef listener = std::move(io->pending);
    io->pending.reset();
    std::deque<SessionIo::Call> waiting;  // calls made while the login ran
    // After a successful login the waiting calls stay queued, and the Idle in DriveRead sends
    // them. After a failure they are taken out here and told once the connect's own listener has
    // been.
    if (fault != nullptr) {
        waiting.swap(io->calls);
        CloseIo(session);
    }
    // The state changes before the report, so a listener's handler that looks at the session sees
    // how the connect ended.
    SetState(session, fault != nullptr ? GMOREL_STATE_DISCONNECTED : GMOREL_STATE_CONNECTED);
    Report(listener, fault);
    for (auto &entry : waiting) {
        ReportFromLoop(entry.listener, NewFault(false, "The session has ended."));
    }
}

// The call on the wire fails with fault, those waiting as the session ends, and the session
// closes: what the server sent can no longer be told apart.
static void EndCalls(GmorelSession *session, GmorelFault *fault)
{
    SessionIo *io = session->io;
    // The running call is moved out and inCall cleared before SetState, because a handler of the
    // state property may call back into the session.
    ListenerRef running = std::move(io->call.listener);
    io->call = {};
    io->inCall = false;
    auto waiting = std::move(io->calls);
    io->calls.clear();
    CloseIo(session);
    SetState(session, GMOREL_STATE_DISCONNECTED);
    // Without a fault the server has ended an idle session, where no call is running that could be
    // told.
    if (fault != nullptr) {
        ReportFromLoop(running, fault);
    }
    for (auto &entry : waiting) {
        ReportFromLoop(entry.listener, NewFault(false, "The session has ended."));
    }
}

static void Fail(GmorelSession *session, const std::string &message)
{
    // A running call and a running connect exclude each other: calls are sent only when logged in,
    // and Begin refuses a connect then. So inCall alone decides who is told.
    if (session->io->inCall) {
        EndCalls(session, NewFault(false, message));
    } else {
        FinishConnect(session, NewFault(false, message));
    }
}

static std::string OpensslErrorText()
{
    // ERR_get_error takes the oldest entry, which is nearest the cause. The rest is cleared so
    // that it is not taken for the reason of a later failure. An empty queue is read as a closed
    // connection.
    unsigned long err = ERR_get_error();
    ERR_clear_error();
    if (err == 0) {
        return "the connection was closed";
    }
    char buf[256];
    ERR_error_string_n(err, buf, sizeof buf);
    return buf;
}

static bool ParseUrl(SessionIo *io, const std::string &url)
{
    std::string rest;
    if (url.rfind("https://", 0) == 0) {
        io->secure = true;
        rest = url.substr(8);
    } else if (url.rfind("http://", 0) == 0) {
        io->secure = false;
        rest = url.substr(7);
    } else {
        return false;
    }
    size_t slash = rest.find('/');
    // Without a slash the count is npos, which makes substr take everything; the host below relies
    // on the same when there is no colon.
    std::string authority = rest.substr(0, slash);
    io->path = slash == std::string::npos ? "/" : rest.substr(slash);
    size_t colon = authority.rfind(':');
    io->host = authority.substr(0, colon);
    io->port =
        colon == std::string::npos ? (io->secure ? "443" : "80") : authority.substr(colon + 1);
    return !io->host.empty() && !io->port.empty();
}

// The login request carries the credentials; the password is kept nowhere else afterwards.
static void StartRequest(GmorelSession *session)
{
    SessionIo *io = session->io;
    // Counts one line as the loop below writes it: key, equals sign, value, line break. A key of 4
    // characters with a value of 6 makes 12. The two have to stay in step, as this sum becomes the
    // announced Content-Length.
    auto line = [](const char *key, const std::string &value) {
        return strlen(key) + 1 + value.size() + 1;
    };
    // Only the login named connect has a user line. For clone and hijack it is left out of the
    // length here, and out of the body by the null key in the loop.
    bool named = io->login == "connect";
    size_t length = line(gmorel_wire::kLoginKey, io->login) +
                    (named ? line(gmorel_wire::kUserKey, io->user) : 0) +
                    line(gmorel_wire::kPasswordKey, io->password);
    std::string head = "GET " + io->path + " HTTP/1.0\r\nHost: " + io->host +
                       "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    Wipe(&io->out);
    // Reserved whole, so that no copy of the password is left behind by a reallocation.
    io->out.reserve(head.size() + length);
    io->out += head;
    for (const auto &[key, value] :
         {std::pair<const char *, const std::string *>{gmorel_wire::kLoginKey, &io->login},
          {named ? gmorel_wire::kUserKey : nullptr, &io->user},
          {gmorel_wire::kPasswordKey, &io->password}}) {
        if (key != nullptr) {
            io->out.append(key).append("=").append(*value).append("\n");
        }
    }
    Wipe(&io->password);
    io->written = 0;
    io->phase = Phase::SENDING;
    Drive(session);
}

// Called by whoever judges the certificate, at once or much later, with the token it was given.
// The first answer erases the entry, so a second finds nothing. What follows is queued, so an
// answer given from inside the verify function does not send the request from within that
// function.
static void OnCertificateAnswer(gpointer doneData, gboolean accepted)
{
    auto found = gQuestions.find(GPOINTER_TO_UINT(doneData));
    if (found == gQuestions.end()) {
        return;  // answered already, or the attempt ended
    }
    GmorelSession *session = found->second;
    gQuestions.erase(found);
    session->io->question = 0;
    Later(session, [session, accepted] {
        // A disconnect between the answer and this turn of the loop has ended the attempt, and
        // there is nothing left to go on with.
        if (session->io->phase != Phase::VERIFYING) {
            return;
        }
        if (accepted) {
            StartRequest(session);
        } else {
            Fail(session, "The server's certificate was rejected.");
        }
    });
}

static void AskAboutCertificate(GmorelSession *session)
{
    SessionIo *io = session->io;
    // This call gives a reference of our own. The chain below is only lent by the TLS session, so
    // references are taken on its certificates as well; CloseIo releases both.
    io->peer = SSL_get1_peer_certificate(io->ssl);
    if (io->peer == nullptr) {
        Fail(session, "The server presented no certificate.");
        return;
    }
    STACK_OF(X509) *sent = SSL_get_peer_cert_chain(io->ssl);
    if (sent != nullptr && (io->peerChain = X509_chain_up_ref(sent)) == nullptr) {
        Fail(session, "The TLS handshake failed: " + OpensslErrorText());
        return;
    }
    // Phase, token and map entry are in place before the function is called, because it may answer
    // before it returns.
    io->phase = Phase::VERIFYING;
    io->question = ++gLastQuestion;
    gQuestions[io->question] = session;
    io->verifyFunc(GUINT_TO_POINTER(io->question), io->peer, io->peerChain, io->verifyData,
                   OnCertificateAnswer);
}

/*
 * The socket under TLS: send with MSG_NOSIGNAL, so that a server gone away is an error, not
 * the end of the process.
 */

static int BioWrite(BIO *bio, const char *buf, int len)
{
    // libssl tells a full socket from a broken one by the retry flag, not by the result alone.
    // Without the flag SSL_get_error would not ask for a wait, and WaitForSsl would treat a busy
    // socket as a failure.
    BIO_clear_retry_flags(bio);
    ssize_t n = send((int)(intptr_t)BIO_get_data(bio), buf, len, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        BIO_set_retry_write(bio);
    }
    return (int)n;
}

static int BioRead(BIO *bio, char *buf, int len)
{
    BIO_clear_retry_flags(bio);
    // A result of 0 is the peer's end. It sets no retry flag, so nobody waits for more.
    ssize_t n = recv((int)(intptr_t)BIO_get_data(bio), buf, len, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        BIO_set_retry_read(bio);
    }
    return (int)n;
}

static long BioCtrl(BIO *, int cmd, long, void *)
{
    // libssl flushes the BIO during the handshake and takes 0 as not done, so a flush has to
    // answer 1 although nothing is buffered here. Other controls are answered as unsupported.
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

static int BioCreate(BIO *bio)
{
    // OpenSSL refuses reads and writes on a BIO not marked as initialised before they reach the
    // functions above.
    BIO_set_init(bio, 1);
    return 1;
}

static BIO *NewSocketBio(int fd)
{
    // Built once and kept for the life of the process, since the BIO of every connection points to
    // it.
    static BIO_METHOD *method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "gmorel socket");
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_ctrl(m, BioCtrl);
        BIO_meth_set_create(m, BioCreate);
        return m;
    }();
    BIO *bio = BIO_new(method);
    if (bio != nullptr) {
        // The descriptor itself is stored in the data pointer, and only lent: freeing the BIO does
        // not close it, CloseIo does.
        BIO_set_data(bio, (void *)(intptr_t)fd);
    }
    return bio;
}

// On false, whatever was made so far stays in io, where CloseIo frees it when the caller fails the
// session.
static bool StartTls(GmorelSession *session)
{
    SessionIo *io = session->io;
    io->ctx = SSL_CTX_new(TLS_client_method());
    io->ssl = io->ctx != nullptr ? SSL_new(io->ctx) : nullptr;
    if (io->ssl == nullptr) {
        return false;
    }
    BIO *bio = NewSocketBio(io->fd);
    if (bio == nullptr) {
        return false;
    }
    // Given the same BIO for both directions, this takes over its one reference, so the BIO is not
    // freed here but with the SSL object.
    SSL_set_bio(io->ssl, bio, bio);
    in_addr_t unused;
    bool isAddress = inet_pton(AF_INET, io->host.c_str(), &unused) == 1;
    if (!isAddress) {
        // The server name extension carries host names only, so an address is not sent in it.
        SSL_set_tlsext_host_name(io->ssl, io->host.c_str());
    }
    // With a certificate function set, the library is not asked to verify. The handshake then
    // completes and AskAboutCertificate puts the question before the login request, and so the
    // password, is sent.
    if (io->verifyFunc == nullptr) {
        // Nobody judges the certificate: the library trusts only what the system trusts,
        // issued for the host it connects to.
        SSL_CTX_set_default_verify_paths(io->ctx);
        X509_VERIFY_PARAM *param = SSL_get0_param(io->ssl);
        // Certificates list addresses and names as different kinds of entry, so each has its own
        // way of being matched.
        if (isAddress) {
            X509_VERIFY_PARAM_set1_ip_asc(param, io->host.c_str());
        } else {
            X509_VERIFY_PARAM_set1_host(param, io->host.c_str(), 0);
        }
        SSL_set_verify(io->ssl, SSL_VERIFY_PEER, nullptr);
    }
    io->phase = Phase::HANDSHAKE;
    return true;
}

// TRUE when the operation should be retried once the descriptor is ready (watched).
static bool WaitForSsl(GmorelSession *session, int result)
{
    // The direction waited for is the one TLS needs, which can differ from the caller's: a write
    // may have to read first.
    switch (SSL_get_error(session->io->ssl, result)) {
        case SSL_ERROR_WANT_READ:
            Watch(session, POLL_FLAG_READ);
            return true;
        case SSL_ERROR_WANT_WRITE:
            Watch(session, POLL_FLAG_WRITE);
            return true;
        default:
            return false;
    }
}

static void DriveHandshake(GmorelSession *session)
{
    SessionIo *io = session->io;
    // Called again each time the descriptor is ready; SSL_connect picks up where it stopped.
    int result = SSL_connect(io->ssl);
    if (result == 1) {
        if (io->verifyFunc != nullptr) {
            AskAboutCertificate(session);
        } else {
            StartRequest(session);
        }
        return;
    }
    if (WaitForSsl(session, result)) {
        return;
    }
    // When the library judges, a verdict other than OK is the clearer reason to give the user. In
    // other cases the text comes from OpenSSL's error queue.
    long verdict = SSL_get_verify_result(io->ssl);
    if (io->verifyFunc == nullptr && verdict != X509_V_OK) {
        ERR_clear_error();
        Fail(session, std::string("The server's certificate is not trusted: ") +
                          X509_verify_cert_error_string(verdict));
    } else {
        Fail(session, "The TLS handshake failed: " + OpensslErrorText());
    }
}

// Bytes moved (> 0), 0 for the peer's end, -1 for a failure, -2 to wait (watched).
static ssize_t Transfer(GmorelSession *session, bool write, char *buf, size_t len)
{
    SessionIo *io = session->io;
    if (io->ssl != nullptr) {
        int n = write ? SSL_write(io->ssl, buf, (int)len) : SSL_read(io->ssl, buf, (int)len);
        if (n > 0) {
            return n;
        }
        if (WaitForSsl(session, n)) {
            return -2;
        }
        // Asked before the error queue is cleared, because SSL_get_error looks into that queue for
        // its answer.
        int err = SSL_get_error(io->ssl, n);
        ERR_clear_error();
        return err == SSL_ERROR_ZERO_RETURN || err == SSL_ERROR_SYSCALL ? 0 : -1;
    }
    ssize_t n = write ? send(io->fd, buf, len, MSG_NOSIGNAL) : recv(io->fd, buf, len, 0);
    if (n >= 0) {
        return n;
    }
    if (errno == EAGAIN || errno == EINTR) {
        Watch(session, write ? POLL_FLAG_WRITE : POLL_FLAG_READ);
        return -2;
    }
    return -1;
}

static void DriveWrite(GmorelSession *session)
{
    SessionIo *io = session->io;
    while (io->written < io->out.size()) {
        // After a wait the same bytes and length are offered again, as SSL_write requires of a
        // retry. So out and written must not change elsewhere while the phase is SENDING.
        ssize_t n = Transfer(session, true, &io->out[io->written], io->out.size() - io->written);
        if (n == -2) {
            return;
        }
        if (n <= 0) {
            Fail(session, "The request could not be sent.");
            return;
        }
        io->written += n;
    }
    // A login request holds the password, so it is wiped as soon as the last byte has been handed
    // over.
    Wipe(&io->out);
    io->written = 0;
    io->phase = Phase::RECEIVING;
    // Goes straight on to reading. If nothing has arrived yet, that attempt is what registers the
    // read watch.
    Drive(session);
}

// The session stays until the server ends it; what it sends meanwhile is dropped.
static void DriveSession(GmorelSession *session)
{
    char buf[4096];
    for (;;) {
        // Reads until the socket has nothing more, since only the attempt that would block
        // registers the watch through which the server's end is noticed later.
        ssize_t n = Transfer(session, false, buf, sizeof buf);
        if (n == -2) {
            return;
        }
        if (n <= 0) {
            // Only an idle session gets here, so there is no running call to fail; calls still
            // waiting are told by EndCalls.
            EndCalls(session, nullptr);
            return;
        }
    }
}

// Sends the next waiting call once the session is idle.
static void StartNextCall(GmorelSession *session)
{
    SessionIo *io = session->io;
    // One call at a time: nothing here matches an answer to its call but the order, so the next
    // one goes out only when the one before is finished.
    if (io->phase != Phase::LOGGED_IN || io->inCall || io->calls.empty()) {
        return;
    }
    io->call = std::move(io->calls.front());
    io->calls.pop_front();
    io->inCall = true;
    Wipe(&io->out);
    io->out = "POST " + io->path + " HTTP/1.1\r\nHost: " + io->host +
              "\r\nContent-Length: " + std::to_string(io->call.body.size()) + "\r\n\r\n" +
              io->call.body;
    io->written = 0;
    io->phase = Phase::SENDING;
    Drive(session);
}

// Reads on an idle session (the server's end shows there), then sends what waits.
static void Idle(GmorelSession *session)
{
    // Several of these may be queued at once. The condition is looked at when the work runs, so
    // once one has put a call on the wire the others do nothing until it is finished.
    Later(session, [session] {
        if (session->io->phase == Phase::LOGGED_IN && !session->io->inCall) {
            // Draining first drops what arrived between calls, so that it is not read as the next
            // call's answer. If the server's end turns up here, EndCalls has emptied the queue and
            // StartNextCall finds nothing to send.
            DriveSession(session);
            StartNextCall(session);
        }
    });
}

static void FinishCall(GmorelSession *session, int status, const char *body, size_t length)
{
    SessionIo *io = session->io;
    GmorelFault *fault = nullptr;
    GObject *object = nullptr;
    GPtrArray *list = nullptr;
    bool listed = (bool)io->call.applyList;
    // The body points into io->in, so it has to be read before that string is cleared below.
    GmorelReadReply(status, body, length, gmorel_wire::kCallRoot, session, &fault,
                    listed ? nullptr : &object, listed ? &list : nullptr);
    // The call is taken out and the session marked idle before the callbacks run, so that a
    // callback can make calls of its own without touching this one.
    SessionIo::Call call = std::move(io->call);
    io->call = {};
    io->inCall = false;
    io->phase = Phase::LOGGED_IN;
    io->in.clear();
    ListenerRef listener = call.listener;
    GValue *result = nullptr;
    if (list != nullptr) {
        // The callback sees the array first; after that the result value takes over its reference.
        call.applyList(list);
        result = GmorelNewValue(G_TYPE_PTR_ARRAY);
        g_value_take_boxed(result, list);
    }
    // With a callback the object is consumed here and the listener gets no result. The callback
    // also runs, with null, when a faultless answer held no object. Without a callback the object
    // itself becomes the result below.
    if (call.apply && fault == nullptr) {
        call.apply(object);
        g_clear_object(&object);
    }
    if (object != nullptr) {
        result = GmorelNewValue(G_TYPE_OBJECT);
        g_value_take_object(result, object);
    }
    ReportFromLoop(listener, fault, result);
    Idle(session);
}

// Reads into io->in until it holds needed bytes; false (with the session failed) when the
// server closed first, or when waiting is needed (then the session is not failed).
static bool ReadUntil(GmorelSession *session, const std::function<bool()> &enough, bool *wait)
{
    SessionIo *io = session->io;
    char buf[4096];
    *wait = false;
    // What has already arrived is tested before anything is read, so a complete answer never waits
    // for more bytes.
    while (!enough()) {
        // The limit is 8192 + 65536 = 73728 bytes. It is tested before a read of up to 4096, so
        // the buffer holds at most 77824.
        if (io->in.size() > kMaxResponseHead + kMaxAnswerBody) {
            Fail(session, "The server's answer is too long.");
            return false;
        }
        ssize_t n = Transfer(session, false, buf, sizeof buf);
        if (n == -2) {
            *wait = true;
            return false;
        }
        if (n <= 0) {
            Fail(session, "The server closed the connection before answering.");
            return false;
        }
        io->in.append(buf, n);
    }
    return true;
}

// The body length the head announces; 0 when it announces none, -1 when it is not a number.
static long ContentLength(const std::string &head)
{
    // Header names may come in either case, so the search runs on a lowered copy. The line break
    // in front of the searched text ties the name to the start of a line.
    gchar *down = g_ascii_strdown(head.data(), head.size());
    std::string lower = down;
    g_free(down);
    size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) {
        return 0;
    }
    // 17 is the length of the searched text, with its line break and colon, so the search for the
    // number starts right behind the colon.
    size_t start = lower.find_first_not_of(' ', at + 17);
    size_t end = lower.find("\r\n", start);
    guint64 length = 0;
    // A number over the limit is refused like text that is no number: 65536 passes, 65537 and an
    // empty value give -1.
    if (start == std::string::npos ||
        !g_ascii_string_to_unsigned(lower.substr(start, end - start).c_str(), 10, 0, kMaxAnswerBody,
                                    &length, nullptr)) {
        return -1;
    }
    return (long)length;
}

// Starts again from the front of io->in each time the socket is ready, so no position has to be
// kept between waits. Take the line HTTP/1.1 200 OK, the single header Content-Length: 5 and the
// body hello: lineEnd is 15, headEnd 34 and bodyStart 38, and the answer is complete at 43 bytes.
static void DriveRead(GmorelSession *session)
{
    SessionIo *io = session->io;
    bool wait = false;
    size_t lineEnd = std::string::npos;
    if (!ReadUntil(
            session,
            [io, &lineEnd] {
                lineEnd = io->in.find("\r\n");
                // Gives up looking for a line break once more than 8192 bytes are in. lineEnd is
                // then still npos, and the status counts as invalid.
                return lineEnd != std::string::npos || io->in.size() > kMaxResponseHead;
            },
            &wait)) {
        return;
    }
    int status = lineEnd != std::string::npos ? gmorel_http_status(io->in.data(), lineEnd) : -1;
    if (status < 0) {
        Fail(session, "The server's answer is not HTTP.");
        return;
    }
    size_t headEnd = std::string::npos;
    if (!ReadUntil(
            session,
            [io, &headEnd] {
                headEnd = io->in.find("\r\n\r\n");
                return headEnd != std::string::npos;
            },
            &wait)) {
        return;
    }
    // The two added characters keep the line break of the last header, so that every header line
    // ends alike for ContentLength.
    long length = ContentLength(io->in.substr(0, headEnd + 2));
    if (length < 0) {
        Fail(session, "The server's answer is not HTTP.");
        return;
    }
    size_t bodyStart = headEnd + 4;
    if (!ReadUntil(
            session, [io, bodyStart, length] { return io->in.size() >= bodyStart + length; },
            &wait)) {
        return;
    }
    // The steps above serve the login and later calls alike; from here on a call's answer goes its
    // own way.
    if (io->inCall) {
        FinishCall(session, status, io->in.data() + bodyStart, length);
        return;
    }
    GmorelFault *fault = nullptr;
    GObject *content = nullptr;
    GmorelReadReply(status, io->in.data() + bodyStart, length, gmorel_wire::kLoginRoot, session,
                    &fault, &content, nullptr);
    if (fault != nullptr) {
        FinishConnect(session, fault);
        return;
    }
    // An object served for this path takes the place of the one from the answer. The reference
    // added here is matched by the unref below, once the property holds its own.
    if (GObject *served = GmorelServedContent(io->path)) {
        g_clear_object(&content);
        content = (GObject *)g_object_ref(served);
    }
    if (content != nullptr) {
        g_object_set(session, "serviceInstanceContent", content, nullptr);
        g_object_unref(content);
    }
    // Set before FinishConnect, whose handlers may disconnect the session. Set afterwards, it
    // would mark a closed connection as logged in.
    io->phase = Phase::LOGGED_IN;
    io->in.clear();
    FinishConnect(session, nullptr);
    // What came with the answer, the server's end among it, is read from the loop.
    Idle(session);
}

// Moves the running call on as far as it goes without waiting.
static void Drive(GmorelSession *session)
{
    SessionIo *io = session->io;
    // A handler reached from the work below may drop the session's last reference; this one keeps
    // it alive until that work has returned.
    g_object_ref(session);
    switch (io->phase) {
        case Phase::TCP_CONNECT: {
            int err = 0;
            socklen_t len = sizeof err;
            // A non-blocking connect leaves its outcome here. That the socket became writable does
            // not say that the connect succeeded.
            getsockopt(io->fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                Fail(session, std::string("Cannot connect to the server: ") + strerror(err));
            } else if (!io->secure) {
                StartRequest(session);
            } else if (!StartTls(session)) {
                Fail(session, "The TLS session could not be made.");
            } else {
                DriveHandshake(session);
            }
            break;
        }
        case Phase::HANDSHAKE:
            DriveHandshake(session);
            break;
        case Phase::SENDING:
            DriveWrite(session);
            break;
        case Phase::RECEIVING:
            DriveRead(session);
            break;
        case Phase::LOGGED_IN:
            DriveSession(session);
            break;
        case Phase::IDLE:
        // Nothing moves on by itself here: the answer about a certificate comes through
        // OnCertificateAnswer, not through the socket.
        case Phase::VERIFYING:
            break;
    }
    g_object_unref(session);
}

static void OnDeviceReady(void *data)
{
    auto *session = (GmorelSession *)data;
    // Cleared before Drive runs, or the next Unwatch would remove a registration that the loop has
    // already dropped.
    session->io->watchFlags = 0;  // one-shot registrations
    Drive(session);
}

// Looks the host up as IPv4 and tries the first address found. The lookup returns only when it has
// its answer; the connect does not wait, and Drive reads its outcome once the socket is writable.
static void StartTcp(GmorelSession *session)
{
    SessionIo *io = session->io;
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = nullptr;
    if (getaddrinfo(io->host.c_str(), io->port.c_str(), &hints, &found) != 0) {
        Fail(session, "Cannot resolve the server's host " + io->host + ".");
        return;
    }
    io->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int result = io->fd >= 0 ? connect(io->fd, found->ai_addr, found->ai_addrlen) : -1;
    // Saved at once, because freeaddrinfo may change errno.
    int err = errno;
    freeaddrinfo(found);
    if (result != 0 && err != EINPROGRESS) {
        Fail(session, std::string("Cannot connect to the server: ") + strerror(err));
        return;
    }
    // A connect that succeeds immediately takes the same way as one in progress: the socket is
    // writable, so Drive follows from the loop.
    io->phase = Phase::TCP_CONNECT;
    Watch(session, POLL_FLAG_WRITE);
}

// The running connect fails as cancelled (from the loop); the connection closes.
static void CancelPending(GmorelSession *session)
{
    SessionIo *io = session->io;
    // This runs inside gmorel_listener_cancel, so the report and the state change are queued, not
    // made here. The listener hears of it first, then the state changes.
    ListenerRef cancelled = std::move(io->pending);
    io->pending.reset();
    CloseIo(session);
    if (cancelled) {
        SetCancel(cancelled.get(), nullptr);
        Later(session,
              [cancelled] { Report(cancelled, NewFault(true, "The request was cancelled.")); });
    }
    Later(session, [session] { SetState(session, GMOREL_STATE_DISCONNECTED); });
}

// A second call while one runs fails on its own listener.
static bool Begin(GmorelSession *session, GmorelListener *listener, const char *login,
                  const char *url, const char *user)
{
    SessionIo *io = session->io;
    ListenerRef held = Hold(listener);
    // A logged-in session is not IDLE either, so it refuses a new connect until it has been
    // disconnected. Only the new listener is told; the session and its running work stay as they
    // are.
    if (io->pending || io->phase != Phase::IDLE) {
        Later(session, [held] { Report(held, NewFault(false, "Another call is running.")); });
        return false;
    }
    io->pending = held;
    if (held) {
        // The closure holds a plain session pointer, so each way in which the connect ends, and
        // finalize, has to clear it from the listener.
        SetCancel(held.get(), [session] { CancelPending(session); });
        held->state = GMOREL_LISTENER_STATE_RUNNING;
    }
    io->login = login;
    io->url = url != nullptr ? url : "";
    io->user = user != nullptr ? user : "";
    SetState(session, GMOREL_STATE_CONNECTING);
    return true;
}

// A line break would end a line of a request and start another.
static bool CarriesLines(const char *text)
{
    // Null is accepted, for values the caller did not give.
    return text != nullptr && strpbrk(text, "\r\n") != nullptr;
}

static const char kCannotCarry[] = "The request cannot carry this text.";

static void ConnectRemote(GmorelSession *session, const char *login, const char *url,
                          const char *user, const char *password, GmorelListener *listener)
{
    if (!Begin(session, listener, login, url, user)) {
        return;
    }
    SessionIo *io = session->io;
    io->server = true;
    io->password = password != nullptr ? password : "";
    // Checked now, because the caller's strings need not outlive this call; the closure carries
    // only the outcome.
    bool carried = !CarriesLines(user) && !CarriesLines(password);
    // Reported from the loop, like every completion.
    Later(session, [session, carried] {
        if (!carried) {
            Fail(session, kCannotCarry);
        } else if (!ParseUrl(session->io, session->io->url)) {
            Fail(session, "Invalid server URL " + session->io->url + ".");
        } else {
            StartTcp(session);
        }
    });
}

static void gmorel_session_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
    if (id == PROP_STATE) {
        g_value_set_int(value, GMOREL_SESSION(object)->io->state);
    } else if (id == PROP_CONTENT) {
        g_value_set_object(value, GMOREL_SESSION(object)->content);
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void gmorel_session_set_property(GObject *object, guint id, const GValue *value,
                                        GParamSpec *pspec)
{
    if (id == PROP_CONTENT) {
        // Takes a reference on the new object and drops the one on the old. Null clears the
        // property.
        g_set_object(&GMOREL_SESSION(object)->content, (GObject *)g_value_get_object(value));
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void gmorel_session_finalize(GObject *object)
{
    GmorelSession *session = GMOREL_SESSION(object);
    g_clear_object(&session->content);
    // The listener may outlive the session, and its stop function would then point to freed
    // memory.
    if (session->io->pending) {
        SetCancel(session->io->pending.get(), nullptr);
    }
    CloseIo(session);
    // Both timers were registered with the bare session pointer, so they have to be removed before
    // the memory goes.
    if (session->io->timerSet) {
        gPollRemove(MainClass(), 0, OnTimer, session, POLL_REALTIME);
    }
    if (session->io->pollSet) {
        gPollRemove(MainClass(), 0, OnUpdateDue, session, POLL_REALTIME);
    }
    ForgetWatched(session->io);
    delete session->io;  // pending listeners are dropped unreported
    G_OBJECT_CLASS(gmorel_session_parent_class)->finalize(object);
}

static void gmorel_session_class_init(GmorelSessionClass *klass)
{
    GObjectClass *objectClass = G_OBJECT_CLASS(klass);
    objectClass->get_property = gmorel_session_get_property;
    objectClass->set_property = gmorel_session_set_property;
    objectClass->finalize = gmorel_session_finalize;
    // Readable only, so that changes go through SetState, which notifies.
    sessionProps[PROP_STATE] = g_param_spec_int("state", "state", "The session's state", 0,
                                                G_MAXINT, GMOREL_STATE_NEW, G_PARAM_READABLE);
    // The server's objects hang off it; the stand-in's inventory is set by whoever plays the
    // server.
    sessionProps[PROP_CONTENT] =
        g_param_spec_object("serviceInstanceContent", "serviceInstanceContent",
                            "The server's service content", G_TYPE_OBJECT, G_PARAM_READWRITE);
    g_object_class_install_properties(objectClass, NUM_PROPS, sessionProps);
}

static void gmorel_session_init(GmorelSession *session)
{
    session->io = new SessionIo;
}

// Calls on managed objects complete from the loop, in the order they were made.
static std::deque<std::function<void()>> gObjectCalls;

// The queue is swapped out first. Functions deferred while these run land in an empty queue, for
// which GmorelDefer registers a new callback.
static void OnObjectCallsDue(void *)
{
    std::deque<std::function<void()>> due;
    due.swap(gObjectCalls);
    for (auto &fn : due) {
        fn();
    }
}

void GmorelDefer(std::function<void()> fn)
{
    // A queue that is not empty already has its callback registered, so one registration serves
    // all that is added before it runs. The entry has to be pushed after this test, not before.
    if (gObjectCalls.empty()) {
        gPollAdd(MainClass(), 0, OnObjectCallsDue, nullptr, POLL_REALTIME, 0, nullptr);
    }
    gObjectCalls.push_back(std::move(fn));
}

void GmorelReport(GmorelListener *listener, GmorelFault *fault, const GValue *result)
{
    Report(Hold(listener), fault, result);
}

GmorelFault *GmorelNewFault(bool cancelled, const std::string &message)
{
    return NewFault(cancelled, message);
}

void gmorel_init(GmorelPollAddFunc add, GmorelPollRemoveFunc remove)
{
    gPollAdd = add;
    gPollRemove = remove;
    // Reports deferred while no loop ran (a program's earlier loop ended with some waiting)
    // go to the new loop.
    if (!gObjectCalls.empty()) {
        // Removed first, so that the callback does not stand twice if the earlier registration is
        // still there.
        gPollRemove(MainClass(), 0, OnObjectCallsDue, nullptr, POLL_REALTIME);
        gPollAdd(MainClass(), 0, OnObjectCallsDue, nullptr, POLL_REALTIME, 0, nullptr);
    }
}

GmorelSession *gmorel_session_new(void)
{
    return (GmorelSession *)g_object_new(GMOREL_TYPE_SESSION, nullptr);
}

void gmorel_session_connect(GmorelSession *session, const char *url, const char *user,
                            const char *password, GmorelListener *listener)
{
    ConnectRemote(session, "connect", url, user, password, listener);
}

void gmorel_session_clone(GmorelSession *session, const char *url, const char *password,
                          GmorelListener *listener)
{
    ConnectRemote(session, "clone", url, "", password, listener);
}

void gmorel_session_hijack(GmorelSession *session, const char *url, const char *password,
                           GmorelListener *listener)
{
    ConnectRemote(session, "hijack", url, "", password, listener);
}

// Opens no connection. The session becomes connected from the loop while its phase stays IDLE, so
// once it is connected SendCall fails calls on it, and objects made for it get an id without a
// server binding.
void gmorel_session_connect_local(GmorelSession *session, gboolean, const char *user,
                                  GmorelListener *listener)
{
    if (!Begin(session, listener, "local", "", user)) {
        return;
    }
    session->io->server = false;
    Later(session, [session] { FinishConnect(session, nullptr); });
}

// Tells its listener in each case, even for a session that was never connected. A connect it
// cancels has its report queued first, so that one is heard before the disconnect's own.
void gmorel_session_disconnect(GmorelSession *session, GmorelListener *listener)
{
    SessionIo *io = session->io;
    ListenerRef held = Hold(listener);
    if (io->pending) {
        ListenerRef cancelled = std::move(io->pending);
        io->pending.reset();
        SetCancel(cancelled.get(), nullptr);
        Later(session,
              [cancelled] { Report(cancelled, NewFault(true, "The request was cancelled.")); });
    }
    // CloseIo leaves the calls alone, so they have to be failed here or their listeners would hear
    // nothing.
    if (io->inCall || !io->calls.empty()) {
        EndCalls(session, NewFault(false, "The session has ended."));
    }
    CloseIo(session);
    Later(session, [session, held] {
        SetState(session, GMOREL_STATE_DISCONNECTED);
        Report(held, nullptr);
    });
}

void gmorel_session_target_converter(GmorelSession *session)
{
    session->io->converter = true;
}

int gmorel_session_get_state(GmorelSession *session)
{
    return session->io->state;
}

GQuark gmorel_quark_version_qor25_2_5(void)
{
    return g_quark_from_static_string("qor25/2.5");
}

static GQuark OlderServerQuark()
{
    return g_quark_from_static_string("gmorel-test-older-server");
}

// True for one version only, and only while the state is connected and no test has marked the
// server as older.
gboolean gmorel_session_has_version(GmorelSession *session, GQuark version)
{
    return session->io->state == GMOREL_STATE_CONNECTED &&
           version == gmorel_quark_version_qor25_2_5() &&
           g_object_get_qdata(G_OBJECT(session), OlderServerQuark()) == nullptr;
}

void gmorel_test_session_set_older_server(GmorelSession *session, gboolean older)
{
    // A null value takes the mark away again.
    g_object_set_qdata(G_OBJECT(session), OlderServerQuark(), older ? GINT_TO_POINTER(1) : nullptr);
}

GQuark gmorel_quark_wsdlname(void)
{
    return g_quark_from_static_string("gmorel-wsdlname");
}

void gmorel_session_set_verify_certificate_func(GmorelSession *session,
                                                GmorelVerifyCertificateFunc func, gpointer data)
{
    session->io->verifyFunc = func;
    session->io->verifyData = data;
}

// The string belongs to the session and the next connect replaces it, so a caller that needs it
// for longer copies it.
const char *gmorel_test_session_get_url(GmorelSession *session)
{
    return session->io->url.c_str();
}

const char *gmorel_test_session_get_login(GmorelSession *session)
{
    return session->io->login.c_str();
}

const char *gmorel_test_session_get_user(GmorelSession *session)
{
    return session->io->user.c_str();
}

// Changes and notifies the state alone; the connection and its phase stay as they are.
void gmorel_test_session_set_state(GmorelSession *session, int state)
{
    SetState(session, state);
}

// Reads the three digits behind the first space. In HTTP/1.1 200 OK the space is at 8 and the
// digits are at 9 to 11, and only a space or the end may follow at 12, so HTTP/1.1 2000 gives -1.
// The line goes by its length and needs no terminating zero.
int gmorel_http_status(const char *line, size_t length)
{
    std::string text(line, length);
    size_t space = text.find(' ');
    // A space at 6 or later means that at least one character of a version stands behind the
    // slash; HTTP/ 200 has its space at 5 and is refused.
    if (text.rfind("HTTP/", 0) != 0 || space == std::string::npos || space < 6 ||
        text.size() < space + 4) {
        return -1;
    }
    int status = 0;
    for (size_t i = space + 1; i < space + 4; i++) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        status = status * 10 + (text[i] - '0');
    }
    if (text.size() > space + 4 && text[space + 4] != ' ') {
        return -1;
    }
    return status;
}

/*
 * Calls on the server's objects.
 */

static GQuark WireIdQuark()
{
    return g_quark_from_static_string("gmorel-wire-id");
}

static GQuark WireSessionQuark()
{
    return g_quark_from_static_string("gmorel-wire-session");
}

static void FreeWeakRef(gpointer data)
{
    // GLib has the address of the weak reference registered with its target, so it is cleared
    // before its memory is freed.
    g_weak_ref_clear((GWeakRef *)data);
    g_free(data);
}

// The objects answers named, by id, for the tests.
static std::map<std::string, GWeakRef> &NamedObjects()
{
    // The nodes of a map do not move, which a GWeakRef in use needs. An entry outlives its object
    // and then yields null.
    static std::map<std::string, GWeakRef> objects;
    return objects;
}

GObject *gmorel_test_find_object(const char *id)
{
    auto found = NamedObjects().find(id);
    if (found == NamedObjects().end()) {
        return nullptr;
    }
    GObject *object = (GObject *)g_weak_ref_get(&found->second);
    if (object != nullptr) {
        // The pointer stays good only while someone else holds the object; a caller that keeps it
        // takes a reference, as gmorel_session_get_object does.
        g_object_unref(object);  // borrowed
    }
    return object;
}

// Ties an object to the id and session that calls on it will use. The session is held weakly, so
// an object does not keep it alive. Binding again replaces both, and an id bound twice finds the
// newer object.
void GmorelBindObject(GObject *object, const char *id, GmorelSession *session)
{
    GWeakRef &named = NamedObjects()[id];
    g_weak_ref_set(&named, object);
    g_object_set_qdata_full(object, WireIdQuark(), g_strdup(id), g_free);
    auto *ref = g_new0(GWeakRef, 1);
    g_weak_ref_init(ref, session);
    g_object_set_qdata_full(object, WireSessionQuark(), ref, FreeWeakRef);
}

// Ids and sessions set without a server have keys of their own, so that GmorelFromServer and
// GmorelCallServer do not take such an object for one of the server's.
static GQuark TestIdQuark()
{
    return g_quark_from_static_string("gmorel-test-id");
}

static GQuark TestSessionQuark()
{
    return g_quark_from_static_string("gmorel-test-session");
}

// The caller gets a reference of its own and has to release it. The result is null when no session
// was set or when it is gone. A server binding is looked at before one set by a test.
GmorelSession *gmorel_managed_object_get_session(GObject *object)
{
    if (object == nullptr) {
        return nullptr;
    }
    for (GQuark quark : {WireSessionQuark(), TestSessionQuark()}) {
        if (auto *ref = (GWeakRef *)g_object_get_qdata(object, quark)) {
            return (GmorelSession *)g_weak_ref_get(ref);
        }
    }
    return nullptr;
}

void gmorel_test_managed_object_set_session(GObject *object, GmorelSession *session)
{
    auto *ref = g_new0(GWeakRef, 1);
    g_weak_ref_init(ref, session);
    g_object_set_qdata_full(object, TestSessionQuark(), ref, FreeWeakRef);
}

// Lent by the object and never null: an object without an id, or no object, gives an empty string.
const char *gmorel_managed_object_get_id(GObject *object)
{
    if (object == nullptr) {
        return "";
    }
    for (GQuark quark : {WireIdQuark(), TestIdQuark()}) {
        if (auto *id = (const char *)g_object_get_qdata(object, quark)) {
            return id;
        }
    }
    return "";
}

void gmorel_test_managed_object_set_id(GObject *object, const char *id)
{
    g_object_set_qdata_full(object, TestIdQuark(), g_strdup(id), g_free);
}

// Returns a reference that the caller owns. An object already known by this id is reused if it has
// the asked type, so that its loaded state is shared; otherwise a new one is made, and bound to
// the session if that has a connection.
GObject *gmorel_session_get_object(GmorelSession *session, GType type, const char *id)
{
    GObject *known = gmorel_test_find_object(id);
    if (known != nullptr && G_TYPE_CHECK_INSTANCE_TYPE(known, type)) {
        return (GObject *)g_object_ref(known);
    }
    auto *object = (GObject *)g_object_new(type, nullptr);
    if (session != nullptr && session->io->phase != Phase::IDLE) {
        GmorelBindObject(object, id, session);
    } else {
        gmorel_test_managed_object_set_id(object, id);
    }
    return object;
}

bool GmorelFromServer(GObject *object)
{
    return g_object_get_qdata(object, WireIdQuark()) != nullptr;
}

// Queues call on session's server, to be sent once the login is through; a session without
// one, or whose login is not running, fails it from the loop.
static void SendCall(GmorelSession *session, const char *call, const char *target,
                     const char *argument, SessionIo::Call entry)
{
    // A pending connect counts as alive although its phase is still IDLE until the loop has
    // started it, so calls may be made right after the connect.
    if (session == nullptr || (session->io->phase == Phase::IDLE && !session->io->pending)) {
        ReportFromLoop(entry.listener, NewFault(false, "The session has ended."));
        return;
    }
    if (CarriesLines(argument)) {
        ReportFromLoop(entry.listener, NewFault(false, kCannotCarry));
        return;
    }
    if (entry.listener) {
        entry.listener->state = GMOREL_LISTENER_STATE_RUNNING;
    }
    // One line of key, equals sign and value for each part, as in the login request. Without an
    // argument its line is left out, not sent empty.
    entry.body = std::string(gmorel_wire::kCallKey) + "=" + call + "\n" + gmorel_wire::kTargetKey +
                 "=" + target + "\n";
    if (argument != nullptr) {
        entry.body += std::string(gmorel_wire::kArgumentKey) + "=" + argument + "\n";
    }
    session->io->calls.push_back(std::move(entry));
    // During the login or another call the queued work does nothing. The Idle that follows the end
    // of either takes the queue up.
    Idle(session);
}

// False means that the object is not bound to a server and nothing was done or reported, so the
// caller has to deal with the call itself. True means only that the call was taken over: its
// failure, even for a session already gone, is reported to the listener.
bool GmorelCallServer(GObject *target, const char *call, GmorelListener *listener,
                      std::function<void(GObject *)> apply, const char *argument)
{
    auto *id = (const char *)g_object_get_qdata(target, WireIdQuark());
    auto *ref = (GWeakRef *)g_object_get_qdata(target, WireSessionQuark());
    if (id == nullptr || ref == nullptr) {
        return false;
    }
    auto *session = (GmorelSession *)g_weak_ref_get(ref);
    SendCall(session, call, id, argument, {"", Hold(listener), std::move(apply), nullptr});
    if (session != nullptr) {
        g_object_unref(session);
    }
    return true;
}

// Tells how the last connect was made, not whether it still stands, since the flag is set as a
// connect starts.
bool GmorelSessionHasServer(GmorelSession *session)
{
    return session != nullptr && session->io->server;
}

// For answers that are lists. With an empty applyList the answer is read as a single object
// instead, which becomes the listener's result.
void GmorelCallSession(GmorelSession *session, const char *call, const char *target,
                       const char *argument, GmorelListener *listener,
                       std::function<void(GPtrArray *)> applyList)
{
    SendCall(session, call, target, argument, {"", Hold(listener), nullptr, std::move(applyList)});
}

/*
 * Watching: while a watched object lives and stays loaded, the session asks the server for its
 * changes ("update") whenever it has been idle for a poll interval.
 */

static const int kUpdateIntervalUs = 20000;

static void OnUpdateDue(void *data);

static void ScheduleUpdates(GmorelSession *session)
{
    SessionIo *io = session->io;
    // One timer at a time, and none without something to watch or a connection to ask on.
    if (!io->pollSet && !io->watched.empty() && io->phase != Phase::IDLE) {
        io->pollSet = true;
        gPollAdd(MainClass(), 0, OnUpdateDue, session, POLL_REALTIME, kUpdateIntervalUs, nullptr);
    }
}

static void ForgetWatched(SessionIo *io)
{
    for (auto &entry : io->watched) {
        g_weak_ref_clear(entry.second);
        g_free(entry.second);
    }
    io->watched.clear();
}

// An update saying the server no longer has the object: "leave", once.
static void Leave(GObject *object, GObject *fresh)
{
    if (g_object_get_data(fresh, gmorel_wire::kLeaveKey) == nullptr ||
        g_object_get_data(object, "gmorel-left") != nullptr) {
        return;
    }
    // Marked before the signal is sent, so that neither a later update nor anything a handler sets
    // off can send it again.
    g_object_set_data(object, "gmorel-left", GINT_TO_POINTER(1));
    g_signal_emit_by_name(object, "leave");
}

static void OnUpdateDue(void *data)
{
    auto *session = (GmorelSession *)data;
    SessionIo *io = session->io;
    io->pollSet = false;
    // The connection is closed. The list is dropped and no new timer set, so objects have to be
    // watched again after another login.
    if (io->phase == Phase::IDLE) {
        ForgetWatched(io);
        return;
    }
    // Looked at once, before the loop: the first update queued below would make the session seem
    // busy, and the other objects would be passed over. With three watched objects an idle session
    // gets three updates, and while one of them is still unanswered the next tick adds none.
    bool idle = !io->inCall && io->calls.empty();
    // The index moves on only when an entry stays, since erase shifts the next one into its place.
    for (size_t i = 0; i < io->watched.size();) {
        auto *object = (GObject *)g_weak_ref_get(io->watched[i].second);
        if (object == nullptr || !gmorel_managed_object_is_loaded(object)) {
            g_weak_ref_clear(io->watched[i].second);
            g_free(io->watched[i].second);
            io->watched.erase(io->watched.begin() + i);
        } else {
            if (idle) {
                // Keeps the object alive until the answer comes. It may have been unloaded by
                // then, which is why the closure checks that again before merging.
                std::shared_ptr<GObject> held((GObject *)g_object_ref(object), g_object_unref);
                GmorelCallServer(object, "update", nullptr, [held](GObject *fresh) {
                    if (fresh != nullptr && gmorel_managed_object_is_loaded(held.get())) {
                        GmorelMerge(held.get(), fresh);
                        // Comes after the merge, so that a handler of the signal finds the update
                        // already applied.
                        Leave(held.get(), fresh);
                    }
                });
            }
            i++;
        }
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
    ScheduleUpdates(session);
}

// The object has to be bound to the server first, as its id goes into the entry. Watching an
// object a second time adds nothing. It is held weakly, and OnUpdateDue drops the entry once the
// object is gone or no longer loaded.
void GmorelWatchOnServer(GmorelSession *session, GObject *object)
{
    SessionIo *io = session->io;
    for (auto &entry : io->watched) {
        GObject *known = (GObject *)g_weak_ref_get(entry.second);
        if (known != nullptr) {
            // Only the address is compared below, and the caller holds the object it passed in, so
            // this reference can go at once.
            g_object_unref(known);
        }
        if (known == object) {
            return;
        }
    }
    auto *ref = g_new0(GWeakRef, 1);
    g_weak_ref_init(ref, object);
    io->watched.emplace_back((const char *)g_object_get_qdata(object, WireIdQuark()), ref);
    ScheduleUpdates(session);
}
