// Any bytes as piped keys: the lines readLine(n) returns, with n taken from the first byte.
// Holds: every line at most n and at most 126 characters, only bytes 32 to 255, byte 3 seen
// as the break key, the end of input seen as such, never a hang; and the lines are those of
// an independent reading of the key rules below.
#include "console/console.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using Stop = zk::host::Stop;

namespace {

struct Reading {
    std::vector<std::string> lines;
    Stop::Cause end;
};

// CR, LF or CR LF end a line; 8 and 127 erase; 3 is the break key; other bytes below 32 are
// dropped; a line holds 126 characters; the caller gets the first n.
Reading expected(const std::string& keys, std::size_t n) {
    Reading r{{}, Stop::Cause::EndOfInput};
    std::string line;
    bool afterCR = false;
    for (const char key : keys) {
        const auto b = static_cast<unsigned char>(key);
        const bool skip = afterCR && b == '\n';
        afterCR = false;
        if (skip) continue;
        if (b == '\r' || b == '\n') {
            afterCR = b == '\r';
            r.lines.push_back(line.substr(0, n));
            line.clear();
        } else if (b == 3) {
            r.end = Stop::Cause::BreakKey;
            return r;
        } else if (b == 8 || b == 127) {
            if (!line.empty()) line.pop_back();
        } else if (b >= 32 && line.size() < 126) {
            line.push_back(static_cast<char>(b));
        }
    }
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const zk::fuzz::InScratchDirectory inScratch;
    const std::size_t n = data[0];
    const std::string keys(reinterpret_cast<const char*>(data + 1), size - 1);
    zk::fuzz::writeWholeFile("keys", keys);
    const int fd = ::open("keys", O_RDONLY);
    if (fd < 0) std::abort();

    Reading got{{}, Stop::Cause::Signal};
    {
        auto con = zk::fuzz::quietConsole(fd);
        try {
            for (;;) got.lines.push_back(con->readLine(n));
        } catch (const Stop& stop) {
            got.end = stop.cause;
        }
    }
    ::close(fd);

    for (const std::string& line : got.lines) {
        if (line.size() > n || line.size() > 126) std::abort();
        for (const char c : line)
            if (static_cast<unsigned char>(c) < 32) std::abort();
    }
    const Reading want = expected(keys, n);
    if (got.end != want.end || got.lines != want.lines) std::abort();
    return 0;
}
