// Building connection parameters.

#include <gtest/gtest.h>

#include "cnx.h"

namespace {

TEST(CnxParams, ConstructorsTable)
{
    struct {
        const char *host;
        int port;
        const char *user;
        const char *cfgPath;
        const char *service;
        int transport, wantPort, authType, type;
        const char *wantService;
    } cases[] = {
        {"h", 0, "u", NULL, NULL, CNX_TRANSPORT_TCP, 902, CNX_AUTHTYPE_PASSWORD,
         CONNECTEE_TYPE_SERVERD, "server-dudo"},
        {"h", 9020, NULL, "/vm/a.cfg", NULL, CNX_TRANSPORT_TCP, 9020, CNX_AUTHTYPE_NONE,
         CONNECTEE_TYPE_VM, "rux-dudo"},
        {NULL, 0, NULL, NULL, NULL, CNX_TRANSPORT_LOCAL, 0, CNX_AUTHTYPE_LOCAL,
         CONNECTEE_TYPE_SERVERD, "server-dudo"},
        {NULL, 0, "u", "/vm/a.cfg", "mks", CNX_TRANSPORT_LOCAL, 0, CNX_AUTHTYPE_PASSWORD,
         CONNECTEE_TYPE_VM, "mks"},
    };
    for (const auto &c : cases) {
        CnxAuthParams *p =
            CnxUtil_NewAuthParams(c.host, c.port, c.user, NULL, c.cfgPath, c.service);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->transport, c.transport);
        EXPECT_EQ(p->port, c.wantPort);
        EXPECT_EQ(p->authType, c.authType);
        EXPECT_EQ(p->connecteeType, c.type);
        EXPECT_STREQ(p->service, c.wantService);
        if (c.user != NULL) {
            EXPECT_STREQ(p->password, "");  // a missing password becomes ""
            EXPECT_TRUE(p->scramblePassword);
        }
        if (c.cfgPath != NULL) {
            EXPECT_TRUE(p->startVM);
            EXPECT_FALSE(p->debug);
            EXPECT_EQ(p->id, 0u);
        }
        CnxUtil_FreeAuthParams(p);
    }
}

TEST(CnxParams, ProxyAndDirectConstructors)
{
    CnxAuthParams *p = CnxUtil_NewProxyAuthParams("h", 0, NULL, "svc");
    EXPECT_EQ(p->transport, CNX_TRANSPORT_TCP);
    EXPECT_EQ(p->port, 902);
    EXPECT_STREQ(p->userName, "");
    EXPECT_EQ(p->authType, CNX_AUTHTYPE_SESSION);
    EXPECT_EQ(p->connecteeType, CONNECTEE_TYPE_PROXY);
    CnxUtil_FreeAuthParams(p);

    p = CnxUtil_NewProxyAuthParams(NULL, 0, NULL, "svc");
    EXPECT_EQ(p->transport, CNX_TRANSPORT_LOCAL);
    CnxUtil_FreeAuthParams(p);

    p = CnxUtil_NewDirectAuthParams("svc");
    EXPECT_EQ(p->transport, CNX_TRANSPORT_DIRECT);
    EXPECT_EQ(p->authType, CNX_AUTHTYPE_NONE);
    EXPECT_EQ(p->connecteeType, CONNECTEE_TYPE_SERVERD);
    CnxUtil_FreeAuthParams(p);
    CnxUtil_FreeAuthParams(NULL);
}

