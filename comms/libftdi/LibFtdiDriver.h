// The libftdi1 driver, and the choice of driver the programs make at start. Only the programs and
// the tests meant for the real library link this; everything else reaches USB through the D2XX
// layer's table, filled by whichever driver was loaded.
#pragma once

// Loads FTDI's own libftd2xx.so when the loader finds it, else the libftdi1 driver.
void Load_USB_Driver_Library();
// Loads the libftdi1 driver.
bool Load_LibFtdi_USB_Driver();
