// The common ground of the HTTP client's tests: a sandboxed home with preferences that tests
// set at run time, an empty system proxy dictionary and the log captured.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "logCapture.h"
#include "systemConfiguration.h"
#include "testSupport.h"

class HttpTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Sets name=value among the run-time preferences.
    void SetPref(const std::string &name, const std::string &value);
    // The system proxy dictionary that the client sees (NULL: none at all).
    void SetSystemProxies(SCDictionaryRef proxies) { SCDynamicStore_SetTestProxies(proxies); }
    // Fetches url into a file of the sandbox; body gets the file's bytes afterwards.
    bool Fetch(const std::string &url, std::string *body, int *error);

    ombrix::test::SandboxHome home_;
    ombrix::test::LogCapture log_;  // Log and Warning lines of the test
};

std::string TakeString(char *text);
