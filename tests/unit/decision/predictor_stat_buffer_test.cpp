/*
 * Exercises a fixed-capacity ring through its pushes, indexed reads and statistics. Once full, a
 * push replaces the oldest value and moves the head, while the mean covers the held values and the
 * extremes cover everything since the last clear.
 */
#include "decision/stat_buffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

// Index 0 is the oldest value, so the result is in push order wherever the head stands.
template <typename T>
std::vector<T> Held(const StatBuffer<T>& b)
{
    std::vector<T> out;
    for (int i = 0; i < b.GetSize(); ++i) {
        out.push_back(b.Get(i));
    }
    return out;
}

TEST(StatBuffer, RingKeepsTheLastValuesOldestFirstWithTruncatedMean)
{
    StatBuffer<long> b(3);
    EXPECT_EQ(b.GetMean(), 0);
    EXPECT_EQ(b.GetSize(), 0);

    b.Push(5);
    EXPECT_EQ(b.GetMax(), 5);
    EXPECT_EQ(b.GetMin(), 5);
    b.Push(1);
    b.Push(9);
    EXPECT_TRUE(b.IsFull());
    // The third push wrapped the head to slot 0, where the oldest value, 5, is replaced next.
    EXPECT_EQ(b.GetHead(), 0);
    EXPECT_EQ(b.GetMean(), 5);

    b.Push(4);  // overwrites the 5
    EXPECT_EQ(b.GetSize(), 3);
    EXPECT_EQ(b.GetHead(), 1);
    EXPECT_EQ(Held(b), (std::vector<long>{1, 9, 4}));
    EXPECT_EQ(b.GetMean(), 4);  // 14 / 3
    // Extremes follow every push since the last clear, not the held values.
    b.Push(6);
    b.Push(7);
    EXPECT_EQ(Held(b), (std::vector<long>{4, 6, 7}));
    EXPECT_EQ(b.GetMax(), 9);
    EXPECT_EQ(b.GetMin(), 1);
    // An index outside the held values reads as 0.
    EXPECT_EQ(b.Get(3), 0);
    EXPECT_EQ(b.Get(-1), 0);
}

TEST(StatBuffer, ClearForgetsValuesAndExtremes)
{
    StatBuffer<int> b(2);
    b.Push(-7);
    b.Push(-8);
    EXPECT_EQ(b.GetMean(), -7);  // -15 / 2 truncates toward zero
    b.Clear();
    EXPECT_EQ(b.GetSize(), 0);
    EXPECT_EQ(b.GetHead(), 0);
    EXPECT_EQ(b.GetMax(), 0);
    EXPECT_EQ(b.GetMin(), 0);
    EXPECT_EQ(b.GetMean(), 0);
    // The minimum becomes 3, not 0: the first push after a clear sets both extremes.
    b.Push(3);
    EXPECT_EQ(b.GetMax(), 3);
    EXPECT_EQ(b.GetMin(), 3);
    EXPECT_EQ(Held(b), (std::vector<int>{3}));
}

TEST(StatBuffer, MeanOfExtremeValuesDoesNotOverflow)
{
    StatBuffer<long> l(4);
    for (int i = 0; i < 4; ++i) {
        l.Push(LONG_MAX);
    }
    EXPECT_EQ(l.GetMean(), LONG_MAX);
    // These replace two of the four LONG_MAX values, leaving two of each.
    l.Push(LONG_MIN);
    l.Push(LONG_MIN);
    // (2 * LONG_MAX + 2 * LONG_MIN) / 4 = -2 / 4
    EXPECT_EQ(l.GetMean(), 0);

    StatBuffer<int> i(3);
    for (int k = 0; k < 3; ++k) {
        i.Push(INT_MAX);
    }
    EXPECT_EQ(i.GetMean(), INT_MAX);
}

// A negative capacity counts as zero, and the mean of nothing is 0 rather than a division by zero.
TEST(StatBuffer, ZeroCapacityKeepsNothing)
{
    StatBuffer<int> b(0);
    b.Push(5);
    EXPECT_EQ(b.GetSize(), 0);
    EXPECT_EQ(b.GetMean(), 0);
    StatBuffer<long> n(-3);
    n.Push(5);
    EXPECT_EQ(n.GetCapacity(), 0);
    EXPECT_EQ(n.GetMean(), 0);
}

}  // namespace
