/* Host stand-in for <linux/signal.h>: the signal numbers and codes. */
#ifndef _LINUX_SIGNAL_H
#define _LINUX_SIGNAL_H

#include <signal.h> /* SIGIO and POLL_IN of the host */

#endif
