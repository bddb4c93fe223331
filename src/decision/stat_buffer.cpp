#include "decision/stat_buffer.h"

template <typename T>
StatBuffer<T>::StatBuffer(int capacity) : mCapacity(capacity > 0 ? capacity : 0), mData(mCapacity, 0)
{
}

template <typename T>
void StatBuffer<T>::Push(T value)
{
    if (mCapacity == 0) {
        return;
    }
    mData[mHead] = value;
    mHead = (mHead + 1 == mCapacity) ? 0 : mHead + 1;
    if (mSize < 1) {
        mMax = value;
        mMin = value;
    } else if (value > mMax) {
        mMax = value;
    } else if (value < mMin) {
        mMin = value;
    }
    if (mSize < mCapacity) {
        ++mSize;
    }
}

template <typename T>
void StatBuffer<T>::Clear()
{
    mSize = 0;
    mHead = 0;
    mMax = 0;
    mMin = 0;
}

template <typename T>
T StatBuffer<T>::GetMean() const
{
    if (mSize == 0) {
        return 0;
    }
    // Values are written from slot 0 after a Clear, so the valid ones are the
    // first mSize slots. A wide sum keeps large values from overflowing; the
    // mean itself always fits the element type.
    __int128 sum = 0;
    for (int i = 0; i < mSize; ++i) {
        sum += mData[i];
    }
    return static_cast<T>(sum / mSize);
}

template <typename T>
T StatBuffer<T>::Get(int i) const
{
    if (i < 0 || i >= mSize) {
        return 0;
    }
    int start = (mSize < mCapacity) ? 0 : mHead;
    int idx = start + i;
    if (idx >= mCapacity) {
        idx -= mCapacity;
    }
    return mData[idx];
}

template class StatBuffer<int>;
template class StatBuffer<long>;
