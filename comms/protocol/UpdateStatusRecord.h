// The update-status record: what the utility keeps in the user area of the instrument's FT2232
// EEPROM so that an update cut off while it reprogrammed a PIC is finished at the next connection.
// The chip keeps it even when the main PIC no longer answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Values of UpdateStatus; anything else means there is no record.
constexpr uint8_t UpdateInProgress = 0x55;
constexpr uint8_t UpdateCompleted = 0xAA;
// SoftwareType of a record this utility wrote.
constexpr uint8_t WrittenByThisUtility = 2;

struct tCustomUserData_Readable {
    std::string PCBID_Str;  // 12 hexadecimal digits
    uint8_t UpdateStatus = 0;
    std::string TopLevelVersion_Str;  // four dotted decimal fields, "2.5.0.0"
    uint8_t PicThatFailed = 0;        // tWhichCPU of the PIC being programmed; 0 when completed
    uint8_t SoftwareType = 0;

    bool operator==(const tCustomUserData_Readable&) const = default;
};

// Bytes of the user area the record takes; the rest of the area is kept at zero.
constexpr size_t UpdateStatusRecordSize = 13;

// The record rebuilt from the first 13 bytes of a user-area image.
tCustomUserData_Readable DecodeUpdateStatusRecord(const uint8_t* Image);

// Writes the record into Image[0..Length-1], zero behind it. False (Image untouched) when the PCB id
// is not 12 hexadecimal digits, the version has fewer than four fields or a field is not a number,
// or Length is too short to hold the record.
[[nodiscard]] bool EncodeUpdateStatusRecord(const tCustomUserData_Readable& Record, uint8_t* Image,
                                            size_t Length);
