/*
 * Thin wrappers over sigaction, pthread_kill and fcntl; install the handler before signalling a
 * thread, since the default action of many signals ends the whole process.
 */
#include "platform/thread_signal.h"

#include <fcntl.h>
#include <signal.h>

#include <cstring>

namespace platform {

int InstallWakeSignal(int sig, void (*handler)(int))
{
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    return sigaction(sig, &action, nullptr) == 0 ? 0 : -1;
}

int SignalThread(pthread_t thread, int sig)
{
    return pthread_kill(thread, sig);
}

int SetCloseOnExecNonBlock(int fd)
{
    // Both flag words are read before either is written, so a failed read changes nothing.
    const int fdFlags = fcntl(fd, F_GETFD);
    const int flFlags = fcntl(fd, F_GETFL);
    if (fdFlags < 0 || flFlags < 0) {
        return -1;
    }
    if (fcntl(fd, F_SETFD, fdFlags | FD_CLOEXEC) != 0 || fcntl(fd, F_SETFL, flFlags | O_NONBLOCK) != 0) {
        return -1;
    }
    return 0;
}

}  // namespace platform
