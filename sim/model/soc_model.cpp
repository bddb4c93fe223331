/*
 * Reads the text description of a simulated SoC into a SocModel, checks it and answers lookups on
 * the result. Load gathers a file's text in chunks and hands it to Parse, which resets the model
 * and runs a Parser over the text line by line. The parser's current section decides which keys a
 * line may hold, and the first error ends the run with a message. Rules that compare several keys
 * or sections wait until the whole text is read. The DDR figures and the frequency searches then
 * work on tables whose frequencies the parser has kept rising.
 */
#include "model/soc_model.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace sim {

namespace {

constexpr size_t kMaxFileBytes = 1 << 20;
constexpr size_t kMaxDomains = 16;
// Equal to FrameModel::kMaxIdleCpus, so the CPUs of one domain always fit the fixed arrays of an
// IdlePlan. Raising this one alone would break that.
constexpr int kMaxCpus = 64;
constexpr size_t kMaxStates = 64;

// A boot file's device path: absolute, plain characters, no "." or ".." part.
bool IsDevicePath(const std::string& s)
{
    if (s.size() < 2 || s.size() > 255 || s[0] != '/') {
        return false;
    }
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || c == '.' || c == '/';
        if (!ok) {
            return false;
        }
    }
    // The leading slash is dropped first, because it would otherwise yield an empty first part and
    // fail the test below. A doubled slash inside the path does yield an empty part and is
    // refused.
    std::istringstream parts(s.substr(1));
    for (std::string part; std::getline(parts, part, '/');) {
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
    }
    return true;
}

