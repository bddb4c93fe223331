// The measured phone against its data: a single-thread CoreMark-like load at
// every frequency freqbench ran, played on the virtual phone with the CPUs
// freqbench left online (the housekeeping CPU 0 and the one under test), must
// give the measured speed and power within the fit's stated error; an online
// idle CPU must cost what the idle runs show. The figures are in sim/README.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "model/frame_model.h"

namespace {

const std::string kData = GS_CPU_POWER_DATA;

struct BenchRun {
    int cpu = 0;
    double mhz = 0;
    double coremarksPerS = 0;
    double coremarksPerMhz = 0;
    double mw = 0;
};

std::vector<BenchRun> ReadRuns(const std::string& path)
{
    std::vector<BenchRun> runs;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // CPU,Frequency (kHz),CoreMarks (iter/s),CoreMarks/MHz,Power (mW),...
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream ss(line);
        for (std::string cell; std::getline(ss, cell, ',');) {
            cells.push_back(cell);
        }
        if (cells.size() < 5) {
            continue;
        }
        runs.push_back({std::stoi(cells[0]), std::stod(cells[1]) / 1000.0, std::stod(cells[2]), std::stod(cells[3]),
                        std::stod(cells[4])});
    }
    return runs;
}

// The numbers after every "power_mean" of the idle blocks, per CPU, and the
// baseline's: results.json nests cpus -> "N" -> freqs -> "kHz" -> active, idle.
bool ReadIdle(const std::string& path, double& baseline, std::map<int, std::vector<double>>& idle)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    const std::string key = "\"power_mean\": ";
    const size_t hk = text.find("\"housekeeping\"");
    const size_t cpus = text.find("\"cpus\"");
    if (hk == std::string::npos || cpus == std::string::npos) {
        return false;
    }
    baseline = std::stod(text.substr(text.find(key, hk) + key.size(), 32));
    int cpu = -1;
    for (size_t at = cpus; at < text.size();) {
        const size_t freqs = text.find(": {\"freqs\"", at);
        const size_t block = text.find("\"idle\": {", at);
        if (block == std::string::npos) {
            break;
        }
        if (freqs != std::string::npos && freqs < block) {
            const size_t open = text.rfind('"', freqs - 2);
            cpu = std::stoi(text.substr(open + 1, freqs - open - 2));
            at = freqs + 1;
            continue;
        }
        const size_t mean = text.find(key, block);
        idle[cpu].push_back(std::stod(text.substr(mean + key.size(), 32)) - baseline);
        at = mean + key.size();
    }
    return !idle.empty();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

class MeasuredPhone : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(sim::SocModel::Load(GS_SOURCE_DIR "/config/sm8350/soc/sm8350_energy_model.txt", mSoc, error))
            << error;
        if (!std::ifstream(kData + "/sm8350.csv") || !std::ifstream(kData + "/sm8350.json")) {
            GTEST_SKIP() << "no measured data at " << kData;
        }
        mRuns = ReadRuns(kData + "/sm8350.csv");
        ASSERT_FALSE(mRuns.empty());
    }

    // The runs of one CPU and, among them, those that held their clock: within
    // 2 % of the median CoreMarks/MHz, as the fit takes them.
    std::vector<BenchRun> Held(int cpu, double& median) const
    {
        std::vector<double> perMhz;
        for (const BenchRun& r : mRuns) {
            if (r.cpu == cpu) {
                perMhz.push_back(r.coremarksPerMhz);
            }
        }
        median = Median(perMhz);
        std::vector<BenchRun> held;
        for (const BenchRun& r : mRuns) {
            if (r.cpu == cpu && r.coremarksPerMhz >= median * 0.98) {
                held.push_back(r);
            }
        }
        return held;
    }

    // Online: the housekeeping CPU and the one under test, as freqbench runs.
    std::vector<bool> Online(int cpu) const
    {
        std::vector<bool> online(static_cast<size_t>(mSoc.CpuCount()), false);
        online[0] = true;
        online[static_cast<size_t>(cpu)] = true;
        return online;
    }

    // A domain's power with only the housekeeping CPU online and idle at the
    // lowest states: the baseline that freqbench takes off every run.
    double BaselineMw(const sim::FrameModel& model, int domain, double us) const
    {
        sim::FrameWork work;
        work.threads.resize(1);
        sim::OperatingPoint op;
        op.cpuOpp.assign(mSoc.domains.size(), 0);
        op.domainOf = {0};
        return model.Run(work, op, us, Online(0)).energy.domains[static_cast<size_t>(domain)] / us * 1000.0;
    }

    sim::SocModel mSoc;
    std::vector<BenchRun> mRuns;
};

// Stated in sim/README.md (and in the SoC file's header) for the runs that held their clock.
struct Bound {
    const char* name;
    int cpu;          // the CPU freqbench ran
    double powerMax;  // relative error of the power of one busy CPU
    double speedMax;  // relative error of CoreMarks per second
};
const Bound kBounds[] = {
    {"little", 1, 0.066, 0.002},
    {"middle", 4, 0.051, 0.013},
    {"big", 7, 0.083, 0.009},
};

