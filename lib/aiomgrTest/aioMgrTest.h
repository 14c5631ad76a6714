// The "Test" I/O manager for tests of asynchronous paths: it moves bytes through "Simple"
// but can hold completions back until the test releases them, in order or out of order,
// fail a chosen call, misreport the bytes moved and refuse opens.
#pragma once

#include "aioMgr.h"

struct AIOMgrTestConfig {
    Bool defer;               // queued requests with a callback wait for a Complete call
    int failQueueCall;        // the n-th queue call (from 1) fails with failResult; 0: none
    AIOMgrResult failResult;  // nothing is transferred by a failing call
    int64 bytesAdjust;        // added to the bytes that completions report
    Bool failOpen;            // opens fail with kind 2, EACCES
    int queueCalls;           // counted by the manager
    int readCalls;
    int writeCalls;
};

extern const AIOMgrOps aioMgrTestOps;

// Registers the manager (after AIOMgr_Init) with a cleared configuration.
void AIOMgrTest_Register(void);
void AIOMgrTest_Unregister(void);
AIOMgrTestConfig *AIOMgrTest_Config(void);

int AIOMgrTest_Pending(void);
// Performs and completes the pending request at that position (0 is the oldest).
void AIOMgrTest_Complete(int index);
void AIOMgrTest_CompleteAll(Bool newestFirst);
