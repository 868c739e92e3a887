// Reads the HiLog stand-in's file (KESTREL_LOG_FILE) from C++ tests.
#ifndef KESTREL_TESTS_LOG_FILE_H
#define KESTREL_TESTS_LOG_FILE_H

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace testlog {

inline std::string path() {
    const char* p = std::getenv("KESTREL_LOG_FILE");
    return p != nullptr ? p : "";
}

// Each test process logs to a file of its own, named after the one it was given: ctest
// runs the cases of one binary as processes side by side, and a case that counts the
// lines after its mark must not count another case's.
inline const bool ownFile = [] {
    const std::string given = path();
    if (!given.empty()) {
        setenv("KESTREL_LOG_FILE", (given + "." + std::to_string(getpid())).c_str(), 1);
    }
    return true;
}();

inline std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::ifstream in(path());
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// Number of lines so far: a mark to count from.
inline size_t mark() {
    return lines().size();
}

// Lines after the mark that contain text.
inline std::vector<std::string> since(size_t from, const std::string& text) {
    std::vector<std::string> all = lines();
    std::vector<std::string> out;
    for (size_t i = from; i < all.size(); ++i) {
        if (all[i].find(text) != std::string::npos) {
            out.push_back(all[i]);
        }
    }
    return out;
}

}  // namespace testlog

#endif
