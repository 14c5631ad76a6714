// Proxy selection for a URL from the system proxy settings, PAC answers and proxy passwords
// stored as internet passwords.
#pragma once

#include "cdsClient.h"
#include "cfNetwork.h"

// The host of an http or https URL (without user information or port), or NULL.
char *CdsUtil_HostFromURL(const char *url);
// On success *proxy is a new record (CdsProxy_Free).
CdsResult CdsProxy_DetectForURL(CdsClient *client, const char *url, CdsProxy **proxy);
// 0 when *proxy was filled with a usable choice from the list, 1 otherwise.
int CdsProxy_Choose(CdsClient *client, const char *url, const CFNetworkProxyList *proxies,
                    CdsProxy *proxy);
