/*
 * Maps a factory name to its function by a linear scan of one fixed table, which both public
 * functions search through Find.
 */
#include "config/predictor_factory.h"

#include <cstring>

namespace {

struct FactoryName {
    const char* name;
    PredictorCreateFunc factory;
};

// The row with a null factory makes "nullptr" a known name. Names here must not be null, as strcmp
// reads them.
const FactoryName kFactories[] = {
    {"nullptr", nullptr},
    {"CreatRLPredictor", CreatRLPredictor},
    {"CreatMeanValuePredictor", CreatMeanValuePredictor},
};

const FactoryName* Find(const char* name)
{
    if (name == nullptr) {
        return nullptr;
    }
    for (const auto& f : kFactories) {
        if (std::strcmp(f.name, name) == 0) {
            return &f;
        }
    }
    return nullptr;
}

}  // namespace

bool IsPredictorFactoryName(const char* name)
{
    return Find(name) != nullptr;
}

PredictorCreateFunc LookupPredictorFactory(const char* name)
{
    const FactoryName* f = Find(name);
    return f != nullptr ? f->factory : nullptr;
}
