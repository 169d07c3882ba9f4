// Patient databases a tester can start the simulated instrument with. Each leaves the firmware
// as it is and shows one thing the database stage must handle.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "SimDatabase.h"
#include "SimStartingStates.h"
#include "SimStoredTests.h"

namespace {

struct tSimPatientRow {
    const char* FamilyName;
    const char* ForeName;
    const char* ID;
};
constexpr tSimPatientRow Patients[] = {
    {"ABERNATHY", "Lena", "K3021"},  {"BRODEUR", "Tomas", "K3022"},   {"CASTELLANO", "Ines", "K3023"},
    {"DUNMORE", "Oskar", "K3024"},   {"EKWUEME", "Ada", "K3025"},     {"FALKENRATH", "Jonas", "K3026"},
    {"GUTIERREZ", "Maya", "K3027"},  {"HALVORSEN", "Nils", "K3028"},  {"IWASAKI", "Emi", "K3029"},
    {"JANKOWSKA", "Zofia", "K3030"}, {"KOWALCZYK", "Piotr", "K3031"}, {"LINDQVIST", "Saga", "K3032"},
};
constexpr int HealthyPatientCount = int(std::size(Patients));

tPatientRecord PatientOf(int i) {
    return MakeSimPatient(Patients[i].FamilyName, Patients[i].ForeName, Patients[i].ID);
}

void FillHealthy(tSimDatabase& D, int Count) {
    D.Format();
    for (int i = 0; i < Count; ++i) (void)D.AddPatient(PatientOf(i));
}

// Bytes left behind a text's terminator, as a firmware that shortened a text without clearing
// the rest of its field leaves them. Stray is written one byte after the terminator.
void PutStray(char* Field, size_t Size, const std::string& Stray) {
    const size_t end = std::strlen(std::string(Field, Size).c_str());
    if (end + 1 >= Size) return;
    std::memcpy(Field + end + 1, Stray.data(), std::min(Stray.size(), Size - end - 1));
}

// Stray bytes behind the ID of index entry i, in the FRAM index and in the flash record alike.
void StrayID(tSimDatabase& D, int i, const std::string& Stray) {
    tIDIndexEntry e = D.IDEntry(i);
    PutStray(e.IDNumber, sizeof e.IDNumber, Stray);
    D.SetIDEntry(i, e);
    tPatientRecord p = D.PatientAt(e.Address);
    PutStray(p.IDNumber, sizeof p.IDNumber, Stray);
    D.PutPatientAt(e.Address, p);
}

void StrayName(tSimDatabase& D, int i, const std::string& Stray) {
    tNameIndexEntry e = D.NameEntry(i);
    PutStray(e.FamilyName, sizeof e.FamilyName, Stray);
    D.SetNameEntry(i, e);
    tPatientRecord p = D.PatientAt(e.Address);
    PutStray(p.FamilyName, sizeof p.FamilyName, Stray);
    D.PutPatientAt(e.Address, p);
}

void Empty(tSimulatedInstrument& I) {
    I.Database.Format();
}

void Healthy(tSimulatedInstrument& I) {
    FillHealthy(I.Database, HealthyPatientCount);
}

// A stored test of each measurement record on the first two patients.
void StoredTests(tSimulatedInstrument& I) {
    FillHealthy(I.Database, HealthyPatientCount);
    AddSimStoredTests(I.Database);
}

// Entries 3, 8 and 12 carry stray bytes behind their IDs (12 is the last record, so its
// successor is searched for and not found), entries 5 and 8 behind their family names.
void Repairable(tSimulatedInstrument& I) {
    FillHealthy(I.Database, HealthyPatientCount);
    StrayID(I.Database, 3, "XQ");
    StrayID(I.Database, 8, "7");
    StrayID(I.Database, 12, "RR");
    StrayName(I.Database, 5, "ZZ");
    StrayName(I.Database, 8, "ON");
}

// An at sign, which the instrument's keyboard cannot type, behind the ID of entry 4.
void InvalidCharacter(tSimulatedInstrument& I) {
    FillHealthy(I.Database, HealthyPatientCount);
    StrayID(I.Database, 4, "@");
}

// Patient 4 stored twice in a row; the first copy's ID carries stray bytes, so the repair looks
// at the record that follows it.
void RepeatedPatient(tSimulatedInstrument& I) {
    tSimDatabase& D = I.Database;
    D.Format();
    for (int i = 0; i < 6; ++i) {
        (void)D.AddPatient(PatientOf(i));
        if (i == 3) (void)D.AddPatient(PatientOf(i));
    }
    StrayID(D, 4, "QV");
}

// The instrument counts one patient more than its index tables hold.
void CountMismatch(tSimulatedInstrument& I) {
    FillHealthy(I.Database, HealthyPatientCount);
    I.Database.SetPatientCount(HealthyPatientCount + 1);
}

// The first page number of the database EEPROM's header is past the last flash page.
void CorruptEepromPage(tSimulatedInstrument& I) {
    FillHealthy(I.Database, HealthyPatientCount);
    I.Database.Eeprom[tSimDatabase::EepromNextFreePageOffset] = 0x00;
    I.Database.Eeprom[tSimDatabase::EepromNextFreePageOffset + 1] = 0x40;  // 16,384
}

}  // namespace

const std::vector<tSimStartingState>& SimDatabaseStartingStates() {
    static const std::vector<tSimStartingState> states = {
        {"empty", "Database empty", Empty},
        {"healthy", "Database healthy, 12 patients", Healthy},
        {"stored-tests", "Database healthy, with stored transient and DP tests", StoredTests},
        {"repairable", "Database repairable (stray bytes behind texts)", Repairable},
        {"invalid-character", "Database with an invalid character", InvalidCharacter},
        {"repeated-patient", "Database with a repeated patient", RepeatedPatient},
        {"count-mismatch", "Database patient count mismatch", CountMismatch},
        {"corrupt-eeprom-page", "Database EEPROM page number corrupt", CorruptEepromPage},
    };
    return states;
}
