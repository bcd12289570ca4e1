// The task pool the receiver decodes a picture's slices on: the framework's pool, started on the
// processors this process may run on (its affinity), one worker each, at normal scheduling so
// that the socket thread is never starved by the decoding. Without the pool (not started, or
// stopped) every slice is decoded in turn on the decoding thread.
#pragma once

// Starts the pool; false (the pool stays off, logged) when no worker could be started.
bool StartDecodePool();
// Stops the pool once no thread posts to it any more; its workers have ended when it returns.
void StopDecodePool();
