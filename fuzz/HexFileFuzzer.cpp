// The HEX loader on any text, as a firmware file placed beside the program could hold: it loads or
// refuses without reading or writing outside its image.
#include <sys/mman.h>
#include <unistd.h>

#include <ios>
#include <memory>
#include <string>

#include "FuzzInput.h"
#include "HexFileClass.h"

namespace {
// The loader takes a path: an in-memory file spares the disk a write per case.
int MemoryFile() {
    static const int fd = memfd_create("veltra-hex-fuzz", 0);
    return fd;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const int fd = MemoryFile();
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, Data, Size, 0) != ssize_t(Size)) return 0;
    auto hex = std::make_unique<tHexFile>();
    try {
        hex->LoadFromFile("/proc/self/fd/" + std::to_string(fd));
    } catch (const std::ios_base::failure&) {
        return 0;  // a read error is the loader's documented way out
    }
    FUZZ_REQUIRE(hex->NumWordsRead >= 0);
    if (hex->IsValidProgram())
        FUZZ_REQUIRE(hex->TopAddress() >= 0 && hex->TopAddress() < tHexFile::HexDataWords);
    return 0;
}
