// The consistency check and repair on random FRAM index tables and a random flash: it ends, it
// writes back only the page it has just read, and the FRAM image keeps its size.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DatabaseRepair.h"
#include "FuzzInput.h"
#include "FuzzWorkFolder.h"

namespace fs = std::filesystem;

namespace {

// At most this many index entries of each table come from the input: every cleaned ID may send the
// repair once round the whole flash, which is slow, not interesting.
constexpr int MaxFuzzedEntries = 8;

// Every page of the flash is a window onto the same bytes, each page starting elsewhere in them;
// with no bytes the flash is erased.
class tFuzzFlash : public tDatabaseRepairDevice {
  public:
    tFuzzFlash(std::vector<uint8_t> Content, int Patients, bool ReadsFail)
        : FContent(std::move(Content)), FPatients(Patients), FReadsFail(ReadsFail) {}

    bool DownloadDatabaseFlashPage(tflashpagebuf& Page, int PageNum) override {
        LastRead = PageNum;
        if (FReadsFail && PageNum % 7 == 3) return false;
        for (int i = 0; i < FlashPageSize; ++i)
            Page.Bytes[i] =
                FContent.empty() ? 0xFF : FContent[(size_t(PageNum) * 131 + size_t(i)) % FContent.size()];
        return true;
    }
    bool UploadDatabaseFlashPage(const tflashpagebuf&, int PageNum) override {
        FUZZ_REQUIRE(PageNum == LastRead);
        return true;
    }
    int GetTotalNumberOfPatients() override { return FPatients; }

    int LastRead = -1;

  private:
    std::vector<uint8_t> FContent;
    int FPatients;
    bool FReadsFail;
};

const fs::path& WorkFolder() {
    return FuzzWorkFolder("veltra-repair-fuzz");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    tFuzzInput in(Data, Size);
    const int patients = in.Word();
    const bool readsFail = in.Byte() & 1;
    const int ids = in.Byte() % (MaxFuzzedEntries + 1), names = in.Byte() % (MaxFuzzedEntries + 1);

    std::vector<uint8_t> fram(FramImageSize, 0);
    in.Fill(&fram[FramIDIndexStart], size_t(ids) * sizeof(tIDIndexEntry));
    in.Fill(&fram[FramNameIndexStart], size_t(names) * sizeof(tNameIndexEntry));
    const fs::path framFile = WorkFolder() / "Cache_PIC.DAT";
    std::ofstream(framFile, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(fram.data()), std::streamsize(fram.size()));

    uint8_t header[EepromImageSizeOlder];
    in.Fill(header, sizeof header);
    (void)EepromHeaderPageNumber(header);

    tFuzzFlash flash(std::vector<uint8_t>(in.Rest(), in.Rest() + in.Remaining()), patients, readsFail);
    int idChanges = -1, nameChanges = -1;
    (void)RepairDatabase(
        flash, [](const std::string&) {}, idChanges, nameChanges, WorkFolder().string());
    FUZZ_REQUIRE(idChanges >= 0 && idChanges <= ids && nameChanges >= 0 && nameChanges <= names);
    FUZZ_REQUIRE(fs::file_size(framFile) == size_t(FramImageSize));
    return 0;
}
