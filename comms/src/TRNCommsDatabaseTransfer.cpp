// The instrument's database memories moved whole between the instrument and image files: EEPROM,
// FRAM and flash, and single flash pages.
#include "TRNCommsUnit.h"

bool tTRNComms::UploadDatabaseEeprom(const std::string&) { return false; }
bool tTRNComms::UploadDatabaseFRAM(const std::string&) { return false; }
bool tTRNComms::UploadDatabaseFlash(const std::string&) { return false; }
bool tTRNComms::UploadDatabaseFlashPage(const tflashpagebuf&, int) { return false; }
bool tTRNComms::DownloadDatabaseEeprom(const std::string&) { return false; }
bool tTRNComms::DownloadDatabaseFRAM(const std::string&) { return false; }
bool tTRNComms::DownloadDatabaseFlash(const std::string&) { return false; }
bool tTRNComms::DownloadDatabaseFlashPage(tflashpagebuf&, int) { return false; }
