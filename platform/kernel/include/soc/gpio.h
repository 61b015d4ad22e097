/*
 * The SoC's kernel GPIO functions: lines addressed by group (0..7) and bit
 * (0..7). A line is an input until it is set as an output.
 */
#ifndef _SOC_GPIO_H
#define _SOC_GPIO_H

#ifdef __cplusplus
extern "C" {
#endif

#define GPIO_DIR_IN 0
#define GPIO_DIR_OUT 1

void gpio_dirsetbit(int group, int bit, int dir);
void gpio_writebit(int group, int bit, int value);

#ifdef __cplusplus
}
#endif

#endif
