/*
 * Checks the text Dudo_GetErrorText returns for codes inside the assigned range, at its gaps and
 * beyond both ends, by walking the range downwards and by comparing chosen codes with exact
 * strings.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "dudolib.h"

namespace {

const char *kUnrecognized = "Unrecognized DUDO error code";

TEST(DudoErr, EveryAssignedCodeHasItsOwnText)
{
    for (DudoRet code = DUDO_S_MASTER_CHANGED; code >= DUDO_E_PEER_RESOURCE_LIMIT; code--) {
        // Codes -25 and -59 lie inside the range without a text of their own, so they must give
        // the fallback.
        bool assigned = code != -25 && code != -59;
        // Only a difference from the fallback is asked for: two codes may share a text, as
        // DUDO_S_NO_SCHEMA and DUDO_E_NO_SCHEMA do.
        EXPECT_EQ(strcmp(Dudo_GetErrorText(code), kUnrecognized) != 0, assigned) << code;
    }
}

TEST(DudoErr, SelectedTexts)
{
    struct {
        DudoRet code;
        const char *text;
    } cases[] = {
        {DUDO_S_OK, "OK"},
        {DUDO_S_FALSE, "False"},
        {DUDO_S_NO_SCHEMA, "Schema path not found"},
        {DUDO_E_NO_SCHEMA, "Schema path not found"},
        {DUDO_S_MASTER_CHANGED, "The master of a snapshot has changed"},
        {DUDO_E_MASTER_CHANGED, "The master of a snapshot has changed"},
        {DUDO_E_FAIL, "DUDO failure"},
        {DUDO_E_INVALID_ARG, "Invalid argument"},
        {DUDO_E_INVALID_PATH, "Invalid path"},
        {DUDO_E_PIPE_WOULD_BLOCK, "Pipe: Would block"},
        {DUDO_E_MESSAGE, "Message"},
        {DUDO_E_CONFIG_CORRUPT, "RUX file is corrupt"},
        {DUDO_E_VM_IN_USE, "The virtual machine appears to be in use"},
        {DUDO_E_PEER_RESOURCE_LIMIT, "Peer launch failed due to host resource limits."},
        {-25, kUnrecognized},
        {-59, kUnrecognized},
        {4, kUnrecognized},
        {-66, kUnrecognized},
        {INT32_MIN, kUnrecognized},
        {INT32_MAX, kUnrecognized},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(Dudo_GetErrorText(c.code), c.text) << c.code;
    }
}

TEST(DudoErr, OnlyTheLastFiveTextsEndWithAFullStop)
{
    for (DudoRet code = DUDO_S_MASTER_CHANGED; code >= DUDO_E_PEER_RESOURCE_LIMIT; code--) {
        std::string text = Dudo_GetErrorText(code);
        // Calling back() on an empty string is undefined, so emptiness is tested first.
        bool fullStop = !text.empty() && text.back() == '.';
        // Both directions are checked: -61 must end with a full stop and -60 must not.
        EXPECT_EQ(fullStop, code <= -61) << code;
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }
}

}  // namespace
