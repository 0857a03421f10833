// Fault injection for tests: a system-services record that wraps the native one and makes a
// chosen call of an operation fail as if the system had refused it.
#pragma once

enum FaultOp { FAULT_OPEN = 0, FAULT_READ, FAULT_WRITE, FAULT_MKDIR, FAULT_CHDIR, FAULT_CLOSE, FAULT_SYNC, FAULT_OP_COUNT };
enum FaultMode { FAULT_ONCE = 0, FAULT_FROM_THEN_ON = 1 };

// The nth call (1-based) of op from now on fails (once, or that call and every later one).
// n = 0 switches it off. Binds the wrapping record over the native services.
void fault_inject(FaultOp op, int nth, FaultMode mode = FAULT_ONCE);
