#include <fstream>

#include "report/perfetto_trace_writer.h"

namespace sim {

bool PerfettoPathWritable(const std::string& path, std::string& error)
{
    // Opened to append, so that a file already there is left as it is until the trace replaces it.
    std::ofstream probe(path, std::ios::binary | std::ios::app);
    if (!probe) {
        error = "cannot write the Perfetto trace " + path;
        return false;
    }
    return true;
}

}  // namespace sim
