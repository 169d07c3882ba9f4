// What the simulated main PIC keeps besides its identity: its clock, the database date, battery,
// probe and board data, its EEPROMs, the RFID reader, the graphics FRAM and the DSP with its
// firmware.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct tSimDeviceData {
    uint32_t Clock = 0;         // the instrument's time stamp, as last set
    uint32_t DatabaseDate = 0;  // likewise
    uint8_t DatabaseStatus = 0;
    uint8_t ChargePercent = 87;
    uint8_t BatteryTenthsOfVolt = 41;
    uint8_t OdsVersion = 3;
    bool DatabaseAlive = true;
    std::string ScreenerId = "S01";
    std::array<uint8_t, 6> ProbeId{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA};
    // Board ids: 16 characters each, main, battery, keypad, analogue; an unwritten board reads 0xFF.
    std::array<std::string, 4> BoardIds{"MB-20417-C      ", std::string(16, '\xFF'), "KP-3310-A       ",
                                        "AN-7781-B       "};
    std::vector<uint8_t> ProbeMemory = std::vector<uint8_t>(65536, 0xFF);
    std::vector<uint8_t> PcbMemory = std::vector<uint8_t>(65536, 0xFF);
    std::vector<uint8_t> Eeprom = std::vector<uint8_t>(16384, 0xFF);  // 256 blocks of 64
    std::vector<uint8_t> InternalEeprom = std::vector<uint8_t>(1024, 0xFF);
    std::vector<uint8_t> CurrentDataRecord = std::vector<uint8_t>(2048, 0);
    // The reader answers a command with this text, or with nothing when it is empty.
    std::string RfidAnswer = "E200341201";
    std::vector<std::string> RfidCommands;
    int SelfTests = 0;
    // Graphics FRAM: 1,024 blocks of 1,024 bytes; images in the low blocks, the database copy from 512.
    std::vector<uint8_t> GraphicsFram = std::vector<uint8_t>(1024 * 1024, 0xFF);
    // The DSP: its chip id, its firmware and whether it listens to the EEPROM commands.
    uint8_t DspChipId = 18;
    std::vector<uint8_t> DspFirmware = std::vector<uint8_t>(131072, 0xFF);
    bool DspCommMode = false;
};
