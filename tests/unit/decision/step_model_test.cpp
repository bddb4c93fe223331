// Our model-based choice of a CPU and a DDR step on hand-made formula rows:
// the cheapest pair whose predicted runtime fits, the top pair when none
// does, no choice without instructions, and rows that cannot be trusted left
// out.
#include "decision/step_model.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Two events (x0 instructions in thousands, x1 misses in hundreds): runtime
// = a x0 + b x1 + c. Power rows: busy CPU, static, memory.
struct Pair {
    int cpu;
    int ddr;
    double a, b, c;        // runtime coefficients
    double busy, leak, mem;  // power coefficients, mW
};

Calculator Row(int cpu, int ddr, double c0, double c1, double c2)
{
    Calculator r;
    r.cpuFreqIdx = cpu;
    r.ddrFreqIdx = ddr;
    r.coef[0] = c0;
    r.coef[1] = c1;
    r.coef[2] = c2;
    return r;
}

void Fill(const std::vector<Pair>& pairs, CalculatorGroup& runtime, CalculatorGroup& power)
{
    runtime.calcs.clear();
    power.calcs.clear();
    for (const Pair& p : pairs) {
        runtime.calcs.push_back(Row(p.cpu, p.ddr, p.a, p.b, p.c));
        power.calcs.push_back(Row(p.cpu, p.ddr, p.busy, p.leak, p.mem));
    }
    runtime.numOfCalcs = static_cast<int>(runtime.calcs.size());
    power.numOfCalcs = static_cast<int>(power.calcs.size());
}

// A 2 x 2 table: CPU steps 0 (slow, cheap) and 1 (fast, dear), DDR steps 0
// (slow misses, cheap) and 1. With x = {10, 10} the runtimes are, in row
// order, 12, 8, 7, 5 ms.
const std::vector<Pair> kTable = {
    {0, 0, 1.0, 0.2, 0.0, 100, 10, 200},
    {0, 1, 1.0, 0.2, -4.0, 100, 10, 400},
    {1, 0, 0.5, 0.2, 0.0, 300, 10, 200},
    {1, 1, 0.5, 0.2, -2.0, 300, 10, 400},
};

TEST(StepModel, TakesTheCheapestPairThatFitsAndTheTopWhenNoneDoes)
{
    struct Case {
        const char* what;
        double budgetMs;
        double periodMs;
        int row;
        bool fits;
    };
    // Prices (uJ) over a 16 ms period: 110 x 12 + 3200 = 4520, 110 x 8 + 6400 =
    // 7280, 310 x 7 + 3200 = 5370, 310 x 5 + 6400 = 7950; over 2 ms: 1720,
    // 1680, 2570, 2350.
    const Case cases[] = {
        {"every pair fits: the slow CPU and memory are cheapest", 16, 16, 0, true},
        {"a runtime equal to the budget fits", 12, 16, 0, true},
        {"the slow pair is out: the fast CPU beats the fast memory", 11, 16, 2, true},
        {"only the fast memory beside the fast CPU fits", 6, 16, 3, true},
        {"over a short period the memory costs little: the fast memory", 8, 2, 1, true},
        {"nothing fits: the top pair", 4, 16, 3, false},
    };
    CalculatorGroup runtime;
    CalculatorGroup power;
    Fill(kTable, runtime, power);
    const double x[] = {10, 10};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const StepModel::Choice choice = StepModel::Choose(runtime, power, x, 2, 2, 2, c.budgetMs, c.periodMs);
        EXPECT_EQ(choice.row, c.row);
        EXPECT_EQ(choice.fits, c.fits);
        EXPECT_EQ(choice.cpuFreqIdx, kTable[static_cast<size_t>(c.row)].cpu);
        EXPECT_EQ(choice.ddrFreqIdx, kTable[static_cast<size_t>(c.row)].ddr);
    }
    const StepModel::Choice fast = StepModel::Choose(runtime, power, x, 2, 2, 2, 6, 16);
    EXPECT_DOUBLE_EQ(fast.runtimeMs, 5.0);
    EXPECT_DOUBLE_EQ(fast.energyUj, 310 * 5.0 + 400 * 16.0);
}

TEST(StepModel, NoChoiceWithoutInstructionsOrUsableRows)
{
    CalculatorGroup runtime;
    CalculatorGroup power;
    Fill(kTable, runtime, power);
    const double none[] = {0, 10};
    EXPECT_EQ(StepModel::Choose(runtime, power, none, 2, 2, 2, 16, 16).row, -1);
    const double x[] = {10, 10};
    EXPECT_EQ(StepModel::Choose(runtime, power, nullptr, 2, 2, 2, 16, 16).row, -1);
    EXPECT_EQ(StepModel::Choose(runtime, power, x, 0, 2, 2, 16, 16).row, -1);
    EXPECT_EQ(StepModel::Choose(runtime, power, x, StepModel::MAX_EVENTS + 1, 2, 2, 16, 16).row, -1);
    EXPECT_EQ(StepModel::Choose(CalculatorGroup{}, power, x, 2, 2, 2, 16, 16).row, -1);
    // Steps beyond the tables: no row left.
    EXPECT_EQ(StepModel::Choose(runtime, power, x, 2, 0, 2, 16, 16).row, -1);
    EXPECT_EQ(StepModel::Choose(runtime, power, x, 2, 2, 0, 16, 16).row, -1);
}

TEST(StepModel, SkipsRowsBeyondTheTablesOrWithoutTheirOwnPowerRow)
{
    CalculatorGroup runtime;
    CalculatorGroup power;
    const double x[] = {10, 10};

    // Only one CPU step on the domain: the fast CPU's rows are out, and with
    // them the top; the fastest that is left stands for it.
    Fill(kTable, runtime, power);
    StepModel::Choice c = StepModel::Choose(runtime, power, x, 2, 1, 2, 4, 16);
    EXPECT_EQ(c.row, 1);
    EXPECT_FALSE(c.fits);

    // The cheapest row's power row names another pair: that row is not priced.
    power.calcs[0].ddrFreqIdx = 1;
    c = StepModel::Choose(runtime, power, x, 2, 2, 2, 16, 16);
    EXPECT_EQ(c.row, 2);

    // A negative index, and a power list shorter than the runtime rows.
    Fill(kTable, runtime, power);
    runtime.calcs[0].cpuFreqIdx = -1;
    power.calcs.pop_back();
    c = StepModel::Choose(runtime, power, x, 2, 2, 2, 16, 16);
    EXPECT_EQ(c.row, 2);
    c = StepModel::Choose(runtime, power, x, 2, 2, 2, 4, 16);
    EXPECT_EQ(c.row, 2);  // the top of what is left
    EXPECT_FALSE(c.fits);
}

}  // namespace
