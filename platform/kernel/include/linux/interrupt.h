/*
 * Host stand-in for <linux/interrupt.h> (2.6.14): interrupt handlers and
 * tasklets.
 *
 * Interrupt context is one context of the simulated board at a time, as on the
 * board's single CPU: a handler, a timer or a tasklet never runs beside
 * another, nor while process context holds local_irq_save. A handler runs when
 * its line is raised and interrupts are on; tasklets it schedules run as it
 * returns, on the same thread. A tasklet scheduled from process context runs on
 * the "sim ktimer" thread.
 */
#ifndef _LINUX_INTERRUPT_H
#define _LINUX_INTERRUPT_H

#ifdef __cplusplus
extern "C" {
#endif

struct pt_regs;

typedef int irqreturn_t;
#define IRQ_NONE 0
#define IRQ_HANDLED 1

typedef irqreturn_t (*irq_handler_t)(int, void *, struct pt_regs *);

int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
		const char *devname, void *dev_id);
void free_irq(unsigned int irq, void *dev_id);
/* Returns once no handler of the line runs. */
void synchronize_irq(unsigned int irq);

struct tasklet_struct {
	struct tasklet_struct *next; /* the stand-in's queue */
	unsigned long state;	     /* TASKLET_STATE_SCHED while pending */
	void (*func)(unsigned long);
	unsigned long data;
};

#define TASKLET_STATE_SCHED 1

#define DECLARE_TASKLET(name, func, data)                                      \
	struct tasklet_struct name = {0, 0, func, data}

void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long),
		  unsigned long data);
/* Queues the tasklet unless it is already pending. */
void tasklet_schedule(struct tasklet_struct *t);
/* Waits for a pending or running tasklet to finish. */
void tasklet_kill(struct tasklet_struct *t);

#ifdef __cplusplus
}
#endif

#endif