TEST_F(MeasuredPhone, CoreMarkAtEveryFrequencyMatchesTheMeasuredPoints)
{
    sim::FrameModel model(mSoc);
    double bigMedian = 0;
    std::vector<double> bigHeld;
    for (const BenchRun& r : Held(7, bigMedian)) {
        bigHeld.push_back(r.coremarksPerMhz);
    }
    // One iteration's instructions: the big core's IPC over its CoreMarks per cycle.
    const double perIteration = mSoc.domains.back().ipc * 1e6 / Median(bigHeld);
    for (const Bound& b : kBounds) {
        const int domain = mSoc.DomainOfCpu(b.cpu);
        ASSERT_GE(domain, 0) << b.name;
        const sim::CpuDomainModel& dm = mSoc.domains[static_cast<size_t>(domain)];
        double median = 0;
        const std::vector<BenchRun> held = Held(b.cpu, median);
        ASSERT_GE(held.size(), dm.ps.size() / 2) << b.name;
        double worstPower = 0, worstSpeed = 0, sumSq = 0;
        for (const BenchRun& r : held) {
            const int opp = sim::OppAtLeast(dm.ps, static_cast<int64_t>(std::lround(r.mhz * 1000.0)));
            ASSERT_EQ(dm.ps[static_cast<size_t>(opp)].freqKhz, std::lround(r.mhz * 1000.0)) << b.name << " " << r.mhz;
            sim::FrameWork work;
            work.threads.resize(1);
            work.threads[0].instructions = 1000.0 * perIteration;  // a thousand iterations, all in cache
            sim::OperatingPoint op;
            op.cpuOpp.assign(mSoc.domains.size(), 0);
            op.cpuOpp[static_cast<size_t>(domain)] = opp;
            op.domainOf = {domain};
            const double runUs = model.RunUs(work.threads[0], domain, opp, 0, 1.0);
            // A frame exactly as long as the load: the CPU never idles.
            const sim::FrameOutcome out = model.Run(work, op, runUs, Online(b.cpu));
            ASSERT_EQ(out.threads[0].domain, domain);
            const double coremarksPerS = 1000.0 / (out.durationUs / 1e6);
            const double mw = out.energy.domains[static_cast<size_t>(domain)] / out.durationUs * 1000.0 -
                              BaselineMw(model, domain, out.durationUs);
            const double powerErr = mw / r.mw - 1.0;
            const double speedErr = coremarksPerS / r.coremarksPerS - 1.0;
            EXPECT_LE(std::fabs(powerErr), b.powerMax) << b.name << " at " << r.mhz << " MHz: " << mw << " mW against "
                                                       << r.mw;
            EXPECT_LE(std::fabs(speedErr), b.speedMax) << b.name << " at " << r.mhz << " MHz: " << coremarksPerS
                                                       << " against " << r.coremarksPerS;
            worstPower = std::max(worstPower, std::fabs(powerErr));
            worstSpeed = std::max(worstSpeed, std::fabs(speedErr));
            sumSq += powerErr * powerErr;
        }
        printf("measured phone, %s: %zu of %zu runs held their clock; power error rms %.1f %%, max %.1f %%; "
               "speed error max %.1f %%\n",
               b.name, held.size(), dm.ps.size(), 100.0 * std::sqrt(sumSq / static_cast<double>(held.size())),
               100.0 * worstPower, 100.0 * worstSpeed);
    }
}

TEST_F(MeasuredPhone, AnIdleOnlineCpuCostsWhatTheIdleRunsShow)
{
    double baseline = 0;
    std::map<int, std::vector<double>> idle;
    ASSERT_TRUE(ReadIdle(kData + "/sm8350.json", baseline, idle));
    sim::FrameModel model(mSoc);
    for (const Bound& b : kBounds) {
        const int domain = mSoc.DomainOfCpu(b.cpu);
        const std::vector<double>& runs = idle[b.cpu];
        ASSERT_GE(runs.size(), 10u) << b.name;
        double mean = 0;
        for (double v : runs) {
            mean += v;
        }
        mean /= static_cast<double>(runs.size());
        double var = 0;
        for (double v : runs) {
            var += (v - mean) * (v - mean);
        }
        const double se = std::sqrt(var / static_cast<double>(runs.size() - 1) / static_cast<double>(runs.size()));
        // Five seconds with the CPU online and idle, as freqbench's idle runs.
        sim::FrameWork work;
        work.threads.resize(1);
        sim::OperatingPoint op;
        op.cpuOpp.assign(mSoc.domains.size(), 0);
        op.domainOf = {0};
        const sim::FrameOutcome out = model.Run(work, op, 5e6, Online(b.cpu));
        const double mw =
            out.energy.domains[static_cast<size_t>(domain)] / 5e6 * 1000.0 - BaselineMw(model, domain, 5e6);
        // The runs give the idle cost only within their spread; below the baseline means nothing measurable.
        EXPECT_GE(mw, 0.0) << b.name;
        EXPECT_LE(mw, std::max(0.0, mean + 2.0 * se)) << b.name << ": idle runs " << mean << " +/- " << se << " mW";
        printf("measured phone, %s: idle runs less baseline %.1f +/- %.1f mW; the virtual phone's idle CPU %.3f mW\n",
               b.name, mean, se, mw);
    }
}

}  // namespace
