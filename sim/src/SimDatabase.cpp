/*
 * Keeps a simulated patient database in three stores. EEPROM holds the header, the format mark,
 * the next free page and the patient count. FRAM holds the ID and family-name index entries. Flash
 * is a map from page number to page, with erased pages left out. ArgumentCount tells the caller
 * how many argument bytes a command needs for a given firmware version; Execute then runs the
 * command and passes reply bytes and a delay in microseconds to Answer. Record commands go first
 * through RecordArgumentCount and ExecuteRecord; Writes counts changes and Refused lists commands
 * that get no answer.
 */
#include "SimDatabase.h"

#include <algorithm>
#include <cstring>

#include "MainPicCommands.h"
#include "TRNCommsUnit.h"

static_assert(sizeof(tflashpagebuf) == DatabaseFlashPageSize, "a flash page crosses the link whole");
static_assert(FlashPageCount == DatabaseFlashPageCount && FramImageSize == DatabaseFramSize);

namespace {

constexpr uint8_t AckByte = MainPicAckByte;
// Sizes of the blocks in which the cache and the extended EEPROM are read back, one Answer call
// per block.
constexpr int FramBlock = 64, EepromBlock = 32;
constexpr int PatientSize = int(sizeof(tPatientRecord));
// Offset of each patient slot within a page; records lie back to back from FlashFirstRecordOffset.
constexpr uint16_t RecordOffsets[tSimDatabase::PatientsPerPage] = {
    FlashFirstRecordOffset, FlashFirstRecordOffset + PatientSize, FlashFirstRecordOffset + 2 * PatientSize};

// Little-endian 16-bit read; the bytes 0x34 0x12 give 0x1234.
uint16_t Word(const uint8_t* At) {
    return uint16_t(At[0] | At[1] << 8);
}
void PutWord(uint8_t* At, uint16_t Value) {
    At[0] = uint8_t(Value);
    At[1] = uint8_t(Value >> 8);
}

tflashpagebuf ErasedPage() {
    tflashpagebuf page;
    // Every byte at 0xFF is the erased state, and SetPage drops such pages from Flash.
    std::memset(page.Bytes, 0xFF, sizeof page.Bytes);
    return page;
}

// A page that starts no record and ends the chain of patient pages.
tflashpagebuf EndPage() {
    tflashpagebuf page = ErasedPage();
    // The header bytes before the first record are zeroed, while the record area stays erased.
    std::memset(page.Bytes, 0, FlashFirstRecordOffset);
    page.Bytes[FlashPageKindOffset] = FlashPageKindEnd;
    return page;
}

// Firmware from which each family (major versions 1, 2 and 3) has a feature: minor version, and
// release within that minor version.
struct tFrom {
    uint8_t Minor, Release;
};
bool FirmwareFrom(const tSimDatabase::tVersion& V, const tFrom (&ByMajor)[3]) {
    if (V[0] < 1 || V[0] > 3) return false;
    const tFrom& f = ByMajor[V[0] - 1];
    return V[1] > f.Minor || (V[1] == f.Minor && V[3] >= f.Release);
}

}  // namespace

bool tSimDatabase::HasExtendedEeprom(const tVersion& Firmware) {
    static const tFrom from[3] = {{10, 2}, {4, 4}, {12, 2}};
    return FirmwareFrom(Firmware, from);
}

// Firmware that passes this check takes two extra argument bytes for CmdDoInitialise, which
// Execute compares with InitialiseConfirmBytes.
bool tSimDatabase::WantsInitialiseConfirmation(const tVersion& Firmware) {
    static const tFrom from[3] = {{8, 11}, {3, 2}, {12, 1}};
    return FirmwareFrom(Firmware, from);
}

// Fram gets its fixed size here because Format only fills it.
tSimDatabase::tSimDatabase() : Fram(FramImageSize, 0) {
    Format();
}

void tSimDatabase::Format() {
    // Format counts as one write. EEPROM and FRAM return to an empty database with the format mark
    // set. Flash keeps only an end page at FirstPatientPage, which the next AddPatient replaces.
    // Placed, the tests and the last search results are cleared.
    ++Writes;
    Eeprom.fill(0xFF);
    std::memset(Eeprom.data(), 0, EepromHeaderSize);
    Eeprom[EepromFormatMarkOffset] = EepromFormatMark;
    PutWord(&Eeprom[EepromNextFreePageOffset], FirstPatientPage);
    std::fill(Fram.begin(), Fram.end(), uint8_t(0));
    Flash.clear();
    SetPage(FirstPatientPage, EndPage());
    Placed = 0;
    Tests.clear();
    FoundPatients.clear();
}

