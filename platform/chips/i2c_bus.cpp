// The board's I2C bus, as the SoC's kernel I2C functions reach it: the decoder chip at 0x50 is the
// only device on it. A read of an address nobody answers finds the bus pulled high.
#include "kernel/include/soc/i2c.h"

#include "chips/decoder_chip.h"

static constexpr unsigned char kDecoderChip = 0x50;

unsigned char hi_i2c_read(unsigned char devaddress, unsigned char address) {
    return devaddress == kDecoderChip ? decoder_chip_read(address) : 0xFF;
}

void hi_i2c_write(unsigned char devaddress, unsigned char address, unsigned char value) {
    if (devaddress == kDecoderChip) decoder_chip_write(address, value);
}
