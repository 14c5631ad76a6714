#include "cuiKoruServerMgr.h"

#include <ctype.h>
#include <string.h>

#include <string>

#include "castrelGuestLogin.h"
#include "cuiDlg.h"
#include "cuiGlobal.h"
#include "cuiNetworkAddress.h"
#include "cuiPrefs.h"
#include "cuiText.h"
#include "koruscSession.h"

namespace cui {

struct KoruPendingConnect {
    sigc::signal<void, int> sessionOpened;
    std::list<std::shared_ptr<KoruConnectRequest>> requests;
    bool cancelled = false;
    // The server until it is handed over or closed.
    std::unique_ptr<KORUServer> server;
};

struct KoruConnectRequest : public sigc::trackable {
    enum State { OPEN_SESSION = 0, ASK = 1, AUTHENTICATE = 2, FINISH = 3 };

    ~KoruConnectRequest() { WipeCredentials(); }
    void WipeCredentials()
    {
        for (utf::string *text : {&userName, &password, &domain}) {
            CastrelWipeBytes(const_cast<char *>(text->c_str()), text->bytes());
            *text = utf::string();
        }
    }

    int state = OPEN_SESSION;
    KORUServer *server = nullptr;
    int credentialKind = 0;
    utf::string userName;
    utf::string password;
    utf::string domain;
    utf::string url;
    ObjectFactory<KORUServer>::OpenDoneSlot done;
    AbortSlot abort;
    WeakPtr<DlgMgr> dlgMgr;
    WeakPtr<DlgServerLogin> dialog;
    sigc::connection connection;
};

namespace {

const int kMaxPort = 65535;
const char kSchemeMark[] = "://";

KORUServerMgrImpl *gManager = nullptr;

utf::string CancelledText()
{
    return GetLocalString(
        "@&!*@*@(msg.cui.koruServerFactory.cancelled)The user cancelled the "
        "connect operation.");
}

// As atoi reads it (blanks, a sign, leading digits; none gives 0), without overflow.
bool ReadPort(const std::string &text, int &port)
{
    size_t i = 0;
    while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) {
        i++;
    }
    bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        i++;
    }
    long value = 0;
    for (; i < text.size() && isdigit(static_cast<unsigned char>(text[i])); i++) {
        value = value * 10 + (text[i] - '0');
        if (value > kMaxPort) {
            return false;
        }
    }
    if (negative && value != 0) {
        return false;
    }
    port = static_cast<int>(value);
    return true;
}

}  // namespace

utf::string KoruServerMakeURL(const utf::string &hostName, int port, bool secure)
{
    return Format("%s://%s:%d", secure ? "https" : "http", hostName.c_str(), port);
}

utf::string KoruServerBadHostText()
{
    return GetLocalString(
        "@&!*@*@(msg.koruutil.badHostname)The network address of the KORU "
        "Management Server must be a host name or an IP address.");
}

utf::string KoruServerParseAddress(const utf::string &address, utf::string &hostName, int &port,
                                   bool &secure)
{
    hostName = utf::string();
    std::string rest = address.c_str();
    if (rest.empty()) {
        return GetLocalString(
            "@&!*@*@(msg.koruutil.emptyAddress)You must specify the address "
            "of the KORU management server.");
    }
    bool newSecure = secure;
    size_t mark = rest.find(kSchemeMark);
    if (mark != std::string::npos) {
        std::string scheme = rest.substr(0, mark);
        if (scheme != "http" && scheme != "https") {
            return Format(GetLocalString("@&!*@*@(msg.koruutil.invalidProtocol)%s: Unknown "
                                         "protocol. You can ignore the protocol or specify http "
                                         "or https as the protocol.")
                              .c_str(),
                          scheme.c_str());
        }
        newSecure = scheme == "https";
        rest = rest.substr(mark + strlen(kSchemeMark));
    }
    int newPort = port;
    size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        std::string portText = rest.substr(colon + 1);
        if (portText.empty()) {
            return GetLocalString(
                "@&!*@*@(msg.koruutil.emptyPort)You must specify the port "
                "number of the KORU Management Server.");
        }
        if (!ReadPort(portText, newPort)) {
            return Format(GetLocalString("@&!*@*@(msg.koruutil.invalidPort)The port number must "
                                         "be between 0 and %d.")
                              .c_str(),
                          kMaxPort);
        }
        rest = rest.substr(0, colon);
    }
    if (rest.empty()) {
        return GetLocalString(
            "@&!*@*@(msg.koruutil.noHostname)You must specify the network "
            "address of the KORU Management Server.");
    }
    if (!KoruServerIsPlainHostName(rest.c_str())) {
        return KoruServerBadHostText();
    }
    hostName = rest.c_str();
    port = newPort;
    secure = newSecure;
    return utf::string();
}

