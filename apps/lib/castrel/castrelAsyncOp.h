// The asynchronous-operation engine as the handle table uses it.
#pragma once

// Lets the worker reap the records scheduled for destruction.
void CastrelAsyncOp_WakeWorker(void);