tflashpagebuf tSimDatabase::Page(int PageNum) const {
    // A page never written, or last written erased, reads back as all 0xFF.
    const auto it = Flash.find(uint16_t(PageNum));
    return it == Flash.end() ? ErasedPage() : it->second;
}

void tSimDatabase::SetPage(int PageNum, const tflashpagebuf& Page) {
    // Since only pages with a byte other than 0xFF are kept, Flash.size() counts used pages, which
    // CmdFillPercentage relies on.
    const bool erased =
        std::all_of(std::begin(Page.Bytes), std::end(Page.Bytes), [](uint8_t b) { return b == 0xFF; });
    if (erased)
        Flash.erase(uint16_t(PageNum));
    else
        Flash[uint16_t(PageNum)] = Page;
}

std::vector<uint8_t> tSimDatabase::FlashImage() const {
    // Pages missing from the map stay 0xFF in the image.
    std::vector<uint8_t> image(size_t(FlashImageSize), 0xFF);
    for (const auto& [page, bytes] : Flash)
        std::memcpy(image.data() + size_t(page) * FlashPageSize, bytes.Bytes, FlashPageSize);
    return image;
}

std::vector<uint8_t> tSimDatabase::EepromImage(const tVersion& Firmware) const {
    // Older firmware sees only the first EepromImageSizeOlder bytes; the rest of Eeprom is still
    // kept.
    const size_t size = HasExtendedEeprom(Firmware) ? EepromImageSizeExtended : EepromImageSizeOlder;
    return {Eeprom.begin(), Eeprom.begin() + long(size)};
}

int tSimDatabase::PatientCount() const {
    // The patient count is a little-endian word in the EEPROM. AddPatient also uses it as the
    // number of the highest used index entry.
    return Word(&Eeprom[EepromPatientCountOffset]);
}
void tSimDatabase::SetPatientCount(int Count) {
    PutWord(&Eeprom[EepromPatientCountOffset], uint16_t(Count));
}

tIDIndexEntry tSimDatabase::IDEntry(int i) const {
    tIDIndexEntry e;
    // Entries are copied whole from FRAM at the offset FramIDIndexEntryOffset gives; AddPatient
    // numbers them from 1.
    std::memcpy(&e, Fram.data() + FramIDIndexEntryOffset(i), sizeof e);
    return e;
}
void tSimDatabase::SetIDEntry(int i, const tIDIndexEntry& Entry) {
    std::memcpy(Fram.data() + FramIDIndexEntryOffset(i), &Entry, sizeof Entry);
}
tNameIndexEntry tSimDatabase::NameEntry(int i) const {
    tNameIndexEntry e;
    std::memcpy(&e, Fram.data() + FramNameIndexEntryOffset(i), sizeof e);
    return e;
}
void tSimDatabase::SetNameEntry(int i, const tNameIndexEntry& Entry) {
    std::memcpy(Fram.data() + FramNameIndexEntryOffset(i), &Entry, sizeof Entry);
}

tPatientRecord tSimDatabase::PatientAt(tFlashAddress Where) const {
    const tflashpagebuf page = Page(Where.Page);
    tPatientRecord p;
    std::memcpy(&p, page.Bytes + Where.Offset, sizeof p);
    return p;
}

void tSimDatabase::PutPatientAt(tFlashAddress Where, const tPatientRecord& Patient) {
    // Reads the page, changes it and stores it, so the rest of the page survives and a page that
    // becomes erased leaves Flash.
    tflashpagebuf page = Page(Where.Page);
    std::memcpy(page.Bytes + Where.Offset, &Patient, sizeof Patient);
    SetPage(Where.Page, page);
}

