// Threads placed by name: favour-core configuration, task-scheduling policies
// and pipeline tasks. Nothing of this is applied yet, so the operations that
// undo it have nothing to undo and the configuration steps report that they
// applied nothing.
#include "device/device_controller.h"

int DeviceController::GetFavorCoreInfo(int pid)
{
    (void)pid;
    return -1;
}

void DeviceController::ResetThreadFavorCore()
{
    mFavorTidCount = 0;
}

int DeviceController::GetTaskSchedAttr(int pid)
{
    (void)pid;
    return -1;
}

void DeviceController::ResetPipelineTask() {}

bool DeviceController::PolicyOwnsPlacementLocked(int tid) const
{
    (void)tid;
    return false;
}

void DeviceController::ChangePolicyRenderTidLocked(int tid)
{
    (void)tid;
}

void DeviceController::ResetTaskSchedPoliciesLocked() {}
