// The tunable table is process-wide: a fixture takes a snapshot of every
// parameter's default (or current value) and puts it back after its test.
#pragma once

#include <map>

#include "config/tunable.h"

class TunableSnapshot {
public:
    enum class Of { Defaults, Values };
    explicit TunableSnapshot(Of of = Of::Defaults) : mOf(of)
    {
        Tunable t;
        for (int i : Tunable::Indices()) {
            mSaved[i] = mOf == Of::Defaults ? t.GetDefaultParameter(i) : t.GetParameter(i);
        }
    }
    void Restore() const
    {
        Tunable t;
        for (const auto& kv : mSaved) {
            if (mOf == Of::Defaults) {
                t.SetDefaultParameter(kv.first, kv.second);
            } else {
                t.SetParameter(kv.first, kv.second);
            }
        }
    }

private:
    Of mOf;
    std::map<int, int64_t> mSaved;
};
