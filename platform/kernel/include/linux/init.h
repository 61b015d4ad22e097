/*
 * Host stand-in for <linux/init.h>. Several modules live in one host program,
 * so module_init and module_exit name the entry points after the module
 * (kbuild's __KBUILD_MODNAME, kmod_<name>); the simulated board's loader calls
 * kmod_<name>_init and kmod_<name>_exit at insmod and rmmod.
 */
#ifndef _LINUX_INIT_H
#define _LINUX_INIT_H

#define __init
#define __exit

#ifndef __KBUILD_MODNAME
#error "__KBUILD_MODNAME must name the module: kmod_<name>, as from kbuild"
#endif

#define __kmod_paste2(a, b) a##b
#define __kmod_paste(a, b) __kmod_paste2(a, b)

#ifdef __cplusplus
#define __kmod_linkage extern "C"
#else
#define __kmod_linkage
#endif

#define __kmod_init __kmod_paste(__KBUILD_MODNAME, _init)
#define __kmod_exit __kmod_paste(__KBUILD_MODNAME, _exit)

#define module_init(fn)                                                        \
	__kmod_linkage int __kmod_init(void);                                  \
	__kmod_linkage int __kmod_init(void)                                   \
	{                                                                      \
		return fn();                                                   \
	}
#define module_exit(fn)                                                        \
	__kmod_linkage void __kmod_exit(void);                                 \
	__kmod_linkage void __kmod_exit(void)                                  \
	{                                                                      \
		fn();                                                          \
	}

#endif
