// Every test starts with a freshly initialised module and the default settings.
#pragma once

#include <signal.h>

#include <gtest/gtest.h>

#include "sslInt.h"
#include "sslTestSupport.h"

class SSLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        SSL_Init(NULL, NULL, NULL);
    }
    void TearDown() override
    {
        SSL_Exit();
        SSL_SetVerifySSLCertificates(SSL_VERIFY_CERTIFICATES_DEFAULT);
        SSL_SetRequireCerts(TRUE);
        SSL_SetHandshakeTimeLimit(SSL_DEFAULT_HANDSHAKE_TIME_LIMIT_SEC);
    }
};
