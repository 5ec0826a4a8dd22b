// Runs a target over inputs without the fuzzer: the built-in seeds, files and folders of files.
// `make test` replays every target's seeds and checked-in inputs this way, and `make fuzz`
// writes the seeds out with it.
//
//   fuzz_<name>_replay [--seeds] [--write-seeds DIR] [FILE | DIR]...
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

void run(std::string_view input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

bool read_file(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool write_seeds(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "cannot create %s: %s\n", folder.c_str(), error.message().c_str());
        return false;
    }
    std::size_t index = 0;
    for (const std::string& seed : quorvane::fuzz::seeds()) {
        fs::path path = folder / ("seed-" + std::to_string(index++));
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(seed.data(), static_cast<std::streamsize>(seed.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return false;
        }
    }
    return true;
}

// One file, or every regular file of a folder in name order (so a failure repeats the same way).
bool replay_path(const fs::path& path, std::size_t& count) {
    std::error_code error;
    std::vector<fs::path> files;
    if (fs::is_directory(path, error)) {
        for (const auto& entry : fs::directory_iterator(path, error))
            if (entry.is_regular_file()) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
    } else {
        files.push_back(path);
    }
    if (error) {
        std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), error.message().c_str());
        return false;
    }
    std::string input;
    for (const fs::path& file : files) {
        if (!read_file(file, input)) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return false;
        }
        std::fprintf(stderr, "replaying %s\n", file.c_str());
        run(input);
        ++count;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--seeds") {
            for (const std::string& seed : quorvane::fuzz::seeds()) {
                run(seed);
                ++count;
            }
        } else if (arg == "--write-seeds" && i + 1 < argc) {
            if (!write_seeds(argv[++i])) return 2;
        } else if (arg.starts_with("-")) {
            std::fprintf(stderr, "usage: %s [--seeds] [--write-seeds DIR] [FILE | DIR]...\n", argv[0]);
            return 2;
        } else if (!replay_path(argv[i], count)) {
            return 2;
        }
    }
    std::fprintf(stderr, "replayed %zu inputs\n", count);
    return 0;
}
