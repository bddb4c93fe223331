/*
 * Decides whether a call should fail by searching the arranged faults in the order they were
 * added, and uses up the first one that matches.
 */
#include "emu/fault_plan.h"

namespace emu {

bool FaultPlan::Take(Sys call, const std::string& path, long long target, int& err)
{
    for (auto it = mFaults.begin(); it != mFaults.end(); ++it) {
        // An empty path and a target of kAny each match everything; otherwise both must be equal.
        if (it->call != call || (!it->path.empty() && it->path != path) ||
            (it->target != Fault::kAny && it->target != target)) {
            continue;
        }
        err = it->err;
        // Only a positive count is used up: 2 fails two calls and the entry is erased on the
        // second. A count of -1 is never decremented, so the fault stays until Clear. Returning
        // straight after the erase matters, because the iterator is no longer valid.
        if (it->times > 0 && --it->times == 0) {
            mFaults.erase(it);
        }
        return true;
    }
    return false;
}

}  // namespace emu
