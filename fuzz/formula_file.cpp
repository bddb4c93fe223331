// One runtime or power formula file through ParseXml::ParseFomula and the
// report that prints what it read.
//
// Input: one byte whose low nibble is the number of CPU domains (0 to 15),
// then the file. The reader only ever fills the groups it was given: never
// group 0, never more rows than a group's count, no count below 0 or above
// the row limit.
#include <cstdint>
#include <string>
#include <vector>

#include "config/parse_xml.h"
#include "config/platform.h"
#include "formula_groups.h"
#include "fuzz_support.h"
#include "platform/sched_log.h"

namespace {

const char kPath[] = "/odm/etc/xml/runtime_fomula.txt";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzz::FuzzRoot& root = fuzz::BeginFileInput("formula");
    static ParseXml parser;

    fuzz::Input in(data, size);
    const size_t domains = in.U8() & 0x0f;
    root.Write(kPath, in.Rest());

    std::vector<CalculatorGroup> groups(domains);
    parser.ParseFomula(kPath, groups);

    fuzz::CheckFormulaGroups(groups, domains);

    // The report over what was read.
    Platform::mRuntimeCalc = groups;
    Platform::mPowerCalc = std::move(groups);
    parser.PrintFomula();
    Platform::mRuntimeCalc.clear();
    Platform::mPowerCalc.clear();
    return 0;
}
