#include "httpTestFixture.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include "http.h"
#include "httpInt.h"
#include "httpTestPrefs.h"
#include "log.h"
#include "preference.h"

void HttpTest::SetUp()
{
    signal(SIGPIPE, SIG_IGN);
    HttpTestPrefs_Init();
    log_.clear();
}

void HttpTest::TearDown()
{
    SCDynamicStore_ClearTestProxies();
    Preference_Exit();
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
    return ombrix::test::TakeString(text, "<null>");
}
