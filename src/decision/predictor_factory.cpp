#include "decision/predictor_factory.h"

#include <cstring>

#include "decision/mean_value_predictor.h"
#include "decision/rl_predictor.h"

namespace {

struct FactoryName {
    const char* name;
    PredictorFactory factory;
};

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

std::unique_ptr<Predictor> CreatRLPredictor(const Tunable& tunable)
{
    return std::make_unique<RLPredictor>(tunable);
}

std::unique_ptr<Predictor> CreatMeanValuePredictor(const Tunable& tunable)
{
    return std::make_unique<MeanValuePredictor>(tunable);
}

bool IsPredictorFactoryName(const char* name)
{
    return Find(name) != nullptr;
}

PredictorFactory LookupPredictorFactory(const char* name)
{
    const FactoryName* f = Find(name);
    return f != nullptr ? f->factory : nullptr;
}
