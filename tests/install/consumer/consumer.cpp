// Creates and deletes one scheduler through the installed header and library.
#include <unistd.h>

#include "game_sched_interface.h"

int main()
{
    GameSchedInterface* sched = CreateGameScheduler(static_cast<int>(getpid()), static_cast<int>(getpid()));
    if (sched == nullptr) {
        return 1;
    }
    delete sched;
    return 0;
}