tFlashAddress tSimDatabase::AddPatient(const tPatientRecord& Patient) {
    ++Writes;
    // Records fill pages in order. With three slots per page, Placed 4 gives slot 1 on page
    // FirstPatientPage + 1. Placed is kept apart from the EEPROM patient count, which
    // CmdWriteEEPROM can overwrite.
    const int slot = Placed % PatientsPerPage;
    const tFlashAddress where{uint16_t(FirstPatientPage + Placed / PatientsPerPage), RecordOffsets[slot]};
    // A first slot starts a fresh page marked as a record start. A later slot writes its offset
    // into the previous slot's next-record word, chaining the records on the page.
    tflashpagebuf page = slot == 0 ? EndPage() : Page(where.Page);
    if (slot == 0)
        page.Bytes[FlashPageKindOffset] = FlashPageKindRecordStart;
    else
        PutWord(page.Bytes + FlashNextRecordOffsets[slot - 1], where.Offset);
    std::memcpy(page.Bytes + where.Offset, &Patient, sizeof Patient);
    SetPage(where.Page, page);
    // Opening a page also writes an end page after it and moves the EEPROM next-free page there,
    // so the chain of patient pages stays closed by an end page.
    if (slot == 0) {
        SetPage(where.Page + 1, EndPage());
        PutWord(&Eeprom[EepromNextFreePageOffset], uint16_t(where.Page + 1));
    }
    ++Placed;
    // Both index entries are written before the count is raised, so entry count + 1 is filled in
    // before it is counted.
    const int entry = PatientCount() + 1;
    tIDIndexEntry id{};
    std::memcpy(id.IDNumber, Patient.IDNumber, sizeof id.IDNumber);
    id.Address = where;
    SetIDEntry(entry, id);
    tNameIndexEntry name{};
    std::memcpy(name.FamilyName, Patient.FamilyName, sizeof name.FamilyName);
    name.Address = where;
    SetNameEntry(entry, name);
    SetPatientCount(entry);
    return where;
}

int tSimDatabase::ArgumentCount(uint8_t Command, const std::vector<uint8_t>& SoFar,
                                const tVersion& Firmware) const {
    // A non-negative count from the record commands wins. A -1 from both lists means the firmware
    // does not know the command.
    if (const int n = RecordArgumentCount(Command, SoFar); n >= 0) return n;
    switch (Command) {
        case CmdTotalNumPatients:
        case CmdReadCache:
        case CmdReadEEPROM:
        case CmdIsInitialised:
        case CmdResetFramCrcCheck:
            return 0;
        case CmdReadFlashPage:
            return 2;
        case CmdWriteFlashPage:
            return 2 + FlashPageSize;
        case CmdWriteCache:
            return FramImageSize;
        case CmdWriteEEPROM:
            return EepromImageSizeOlder;
        case CmdDoInitialise:
            // With confirmation the firmware waits for two bytes, which Execute checks before
            // formatting.
            return WantsInitialiseConfirmation(Firmware) ? 2 : 0;
        case CmdReadEEPROMex:
            return HasExtendedEeprom(Firmware) ? 0 : -1;
        case CmdWriteEEPROMex:
            return HasExtendedEeprom(Firmware) ? EepromImageSizeExtended : -1;
        default:
            return -1;
    }
}

