// A fixed-capacity ring of the last values with their integer mean. The
// maximum and minimum follow every push since the last Clear; they are not
// recomputed when old values fall out of the ring.
#pragma once

#include <vector>

template <typename T>
class StatBuffer {
public:
    // A capacity below 1 gives a buffer that keeps nothing.
    explicit StatBuffer(int capacity);
    virtual ~StatBuffer() = default;

    void Push(T value);
    // Forgets the values: size, head, max and min become 0.
    void Clear();

    // Sum of the held values divided by their number, truncating; 0 when empty.
    T GetMean() const;
    // The i-th held value, oldest first (0 <= i < size); 0 outside that range.
    T Get(int i) const;

    int GetCapacity() const { return mCapacity; }
    int GetHead() const { return mHead; }
    int GetSize() const { return mSize; }
    bool IsFull() const { return mSize == mCapacity; }
    T GetMax() const { return mMax; }
    T GetMin() const { return mMin; }

private:
    int mCapacity;
    int mHead = 0;  // next write position
    int mSize = 0;  // number of valid values
    std::vector<T> mData;
    T mMax = 0;
    T mMin = 0;
};

extern template class StatBuffer<int>;
extern template class StatBuffer<long>;
