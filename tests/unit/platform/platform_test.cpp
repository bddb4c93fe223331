/*
 * Exercises the logging, log line layout, property, path mapping and trace marker calls of the
 * platform layer. Their settings belong to the process and not to an object, so tests choose a
 * level, root, property or trace file first, and the path and trace tests clear theirs at the end.
 * Log output is compared message by message in order, while trace output is read back from the
 * file the markers went to. Scratch files carry the process id in their names, so two runs at once
 * do not share them.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "log_capture.h"
#include "platform/log_sink.h"
#include "platform/properties.h"
#include "platform/root_path.h"
#include "platform/sched_log.h"
#include "platform/trace.h"

namespace {

std::string TempPath(const std::string& name)
{
    return ::testing::TempDir() + "gs_platform_" + std::to_string(getpid()) + "_" + name;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Counts how often a log argument is evaluated. The printed number is the count after that
// evaluation, so it also tells which call produced the text.
int g_formatted = 0;
int CountFormat()
{
    return ++g_formatted;
}

TEST(SchedLog, LevelsGateByPriorityBeforeFormatting)
{
    ScopedLogLevel level(2);
    LogCapture log;
    g_formatted = 0;
    GS_LOGD(LOG_MOD_CORE, "debug %d", CountFormat());
    EXPECT_EQ(g_formatted, 0);  // the argument was never evaluated
    // This is the first evaluation, so the text is "info 1"; an evaluation by the debug line above
    // would have made it "info 2".
    GS_LOGI(LOG_MOD_CORE, "info %d", CountFormat());
    GS_LOGW(LOG_MOD_DEVICE, "warn %s", "x");
    GS_LOGE(LOG_MOD_TUNABLE, "error");
    EXPECT_EQ(g_formatted, 1);
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"info 1", "warn x", "error"}));

    // Levels are held per module: core at 3 lets debug lines through, while the device module
    // stays at 2 and drops them.
    SchedLog::SetLevel(3, LOG_MOD_CORE);
    GS_LOGD(LOG_MOD_CORE, "debug now");
    GS_LOGD(LOG_MOD_DEVICE, "still off");
    SchedLog::SetLevel(-1, LOG_MOD_DEVICE);
    GS_LOGE(LOG_MOD_DEVICE, "errors off below 0");
    SchedLog::SetLevel(9, 7);  // no such module: ignored
    EXPECT_EQ(SchedLog::GetLevel(7), -1);
    GS_LOG_ALWAYS(LOG_PRIO_INFO, "whatever the level");
    // Five messages are expected: the three from before, the core debug line and the unconditional
    // one.
    auto m = log.Messages();
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[3], "debug now");
    EXPECT_EQ(m[4], "whatever the level");

    // Level 0 is the lowest that still passes errors; -1 above silenced even those.
    SchedLog::SetAllModuleLevel(0);
    for (int mod = 0; mod < SchedLog::MODULE_COUNT; ++mod) {
        EXPECT_TRUE(SchedLog::IsOn(mod, LOG_PRIO_ERROR));
        EXPECT_FALSE(SchedLog::IsOn(mod, LOG_PRIO_WARN));
    }
    EXPECT_FALSE(SchedLog::IsOn(-1, LOG_PRIO_ERROR));
}

TEST(SchedLog, ExternalTextIsAnArgumentAndLineEndsAreDropped)
{
    LogCapture log;
    // Outside text must come out unchanged. Used as the format itself, its %n would make the
    // formatter write through an argument nobody passed.
    const char* outside = "%s%n%x";
    GS_LOGE(LOG_MOD_CORE, "cmd: %s", outside);
    GS_LOGE(LOG_MOD_CORE, "version[%s@%s], date:[%s %s]\n", "a", "b", "c", "d");
    // A message too long for one line is cut, not dropped: it still arrives as the third line.
    std::string longText(5000, 'z');
    GS_LOGE(LOG_MOD_CORE, "%s", longText.c_str());
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].msg, "cmd: %s%n%x");
    EXPECT_EQ(lines[0].tag, "GameScheduler");
    EXPECT_EQ(lines[1].msg, "version[a@b], date:[c d]");
    EXPECT_LT(lines[2].msg.size(), 4100u);
    GS_LOG_TAG(LOG_MOD_CORE, LOG_PRIO_ERROR, kLogTagGpuPeriod, "gpu");
    EXPECT_EQ(log.Lines().back().tag, "LimitGpuPeriod");
}

TEST(LogSink, ThreadTimeLayout)
{
    struct timeval tv {};
    tv.tv_sec = 1000000;
    tv.tv_usec = 123456;
    char buf[256];
    size_t n = platform::FormatThreadTimeLine(buf, sizeof(buf), tv, 42, 4242, LOG_PRIO_WARN, "GameScheduler", "hi");
    std::string line(buf, n);
    // The pattern leaves the date and time digits open, so the result does not depend on the time
    // zone. The 123456 microseconds are cut to .123.
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d\d-\d\d \d\d:\d\d:\d\d\.123    42  4242 W GameScheduler: hi\n)")))
        << line;
    // A line cut to fit still ends in a line end.
    n = platform::FormatThreadTimeLine(buf, 20, tv, 1, 1, LOG_PRIO_ERROR, "T", "message");
    EXPECT_EQ(n, 19u);
    EXPECT_EQ(buf[18], '\n');
    EXPECT_EQ(platform::LogPrioLetter(LOG_PRIO_ERROR), 'E');
    EXPECT_EQ(platform::LogPrioLetter(LOG_PRIO_INFO), 'I');
    EXPECT_EQ(platform::LogPrioLetter(LOG_PRIO_DEBUG), 'D');
}

TEST(Properties, BuildPropFileWithDefaults)
{
    std::string path = TempPath("build.prop");
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is loaded. Of the two ro.soc.model lines the later one wins, and the line without an equals
    // sign does not stop the parsing.
    std::ofstream(path) << "# comment\n"
                        << "ro.soc.model=virt8\n"
                        << "  ro.vendor.extension_library = /vendor/lib64/libperf.so \n"
                        << "empty.value=\n"
                        << "no equals sign\n"
                        << "long.value=" << std::string(200, 'v') << "\n"
                        << "ro.soc.model=virt9\n";
    platform::testing::LoadPropertiesFile(path);
    EXPECT_EQ(platform::GetProperty("ro.soc.model", "x"), "virt9");
    // An empty value counts as unset and gives way to the default.
    EXPECT_EQ(platform::GetProperty("empty.value", "dflt"), "dflt");
    EXPECT_EQ(platform::GetProperty("missing", "dflt"), "dflt");
    char value[platform::PROPERTY_VALUE_MAX];
    EXPECT_EQ(platform::property_get("ro.vendor.extension_library", value, ""), 24);
    EXPECT_STREQ(value, "/vendor/lib64/libperf.so");
    // The 200 characters are cut so that the terminator still fits, and the return value is the
    // stored length.
    EXPECT_EQ(platform::property_get("long.value", value, ""), platform::PROPERTY_VALUE_MAX - 1);
    EXPECT_EQ(platform::property_get("missing", value, "d"), 1);
    EXPECT_STREQ(value, "d");
    EXPECT_EQ(platform::property_get("missing", value, nullptr), 0);
    EXPECT_STREQ(value, "");

    // Loading replaces the whole set, so a file that cannot be read leaves no earlier value
    // behind.
    platform::testing::LoadPropertiesFile(TempPath("no-such-file"));
    EXPECT_EQ(platform::GetProperty("ro.soc.model", "x"), "x");
    platform::testing::LoadPropertiesFile("");
    std::remove(path.c_str());
}

TEST(RootPath, MapsAbsolutePathsOnce)
{
    platform::testing::SetRoot("");
    EXPECT_EQ(platform::MapPath("/sys/devices/system/cpu/cpu0/online"), "/sys/devices/system/cpu/cpu0/online");
    // The trailing slash is dropped, otherwise the joined path would hold two in a row.
    platform::testing::SetRoot("/tmp/phone/");
    EXPECT_EQ(platform::MapPath("/sys/x"), "/tmp/phone/sys/x");
    EXPECT_EQ(platform::MapPath("relative/x"), "relative/x");
    EXPECT_EQ(platform::MapPath(""), "");
    EXPECT_EQ(platform::RootPath(), "/tmp/phone");
    platform::testing::SetRoot("");
}

TEST(Trace, MarkersOnlyWhileTheGraphicsTagIsOn)
{
    std::string path = TempPath("trace.txt");
    platform::testing::SetTraceFile(path);

    platform::testing::SetProperty("debug.atrace.tags.enableflags", "0x4");
    platform::testing::ReloadTraceTags();
    EXPECT_FALSE(platform::TraceGraphicsOn());
    GS_TRACE_BEGIN("ProfilingProcess");
    GS_TRACE_INT("fps", 60);
    GS_TRACE_END();

    // Graphics is bit 0x2 of the tag mask: 0x4 leaves it clear, 0x6 sets it.
    platform::testing::SetProperty("debug.atrace.tags.enableflags", "0x6");
    platform::testing::ReloadTraceTags();
    EXPECT_TRUE(platform::TraceGraphicsOn());
    {
        // The end marker is written when this block is left, so the file is read only after it.
        GS_TRACE_SCOPE("Proceed");
        GS_TRACE_INT("fpsX10", 599);
    }
    std::string text = ReadFile(path);
    std::string pid = std::to_string(getpid());
    EXPECT_EQ(text.find("ProfilingProcess"), std::string::npos);
    EXPECT_EQ(text.rfind("# tracer: nop\n", 0), 0u);
    EXPECT_NE(text.find("tracing_mark_write: B|" + pid + "|Proceed\n"), std::string::npos) << text;
    EXPECT_NE(text.find("tracing_mark_write: C|" + pid + "|fpsX10|599\n"), std::string::npos);
    EXPECT_NE(text.find("tracing_mark_write: E|" + pid + "\n"), std::string::npos);

    platform::testing::SetProperty("debug.atrace.tags.enableflags", "");
    platform::testing::ReloadTraceTags();
    EXPECT_FALSE(platform::TraceGraphicsOn());
    platform::testing::SetTraceFile("");
    std::remove(path.c_str());
}

}  // namespace
