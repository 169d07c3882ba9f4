// A stand-in for FTDI's libftd2xx.so with the same exported C names, answering as the vendor's
// library does: one Veltra on the bus (the simulated instrument behind D2XX's list, open, read,
// queue, purge and EEPROM rules), and FT_EE_Read filling the whole present-day FT_PROGRAM_DATA
// record whatever its Version asks for, strings copied into the caller's buffers unchecked.
#include <cstring>
#include <type_traits>

#include "D2XXBackend.h"
#include "SimulatedBus.h"

namespace {

struct tStandIn {
    tSimulatedBus Bus;
    tD2XXEntryPoints Table;
    tStandIn() {
        Bus.KeepCallNames = false;
        Bus.Plug(Bus.AddInstrument());
        FillEntryPoints(Table, &Bus);
    }
};

tStandIn& StandIn() {
    static tStandIn standIn;
    return standIn;
}

// What current vendor libraries write after RIsD2XX: the FT2232H, FT4232H and FT232H groups.
constexpr size_t NewerGroupsSize = FullProgramDataSize - sizeof(FT_PROGRAM_DATA);

}  // namespace

extern "C" {

// Each export is declared first with the type of its slot in the entry-point table, the type the
// loader calls the found symbol through: a definition whose parameters drift from the slot's then
// fails to compile instead of being called through the wrong type.
#define VELTRA_STAND_IN(Name, Params, Args)                        \
    std::remove_pointer_t<decltype(tD2XXEntryPoints::Name)> Name;  \
    __attribute__((visibility("default"))) FT_STATUS Name Params { \
        return StandIn().Table.Name Args;                          \
    }

VELTRA_STAND_IN(FT_Open, (int N, FT_HANDLE* H), (N, H))
VELTRA_STAND_IN(FT_OpenEx, (void* A, DWORD F, FT_HANDLE* H), (A, F, H))
VELTRA_STAND_IN(FT_Close, (FT_HANDLE H), (H))
VELTRA_STAND_IN(FT_Read, (FT_HANDLE H, void* B, DWORD N, DWORD* R), (H, B, N, R))
VELTRA_STAND_IN(FT_Write, (FT_HANDLE H, void* B, DWORD N, DWORD* W), (H, B, N, W))
VELTRA_STAND_IN(FT_SetBaudRate, (FT_HANDLE H, ULONG B), (H, B))
VELTRA_STAND_IN(FT_SetDataCharacteristics, (FT_HANDLE H, UCHAR L, UCHAR S, UCHAR P), (H, L, S, P))
VELTRA_STAND_IN(FT_Purge, (FT_HANDLE H, ULONG M), (H, M))
VELTRA_STAND_IN(FT_SetTimeouts, (FT_HANDLE H, ULONG R, ULONG W), (H, R, W))
VELTRA_STAND_IN(FT_GetQueueStatus, (FT_HANDLE H, DWORD* N), (H, N))
VELTRA_STAND_IN(FT_ListDevices, (void* A, void* B, DWORD F), (A, B, F))
VELTRA_STAND_IN(FT_SetLatencyTimer, (FT_HANDLE H, UCHAR Ms), (H, Ms))
VELTRA_STAND_IN(FT_SetBitMode, (FT_HANDLE H, UCHAR M, UCHAR Mode), (H, M, Mode))
VELTRA_STAND_IN(FT_EE_Program, (FT_HANDLE H, FT_PROGRAM_DATA* D), (H, D))
VELTRA_STAND_IN(FT_EE_UASize, (FT_HANDLE H, DWORD* S), (H, S))
VELTRA_STAND_IN(FT_EE_UAWrite, (FT_HANDLE H, UCHAR* D, DWORD L), (H, D, L))
VELTRA_STAND_IN(FT_EE_UARead, (FT_HANDLE H, UCHAR* D, DWORD L, DWORD* R), (H, D, L, R))
VELTRA_STAND_IN(FT_ResetPort, (FT_HANDLE H), (H))
VELTRA_STAND_IN(FT_CyclePort, (FT_HANDLE H), (H))

std::remove_pointer_t<decltype(tD2XXEntryPoints::FT_EE_Read)> FT_EE_Read;
__attribute__((visibility("default"))) FT_STATUS FT_EE_Read(FT_HANDLE H, FT_PROGRAM_DATA* D) {
    const FT_STATUS status = StandIn().Table.FT_EE_Read(H, D);
    if (status == FT_OK)
        std::memset(reinterpret_cast<uint8_t*>(D) + sizeof(FT_PROGRAM_DATA), 0, NewerGroupsSize);
    return status;
}

}  // extern "C"
