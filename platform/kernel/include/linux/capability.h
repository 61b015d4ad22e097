/* Host stand-in for <linux/capability.h>: the capabilities modules ask for. */
#ifndef _LINUX_CAPABILITY_H
#define _LINUX_CAPABILITY_H

#define CAP_SYS_RAWIO 17

#endif
