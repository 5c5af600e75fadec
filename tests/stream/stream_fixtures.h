// Shared fixtures of the stream tests: temporary folders, files, and a host
// file layer that logs the pieces a transfer is cut into and fails on demand.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "stream/stream.h"

namespace vela::testing_support {

// Creates a uniquely named folder under the system temporary directory on construction and removes
// it with all its content on destruction, so each owner gets its own empty folder.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vela-test-XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX inside the buffer itself, which is why the string's
        // own storage is passed.
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    // Only joins the name onto the folder; no file is created.
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void writeFile(const std::string& path, const std::vector<u8>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<u8> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes through stream buffer iterators.
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

// A linear congruential generator: multiply by 1103515245, add 12345, wrap at 2^32, and keep bits
// 16 to 23 of each state. With seed 1 the first state is 1103527590, shifting gives 16838, and its
// low byte is 198. The same n and seed always give the same bytes, so tests regenerate expected
// content instead of storing it.
inline std::vector<u8> pattern(size_t n, u32 seed = 1) {
    std::vector<u8> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<u8>(seed >> 16);
    }
    return bytes;
}

// Logs read and write sizes, counts closes, and can make calls fail.
struct HostLog {
    // Static, so shared by every stream and every test; install clears them.
    static inline std::vector<unsigned long> reads, writes;
    static inline std::vector<int> closed;
    static inline bool failRead = false, failWrite = false, failClose = false;
    static inline long long fakeSize = -1;

    static void install() {
        reads.clear();
        writes.clear();
        closed.clear();
        failRead = failWrite = failClose = false;
        fakeSize = -1;
        HostFileOps& ops = hostFileOps();
        // The size is logged before the failure check, so failed calls still appear in the log; a
        // failing call skips the real one and returns -1.
        ops.read = [](int h, void* b, unsigned long n) -> long {
            reads.push_back(n);
            return failRead ? -1 : defaultHostFileOps().read(h, b, n);
        };
        ops.write = [](int h, const void* b, unsigned long n) -> long {
            writes.push_back(n);
            return failWrite ? -1 : defaultHostFileOps().write(h, b, n);
        };
        // The real close always runs first, so the handle is released even when failClose makes
        // the call report -1.
        ops.close = [](int h) -> int {
            closed.push_back(h);
            const int r = defaultHostFileOps().close(h);
            return failClose ? -1 : r;
        };
        // A non-negative fakeSize replaces the real size; -1 means the real one is used.
        ops.fileSize = [](int h) -> long long {
            return fakeSize >= 0 ? fakeSize : defaultHostFileOps().fileSize(h);
        };
    }
    static void uninstall() { hostFileOps() = defaultHostFileOps(); }
};

class WithHostLog : public ::testing::Test {
protected:
    // Hooks go in before each test and are restored after it, and the dir member gives each test a
    // new folder that is removed afterwards.
    void SetUp() override { HostLog::install(); }
    void TearDown() override { HostLog::uninstall(); }
    TempDir dir;
};

}  // namespace vela::testing_support
