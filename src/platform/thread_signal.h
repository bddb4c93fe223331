// Signals that wake a thread out of a blocking wait, and descriptor modes of
// a socket the system-call table handed out.
#pragma once

#include <pthread.h>

namespace platform {

// Installs handler for sig with an empty mask and no flags, so that a blocked
// wait in the receiving thread returns with EINTR. 0 or -1.
int InstallWakeSignal(int sig, void (*handler)(int));
// Sends sig to one thread of this process. 0 or an error number.
int SignalThread(pthread_t thread, int sig);
// Close-on-exec and non-blocking mode. 0 or -1.
int SetCloseOnExecNonBlock(int fd);

}  // namespace platform
