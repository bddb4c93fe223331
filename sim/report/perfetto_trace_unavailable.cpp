// The writer of a build without the protobuf library (such as the cross
// build, which has no arm64 protobuf): --perfetto says so.
#include "report/perfetto_trace_writer.h"

namespace sim {

bool PerfettoAvailable()
{
    return false;
}

bool WritePerfettoTrace(const std::string& path, const std::vector<ScenarioResult>&, const SocModel&, bool, bool,
                        std::string& error)
{
    error = "this build writes no Perfetto trace (it was built without protobuf): " + path;
    return false;
}

}  // namespace sim
