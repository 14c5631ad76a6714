// The challenge exchange with a converter agent: one line out with a fresh nonce and the
// names of both ends, one line back with a status and a digest over those values and the
// agent's passcode. A matching digest identifies the agent that holds the typed code.
#pragma once

#include "cuiError.h"
#include "utfString.h"
#include "vm_basic_types.h"

#include <sigc++/sigc++.h>

#include <stddef.h>

// Results handed to the done slot.
#define CHALLENGE_MATCH 0         // the agent holds the typed code
#define CHALLENGE_MISMATCH 1      // another digest, or none
#define CHALLENGE_BAD_REQUEST 2   // status "400"
#define CHALLENGE_SERVER_ERROR 3  // status "500", or no expected digest

#define CHALLENGE_REPLY_SIZE 128    // the whole reply line, newline included
#define CHALLENGE_DIGEST_LENGTH 44  // Base64 of a SHA-256 digest

// Seconds a silent agent is waited for ("converter.challenge.timeoutSec").
#define CHALLENGE_DEFAULT_TIMEOUT_SEC 30

using ChallengeDoneSlot = sigc::slot<void, const utf::string &, const int &>;

// Starts one exchange with host:port; exactly one of the slots is called later.
void ChallengeCode_IssueChallenge(const char *host, uint16 port, int32 code,
                                  const cui::AbortSlot &abort, const ChallengeDoneSlot &done);

// The digest the agent must answer: Base64 of SHA-256 over "%s%s%u%d" of server, client
// ("(null)" when there is none), nonce and code. Caller frees; NULL when it cannot be made.
char *ChallengeCode_ComputeDigest(const char *server, const char *client, uint32 nonce, int32 code);

// The result of a reply of length bytes (it may run past its first newline, which ends it)
// against the expected digest (NULL when none could be computed).
int ChallengeCode_JudgeReply(const char *reply, size_t length, const char *expectedDigest);
