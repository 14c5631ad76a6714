#include "httpTestFixture.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include "http.h"
#include "httpInt.h"
#include "log.h"
#include "preference.h"

static std::string *capturedLog;

static void CaptureLog(const char *fmt, va_list args)
{
    char *text = NULL;
    if (vasprintf(&text, fmt, args) >= 0 && capturedLog != NULL) {
        *capturedLog += text;
    }
    free(text);
}

void HttpTest::SetUp()
{
    signal(SIGPIPE, SIG_IGN);
    capturedLog = &log_;
    Log_RegisterBasicFunctions(CaptureLog, CaptureLog);
    Preference_IDontWantPoll();
    Preference_Init();
    SCDictionaryRef none = SCDictionary_Create();
    SCDictionary_SetNumber(none, kSCPropNetProxiesHTTPEnable, 0);
    SCDynamicStore_SetTestProxies(none);
    SCDictionary_Release(none);
    log_.clear();
}

void HttpTest::TearDown()
{
    SCDynamicStore_ClearTestProxies();
    Preference_Exit();
    Log_RegisterBasicFunctions(NULL, NULL);
    capturedLog = NULL;
    httpIoTimeoutSec = 120.0;
}

void HttpTest::SetPref(const std::string &name, const std::string &value)
{
    Preference_SetFromString((name + "=" + value).c_str(), TRUE);
}

bool HttpTest::Fetch(const std::string &url, std::string *body, int *error)
{
    std::string path = home_.dir().file("download");
    FILE *file = fopen(path.c_str(), "w+");
    EXPECT_NE(file, nullptr);
    Bool ok = Http_GetData(url.c_str(), file, error);
    fclose(file);
    *body = ombrix::test::ReadFile(path);
    return ok;
}

std::string TakeString(char *text)
{
    std::string s = text != NULL ? text : "<null>";
    free(text);
    return s;
}