void KoruServerCheckAddress(const utf::string &address, int &port)
{
    utf::string hostName;
    bool secure = false;
    utf::string error = KoruServerParseAddress(address, hostName, port, secure);
    if (!error.empty()) {
        throw Error(error);
    }
    delete policy::NetworkAddress::Create(hostName);
}

// The factory.

KORUServerFactory::KORUServerFactory() = default;
KORUServerFactory::~KORUServerFactory() = default;

KoruPendingConnect *KORUServerFactory::Entry(const utf::string &url)
{
    auto found = mPending.find(url);
    return found == mPending.end() ? nullptr : found->second.get();
}

KORUServerFactory::RequestRef KORUServerFactory::Hold(KoruConnectRequest *request)
{
    KoruPendingConnect *entry = request != nullptr ? Entry(request->url) : nullptr;
    if (entry != nullptr) {
        for (const RequestRef &held : entry->requests) {
            if (held.get() == request) {
                return held;
            }
        }
    }
    return nullptr;
}

void KORUServerFactory::Open(const utf::string &url, bool, const AbortSlot &abort,
                             const OpenDoneSlot &done)
{
    KoruPendingConnect *entry = Entry(url);
    if (entry != nullptr) {
        entry->cancelled = false;
        auto copy = std::make_shared<KoruConnectRequest>();
        const KoruConnectRequest &first = *entry->requests.front();
        copy->state = first.state;
        copy->server = first.server;
        copy->credentialKind = first.credentialKind;
        copy->userName = first.userName;
        copy->password = first.password;
        copy->domain = first.domain;
        copy->url = url;
        copy->done = first.done;
        copy->abort = first.abort;
        copy->dialog = first.dialog;
        copy->dlgMgr = mDlgMgr;
        entry->requests.push_back(copy);
        if (copy->state == KoruConnectRequest::OPEN_SESSION) {
            copy->connection = entry->sessionOpened.connect(
                sigc::bind(sigc::mem_fun(*this, &KORUServerFactory::OnSessionOpened), copy.get()));
        } else {
            Advance(copy);
        }
        return;
    }
    utf::string hostName;
    int port = 0;
    bool secure = false;
    KoruServerParseAddress(url, hostName, port, secure);
    std::unique_ptr<KORUServer> server;
    try {
        server = std::make_unique<KORUServerImpl>(hostName, port, secure);
    } catch (const Error &e) {
        abort(false, e);
        return;
    }
    auto request = std::make_shared<KoruConnectRequest>();
    request->server = server.get();
    request->url = url;
    request->done = done;
    request->abort = abort;
    request->dlgMgr = mDlgMgr;
    auto pending = std::make_unique<KoruPendingConnect>();
    pending->server = std::move(server);
    pending->requests.push_back(request);
    mPending[url] = std::move(pending);
    try {
        Advance(request);
    } catch (...) {
        mPending.erase(url);
        abort(false, Error(GetLocalString(
                         "@&!*@*@(msg.cui.connectToServerFailedPeriod)Connect to server failed.")));
    }
}

void KORUServerFactory::Advance(const RequestRef &request)
{
    switch (request->state) {
        case KoruConnectRequest::OPEN_SESSION:
            OpenSession(request);
            break;
        case KoruConnectRequest::ASK:
            AskCredentials(request);
            break;
        case KoruConnectRequest::AUTHENTICATE:
            Authenticate(request);
            break;
        case KoruConnectRequest::FINISH:
            Finish(request);
            break;
        default:
            Fail(request.get(), false,
                 Error(GetLocalString("@&!*@*@(msg.cui.connectToKoruServerPeriod)Connect to "
                                      "KORU Server failed.")));
    }
}

