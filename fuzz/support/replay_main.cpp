// Runs a fuzz target over saved inputs without libFuzzer: every regular file
// of each directory argument (in name order) and every file argument. Each
// input is copied into a buffer of exactly its size, so that a read past its
// end is caught by AddressSanitizer as it would be under the fuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tool_cli.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool ReadFile(const std::filesystem::path& path, std::vector<char>& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

void RunOne(const std::vector<char>& bytes)
{
    // malloc(0) may return null; the fuzzer never passes null, so neither do we.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.empty() ? 1 : bytes.size()]);
    if (!bytes.empty()) {
        memcpy(copy.get(), bytes.data(), bytes.size());
    }
    LLVMFuzzerTestOneInput(copy.get(), bytes.size());
}

}  // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize != nullptr) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    std::vector<std::string> given;
    CLI::App app{"Runs the fuzz target over saved inputs without libFuzzer: every file of each directory (in "
                 "name order) and every file given, after the empty input."};
    tools::SetUpApp(app, std::filesystem::path(argc > 0 ? argv[0] : "fuzz_replay").filename().string(),
                    "0 every input taken, 1 an input could not be read, 2 wrong usage");
    app.add_option("INPUT", given, "corpus directories and input files")->required();
    const int parsed = tools::Parse(app, argc, argv);
    if (parsed >= 0) {
        return parsed;
    }
    std::vector<std::filesystem::path> inputs;
    for (const std::string& a : given) {
        const std::filesystem::path arg = a;
        std::error_code ec;
        if (std::filesystem::is_directory(arg, ec)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(arg, ec)) {
                if (entry.is_regular_file()) {
                    files.push_back(entry.path());
                }
            }
            std::sort(files.begin(), files.end());
            inputs.insert(inputs.end(), files.begin(), files.end());
        } else {
            inputs.push_back(arg);
        }
    }
    if (inputs.empty()) {
        fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    // The empty input comes first: every target must take it.
    RunOne({});
    for (const auto& path : inputs) {
        std::vector<char> bytes;
        if (!ReadFile(path, bytes)) {
            fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        RunOne(bytes);
    }
    printf("replayed %zu inputs\n", inputs.size() + 1);
    return 0;
}
