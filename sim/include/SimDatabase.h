// The simulated instrument's patient database behind its database PIC: the settings EEPROM, the
// FRAM cache with the ID and name index tables, and the page-organised flash holding the patient
// records; and the main PIC commands that read, write, count, check and format them, with the
// firmware's rules on page numbers, lengths and confirmation bytes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DatabaseRecords.h"
#include "DeviceRecordTypes.h"

class tSimDatabase {
  public:
    using tVersion = std::array<uint8_t, 4>;
    // Sends reply bytes to the host, ExtraDelayUs later than the PIC's usual answer.
    using tAnswer = std::function<void(std::vector<uint8_t> Bytes, uint64_t ExtraDelayUs)>;

    tSimDatabase();

    // Header of the database EEPROM as this firmware keeps it.
    static constexpr int EepromFormatMarkOffset = 0;  // 0xFF: not initialised
    static constexpr uint8_t EepromFormatMark = 0xA5;
    static constexpr int EepromPatientCountOffset = 1;   // 16-bit
    static constexpr int EepromNextFreePageOffset = 15;  // 16-bit, the first of the three page numbers
    // Patient records never straddle a page: three fit behind the page header.
    static constexpr int PatientsPerPage = 3;
    static constexpr int FirstPatientPage = 2;

    // The memories. The EEPROM always has room for 1,024 bytes; firmware without the extended
    // commands reaches only its first 32.
    std::array<uint8_t, EepromImageSizeExtended> Eeprom{};
    std::vector<uint8_t> Fram;
    // Pages that are not erased; an erased page reads as 0xFF throughout.
    std::map<uint16_t, tflashpagebuf> Flash;

    // How long formatting takes the instrument before it acknowledges.
    uint64_t InitialiseMs = 180'000;
    // Writes to the database memories: commands that write them, formatting, added patients.
    uint64_t Writes = 0;
    // Acknowledged resets of the FRAM CRC check.
    int FramCrcCheckResets = 0;
    // Commands the firmware refused, as "command name: reason".
    std::vector<std::string> Refused;

    // Argument bytes the command takes on this firmware; -1 when it is not a database command the
    // firmware knows.
    // SoFar: the argument bytes that came so far, for the commands that carry their own length.
    int ArgumentCount(uint8_t Command, const std::vector<uint8_t>& SoFar, const tVersion& Firmware) const;
    void Execute(uint8_t Command, const std::vector<uint8_t>& Arguments, const tVersion& Firmware,
                 const tAnswer& Answer);

    // What the initialise command leaves: an empty, initialised database.
    void Format();

    tflashpagebuf Page(int PageNum) const;
    void SetPage(int PageNum, const tflashpagebuf& Page);
    // The whole flash in page order, as its image file holds it.
    std::vector<uint8_t> FlashImage() const;
    // The EEPROM as the firmware moves it: 1,024 or 32 bytes.
    std::vector<uint8_t> EepromImage(const tVersion& Firmware) const;

    // Stores a patient as the instrument does: the record in the next free place in the flash, an
    // entry in each FRAM index table and the count in the EEPROM. Returns where the record lies.
    // Records follow the ones added since the last Format().
    tFlashAddress AddPatient(const tPatientRecord& Patient);
    int PatientCount() const;
    void SetPatientCount(int Count);
    // The patient record at a flash address.
    tPatientRecord PatientAt(tFlashAddress Where) const;
    void PutPatientAt(tFlashAddress Where, const tPatientRecord& Patient);

    // Entry i (1 to 1,024) of each FRAM index table.
    tIDIndexEntry IDEntry(int i) const;
    void SetIDEntry(int i, const tIDIndexEntry& Entry);
    tNameIndexEntry NameEntry(int i) const;
    void SetNameEntry(int i, const tNameIndexEntry& Entry);

    // Firmware rules, from the instrument's top-level version.
    static bool HasExtendedEeprom(const tVersion& Firmware);
    static bool WantsInitialiseConfirmation(const tVersion& Firmware);

    // The database PIC's firmware, which decides the patient record's form on the link: its
    // release (fourth field) above 20 takes the whole record, older ones 134 bytes.
    mutable tVersion DatabasePicVersion{3, 1, 0, 34};
    int PatientLinkSize() const;

    // Tests by patient (family name and ID), each with its data block, in the order added.
    struct tSimTest {
        tTestDataRecord Record;
        std::vector<uint8_t> Blob;
    };
    std::map<std::string, std::vector<tSimTest>> Tests;
    static std::string PatientKey(const char* FamilyName, const char* ID);
    // Stores a test for the patient of that family name and ID, as AddTestData does; false, nothing
    // stored, when the database holds no such patient or the block is longer than it stores.
    bool AddStoredTest(const std::string& FamilyName, const std::string& ID, const tSimTest& Test);
    // The longest data block the firmware stores for one test.
    static constexpr int MaxBlobSize = 32768;
    int TestCount() const;
    // The record commands' walking state, and the order the patient lists come in.
    uint8_t SortOrder = 0;  // 0 family name, 1 ID, 2 as added
    // The FRAM CRC check: its first answer (0 good, 1 cannot restore, 10 restoring) and the
    // restore's outcome (0 restored).
    uint8_t CrcCheckAnswer = 0, CrcRestoreAnswer = 0;
    bool FramIntact = true;
    uint64_t NukeMs = 90'000, IntegrityMs = 3'000, CrcCheckMs = 1'500, CrcRestoreMs = 4'000;
    std::vector<uint8_t> WearLevels = std::vector<uint8_t>(size_t(WearLevelImageSize), 0);
    std::vector<uint8_t> PageFillLevels = std::vector<uint8_t>(16384, 0xFF);

  private:
    int Placed = 0;  // patient records placed since the last format
    // Record commands (SimDatabaseRecords.cpp): -1 and false for any other command.
    int RecordArgumentCount(uint8_t Command, const std::vector<uint8_t>& SoFar) const;
    bool ExecuteRecord(uint8_t Command, const std::vector<uint8_t>& Arguments, const tAnswer& Answer);
    std::vector<tFlashAddress> Matches(const std::string& Name, const std::string& ID, bool Exact) const;
    tPatientRecord PatientFromLink(const uint8_t* Bytes) const;
    std::vector<uint8_t> PatientToLink(const tPatientRecord& P) const;
    std::vector<tFlashAddress> FoundPatients;
    int PatientCursor = 0;
    std::string TestPatient;
    int TestCursor = 0;
    tPatientRecord CurrentPatient{};
    tTestDataRecord CurrentTest{};
};

// A patient record with the given texts and zeros elsewhere.
tPatientRecord MakeSimPatient(const std::string& FamilyName, const std::string& ForeName,
                              const std::string& ID);
// Copies Text into a fixed text field, zero-filled behind it (cut to the field's size).
void PutSimText(char* Field, size_t Size, const std::string& Text);
