// Run with LD_LIBRARY_PATH naming the folder of the stand-in libftd2xx.so.
#include <gtest/gtest.h>

#include <cstring>

#include "D2XXUnit.h"
#include "LibFtdiDriver.h"

TEST(VendorLibrary, TheLibraryTheLoaderFindsIsTheOneInUse) {
    ShowUSBErrors = false;
    Load_USB_Driver_Library();
    ASSERT_EQ(USBDriverKind, tUSBDriverKind::VendorLibrary);
    EXPECT_STREQ(USBDriverName(), "libftd2xx");
    for (const void* entry : {(const void*)USBEntryPoints.FT_Open, (const void*)USBEntryPoints.FT_EE_Read,
                              (const void*)USBEntryPoints.FT_CyclePort})
        EXPECT_NE(entry, nullptr);
    EXPECT_EQ(GetFTDeviceCount(0, 0), FT_OK);
    EXPECT_EQ(USBDeviceCount, 2u);
    ASSERT_EQ(Open_USB_Device_By_Index(1), FT_OK);
    // The library fills the whole present-day record; the guard bytes after it stay untouched.
    std::memset(USBProgramData.NewerGroups, 0xEE, sizeof USBProgramData.NewerGroups);
    std::memset(USBProgramData.Manufacturer, 0xEE, sizeof USBProgramData.Manufacturer);
    ASSERT_EQ(Read_USB_Chip_EEPROM(), FT_OK);
    EXPECT_EQ(USBProgramData.NewerGroups[0], 0);
    EXPECT_EQ(std::string(USBProgramData.Data.SerialNumber), "VELTRA-P");
    EXPECT_EQ(Close_Current_USB_Device(), FT_OK);
    Unload_USB_Driver_Library();
}
