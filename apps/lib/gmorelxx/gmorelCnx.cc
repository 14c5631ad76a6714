#include "gmorelCnx.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <exception>

#include <glibmm/init.h>

#include "gmorelError.h"
#include "gmorelProperty.h"
#include "hostinfo.h"
#include "log.h"
#include "pollRegistry.h"
#include "strutil.h"

namespace gmorel {

// One running connect or disconnect: its listener and the caller's slots.
struct Cnx::Call {
    Cnx *cnx;
    GmorelListener *listener;
    gulong successHandler;
    gulong failureHandler;
    cui::DoneSlot done;
    cui::AbortSlot abort;

    ~Call()
    {
        g_signal_handler_disconnect(listener, successHandler);
        g_signal_handler_disconnect(listener, failureHandler);
        g_object_unref(listener);
    }
};

// The wrapper's bookkeeping needs glibmm set up (once; later calls do nothing).
static GObject *NewSession()
{
    Glib::init();
    return (GObject *)gmorel_session_new();
}

Cnx::Cnx() : Glib::Object(NewSession())
{
    mStateHandler =
        g_signal_connect(gobj(), "notify::state", G_CALLBACK(&Cnx::OnStateNotify), this);
}

Cnx::~Cnx()
{
    mDestroying = true;
    *mAlive = false;
    destroyed.emit();
    if (mDestroyScheduled) {
        Poll_CB_RTimeRemove(&Cnx::OnDestroyTimer, this, FALSE);
    }
    // The library may keep the session a little longer (while it reports): nothing of it may
    // reach this object any more.
    g_signal_handler_disconnect(gobj(), mStateHandler);
    gmorel_session_set_verify_certificate_func(GetSession(), nullptr, nullptr);
    mCalls.clear();
}

void Cnx::SetLocal(bool secure)
{
    mKey.mRemote = false;
    mKey.mServer = "localhost";
    mKey.mHost = "localhost";
    mKey.mPort = 0;
    if (char *user = Hostinfo_GetUser()) {
        mKey.mUser = user;
        free(user);
    }
    mKey.SetPassword("");
    mSecure = secure;
}

void SplitServerText(const std::string &server, std::string *host, uint32 *port)
{
    size_t colon = server.rfind(':');
    uint32 number = 0;
    // A number past the last port is no port (it would reach another one).
    if (colon != std::string::npos && StrUtil_StrToUint(&number, server.c_str() + colon + 1) &&
        number <= 65535) {
        *host = server.substr(0, colon);
        *port = number;
    } else {
        *host = server;
        *port = 0;
    }
}

void Cnx::SetRemote(const utf::string &server, const utf::string &user, const utf::string &password,
                    bool hijack, bool secure)
{
    mKey.mRemote = true;
    mKey.mServer = server;
    std::string host;
    SplitServerText(server.c_str(), &host, &mKey.mPort);
    mKey.mHost = host.c_str();
    ResolveAddress();
    mKey.mUser = user;
    mKey.SetPassword(password);
    mHijack = hijack;
    mSecure = secure;
}

void Cnx::ResolveAddress()
{
    mKey.mAddress = mKey.mHost;
    Log("Resolving IP address for hostname %s\n", mKey.mHost.c_str());
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *answers = nullptr;
    if (getaddrinfo(mKey.mHost.c_str(), nullptr, &hints, &answers) != 0) {
        Warning("Failed to resolve IP address!\n");
        return;
    }
    for (struct addrinfo *a = answers; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            char text[47];
            auto *in = (struct sockaddr_in *)a->ai_addr;
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) {
                Log("Resolved to %s\n", text);
                mKey.mAddress = text;
                break;
            }
            Warning("Failed to convert IP address\n");
        } else if (a->ai_family == AF_INET6) {
            Warning("Resolved IPv6 address, ignoring\n");
        } else {
            Warning("Resolved to unknown address family, ignoring\n");
        }
    }
    freeaddrinfo(answers);
}

void Cnx::SetVerifyCertificateFunc(const VerifyCertificateSlot &slot)
{
    gmorel_session_set_verify_certificate_func(GetSession(), &Cnx::OnVerifyCertificate, this);
    mVerifyCertificate = slot;
}

utf::string Cnx::FormUrl(int kind)
{
    utf::string url = mSecure ? "https://" : "http://";
    url += mKey.mAddress;
    if (mKey.mPort != 0) {
        url += ":";
        url += std::to_string(mKey.mPort).c_str();
    }
    if (kind == 0) {
        url += "/sdk";
    } else if (kind == 1) {
        url += "/converter";
    }
    return url;
}

