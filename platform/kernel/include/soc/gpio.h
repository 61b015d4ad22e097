/*
 * The SoC's kernel GPIO functions: lines addressed by group (0..7) and bit
 * (0..7). A line is an input until it is set as an output. Each input line can
 * latch an interrupt on an edge or a level; the lines of groups 2 and 5 raise
 * interrupt GPIO_IRQ while one of them has an enabled interrupt latched.
 */
#ifndef _SOC_GPIO_H
#define _SOC_GPIO_H

#ifdef __cplusplus
extern "C" {
#endif

#define GPIO_DIR_IN 0
#define GPIO_DIR_OUT 1

#define GPIO_IRQ 8

/* Maps the register banks 0 and 1 for the functions below: 0 or -ENOMEM. */
int gpio_remap(void);
void gpio_unmap(void);

void gpio_dirsetbit(int group, int bit, int dir);
/* The directions of a whole group, bit n for line n (1 output). */
void gpio_dirsetbyte(int group, unsigned char dirs);
void gpio_writebit(int group, int bit, int value);
/* The line's level: the input's, or the output's latch. */
int gpio_readbit(int group, int bit);

/* Interrupt sense: 0 edge, 1 level. */
void gpio_interruptsenseset(int group, int bit, int level);
/* 0 one edge (chosen by gpio_interruptevenset), 1 both edges. */
void gpio_interruptsenseboth(int group, int bit, int both);
/* 0 falling edge or low level, 1 rising edge or high level. */
void gpio_interruptevenset(int group, int bit, int rising);
void gpio_interruptenable(int group, int bit);
void gpio_interruptdisable(int group, int bit);
/* Forgets a latched interrupt. */
void gpio_interruptclear(int group, int bit);
/* Whether the line has an interrupt latched and enabled. */
int gpio_interruptmaskstatus(int group, int bit);

#ifdef __cplusplus
}
#endif

#endif
