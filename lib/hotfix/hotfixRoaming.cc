#include "hotfixRoaming.h"

#include <stdlib.h>
#include <string.h>

Bool HotfixRoaming_Init(const char *, HotfixRoamingInfo *info)
{
    memset(info, 0, sizeof *info);
    return TRUE;
}

void HotfixRoaming_Free(HotfixRoamingInfo *info)
{
    free(info->shadowConfigPath);
    free(info->masterDir);
    memset(info, 0, sizeof *info);
}

Bool HotfixRoaming_CommitPolicy(const HotfixRoamingInfo *info)
{
    return !info->isRoaming;
}