// Names end up in kernel file paths: keep them to plain words.
bool IsWord(const std::string& s)
{
    if (s.empty() || s.size() > 63) {
        return false;
    }
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Accepts a whole decimal token within lo to hi, both included. On failure out keeps its old
// value.
bool ToInt(const std::string& s, int64_t lo, int64_t hi, int64_t& out)
{
    if (s.empty()) {
        return false;
    }
    // strtoll reports overflow through errno but does not clear it on success, so a stale value
    // from an earlier call would reject a good number.
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(s.c_str(), &end, 10);
    // The end test refuses trailing characters: "12x" stops at the x, not at the terminator.
    if (errno != 0 || end == nullptr || *end != '\0' || v < lo || v > hi) {
        return false;
    }
    out = v;
    return true;
}

bool ToReal(const std::string& s, double lo, double hi, double& out)
{
    if (s.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    double v = strtod(s.c_str(), &end);
    // strtod also reads "inf" and "nan". The finite test is needed for nan, which would pass both
    // range comparisons because each of them is false for it.
    if (errno != 0 || end == nullptr || *end != '\0' || !std::isfinite(v) || v < lo || v > hi) {
        return false;
    }
    out = v;
    return true;
}

// Writes into the caller's model while it reads, so a failed parse leaves there whatever came
// before the error. One object serves one run: the line number, the section and the sets of things
// seen are not reset.
class Parser {
public:
    Parser(SocModel& out, std::string& error) : mOut(out), mError(error) {}

    bool Run(const std::string& text)
    {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            // Blank and comment lines count too, so the number in a message matches the line in
            // the file.
            ++mLine;
            size_t hash = line.find('#');
            if (hash != std::string::npos) {
                line.erase(hash);
            }
            std::istringstream words(line);
            std::vector<std::string> tok;
            for (std::string w; words >> w;) {
                tok.push_back(w);
            }
            // A line left without words is skipped here, so Line and the key handlers can rely on
            // t[0] being present.
            if (!tok.empty() && !Line(tok)) {
                return false;
            }
        }
        if (mSection != Section::None) {
            return Fail("section not closed with end");
        }
        return Finish();
    }

private:
    enum class Section { None, Cpu, Gpu, Ddr, Boot };

    bool Fail(const std::string& what)
    {
        mError = "line " + std::to_string(mLine) + ": " + what;
        return false;
    }

    // Counts the words after the key, so "ps 300000 50000" has two arguments. The subtraction
    // cannot wrap because t holds at least the key.
    bool Args(const std::vector<std::string>& t, size_t lo, size_t hi)
    {
        return t.size() - 1 >= lo && t.size() - 1 <= hi;
    }

    // Outside a section only soc and the section openers are valid. Inside one, end is tested
    // first, then boot lines, then ps, which the CPU, GPU and DDR sections share, and last the
    // keys of the section itself. The GPU section has no keys beyond ps.
    bool Line(const std::vector<std::string>& t)
    {
        const std::string& k = t[0];
        if (mSection == Section::None) {
            if (k == "soc" && Args(t, 1, 1) && IsWord(t[1])) {
                mOut.name = t[1];
                return true;
            }
            if ((k == "cpu_domain" || k == "gpu" || k == "ddr") && Args(t, 1, 1) && IsWord(t[1])) {
                if (k == "cpu_domain") {
                    if (mOut.domains.size() >= kMaxDomains) {
                        return Fail("too many CPU domains");
                    }
                    mOut.domains.emplace_back();
                    mOut.domains.back().name = t[1];
                    mSection = Section::Cpu;
                } else if (k == "gpu") {
                    if (mSawGpu) {
                        return Fail("second gpu section");
                    }
                    mSawGpu = true;
                    mOut.gpu.name = t[1];
                    mSection = Section::Gpu;
                } else {
                    if (mSawDdr) {
                        return Fail("second ddr section");
                    }
                    mSawDdr = true;
                    mOut.ddr.name = t[1];
                    mSection = Section::Ddr;
                }
                return true;
            }
            if (k == "boot" && Args(t, 0, 0)) {
                mSection = Section::Boot;
                return true;
            }
            return Fail("expected soc, cpu_domain, gpu or ddr with one plain name, or boot");
        }
        if (k == "end" && Args(t, 0, 0)) {
            mSection = Section::None;
            return true;
        }
        if (mSection == Section::Boot) {
            if (k == "file" && Args(t, 2, 2) && IsDevicePath(t[1]) && IsWord(t[2]) && mOut.bootFiles.size() < 256) {
                mOut.bootFiles.push_back({t[1], t[2]});
                return true;
            }
            return Fail("boot takes lines: file <absolute path> <word>");
        }
        if (k == "ps") {
            return State(t);
        }
        if (mSection == Section::Cpu) {
            return CpuKey(t);
        }
        if (mSection == Section::Ddr) {
            return DdrKey(t);
        }
        return Fail("unknown key " + k);
    }

    // The table that ps lines of the open section extend. The reference is for immediate use,
    // since opening another CPU domain can move the domains in memory.
    std::vector<PerfState>& Table()
    {
        if (mSection == Section::Cpu) {
            return mOut.domains.back().ps;
        }
        return mSection == Section::Gpu ? mOut.gpu.ps : mOut.ddr.ps;
    }

    bool State(const std::vector<std::string>& t)
    {
        PerfState s;
        // Only CPU states have the fourth number, the idle power; a GPU or DDR line with four is
        // refused.
        const size_t most = mSection == Section::Cpu ? 4 : 3;
        if (!Args(t, 2, most) || !ToInt(t[1], 1, 100000000, s.freqKhz) || !ToInt(t[2], 1, 100000000, s.powerUw) ||
            (t.size() >= 4 && !ToInt(t[3], 0, 100000000, s.staticUw)) ||
            (t.size() == 5 && !ToInt(t[4], 0, 100000000, s.idleUw))) {
            return Fail(mSection == Section::Cpu
                            ? "ps takes a frequency (kHz), a power (uW), an optional static power (uW) and an "
                              "optional clock-gated idle power (uW)"
                            : "ps takes a frequency (kHz), a power (uW) and an optional static power (uW)");
        }
        std::vector<PerfState>& table = Table();
        if (table.size() >= kMaxStates) {
            return Fail("too many performance states");
        }
        // A left-out column counts as 0, so once a state gives a static power the later ones must
        // too: "ps 1000 10 5" followed by "ps 2000 20" fails because 0 is below 5. Equal powers
        // pass, equal frequencies do not.
        if (!table.empty() && (s.freqKhz <= table.back().freqKhz || s.powerUw < table.back().powerUw ||
                               s.staticUw < table.back().staticUw || s.idleUw < table.back().idleUw)) {
            return Fail("performance states must rise in frequency and must not fall in power");
        }
        table.push_back(s);
        return true;
    }

    bool CpuKey(const std::vector<std::string>& t)
    {
        // Safe to take: the CPU section is entered only right after a domain is appended.
        CpuDomainModel& d = mOut.domains.back();
        const std::string& k = t[0];
        int64_t v = 0;
        if (k == "cpus" && t.size() >= 2 && t.size() <= static_cast<size_t>(kMaxCpus) + 1) {
            d.cpus.clear();
            for (size_t i = 1; i < t.size(); ++i) {
                // mCpus spans all domains, which lets DomainOfCpu stop at its first match.
                if (!ToInt(t[i], 0, kMaxCpus - 1, v) || mCpus.count(static_cast<int>(v)) != 0 ||
                    (!d.cpus.empty() && v <= d.cpus.back())) {
                    return Fail("cpus: ascending CPU numbers 0-63, each in one domain only");
                }
                d.cpus.push_back(static_cast<int>(v));
                mCpus.insert(static_cast<int>(v));
            }
            return true;
        }
        if (k == "capacity" && Args(t, 1, 1) && ToInt(t[1], 1, 1024, v)) {
            d.capacity = static_cast<int>(v);
            return true;
        }
        if (k == "ipc" && Args(t, 1, 1) && ToReal(t[1], 0.05, 16.0, d.ipc)) {
            return true;
        }
        if (k == "branch_penalty" && Args(t, 1, 1) && ToReal(t[1], 0.0, 1000.0, d.branchPenalty)) {
            return true;
        }
        if (k == "memory_exposed" && Args(t, 1, 1) && ToReal(t[1], 0.0, 1.0, d.memoryExposed)) {
            return true;
        }
        if (k == "governor" && Args(t, 1, 1) && IsWord(t[1])) {
            d.governor = t[1];
            return true;
        }
        if (k == "pmu" && Args(t, 2, 2) && IsWord(t[1]) && ToInt(t[2], 0, 65535, v)) {
            d.pmu = t[1];
            d.pmuType = static_cast<int>(v);
            return true;
        }
        int64_t uw = 0;
        if (k == "idle_collapse" && Args(t, 3, 3) && ToInt(t[1], 0, 100000000, uw) &&
            ToReal(t[2], 0.0, 1e6, d.idle.collapseResidencyUs) && ToReal(t[3], 0.0, 1e6, d.idle.collapseExitUs)) {
            d.idle.enabled = true;
            d.idle.collapseUw = uw;
            return true;
        }
        if (k == "idle_cluster_off" && Args(t, 2, 2) && ToReal(t[1], 0.0, 1e6, d.idle.offResidencyUs) &&
            ToReal(t[2], 0.0, 1e6, d.idle.offExitUs)) {
            d.idle.clusterOff = true;
            return true;
        }
        // A known key with a wrong count or an out-of-range value matches none of the tests above
        // and ends here too.
        return Fail("bad or unknown cpu_domain key " + k);
    }

    bool DdrKey(const std::vector<std::string>& t)
    {
        DdrModel& m = mOut.ddr;
        const std::string& k = t[0];
        if (k == "bytes_per_cycle" && Args(t, 1, 1) && ToReal(t[1], 0.1, 1024.0, m.bytesPerCycle)) {
            return true;
        }
        if (k == "latency" && Args(t, 2, 2) && ToReal(t[1], 0.0, 10000.0, m.latencyBaseNs) &&
            ToReal(t[2], 0.0, 1e12, m.latencyScale)) {
            return true;
        }
        if (k == "access_energy_pj" && Args(t, 2, 2) && ToReal(t[1], 0.0, 1e6, m.accessEnergyLowPj) &&
            ToReal(t[2], 0.0, 1e6, m.accessEnergyHighPj)) {
            return true;
        }
        return Fail("bad or unknown ddr key " + k);
    }

    // Checks what no single line can show. Its messages name the domain or section instead of a
    // line.
    bool Finish()
    {
        if (mOut.domains.empty()) {
            mError = "no cpu_domain section";
            return false;
        }
        for (size_t i = 0; i < mOut.domains.size(); ++i) {
            const CpuDomainModel& d = mOut.domains[i];
            if (d.cpus.empty() || d.ps.empty()) {
                mError = "cpu_domain " + d.name + " needs cpus and ps lines";
                return false;
            }
            // Tested here and not at the key, because idle_cluster_off may stand before
            // idle_collapse in its section. The same holds for the idle power column below.
            if (d.idle.clusterOff && !d.idle.enabled) {
                mError = "cpu_domain " + d.name + ": idle_cluster_off needs idle_collapse";
                return false;
            }
            bool idleColumn = false;
            for (const PerfState& s : d.ps) {
                idleColumn = idleColumn || s.idleUw != 0;
            }
            if (idleColumn && !d.idle.enabled) {
                mError = "cpu_domain " + d.name + ": an idle power column needs idle_collapse";
                return false;
            }
            // Equal capacities are allowed. A domain without a capacity line counts as 1024, so
            // listing it before one of 512 fails.
            if (i > 0 && d.capacity < mOut.domains[i - 1].capacity) {
                mError = "cpu_domain " + d.name + ": domains must be listed by rising capacity";
                return false;
            }
        }
        // Also catches a gpu or ddr section that never appeared, as its table is then empty.
        if (mOut.gpu.ps.empty() || mOut.ddr.ps.empty()) {
            mError = "gpu and ddr sections need ps lines";
            return false;
        }
        return true;
    }

    SocModel& mOut;
    std::string& mError;
    Section mSection = Section::None;
    int mLine = 0;
    bool mSawGpu = false;
    bool mSawDdr = false;
    std::set<int> mCpus;
};

}  // namespace

