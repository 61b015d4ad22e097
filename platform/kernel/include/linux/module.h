/*
 * Host stand-in for <linux/module.h>: the module's identity. The stand-in
 * counts a module's users by the open files of its nodes.
 */
#ifndef _LINUX_MODULE_H
#define _LINUX_MODULE_H

#include <linux/init.h>

struct module;

#define THIS_MODULE ((struct module *)0)

#define MODULE_LICENSE(text)
#define MODULE_AUTHOR(text)
#define MODULE_DESCRIPTION(text)

#endif
