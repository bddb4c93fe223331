/*
 * Checks the lookup from a name to a factory function together with the predicate that accepts
 * names. The two agree except on the string "nullptr", which is a valid name that selects no
 * factory.
 */
#include "decision/predictor_factory.h"

#include <gtest/gtest.h>

#include "config/tunable.h"
#include "decision/mean_value_predictor.h"
#include "decision/rl_predictor.h"

namespace {

TEST(PredictorFactory, NamesMapToTheirFactories)
{
    Tunable tunable;
    PredictorFactory rl = LookupPredictorFactory("CreatRLPredictor");
    PredictorFactory mean = LookupPredictorFactory("CreatMeanValuePredictor");
    ASSERT_NE(rl, nullptr);
    ASSERT_NE(mean, nullptr);
    std::unique_ptr<Predictor> a = rl(tunable);
    std::unique_ptr<Predictor> b = mean(tunable);
    // Non-null factories alone would not reveal swapped entries, so the type of each built object
    // is checked.
    EXPECT_NE(dynamic_cast<RLPredictor*>(a.get()), nullptr);
    EXPECT_NE(dynamic_cast<MeanValuePredictor*>(b.get()), nullptr);
    EXPECT_TRUE(IsPredictorFactoryName("CreatRLPredictor"));
    EXPECT_TRUE(IsPredictorFactoryName("CreatMeanValuePredictor"));
}

TEST(PredictorFactory, NullptrAndUnknownNamesGiveNoFactory)
{
    EXPECT_EQ(LookupPredictorFactory("nullptr"), nullptr);
    EXPECT_TRUE(IsPredictorFactoryName("nullptr"));
    // Names match exactly: a stray space or a different case is enough to reject one.
    for (const char* name : {"CreatRLPredictor ", " CreatRLPredictor", "creatrlpredictor", "", "CreatUtilsPredictor",
                             "null"}) {
        EXPECT_EQ(LookupPredictorFactory(name), nullptr) << '"' << name << '"';
        EXPECT_FALSE(IsPredictorFactoryName(name)) << '"' << name << '"';
    }
    // A null pointer, unlike the string "nullptr", is not an accepted name.
    EXPECT_EQ(LookupPredictorFactory(nullptr), nullptr);
    EXPECT_FALSE(IsPredictorFactoryName(nullptr));
}

}  // namespace
