#include "platform/thread_signal.h"

#include <fcntl.h>
#include <signal.h>

#include <cstring>
#include <mutex>

namespace platform {

namespace {

// The signal's action from before the library set its own, put back when the
// library is unloaded: a late signal must never jump into unmapped code.
struct SavedAction {
    SavedAction() = default;
    SavedAction(const SavedAction&) = delete;
    SavedAction& operator=(const SavedAction&) = delete;
    ~SavedAction()
    {
        if (sig != 0) {
            sigaction(sig, &before, nullptr);
        }
    }

    std::mutex mutex;
    int sig = 0;
    struct sigaction before {};
};
SavedAction g_saved;

}  // namespace

int InstallWakeSignal(int sig, void (*handler)(int))
{
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    std::lock_guard<std::mutex> lock(g_saved.mutex);
    struct sigaction before {};
    if (sigaction(sig, &action, &before) != 0) {
        return -1;
    }
    if (g_saved.sig == 0) {
        g_saved.sig = sig;
        g_saved.before = before;
    }
    return 0;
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
