/*
 * The SoC's kernel I2C functions: one-byte register reads and writes of the
 * device at a bus address. Transfer errors are not reported; a device that does
 * not answer reads as 0xFF.
 */
#ifndef _SOC_I2C_H
#define _SOC_I2C_H

#ifdef __cplusplus
extern "C" {
#endif

unsigned char hi_i2c_read(unsigned char devaddress, unsigned char address);
void hi_i2c_write(unsigned char devaddress, unsigned char address,
		  unsigned char value);

#ifdef __cplusplus
}
#endif

#endif