void KORUServerFactory::OpenSession(const RequestRef &request)
{
    KoruConnectRequest *r = request.get();
    request->server->OpenSession(
        sigc::track_obj([this, r](bool cancelled, const Error &e) { Fail(r, cancelled, e); }, *r),
        sigc::track_obj([this, r](int kind) { OnSessionOpened(kind, r); }, *r));
}

void KORUServerFactory::OnSessionOpened(int credentialKind, KoruConnectRequest *r)
{
    RequestRef request = Hold(r);
    if (request == nullptr) {
        return;
    }
    request->credentialKind = credentialKind;
    request->state = credentialKind == 0 ? KoruConnectRequest::FINISH : KoruConnectRequest::ASK;
    KoruPendingConnect *entry = Entry(request->url);
    if (entry->cancelled) {
        Fail(r, true, Error(CancelledText()));
        return;
    }
    utf::string url = request->url;
    Advance(request);
    request->connection.disconnect();
    entry = Entry(url);
    if (entry != nullptr) {
        entry->sessionOpened.emit(credentialKind);
    }
}

void KORUServerFactory::AskCredentials(const RequestRef &request)
{
    if (!request->dlgMgr) {
        // Nobody can answer: the open session is closed and the caller told.
        Fail(request.get(), false,
             Error(GetLocalString("@&!*@*@(msg.cui.koruServerMgr.noDialog)The KORU Management "
                                  "Server asks for credentials, but they cannot be asked for "
                                  "here.")));
        return;
    }
    utf::string hostName;
    int port = 0;
    bool secure = false;
    request->server->GetConnectionInfo(hostName, port, secure);
    utf::string title =
        GetLocalString("@&!*@*@(msg.cui.koruServerMgr.authTitle)Connect to KORU Management Server");
    bool directory = request->credentialKind == 1;
    utf::string text = Format(
        GetLocalString(directory ? "@&!*@*@(msg.cui.koruServerMgr.authCredText)Specify the "
                                   "administrative credentials for KORU Management Server %s."
                                 : "@&!*@*@(msg.cui.koruServerMgr.authPasswdText)Specify the "
                                   "administrative password for KORU Management Server %s.")
            .c_str(),
        hostName.c_str());
    DlgServerLogin *dialog = request->dlgMgr->NewServerLogin(directory, text, title);
    if (dialog == nullptr) {
        Fail(request.get(), false,
             Error(GetLocalString("@&!*@*@(msg.cui.koruServerMgr.noDialog)The KORU Management "
                                  "Server asks for credentials, but they cannot be asked for "
                                  "here.")));
        return;
    }
    if (request->dialog.Get() != dialog) {
        request->dialog = dialog;
        KoruConnectRequest *r = request.get();
        dialog->response.connect(sigc::track_obj([this, r] { return OnResponse(r); }, *r));
    }
}

void KORUServerFactory::ShowError(KoruConnectRequest *request, const char *message)
{
    if (request->dlgMgr) {
        request->dlgMgr->NewError(GetLocalString(message), utf::string());
    }
}

int KORUServerFactory::OnResponse(KoruConnectRequest *r)
{
    RequestRef request = Hold(r);
    if (request == nullptr || !request->dlgMgr || !request->dialog) {
        return Dlg::DESTROY;
    }
    DlgServerLogin *dialog = request->dialog.Get();
    if (dialog->WasCancelled()) {
        request->dialog.Reset();
        utf::string hostName;
        int port = 0;
        bool secure = false;
        request->server->GetConnectionInfo(hostName, port, secure);
        KORUServerMgr::Get()->CancelConnect(hostName, port, secure, utf::string());
        // A request made under another requester key is ended here as well.
        if (Hold(r) != nullptr && request->state != KoruConnectRequest::OPEN_SESSION) {
            Fail(r, true, Error(CancelledText()));
        }
        return Dlg::DESTROY;
    }
    request->WipeCredentials();
    if (request->credentialKind == 1) {
        dialog->GetCredentials(request->userName, request->password, request->domain);
        if (request->userName.empty() || request->password.empty()) {
            ShowError(r,
                      "@&!*@*@(msg.cui.koruServerMgr.badLdapParams)You must specify the "
                      "username and password.");
            return Dlg::KEEP;
        }
    } else if (request->credentialKind == 2) {
        request->password = dialog->GetPassword();
        if (request->password.empty()) {
            ShowError(r,
                      "@&!*@*@(msg.cui.koruServerMgr.badPwdParam)You must specify the "
                      "password.");
            return Dlg::KEEP;
        }
    }
    request->state = KoruConnectRequest::AUTHENTICATE;
    Advance(request);
    return Dlg::HIDE;
}

