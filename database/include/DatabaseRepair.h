// The consistency check and repair of the instrument's patient database: the page number in the
// database EEPROM's header, and the cleaning of the FRAM index texts and the matching flash patient
// records that carry stray bytes behind their terminating zero.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "DatabaseRecords.h"

class tTRNComms;

using tDatabaseLog = std::function<void(const std::string& Line)>;

// What the repair needs of the instrument. tTRNComms provides it; tests use a flash held in memory.
class tDatabaseRepairDevice {
  public:
    virtual ~tDatabaseRepairDevice() = default;
    [[nodiscard]] virtual bool DownloadDatabaseFlashPage(tflashpagebuf& pagebuf, int PageNum) = 0;
    [[nodiscard]] virtual bool UploadDatabaseFlashPage(const tflashpagebuf& pagebuf, int PageNum) = 0;
    virtual int GetTotalNumberOfPatients() = 0;
};

// The repair's view of an opened instrument.
class tTRNCommsRepairDevice : public tDatabaseRepairDevice {
  public:
    explicit tTRNCommsRepairDevice(tTRNComms& Comms) : FComms(Comms) {}
    bool DownloadDatabaseFlashPage(tflashpagebuf& pagebuf, int PageNum) override;
    bool UploadDatabaseFlashPage(const tflashpagebuf& pagebuf, int PageNum) override;
    int GetTotalNumberOfPatients() override;

  private:
    tTRNComms& FComms;
};

// True when the instrument accepts the byte in a database text.
bool IsValidDatabaseChar(uint8_t C);

// Rewrites the field as its text up to the first zero byte (the last byte of the field is never
// looked at), trimmed of blanks and control characters, zero-filled behind. True when a non-zero
// byte followed the terminator: stray bytes were found.
bool CleanDatabaseText(uint8_t* field, int length);

// True when every byte of the field, also behind the terminator, is zero or a valid character;
// the first offending byte is logged. False for an empty field.
[[nodiscard]] bool CheckDatabaseChars(const uint8_t* field, int count, const tDatabaseLog& Log);

// The page and offset of a change-list line such as "7: SMITH(1523:155)"; a number that does not
// convert leaves the values reached so far.
void ParseFlashAddress(std::string entry, int& page, int& offset);

// The page number the database EEPROM's 32-byte header names.
int EepromHeaderPageNumber(const uint8_t* Header);

// Cleans the index tables in Folder's "Cache_PIC.DAT", patches the named flash records on the
// instrument, looks for a patient stored twice in a row and checks the patient counts. True when
// the database is consistent; the change counts say how many index entries were cleaned.
[[nodiscard]] bool RepairDatabase(tDatabaseRepairDevice& Device, const tDatabaseLog& Log, int& IDChanges,
                                  int& NameChanges, std::string Folder);