// With the default figures, a step of 2000000 kHz gives 55 + 1.2e8 / 2000000 = 115 ns. As in the
// two methods below, opp must be a valid index into ps; it is not checked.
double DdrModel::LatencyNs(int opp) const
{
    double khz = static_cast<double>(ps[static_cast<size_t>(opp)].freqKhz);
    return latencyBaseNs + latencyScale / khz;
}

// A step of 2000000 kHz is 2000 MHz, which at 16 bytes per cycle gives 32000 MB/s.
double DdrModel::BandwidthMBps(int opp) const
{
    return static_cast<double>(ps[static_cast<size_t>(opp)].freqKhz) / 1000.0 * bytesPerCycle;
}

double DdrModel::AccessEnergyPj(int opp) const
{
    double lo = static_cast<double>(ps.front().freqKhz);
    double hi = static_cast<double>(ps.back().freqKhz);
    double f = static_cast<double>(ps[static_cast<size_t>(opp)].freqKhz);
    // The share of the way from the lowest to the highest frequency. With steps from 500000 to
    // 2000000 kHz, 1000000 gives 1/3, so the default energies yield about 7333 pJ. A table with
    // one state would divide by zero, so it takes the high figure.
    double x = hi > lo ? (f - lo) / (hi - lo) : 1.0;
    return accessEnergyLowPj + (accessEnergyHighPj - accessEnergyLowPj) * x;
}