void KORUServerFactory::Authenticate(const RequestRef &request)
{
    KoruConnectRequest *r = request.get();
    AbortSlot failed = sigc::track_obj(
        [this, r](bool cancelled, const Error &e) { OnAuthFailed(r, cancelled, e); }, *r);
    DoneSlot authenticated = sigc::track_obj([this, r] { OnAuthenticated(r); }, *r);
    if (request->credentialKind == 1) {
        request->server->Authenticate(request->userName, request->password, request->domain, failed,
                                      authenticated);
    } else if (request->credentialKind == 2) {
        request->server->Authenticate(request->password, failed, authenticated);
    } else {
        Fail(r, false,
             Error(GetLocalString("@&!*@*@(msg.cui.connectToKoruServerPeriod)Connect to KORU "
                                  "Server failed.")));
        return;
    }
    // The command holds its copy; a retry reads the dialog again.
    request->WipeCredentials();
}

void KORUServerFactory::OnAuthFailed(KoruConnectRequest *r, bool cancelled, const Error &error)
{
    RequestRef request = Hold(r);
    if (request == nullptr) {
        return;
    }
    utf::string hostName;
    int port = 0;
    bool secure = false;
    request->server->GetConnectionInfo(hostName, port, secure);
    if (!secure) {
        // The host services send no credentials in the clear: asking again cannot help.
        Fail(r, cancelled, error);
        return;
    }
    const char *message =
        "@&!*@*@(msg.cui.koruServerMgr.authFailed)Authentication failed. "
        "Please check your password and try again.";
    if (!request->dlgMgr || !request->dialog) {
        Fail(r, false, Error(GetLocalString(message)));
        return;
    }
    ShowError(r, message);
    request->dialog->Show();
}

void KORUServerFactory::OnAuthenticated(KoruConnectRequest *r)
{
    RequestRef request = Hold(r);
    if (request == nullptr) {
        return;
    }
    if (!request->dialog) {
        Fail(r, false, NullPointerError());
        return;
    }
    request->dialog->Dismiss();
    request->state = KoruConnectRequest::FINISH;
    Advance(request);
}

void KORUServerFactory::Finish(const RequestRef &request)
{
    OpenDoneSlot done = request->done;
    KORUServer *server = request->server;
    auto found = mPending.find(request->url);
    if (found != mPending.end()) {
        found->second->server.release();
        mPending.erase(found);
    }
    utf::string hostName;
    int port = 0;
    bool secure = false;
    server->GetConnectionInfo(hostName, port, secure);
    utf::string domain = server->UsesLDAP()
                             ? GetLocalString("@&!*@*@(msg.cui.koruServerMgr.yesLDAP)Yes")
                             : GetLocalString("@&!*@*@(msg.cui.koruSErverMgr.noLDAP)No");
    Prefs *prefs = GetPrefs();
    if (prefs != nullptr) {
        prefs->AddMRUATS(hostName, utf::string(), domain, secure, port);
    }
    // done may close the server.
    utf::string url = server->GetURL();
    done(server);
    connected.emit(url);
}

void KORUServerFactory::Fail(KoruConnectRequest *r, bool cancelled, const Error &error)
{
    RequestRef request = Hold(r);
    if (request == nullptr) {
        return;
    }
    switch (request->state) {
        case KoruConnectRequest::OPEN_SESSION: {
            request->server = nullptr;
            AbortSlot abort = request->abort;
            mPending.erase(request->url);
            abort(cancelled, error);
            break;
        }
        case KoruConnectRequest::ASK:
        case KoruConnectRequest::AUTHENTICATE: {
            request->state = KoruConnectRequest::OPEN_SESSION;
            if (request->dialog) {
                request->dialog->Dismiss();
            }
            KORUServer *server = request->server;
            request->server = nullptr;
            Entry(request->url)->server.release();
            Error reported = error;
            Close(server, sigc::track_obj([this, r](bool c, const Error &e) { Fail(r, c, e); }, *r),
                  sigc::track_obj([this, r, cancelled, reported] { Fail(r, cancelled, reported); },
                                  *r));
            break;
        }
        default:
            break;
    }
}

