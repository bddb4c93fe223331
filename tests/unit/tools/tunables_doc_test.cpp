// Tunables by name on a tool's command line, and the search for the sources
// that read each parameter, from which docs/tunables.md is written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/tunable.h"
#include "tunable_names.h"
#include "tunable_readers.h"
#include "tunables_markdown.h"

namespace {

namespace fs = std::filesystem;

// The cases sit on the ends of ranges where they can: -10000 and 20000 are the two limits of
// E_IDX_BOOST_DELAY, 1000000 and 10000000 those of E_IDX_RTG_ED_TIME, so both ends count as
// inside. The cases that start with a number also pin the numbering, since the expected index is
// given as the enum constant: 77 has to be E_IDX_RL_SCHED_ENABLE.
TEST(TunableSetting, AcceptsNamesAndIndexesWithinTheRange)
{
    struct Case {
        const char* text;
        int index;
        int64_t value;
    } cases[] = {
        {"E_IDX_MAX_RT_NUM=12", E_IDX_MAX_RT_NUM, 12},
        {"E_IDX_BOOST_DELAY=-10000", E_IDX_BOOST_DELAY, -10000},
        {"E_IDX_RTG_ED_TIME=10000000", E_IDX_RTG_ED_TIME, 10000000},
        {"77=1", E_IDX_RL_SCHED_ENABLE, 1},
        {"0=20000", E_IDX_BOOST_DELAY, 20000},
        {"107=1000000", E_IDX_RTG_ED_TIME, 1000000},
    };
    for (const Case& c : cases) {
        tools::TunableSetting s;
        std::string error;
        EXPECT_TRUE(tools::ParseTunableSetting(c.text, s, error)) << c.text << ": " << error;
        EXPECT_EQ(s.index, c.index) << c.text;
        EXPECT_EQ(s.value, c.value) << c.text;
    }
}

TEST(TunableSetting, RejectsWhatIsNoSettingAndSaysWhy)
{
    // The text in says is only searched for within the message, so wording around it may change.
    // 108 is the first number past the last accepted index, 107. E_IDX_CLUSTER_SWITCH_ENABLE has
    // the range 0 to 0, which makes even 1 too large.
    struct Case {
        const char* text;
        const char* says;
    } cases[] = {
        {"E_IDX_MAX_RT_NUM=13", "E_IDX_MAX_RT_NUM: 13 is outside 0 to 12"},
        {"E_IDX_MAX_RT_NUM=-1", "E_IDX_MAX_RT_NUM: -1 is outside 0 to 12"},
        {"E_IDX_CLUSTER_SWITCH_ENABLE=1", "outside 0 to 0"},
        {"32=13", "E_IDX_MAX_RT_NUM: 13 is outside"},
        {"E_IDX_MAX_RT_NUM=", "'' is not a whole number"},
        {"E_IDX_MAX_RT_NUM=4x", "'4x' is not a whole number"},
        {"E_IDX_MAX_RT_NUMS=4", "no tunable parameter is named E_IDX_MAX_RT_NUMS"},
        {"E_IDX_MAX_RT_NUM", "not NAME=VALUE"},
        {"108=1", "'108' is neither"},
        {"-1=1", "'-1' is neither"},
        {"MAX_RT_NUM=4", "'MAX_RT_NUM' is neither"},
        {"=4", "'' is neither"},
    };
    for (const Case& c : cases) {
        tools::TunableSetting s;
        std::string error;
        EXPECT_FALSE(tools::ParseTunableSetting(c.text, s, error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
        // The index has to be -1 even where the name was found and only the value was refused, so
        // a failed parse never leaves a usable index behind.
        EXPECT_EQ(s.index, -1) << c.text;
    }
}

TEST(TunableSetting, EveryNameLeadsBackToItsIndex)
{
    // Two rows sharing a name would fail here, because a lookup by name can give back only one of
    // their indexes.
    for (int i = 0; i < Tunable::PARA_COUNT; ++i) {
        EXPECT_EQ(tools::TunableIndex(Tunable::Row(i)->name), i);
    }
    // This text is also the start of E_IDX_MAX_RT_NUM, so a lookup that accepted a mere prefix
    // would fail here.
    EXPECT_EQ(tools::TunableIndex("E_IDX_MAX"), -1);
    EXPECT_EQ(Tunable::Row(Tunable::PARA_COUNT), nullptr);
    // -1 is what a failed name lookup returns, so passing that result straight to Row gives null.
    EXPECT_EQ(Tunable::Row(-1), nullptr);
}

TEST(TunableReaders, CodeOnlyBlanksCommentsAndLiteralsButKeepsLines)
{
    // Each name tries one trap. E_IDX_E follows an escaped quote, so a scanner that ended the
    // string there would let it through. E_IDX_F follows a quote inside a character literal;
    // taking that quote for the start of a string would blank the name.
    const std::string in = "a(E_IDX_A); // E_IDX_B\n/* E_IDX_C\n*/ s = \"E_IDX_D \\\" E_IDX_E\"; c = '\"'; E_IDX_F\n";
    const std::string out = tools::CodeOnly(in);
    // Equal length means text is blanked character for character, so an offset in the result is
    // also the offset in the source.
    ASSERT_EQ(out.size(), in.size());
    for (const char* kept : {"E_IDX_A", "E_IDX_F"}) {
        EXPECT_NE(out.find(kept), std::string::npos) << kept << " in " << out;
    }
    for (const char* gone : {"E_IDX_B", "E_IDX_C", "E_IDX_D", "E_IDX_E"}) {
        EXPECT_EQ(out.find(gone), std::string::npos) << gone << " in " << out;
    }
    // The input has three newlines, one of them inside the block comment, and that one has to
    // survive the blanking too.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), std::count(in.begin(), in.end(), '\n'));
}

// Gives each test its own scratch source tree. The directory comes into being only with the first
// Write, so a test that writes nothing has no root at all.
class TunableReadersTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        mRoot = fs::path(::testing::TempDir()) / ("gs_tunable_readers_" + std::to_string(getpid()));
        // Process ids are reused, so a run that died before its clean-up may have left a tree
        // under the same name, and its files would show up as extra readers.
        fs::remove_all(mRoot);
    }
    void TearDown() override
    {
        std::error_code ec;
        // With an error code passed in, a failed removal does not throw out of the clean-up.
        fs::remove_all(mRoot, ec);
    }
    void Write(const std::string& rel, const std::string& text)
    {
        const fs::path p = mRoot / rel;
        fs::create_directories(p.parent_path());
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before a search opens the file.
        std::ofstream(p) << text;
    }
    fs::path mRoot;
};

TEST_F(TunableReadersTree, OnlyGetterArgumentsInCodeCountAsReads)
{
    Write("decision/calibrator.cpp",
          "int x = mTunable.GetIntParameter(E_IDX_MARGIN_MIN);\n"
          "// mTunable.GetIntParameter(E_IDX_MARGIN_MAX) in a comment\n"
          "Log(\"GetParameter(E_IDX_LEVEL_CONFIDENCE)\");\n");
    // The header and the source of calibrator both read E_IDX_MARGIN_MIN, yet one reader is
    // expected: the extension is dropped and the set merges the two. The blanks inside the
    // parentheses must not hide the name.
    Write("decision/calibrator.h", "bool b = t.GetBoolParameter( E_IDX_MARGIN_MIN );\n");
    // A conditional argument counts as a read of both names in it, and a call may run over a line
    // break.
    Write("decision/profiler_boost.cpp",
          "int f = mTunable.GetIntParameter(little ? E_IDX_LP_CPU_LOWER_LIMIT : E_IDX_PF_CPU_LOWER_LIMIT);\n"
          "long g = mTunable.GetParameter(\n    E_IDX_RL_SCHED_ENABLE);\n");
    Write("core/game_scheduler.cpp",
          "mTunable.SetDefaultParameter(E_IDX_GPU_AI_ENABLE, Platform::mGpuAIEnable ? 1 : 0);\n"
          "mTunable.SetParameter(E_IDX_MAX_RT_NUM, 3);\n");
    // A getter call inside the table's own source is not a reader, and neither is one in a text
    // file such as the next.
    Write("config/tunable.cpp", "return GetIntParameter(E_IDX_BOOST_DELAY);\n");
    Write("notes/readme.txt", "GetIntParameter(E_IDX_BOOST_TIMEOUT)\n");

    std::map<std::string, tools::TunableUse> uses;
    std::string error;
    ASSERT_TRUE(tools::FindTunableUses(mRoot.string(), uses, error)) << error;
    using Readers = std::set<std::string>;
    EXPECT_EQ(uses["E_IDX_MARGIN_MIN"].readers, Readers{"decision/calibrator"});
    EXPECT_EQ(uses["E_IDX_LP_CPU_LOWER_LIMIT"].readers, Readers{"decision/profiler_boost"});
    EXPECT_EQ(uses["E_IDX_PF_CPU_LOWER_LIMIT"].readers, Readers{"decision/profiler_boost"});
    EXPECT_EQ(uses["E_IDX_RL_SCHED_ENABLE"].readers, Readers{"decision/profiler_boost"});
    for (const char* unread : {"E_IDX_MARGIN_MAX", "E_IDX_LEVEL_CONFIDENCE", "E_IDX_GPU_AI_ENABLE", "E_IDX_MAX_RT_NUM",
                               "E_IDX_BOOST_DELAY", "E_IDX_BOOST_TIMEOUT"}) {
        // Indexing the map adds an empty entry for an absent name, so this holds whether the
        // search left the parameter out or listed it without readers.
        EXPECT_TRUE(uses[unread].readers.empty()) << unread;
    }
    // The second argument of SetDefaultParameter is kept as source text, not evaluated.
    // SetParameter, as used for E_IDX_MAX_RT_NUM, supplies no platform default.
    EXPECT_EQ(uses["E_IDX_GPU_AI_ENABLE"].platformDefault, "Platform::mGpuAIEnable ? 1 : 0");
    EXPECT_EQ(uses["E_IDX_MAX_RT_NUM"].platformDefault, "");
}

TEST_F(TunableReadersTree, AMissingRootIsAnError)
{
    std::map<std::string, tools::TunableUse> uses;
    std::string error;
    EXPECT_FALSE(tools::FindTunableUses((mRoot / "none").string(), uses, error));
    EXPECT_NE(error.find("not a directory"), std::string::npos) << error;
}

// The reference lists every row of the table with its range, and the library's
// own readers of a few parameters whose readers are well known.
TEST(TunablesMarkdown, ListsTheTableAndTheLibrarysReaders)
{
    std::map<std::string, tools::TunableUse> uses;
    std::string error;
    // This searches the real source tree, so moving a getter call to another file can change the
    // rows expected below.
    ASSERT_TRUE(tools::FindTunableUses(std::string(GS_SOURCE_DIR) + "/src", uses, error)) << error;
    const std::string md = tools::TunablesMarkdown(uses);
    // Rows cut off before the last column leave the readers open and pin only the values. A
    // parameter that nothing reads shows none, as E_IDX_SC_QUOTA_MODE does.
    for (const char* row : {
             "| 0 | `E_IDX_BOOST_DELAY` | 2000 | -10000 | 20000 | no |",
             "| 32 | `E_IDX_MAX_RT_NUM` | 8 | 0 | 12 | no | | `threads/thread_detector_related_check` |",
             "`E_IDX_SUPPORT_VIP_THREAD` | 0 (platform: `Platform::mSupportVipThread`) | 0 | 1 | no |",
             "| 79 | `E_IDX_RL_BOOST_X1_STEP` | 8 | 0 | 30 | no | | `decision/rl_scheduler` |",
             "| 106 | `E_IDX_ADJUST_STEP_US` | 500 | 100 | 2000 | no | 60:400, 90:200, 120:100 | `decision/calibrator` |",
             "| 107 | `E_IDX_RTG_ED_TIME` | 5000000 | 1000000 | 10000000 | yes |",
             "| 44 | `E_IDX_SC_QUOTA_MODE` | 5 | 0 | 8 | no | | none |",
         }) {
        EXPECT_NE(md.find(row), std::string::npos) << row;
    }
    size_t rows = 0;
    // Matching the newline together with the bar counts line starts, not the bars between cells.
    // The total leaves no room for a separator line that begins the same way.
    for (size_t at = md.find("\n| "); at != std::string::npos; at = md.find("\n| ", at + 1)) {
        ++rows;
    }
    EXPECT_EQ(rows, Tunable::Indices().size() + 1);  // the header row too
}

}  // namespace