void tSimDatabase::Execute(uint8_t Command, const std::vector<uint8_t>& Arguments, const tVersion& Firmware,
                           const tAnswer& Answer) {
    // Record commands are answered or refused there; only the others reach this switch.
    if (ExecuteRecord(Command, Arguments, Answer)) return;
    // The first two argument bytes are a little-endian page number.
    auto pageNumber = [&] { return int(Word(Arguments.data())); };
    switch (Command) {
        case CmdTotalNumPatients: {
            const int count = PatientCount();
            // The count is sent low byte first, then the acknowledge.
            Answer({uint8_t(count), uint8_t(count >> 8), AckByte}, 0);
            break;
        }
        case CmdIsInitialised:
            // Initialised means the format mark byte is not erased; its exact value is not
            // compared.
            Answer({uint8_t(Eeprom[EepromFormatMarkOffset] != 0xFF ? 1 : 0), AckByte}, 0);
            break;
        case CmdResetFramCrcCheck:
            ++FramCrcCheckResets;
            Answer({AckByte}, 0);
            break;
        case CmdReadFlashPage: {
            // The flash has no page of that number: the firmware answers nothing at all.
            if (pageNumber() >= FlashPageCount) {
                Refused.push_back("ReadFlashPage: page " + std::to_string(pageNumber()));
                break;
            }
            const tflashpagebuf page = Page(pageNumber());
            std::vector<uint8_t> reply(page.Bytes, page.Bytes + FlashPageSize);
            reply.push_back(AckByte);
            Answer(std::move(reply), 0);
            break;
        }
        case CmdWriteFlashPage: {
            // A write to a page beyond the flash is refused like a read: no answer and no change.
            if (pageNumber() >= FlashPageCount) {
                Refused.push_back("WriteFlashPage: page " + std::to_string(pageNumber()));
                break;
            }
            tflashpagebuf page;
            std::memcpy(page.Bytes, Arguments.data() + 2, FlashPageSize);
            SetPage(pageNumber(), page);
            ++Writes;
            Answer({AckByte}, 0);
            break;
        }
        case CmdReadCache:
            // FRAM goes out in FramBlock-byte answers, followed by a lone acknowledge.
            for (int b = 0; b < FramImageSize / FramBlock; ++b)
                Answer({Fram.begin() + b * FramBlock, Fram.begin() + (b + 1) * FramBlock}, 0);
            Answer({AckByte}, 0);
            break;
        case CmdWriteCache:
            // ArgumentCount makes the arguments exactly FramImageSize bytes, so the whole cache is
            // replaced.
            std::copy(Arguments.begin(), Arguments.end(), Fram.begin());
            ++Writes;
            Answer({AckByte}, 0);
            break;
        case CmdReadEEPROM: {
            std::vector<uint8_t> reply(Eeprom.begin(), Eeprom.begin() + EepromImageSizeOlder);
            reply.push_back(AckByte);
            Answer(std::move(reply), 0);
            break;
        }
        case CmdWriteEEPROM:
            // Only the first EepromImageSizeOlder bytes are replaced; the extended part keeps its
            // contents.
            std::copy(Arguments.begin(), Arguments.end(), Eeprom.begin());
            ++Writes;
            Answer({AckByte}, 0);
            break;
        case CmdReadEEPROMex:
            for (int b = 0; b < EepromImageSizeExtended / EepromBlock; ++b)
                Answer({Eeprom.begin() + b * EepromBlock, Eeprom.begin() + (b + 1) * EepromBlock}, 0);
            Answer({AckByte}, 0);
            break;
        case CmdWriteEEPROMex:
            std::copy(Arguments.begin(), Arguments.end(), Eeprom.begin());
            ++Writes;
            Answer({AckByte}, 0);
            break;
        case CmdDoInitialise:
            // Newer firmware formats only after both confirmation bytes, so that a stray 0x5D in a
            // byte stream cannot erase a clinic's patients.
            if (WantsInitialiseConfirmation(Firmware) &&
                (Arguments[0] != InitialiseConfirmBytes[0] || Arguments[1] != InitialiseConfirmBytes[1])) {
                Refused.push_back("DoInitialise: confirmation bytes");
                break;
            }
            Format();
            // The acknowledge comes InitialiseMs after the command, converted to microseconds.
            Answer({AckByte}, InitialiseMs * 1000);
            break;
        default:
            // Commands not known here get no answer.
            break;
    }
}

void PutSimText(char* Field, size_t Size, const std::string& Text) {
    // The field is zeroed first, then at most Size bytes are copied. A text of Size bytes or more
    // fills the field with no terminating zero.
    std::memset(Field, 0, Size);
    std::memcpy(Field, Text.data(), std::min(Size, Text.size()));
}

tPatientRecord MakeSimPatient(const std::string& FamilyName, const std::string& ForeName,
                              const std::string& ID) {
    tPatientRecord p;
    std::memset(&p, 0, sizeof p);
    PutSimText(p.FamilyName, sizeof p.FamilyName, FamilyName);
    PutSimText(p.ForeName, sizeof p.ForeName, ForeName);
    PutSimText(p.IDNumber, sizeof p.IDNumber, ID);
    // Every simulated patient gets the same date of birth, and both halves of the first-test
    // pointer are set to all ones.
    p.DateOfBirth = {14, 3, 20, 19};
    p.FirstTestDataPtr = {0xFFFF, 0xFFFF};
    return p;
}
