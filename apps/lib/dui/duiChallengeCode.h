// The pairing step with a converter agent: the PC must prove it knows the passcode the user
// typed.
#pragma once

#include "foundationObject.h"
#include "vm_basic_types.h"

class NSString;

// Starts the challenge exchange with hostname:port. One selector is performed later on the
// target (held until then, with the userInfo): the failure selector with (BOOL cancelled,
// error text NSString, userInfo), or the result selector with (server address NSString,
// result int, userInfo), the result one of the CHALLENGE_ values (0: the passcode matched).
// A result outside those goes to the failure selector.
void DUIChallengeCodeVerify(NSString *hostname, uint16 port, int passcode, id target,
                            SEL failureSelector, SEL resultSelector, id userInfo);

// The result step of a pairing: the result selector for a known result, else the failure
// selector (not cancelled) with a message.
void DUIChallengeCodeReportResult(id target, SEL failureSelector, SEL resultSelector, id userInfo,
                                  NSString *server, int result);
