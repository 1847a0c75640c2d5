// Any bytes as zelkarn.cfg, loaded by LoadConfig from a real file.
// Holds: no crash; every field within its maximum; the saved form of the record loads back
// as the same record whenever no field holds CR, LF or SUB.
#include "config/config_file.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <cstdlib>

using namespace zk::config;

namespace {

ConfigRecord loadFrom(const std::string& bytes) {
    zk::fuzz::writeWholeFile("zelkarn.cfg", bytes);
    static auto con = zk::fuzz::quietConsole(-1);
    ConfigRecord record;
    LoadConfig(*con, record);
    return record;
}

bool holdsLineBytes(const ConfigRecord& r) {
    for (const std::string* f : {&r.sysopName, &r.bbsName, &r.reservedLine, &r.gameDir, &r.bbsDir})
        if (f->find_first_of("\r\n\x1a") != std::string::npos) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zk::fuzz::InScratchDirectory inScratch;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const ConfigRecord record = loadFrom(bytes);

    if (record.sysopName.size() > kSysopNameMax || record.bbsName.size() > kBbsNameMax ||
        record.reservedLine.size() > kReservedLineMax || record.gameDir.size() > kDirMax ||
        record.bbsDir.size() > kDirMax)
        std::abort();
    // The file reader and the in-memory reader apply the same rules.
    if (!(parseConfig(bytes) == record)) std::abort();
    if (!holdsLineBytes(record) && !(loadFrom(formatConfig(record)) == record)) std::abort();
    return 0;
}
