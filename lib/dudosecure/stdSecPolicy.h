// The standard security policy: rules kept in the database below a root path (security groups
// and the access between them), answered from a group-by-group access matrix that is rebuilt
// whenever the rules change. Paths are routed to a sub-policy by prefix mappings.
//
// Writes and unsets below a sub-policy's own root need an explicit "W" rule between the
// principal's group and the root's group: the default matrix lets a group write what belongs
// to the group of its name, and that must not let an unmatched principal rewrite the rules.
#pragma once

#include <stdio.h>

#include "dudolib.h"
#include "dudotypes.h"

struct DudoStdSecPolicy;

// A new policy acting for user, with reference count 0 (the creator calls AddRef), or NULL.
DudoStdSecPolicy *DudoSecPolicy_Create(DudoDbH db, const char *user);
// The interface to install with Dudo_SetSecPolicy.
IDudoSecPolicy *DudoSecPolicy_Interface(DudoStdSecPolicy *policy);

DudoRet DudoSecPolicy_AddSubPolicy(DudoStdSecPolicy *policy, const char *root);
DudoRet DudoSecPolicy_RemoveSubPolicy(DudoStdSecPolicy *policy, const char *root);
// Paths beginning with prefix are checked by the sub-policy of root, rewritten to start with
// replacement instead.
DudoRet DudoSecPolicy_AddMapping(DudoStdSecPolicy *policy, const char *root, const char *prefix,
                                 const char *replacement);
DudoRet DudoSecPolicy_RemoveMapping(DudoStdSecPolicy *policy, const char *root,
                                    const char *prefix);

DudoRet DudoSecPolicy_PollRegister(DudoStdSecPolicy *policy, IDudoPoll *poll);
DudoRet DudoSecPolicy_PollUnregister(DudoStdSecPolicy *policy);
DudoRet DudoSecPolicy_DeliverCallbacks(DudoStdSecPolicy *policy);

// 0 allowed, DUDO_E_ACCESS_DENIED refused, another failure when no group could be found.
DudoRet DudoSPGetSecAccess(IDudoSecPolicy *policy, const char *user, const char *path,
                           DudoAction operation, const char *value, uint32 *subjectCache,
                           uint32 *objectCache);

// Writes the groups and rules of a policy file below root through ctx; the caller wraps it in
// a transaction. Group names that cannot serve as array keys are skipped with a warning.
DudoRet DudoStdSecPolicyFile_ParseSecPolicyFile(DudoCtxH ctx, FILE *file, const char *root);
