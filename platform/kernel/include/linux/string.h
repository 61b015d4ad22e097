/* Host stand-in for <linux/string.h>: memset, memcpy and the like. */
#ifndef _LINUX_STRING_H
#define _LINUX_STRING_H

#include <string.h>

#endif