void KORUServerFactory::Close(KORUServer *server, const AbortSlot &abort, const DoneSlot &done)
{
    server->CloseSession(
        [server, abort](bool cancelled, const Error &e) {
            delete server;
            abort(cancelled, e);
        },
        [server, done] {
            delete server;
            done();
        });
}

void KORUServerFactory::CancelOpen(const utf::string &url)
{
    KoruPendingConnect *entry = Entry(url);
    if (entry == nullptr) {
        return;
    }
    KoruConnectRequest *first = entry->requests.front().get();
    if (first->state != KoruConnectRequest::OPEN_SESSION) {
        Fail(first, true, Error(CancelledText()));
    } else {
        entry->cancelled = true;
    }
}

// The manager.

KORUServerMgr::~KORUServerMgr() = default;

KORUServerMgr *KORUServerMgr::Get()
{
    if (gManager == nullptr) {
        new KORUServerMgrImpl();
    }
    return gManager;
}

KORUServerMgrImpl::KORUServerMgrImpl()
{
    if (!KoruSc_LoadLibraries(nullptr)) {
        throw Error("Failed to initialize korusclib.");
    }
    if (gManager != nullptr) {
        throw Error("An instance of the KORUServerMgrImpl class already exists.");
    }
    mFactory = new KORUServerFactory();
    mFactory->connected.connect(
        sigc::track_obj([this](const utf::string &url) { connected.emit(url); }, *this));
    mObjectMgr = std::make_unique<ObjectMgr<KORUServer>>(mFactory);
    gManager = this;
}

KORUServerMgrImpl::~KORUServerMgrImpl()
{
    mObjectMgr.reset();
    if (gManager == this) {
        gManager = nullptr;
    }
}

void KORUServerMgrImpl::Open(const utf::string &url, DlgMgr *dlgMgr, const AbortSlot &abort,
                             const ConnectSlot &done, const utf::string &requester)
{
    mFactory->SetDlgMgr(dlgMgr);
    mObjectMgr->Open(url, true, abort, done, requester);
}

void KORUServerMgrImpl::Connect(const utf::string &address, int defaultPort, bool defaultSecure,
                                DlgMgr *dlgMgr, const AbortSlot &abort, const ConnectSlot &done,
                                const utf::string &requester)
{
    try {
        utf::string hostName;
        int port = defaultPort;
        bool secure = defaultSecure;
        utf::string error = KoruServerParseAddress(address, hostName, port, secure);
        if (!error.empty()) {
            abort(false, Error(error));
            return;
        }
        Open(KoruServerMakeURL(hostName, port, secure), dlgMgr, abort, done, requester);
    } catch (...) {
        abort(false, Error("KORUServerMgrImpl::Connect failed."));
    }
}

void KORUServerMgrImpl::Connect(KORUServer *server, DlgMgr *dlgMgr, const AbortSlot &abort,
                                const ConnectSlot &done)
{
    try {
        mFactory->SetDlgMgr(dlgMgr);
        utf::string hostName;
        int port = 0;
        bool secure = false;
        server->GetConnectionInfo(hostName, port, secure);
        Open(KoruServerMakeURL(hostName, port, secure), dlgMgr, abort, done, utf::string());
    } catch (...) {
        abort(false, Error("KORUServerMgrImpl::Connect failed."));
    }
}

ObjectMgr<KORUServer>::Entry *KORUServerMgrImpl::AddRef(KORUServer *server)
{
    return mObjectMgr->AddRef(server);
}

void KORUServerMgrImpl::Close(KORUServer *server, const AbortSlot &abort, const DoneSlot &done)
{
    mObjectMgr->Close(server, abort, done);
}

void KORUServerMgrImpl::CancelConnect(const utf::string &hostName, int port, bool secure,
                                      const utf::string &requester)
{
    mObjectMgr->CancelOpen(KoruServerMakeURL(hostName, port, secure), requester);
}

void KORUServerMgrImpl::CloseAll(const AbortSlot &abort, const DoneSlot &done)
{
    mObjectMgr->CloseAll(abort, done);
}

KORUServer *KORUServerMgrImpl::Find(const utf::string &url)
{
    return mObjectMgr->Find(url);
}

}  // namespace cui
