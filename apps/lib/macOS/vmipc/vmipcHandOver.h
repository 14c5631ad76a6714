// The hand-over of received messages from the receiver threads to the main thread, in the
// order they arrived. Each runs once: from the main run loop, or sooner from a synchronous
// send that waits on the main thread (the receiver of that send may be waiting for this
// process in turn).
#pragma once

#include <functional>

// Any thread.
void VMIPCHandOver_Queue(std::function<void()> fn);
// Main thread: runs the hand-overs that come, oldest first, until *done is TRUE (at once when
// it is already). Nested calls are fine.
void VMIPCHandOver_ServeUntil(const bool *done);
// Any thread: sets *done and wakes the main thread serving until it.
void VMIPCHandOver_Finish(bool *done);
