// The latest few frame values (time stamps, lengths), oldest first, kept in
// place: the frame path pushes and pops one value per frame and a ring does
// that without the block allocations of a deque.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class FrameWindow {
public:
    static constexpr size_t CAPACITY = 32;

    bool empty() const { return mCount == 0; }
    size_t size() const { return mCount; }
    int64_t front() const { return mValues[mHead]; }
    int64_t back() const { return mValues[(mHead + mCount + CAPACITY - 1) % CAPACITY]; }
    // The i-th value from the oldest.
    int64_t operator[](size_t i) const { return mValues[(mHead + i) % CAPACITY]; }

    // A full window drops its oldest value to make room.
    void push_back(int64_t v)
    {
        if (mCount == CAPACITY) {
            pop_front();
        }
        mValues[(mHead + mCount) % CAPACITY] = v;
        ++mCount;
    }
    void pop_front()
    {
        if (mCount == 0) {
            return;
        }
        mHead = (mHead + 1) % CAPACITY;
        --mCount;
    }
    void clear()
    {
        mHead = 0;
        mCount = 0;
    }

private:
    std::array<int64_t, CAPACITY> mValues{};
    size_t mHead = 0;
    size_t mCount = 0;
};
