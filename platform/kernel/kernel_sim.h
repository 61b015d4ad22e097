// The simulated board's side of the kernel stand-in: the board's module loader (the "insmod" and
// "rmmod" tools act through it) and the knobs tests use to make copies between user and kernel
// memory fail or to take root's capabilities away. Any thread may call these.
#pragma once

#include <functional>
#include <string>
#include <vector>

// A loadable module of the board: one of the project's C modules (module_init and module_exit give
// it kmod_<name>_init and kmod_<name>_exit) or a platform driver that the board models in C++.
struct KernelModule {
    const char* name;  // as insmod and rmmod name it, without ".ko"
    int (*init)();     // 0 or -errno; a module whose init fails stays unloaded
    void (*exit)();
    // Takes one "key=value" parameter of insmod before init: 0 or -errno. Null: the module has none.
    int (*param)(const std::string& key, const std::string& value);
};

// Makes a module known to the loader (once per module, before it is loaded).
void kernel_module_add(const KernelModule& module);

// 0 or -errno: -ENOENT for an unknown module, -EEXIST when loaded, -EINVAL for a bad parameter,
// or the error of the module's init.
int kernel_insmod(const std::string& name, const std::vector<std::string>& params);
// 0 or -errno: -ENOENT when not loaded, -EWOULDBLOCK while one of its nodes is open.
int kernel_rmmod(const std::string& name);

// The board tools "insmod PATH [key=value ...]" and "rmmod NAME[.ko]": they print what fails and
// return the shell's status (0 or 1).
int kernel_insmod_tool(const std::vector<std::string>& words);
int kernel_rmmod_tool(const std::vector<std::string>& words);

// Test knobs.
enum class UserCopy { FromUser, ToUser };
// The next copy in that direction copies nothing and reports every byte as not copied.
void kernel_fail_next_copy(UserCopy direction);
// Whether the calling process holds its capabilities (the board's processes run as root).
void kernel_set_caller_capable(bool capable);
// ioremap calls not yet matched by an iounmap.
int kernel_iomem_mappings();

// Reads of the misc node /dev/misc/NAME: how many wait in the driver now, and how many have ended
// since the program started, with data or with an error. A device model that plays input for a
// reader waits on them.
struct MiscReads {
    int waiting = 0;
    unsigned long returned = 0;  // with data
    unsigned long failed = 0;
};
MiscReads kernel_misc_reads(const std::string& name);
// Waits until `ready` holds for the node's reads, looking again at each change; false after
// `timeout_ms`.
bool kernel_wait_misc_reads(const std::string& name, const std::function<bool(const MiscReads&)>& ready,
                            int timeout_ms);

// Interrupt context, for the board's device models. The calling thread takes it (nesting) as a
// handler, timer or tasklet does; the outermost leave runs the handlers of raised lines and then
// the pending tasklets, on the calling thread.
void kernel_irq_enter();
void kernel_irq_leave();
// Whether the calling thread is in interrupt context or keeps local interrupts off.
bool kernel_irqs_off();
// A line may have been raised: runs its handler now unless the caller keeps interrupts off (then
// it runs when they come on again).
void kernel_irq_poke();

// Signals sent through kill_fasync since the program started, and a wait for their number to
// reach `count` (false after `timeout_ms`).
unsigned long kernel_signals_sent();
bool kernel_wait_signals(unsigned long count, int timeout_ms);
// Interrupts every interruptible sleep now in progress, as a signal to its process would.
void kernel_signal_sleepers();
// The process is going down: every interruptible sleep, now and from now on, is interrupted at once,
// as the pending signal of a dying process does.
void kernel_end_sleeps();

// The kernel's tick count (HZ 100), and `fn` run in interrupt context on the "sim ktimer" thread
// once it reaches `expires`, after the kernel timers of that tick set before it: a device model's
// timed change comes in a fixed order with the drivers' timers, whatever the host's load.
unsigned long kernel_jiffies();
void kernel_timer_call(unsigned long expires, std::function<void()> fn);
