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
    // Commands that wrote to the database memories (formatting included).
    uint64_t Writes = 0;
    // Acknowledged resets of the FRAM CRC check.
    int FramCrcCheckResets = 0;
    // Commands the firmware refused, as "command name: reason".
    std::vector<std::string> Refused;

    // Argument bytes the command takes on this firmware; -1 when it is not a database command the
    // firmware knows.
    int ArgumentCount(uint8_t Command, const tVersion& Firmware) const;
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

  private:
    int Placed = 0;  // patient records placed since the last format
};

// A patient record with the given texts and zeros elsewhere.
tPatientRecord MakeSimPatient(const std::string& FamilyName, const std::string& ForeName,
                              const std::string& ID);
// Copies Text into a fixed text field, zero-filled behind it (cut to the field's size).
void PutSimText(char* Field, size_t Size, const std::string& Text);
