// Hooks of the host build that test harnesses may plug into.
#pragma once

// Called at every background check point (backward jumps, returns, long loops of the core);
// none by default. A harness uses it to bound how long a program may run.
extern void (*host_background_hook)(void);