// Paths are compared as exact text, and the first of several entries for one path wins.
std::string SocModel::BootText(const std::string& path, const std::string& fallback) const
{
    for (const auto& kv : bootFiles) {
        if (kv.first == path) {
            return kv.second;
        }
    }
    return fallback;
}

// One more than the highest CPU number, not how many are listed: CPUs 0 to 3 and 6 give 7. That
// makes it the size for an array indexed by CPU number.
int SocModel::CpuCount() const
{
    int n = 0;
    for (const auto& d : domains) {
        for (int c : d.cpus) {
            n = c + 1 > n ? c + 1 : n;
        }
    }
    return n;
}

int SocModel::DomainOfCpu(int cpu) const
{
    for (size_t i = 0; i < domains.size(); ++i) {
        for (int c : domains[i].cpus) {
            if (c == cpu) {
                return static_cast<int>(i);
            }
        }
    }
    return -1;
}

bool SocModel::Parse(const std::string& text, SocModel& out, std::string& error)
{
    // Starts from the defaults, so nothing from an earlier description survives in a reused model.
    out = SocModel();
    Parser p(out, error);
    return p.Run(text);
}

bool SocModel::Load(const std::string& path, SocModel& out, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::string text;
    char buf[4096];
    // The last, short chunk makes read fail but still leaves its bytes in the buffer. Without the
    // gcount test the tail of the file would be lost.
    while (in.read(buf, sizeof(buf)) || in.gcount() > 0) {
        text.append(buf, static_cast<size_t>(in.gcount()));
        // Checked per chunk, so an oversized file is given up early instead of being read whole.
        if (text.size() > kMaxFileBytes) {
            error = path + ": larger than 1 MiB";
            return false;
        }
    }
    if (!Parse(text, out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// Needs rising frequencies, as the first match is taken for the lowest. With states 500, 1000 and
// 2000, asking for 1200 gives index 2, and so does 3000. An empty table gives 0, which is then no
// valid index.
int OppAtLeast(const std::vector<PerfState>& table, int64_t freqKhz)
{
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].freqKhz >= freqKhz) {
            return static_cast<int>(i);
        }
    }
    return table.empty() ? 0 : static_cast<int>(table.size()) - 1;
}

// Keeps the last match of the scan, so with states 500, 1000 and 2000, asking for 1200 gives index
// 1. Asking for 300 matches nothing and leaves 0, the lowest state; an empty table gives 0 as
// well.
int OppAtMost(const std::vector<PerfState>& table, int64_t freqKhz)
{
    int best = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].freqKhz <= freqKhz) {
            best = static_cast<int>(i);
        }
    }
    return best;
}

}  // namespace sim
