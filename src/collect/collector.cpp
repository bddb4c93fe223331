/*
 * Gives collectors do-nothing setup and cleanup defaults, and a sampling step that retries failed
 * initialisation next time.
 */
#include "collect/collector.h"

Collector::~Collector() = default;

void Collector::Clear() {}

int Collector::Initialize()
{
    return 0;
}

int Collector::Sample()
{
    if (!mInitialized) {
        if (Initialize() != 0) {
            return -1;
        }
        mInitialized = true;
    }
    return UpdateData() == 0 ? 0 : -1;
}