TEST(CnxParams, SettersReplaceWhatTheyHeld)
{
    CnxAuthParams *p = CnxUtil_NewAuthParams("h", 1, "u", "pw", "/a.cfg", NULL);
    CnxUtil_SetTCP(p, "h2", 2, NULL, "u2", "pw2");
    CnxUtil_SetProxy(p, "proxy", 3128, "lab");
    CnxUtil_SetProxy(p, "proxy2", 8080, NULL);
    EXPECT_STREQ(p->proxyHost, "proxy2");
    EXPECT_EQ(p->noProxyList, nullptr);
    CnxUtil_SetConnecteeVM(p, "/b.cfg", "svc", FALSE, TRUE, 7);
    EXPECT_STREQ(p->cfgPath, "/b.cfg");
    EXPECT_EQ(p->id, 7u);

    const char *args[] = {"-s", "a b=100%", NULL};
    CnxUtil_SetVMArgs(p, args);
    ASSERT_EQ(p->argCount, 2);
    EXPECT_STREQ(p->args[1], "a%20b=100%25");
    const char *none[] = {NULL};
    CnxUtil_SetVMArgs(p, none);
    EXPECT_EQ(p->argCount, 0);
    EXPECT_EQ(p->args, nullptr);

    CnxUtil_SetLocal(p, NULL, NULL, NULL);
    EXPECT_EQ(p->authType, CNX_AUTHTYPE_LOCAL);
    EXPECT_EQ(p->host, nullptr);
    CnxUtil_SetProxy(p, "proxy", 1, NULL);  // ignored off TCP
    EXPECT_FALSE(p->useProxy);

    CnxUtil_SetConnecteeProxy(p, "svc", "sess");
    EXPECT_EQ(p->authType, CNX_AUTHTYPE_SESSION);
    EXPECT_STREQ(p->sessionId, "sess");

    CnxUtil_SetTCP(p, "h", 1, NULL, NULL, NULL);
    CnxUtil_SetConnecteeRaw(p, "arg");
    EXPECT_EQ(p->transport, CNX_TRANSPORT_LOCAL);
    EXPECT_EQ(p->authType, CNX_AUTHTYPE_SESSION);
    EXPECT_EQ(p->connecteeType, CONNECTEE_TYPE_RAW);
    CnxUtil_FreeAuthParams(p);
}

TEST(CnxConnectionRecord, FreshRecordAndErrors)
{
    CnxConnection *conn = Cnx_NewConnection();
    EXPECT_EQ(conn->fd, -1);
    EXPECT_EQ(conn->sock, -1);
    char *text = (char *)"unchanged";
    EXPECT_EQ(Cnx_GetLastError(conn, &text), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_FALSE(Cnx_IsReadable(conn));
    Cnx_FreeConnection(conn);
    Cnx_FreeConnection(NULL);
    EXPECT_STREQ(Cnx_GetErrorText(NULL), "NULL connection handle");
    EXPECT_TRUE(Cnx_Init());
    EXPECT_TRUE(Cnx_Exit());
}

TEST(CnxConnectionRecord, DirectTransportOnlyReachesTheServerDaemon)
{
    CnxAuthParams *p = CnxUtil_NewDirectAuthParams("svc");
    CnxUtil_SetConnecteeZorva(p, "x");
    CnxConnection *conn = Cnx_NewConnection();
    EXPECT_FALSE(Cnx_Connect(p, conn));
    EXPECT_NE(Cnx_GetLastError(conn, NULL), 0);  // a failure never reads as success
    SSLSock sock = nullptr;
    EXPECT_NE(Cnx_ConnectSSLSock(p, conn, NULL, &sock), 0);
    EXPECT_EQ(sock, nullptr);
    Cnx_FreeConnection(conn);
    CnxUtil_FreeAuthParams(p);
}

}  // namespace

namespace {

TEST(CnxConnectionRecordDeathTest, LocalDaemonSocketPathIsNotProvided)
{
    CnxAuthParams *params = CnxUtil_NewAuthParams(NULL, 0, NULL, NULL, NULL, NULL);
    CnxUtil_SetLocal(params, "/run/authd.sock", NULL, NULL);
    CnxConnection *conn = Cnx_NewConnection();
    EXPECT_DEATH(Cnx_Connect(params, conn), "NOT_IMPLEMENTED");
    Cnx_FreeConnection(conn);
    CnxUtil_FreeAuthParams(params);
}

}  // namespace