void Cnx::Connect(int kind, const cui::DoneSlot &done, const cui::AbortSlot &abort)
{
    Call *call = StartCall(done, abort);
    if (!mKey.mRemote) {
        gmorel_session_connect_local(GetSession(), mSecure, mKey.mUser.c_str(), call->listener);
        return;
    }
    if (kind == 1) {
        gmorel_session_target_converter(GetSession());
    }
    utf::string url = FormUrl(kind);
    utf::string password = mKey.GetPassword();
    if (mHijack) {
        gmorel_session_hijack(GetSession(), url.c_str(), password.c_str(), call->listener);
    } else if (mKey.mUser.empty()) {
        gmorel_session_clone(GetSession(), url.c_str(), password.c_str(), call->listener);
    } else {
        gmorel_session_connect(GetSession(), url.c_str(), mKey.mUser.c_str(), password.c_str(),
                               call->listener);
    }
    password.wipe();
}

void Cnx::Disconnect(const cui::DoneSlot &done, const cui::AbortSlot &abort)
{
    Call *call = StartCall(done, abort);
    gmorel_session_disconnect(GetSession(), call->listener);
}

Cnx::Call *Cnx::StartCall(const cui::DoneSlot &done, const cui::AbortSlot &abort)
{
    auto call = std::make_unique<Call>();
    call->cnx = this;
    call->listener = gmorel_listener_new();
    call->done = done;
    call->abort = abort;
    call->successHandler =
        g_signal_connect(call->listener, "success", G_CALLBACK(&Cnx::OnCallSuccess), call.get());
    call->failureHandler =
        g_signal_connect(call->listener, "failure", G_CALLBACK(&Cnx::OnCallFailure), call.get());
    mCalls.push_back(std::move(call));
    mConnecting = true;
    return mCalls.back().get();
}

void Cnx::OnCallSuccess(GmorelListener *, gpointer call)
{
    auto *c = (Call *)call;
    c->cnx->EndCall(c, nullptr);
}

void Cnx::OnCallFailure(GmorelListener *listener, gpointer call)
{
    auto *c = (Call *)call;
    c->cnx->EndCall(c, gmorel_listener_get_fault(listener));
}

void Cnx::EndCall(Call *call, GmorelFault *fault)
{
    cui::DoneSlot done = call->done;
    cui::AbortSlot abort = call->abort;
    mCalls.remove_if([call](const std::unique_ptr<Call> &c) { return c.get() == call; });
    mConnecting = !mCalls.empty();  // a disconnect may overtake a running connect
    if (fault == nullptr) {
        if (!done.empty() && !done.blocked()) {
            done();
        }
        return;
    }
    bool cancelled = mCertificateRejected ||
                     G_TYPE_CHECK_INSTANCE_TYPE(fault, TESSEL_TYPE_MOREL_FAULT_REQUEST_CANCELED);
    mCertificateRejected = false;
    cui::CallAbort(abort, cancelled,
                   Error(Glib::RefPtr<gmorel::Object>::cast_dynamic(Wrap((GObject *)fault))));
}

void Cnx::OnStateNotify(GObject *, GParamSpec *, gpointer self)
{
    ((Cnx *)self)->OnStateChanged();
}

void Cnx::OnStateChanged()
{
    switch (gmorel_session_get_state(GetSession())) {
        case GMOREL_STATE_DISCONNECTED: {
            std::shared_ptr<bool> alive = mAlive;
            disconnected.emit();
            if (*alive && !mConnecting) {
                ScheduleDestroy();
            }
            break;
        }
        case GMOREL_STATE_NOTICE:
            state16.emit();
            break;
        default:
            break;
    }
}

// Never from inside the library's own report: the object goes from the loop, once.
void Cnx::ScheduleDestroy()
{
    if (!mDestroyScheduled && !mDestroying) {
        mDestroyScheduled = true;
        Poll_CB_RTime(&Cnx::OnDestroyTimer, this, 0, FALSE, nullptr);
    }
}

void Cnx::OnDestroyTimer(void *self)
{
    auto *cnx = (Cnx *)self;
    cnx->mDestroyScheduled = false;
    delete cnx;
}

void Cnx::OnVerifyCertificate(gpointer doneData, X509 *cert, STACK_OF(X509) *chain, gpointer self,
                              GmorelVerifyDoneFunc done)
{
    auto *cnx = (Cnx *)self;
    // Each question carries its own completion, so that a late answer to an earlier attempt
    // cannot settle a later one.
    sigc::slot<void> accept =
        sigc::bind(sigc::mem_fun(*cnx, &Cnx::AnswerCertificate), done, doneData, true);
    sigc::slot<void> reject =
        sigc::bind(sigc::mem_fun(*cnx, &Cnx::AnswerCertificate), done, doneData, false);
    if (cnx->mVerifyCertificate.empty()) {
        reject();
        return;
    }
    try {
        cnx->mVerifyCertificate(cert, chain, cnx->mKey.mHost, accept, reject);
    } catch (const std::exception &e) {
        Warning("gmorel::Cnx: the certificate check failed: %s\n", e.what());
        reject();
    }
}

void Cnx::AnswerCertificate(GmorelVerifyDoneFunc done, gpointer doneData, bool accepted)
{
    mCertificateRejected = !accepted;
    done(doneData, accepted);
}

utf::string Cnx::GetProductLineId() const
{
    return GetAboutText(const_cast<GObject *>(gobj()), "productLineId");
}

}  // namespace gmorel
