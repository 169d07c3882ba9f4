// The main window's check of the instrument's database: the page number in the database EEPROM's
// header, and the repair of a downloaded FRAM image with the matching flash records.
#include <filesystem>
#include <fstream>
#include <ios>

#include "BrammUtils.h"
#include "DatabaseRepair.h"
#include "LogTime.h"
#include "PrivateTemporaryFile.h"
#include "VeltraCommsUtilityForm.h"

namespace {
// The header's page numbers end at byte 20; a shorter image cannot name one.
constexpr std::streamsize EepromBytesNeeded = EepromHeaderPageOffsets[2] + 2;

}  // namespace

bool TVeltraCommsUtilityForm::CheckDatabaseEepromPage(int& PageNumber) {
    Log("Checking database eeprom page number");
    if (VeltraStatus != osFullyWorking || !TRNComms) return false;
    const tPrivateTemporaryFile image("Settings_PIC_" + LocalTimeText(std::time(nullptr), "%Y%m%d_%H%M%S") +
                                      ".DAT");
    if (!image.Made()) {
        Log("Database EEPROM image not read: " + image.Problem());
        return false;
    }
    TRNComms->SetOnTRNCommsProgressEvent(
        [this](void* Sender, int Value) { DatabaseProgressEvent(Sender, Value); });
    try {
        if (!TRNComms->DownloadDatabaseEeprom(image.Path)) return false;
    } catch (const std::ios_base::failure& e) {
        // A temporary folder that cannot take the image is a failed read, not the end of the program.
        Log(e.what());
        return false;
    }
    std::ifstream in(image.Path, std::ios::binary);
    if (!in) return false;
    uint8_t header[EepromImageSizeExtended] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    if (in.gcount() < EepromBytesNeeded) return false;
    PageNumber = EepromHeaderPageNumber(header);
    return true;
}

bool TVeltraCommsUtilityForm::RepairDatabase(int& IDChanges, int& NameChanges, const std::string& Folder) {
    IDChanges = 0;
    NameChanges = 0;
    if (!TRNComms) return false;
    tTRNCommsRepairDevice device(*TRNComms);
    return ::RepairDatabase(
        device, [this](const std::string& Line) { Log(Line); }, IDChanges, NameChanges, Folder);
}
