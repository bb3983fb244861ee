// Runs a fuzz target over saved inputs without libFuzzer, so that the plain and the
// sanitizer builds check the seed corpus on every test run.
//
// Usage: <target> PATH...  where each PATH is a file or a folder of files. Fails
// when a path cannot be read or names no input at all; a broken invariant aborts.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace {

// The input being replayed, named when an invariant aborts the run.
const char* current_input = nullptr;

void name_input_on_abort(int signal) {
    if (current_input != nullptr) {
        const char prefix[] = "while replaying ";
        (void)!write(STDERR_FILENO, prefix, sizeof prefix - 1);
        (void)!write(STDERR_FILENO, current_input, std::char_traits<char>::length(current_input));
        (void)!write(STDERR_FILENO, "\n", 1);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

bool replay_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file),
                                  std::istreambuf_iterator<char>()};
    // An empty input still gets a valid pointer, as libFuzzer gives it.
    const uint8_t none = 0;
    const auto* data = bytes.empty() ? &none : reinterpret_cast<const uint8_t*>(bytes.data());
    current_input = path.c_str();
    LLVMFuzzerTestOneInput(data, bytes.size());
    current_input = nullptr;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER_OR_FILE...\n", argv[0]);
        return 2;
    }
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path = argv[i];
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            for (const auto& entry : std::filesystem::directory_iterator(path, error))
                if (entry.is_regular_file()) inputs.push_back(entry.path());
        } else if (std::filesystem::is_regular_file(path, error)) {
            inputs.push_back(path);
        } else {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        if (error) {
            std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), error.message().c_str());
            return 1;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs found\n");
        return 1;
    }
    std::sort(inputs.begin(), inputs.end());
    std::signal(SIGABRT, name_input_on_abort);
    for (const auto& input : inputs) {
        if (!replay_file(input)) return 1;
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
