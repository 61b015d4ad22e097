// The small services of the kernel stand-in: printk, delays and the time of day, copies between
// user and kernel memory, capabilities, and the SoC's register blocks behind ioremap and the fixed
// I/O mapping.
#include <asm/io.h>
#include <asm/uaccess.h>
#include <asm/processor.h>
#include <linux/delay.h>
#include <linux/kernel.h>
#include <linux/sched.h>
#include <linux/time.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "chips/gpio_lines.h"
#include "kernel/kernel_sim.h"

int printk(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char stack[512];
    int n = vsnprintf(stack, sizeof stack, fmt, args);
    va_end(args);
    if (n < 0) return n;
    std::unique_ptr<char[]> heap;
    const char* text = stack;
    if (size_t(n) >= sizeof stack) {
        heap.reset(new char[size_t(n) + 1]);
        va_start(args, fmt);
        vsnprintf(heap.get(), size_t(n) + 1, fmt, args);
        va_end(args);
        text = heap.get();
    }
    // The console shows the text without its "<n>" level.
    if (text[0] == '<' && text[1] >= '0' && text[1] <= '7' && text[2] == '>') text += 3;
    fputs(text, stdout);
    return n;
}

// With interrupts off, time passes on the board's simulated time line: the lines change on it at
// exact microseconds, whatever the host's load. Elsewhere a driver's short delay only lets a chip
// settle, which the simulated chips never need, so the host does not sleep for it.
void udelay(unsigned long usecs) {
    if (kernel_irqs_off()) gpio_time_advance(uint64_t(usecs) * 1000);
}

void mdelay(unsigned long msecs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(msecs));
}

void cpu_relax(void) {
    if (kernel_irqs_off()) gpio_time_advance(40);
}

void do_gettimeofday(struct timeval* tv) {
    if (!kernel_irqs_off()) {
        gettimeofday(tv, nullptr);
        return;
    }
    uint64_t us = gpio_time_wall_ns() / 1000;
    tv->tv_sec = time_t(us / 1000000);
    tv->tv_usec = suseconds_t(us % 1000000);
}

// The first page is never mapped in a process, so such an address always faults.
static bool faults(const void* user) {
    return reinterpret_cast<uintptr_t>(user) < 4096;
}

int access_ok(int, const void __user* addr, unsigned long) {
    return !faults(addr);
}

static std::atomic<bool> g_fail_from_user{false};  // set by tests, taken by the next copy
static std::atomic<bool> g_fail_to_user{false};
static std::atomic<bool> g_capable{true};

void kernel_fail_next_copy(UserCopy direction) {
    (direction == UserCopy::FromUser ? g_fail_from_user : g_fail_to_user).store(true);
}

unsigned long copy_from_user(void* to, const void __user* from, unsigned long n) {
    if (g_fail_from_user.exchange(false) || faults(from)) return n;
    memcpy(to, from, n);
    return 0;
}

unsigned long copy_to_user(void __user* to, const void* from, unsigned long n) {
    if (g_fail_to_user.exchange(false) || faults(to)) return n;
    memcpy(to, from, n);
    return 0;
}

void kernel_set_caller_capable(bool capable) {
    g_capable = capable;
}
int capable(int) {
    return g_capable.load();
}

// Physical register blocks, a page each, created on first use and kept for the program's life so
// that what one mapping writes the next one reads.
static constexpr unsigned long kPage = 4096;
static std::mutex g_iomem_lock;  // guards g_pages and g_mappings
static std::map<unsigned long, std::unique_ptr<uint32_t[]>> g_pages;
static int g_mappings;

void __iomem* ioremap(unsigned long phys_addr, unsigned long size) {
    unsigned long offset = phys_addr % kPage;
    if (size == 0 || offset + size > kPage) return nullptr;
    std::scoped_lock l(g_iomem_lock);
    auto& page = g_pages[phys_addr - offset];
    if (!page) page.reset(new uint32_t[kPage / 4]());
    g_mappings++;
    return reinterpret_cast<char*>(page.get()) + offset;
}

void iounmap(volatile void __iomem* addr) {
    if (!addr) return;
    std::scoped_lock l(g_iomem_lock);
    g_mappings--;
}

volatile unsigned int* __io_fixed(unsigned long addr) {
    // The fixed mapping reaches registers of its own pages, which nothing ioremaps.
    std::scoped_lock l(g_iomem_lock);
    auto& page = g_pages[addr - addr % kPage];
    if (!page) page.reset(new uint32_t[kPage / 4]());
    return page.get() + (addr % kPage) / 4;
}

int kernel_iomem_mappings() {
    std::scoped_lock l(g_iomem_lock);
    return g_mappings;
}
