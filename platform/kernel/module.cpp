// The kernel stand-in's module loader and misc-device registry.
//
// A module is loaded and unloaded under one loader lock, like the kernel's module mutex. Each misc
// device a module registers becomes a node of the simulated board; every open of the node holds a
// use of the module, so rmmod refuses while a node is open and opens fail once the module is going.
// Every classic ioctl runs under one global lock, as the kernel of the board held it around the
// ioctl entry point; drivers rely on it to serialise their register sequences.
#include <linux/fs.h>
#include <linux/miscdevice.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "board/board_dev.h"
#include "kernel/kernel_sim.h"

namespace {

enum class ModuleState { Unloaded, Coming, Live, Going };

struct Module {
    KernelModule desc;
    ModuleState state = ModuleState::Unloaded;
    int users = 0;  // open files of its nodes
};

class MiscNode;

std::mutex g_load_lock;       // one insmod or rmmod at a time; guards g_current
Module* g_current = nullptr;  // the module whose init or exit runs
std::mutex g_lock;            // guards g_modules' state and users, g_nodes and g_minors
std::map<std::string, Module> g_modules;
// Nodes are kept for the program's life, keyed by the module's miscdevice, so that an open racing
// with rmmod never reaches freed memory: it finds the node deregistered and fails.
std::map<const miscdevice*, std::unique_ptr<MiscNode>> g_nodes;
bool g_minors[64];  // dynamic minors in use
std::recursive_mutex g_ioctl_lock;
std::mutex g_reads_lock;  // guards g_reads
std::condition_variable g_reads_changed;
std::map<std::string, MiscReads> g_reads;  // by node name

// Counts a read of node `name` into the driver for as long as `read` runs.
template <typename Read>
ssize_t counted_read(const std::string& name, Read read) {
    {
        std::scoped_lock l(g_reads_lock);
        g_reads[name].waiting++;
    }
    g_reads_changed.notify_all();
    ssize_t rc = read();
    {
        std::scoped_lock l(g_reads_lock);
        MiscReads& r = g_reads[name];
        r.waiting--;
        (rc >= 0 ? r.returned : r.failed)++;
    }
    g_reads_changed.notify_all();
    return rc;
}

std::string node_path(const miscdevice* misc) {
    return std::string("/dev/misc/") + misc->name;
}

// The board's view of one misc device.
class MiscNode : public BoardDevice {
  public:
    explicit MiscNode(miscdevice* misc) : misc_(misc) {}

    // Under g_lock.
    void attach(Module* owner, bool dynamic_minor) {
        owner_ = owner;
        dynamic_minor_ = dynamic_minor;
        registered_ = true;
    }
    bool registered() const { return registered_; }
    bool dynamic_minor() const { return dynamic_minor_; }
    void detach() { registered_ = false; }

    int open(BoardFile& f) override {
        {
            std::scoped_lock l(g_lock);
            if (!registered_ ||
                (owner_ && owner_->state != ModuleState::Live && owner_->state != ModuleState::Coming))
                return -ENODEV;
            if (owner_) owner_->users++;
        }
        auto* filp = new file{};
        filp->f_op = misc_->fops;
        filp->f_flags = unsigned(f.flags);
        int rc = filp->f_op->open ? filp->f_op->open(&inode_, filp) : 0;
        if (rc < 0) {
            delete filp;
            put();
            return rc;
        }
        f.private_data = filp;
        return 0;
    }

    int release(BoardFile& f) override {
        auto* filp = static_cast<file*>(f.private_data);
        int rc = filp->f_op->release ? filp->f_op->release(&inode_, filp) : 0;
        delete filp;
        put();
        return rc;
    }

    long ioctl(BoardFile& f, unsigned long cmd, unsigned long arg) override {
        auto* filp = static_cast<file*>(f.private_data);
        if (!filp->f_op->ioctl) return -ENOTTY;
        std::scoped_lock l(g_ioctl_lock);
        return filp->f_op->ioctl(&inode_, filp, unsigned(cmd), arg);
    }

    ssize_t read(BoardFile& f, void* buf, size_t n) override {
        auto* filp = static_cast<file*>(f.private_data);
        if (!filp->f_op->read) return -EINVAL;
        return counted_read(misc_->name,
                            [&] { return filp->f_op->read(filp, static_cast<char*>(buf), n, &filp->f_pos); });
    }

    ssize_t write(BoardFile& f, const void* buf, size_t n) override {
        auto* filp = static_cast<file*>(f.private_data);
        if (!filp->f_op->write) return -EINVAL;
        return filp->f_op->write(filp, static_cast<const char*>(buf), n, &filp->f_pos);
    }

    int fasync(BoardFile& f, int fd, bool on) override {
        auto* filp = static_cast<file*>(f.private_data);
        if (!filp->f_op->fasync) return -EINVAL;
        int rc = filp->f_op->fasync(fd, filp, on);
        return rc < 0 ? rc : 0;
    }

  private:
    void put() {
        std::scoped_lock l(g_lock);
        if (owner_) owner_->users--;
    }

    miscdevice* misc_;
    inode inode_{};
    Module* owner_ = nullptr;     // under g_lock
    bool registered_ = false;     // under g_lock
    bool dynamic_minor_ = false;  // under g_lock
};

}  // namespace

int misc_register(struct miscdevice* misc) {
    std::scoped_lock l(g_lock);
    auto& node = g_nodes[misc];
    if (!node) node = std::make_unique<MiscNode>(misc);
    if (node->registered()) return -EBUSY;
    bool dynamic = misc->minor == MISC_DYNAMIC_MINOR;
    if (dynamic) {
        // Dynamic minors are handed out from the top, as the kernel does.
        int i = 64;
        while (--i >= 0 && g_minors[i]) {
        }
        if (i < 0) return -EBUSY;
        misc->minor = i;
    } else if (misc->minor >= 0 && misc->minor < 64 && g_minors[misc->minor]) {
        return -EBUSY;
    }
    if (misc->minor >= 0 && misc->minor < 64) g_minors[misc->minor] = true;
    node->attach(g_current, dynamic);
    board_register_device(node_path(misc), node.get());
    return 0;
}

int misc_deregister(struct miscdevice* misc) {
    std::scoped_lock l(g_lock);
    auto it = g_nodes.find(misc);
    if (it == g_nodes.end() || !it->second->registered()) return -EINVAL;
    board_unregister_device(node_path(misc));
    if (misc->minor >= 0 && misc->minor < 64) g_minors[misc->minor] = false;
    // The next load asks for a dynamic minor again, as a freshly loaded module would.
    if (it->second->dynamic_minor()) misc->minor = MISC_DYNAMIC_MINOR;
    it->second->detach();
    return 0;
}

MiscReads kernel_misc_reads(const std::string& name) {
    std::scoped_lock l(g_reads_lock);
    return g_reads[name];
}

bool kernel_wait_misc_reads(const std::string& name, const std::function<bool(const MiscReads&)>& ready,
                            int timeout_ms) {
    std::unique_lock l(g_reads_lock);
    return g_reads_changed.wait_for(l, std::chrono::milliseconds(timeout_ms),
                                    [&] { return ready(g_reads[name]); });
}

void kernel_module_add(const KernelModule& module) {
    std::scoped_lock l(g_lock);
    g_modules.try_emplace(module.name, Module{module});
}

int kernel_insmod(const std::string& name, const std::vector<std::string>& params) {
    std::scoped_lock load(g_load_lock);
    Module* m;
    {
        std::scoped_lock l(g_lock);
        auto it = g_modules.find(name);
        if (it == g_modules.end()) return -ENOENT;
        m = &it->second;
        if (m->state != ModuleState::Unloaded) return -EEXIST;
    }
    for (const std::string& p : params) {
        size_t eq = p.find('=');
        if (!m->desc.param || eq == std::string::npos) return -EINVAL;
        if (int rc = m->desc.param(p.substr(0, eq), p.substr(eq + 1)); rc != 0) return rc;
    }
    {
        std::scoped_lock l(g_lock);
        m->state = ModuleState::Coming;
    }
    g_current = m;
    int rc = m->desc.init();
    g_current = nullptr;
    std::scoped_lock l(g_lock);
    m->state = rc == 0 ? ModuleState::Live : ModuleState::Unloaded;
    return rc;
}

int kernel_rmmod(const std::string& name) {
    std::scoped_lock load(g_load_lock);
    Module* m;
    {
        std::scoped_lock l(g_lock);
        auto it = g_modules.find(name);
        if (it == g_modules.end() || it->second.state != ModuleState::Live) return -ENOENT;
        m = &it->second;
        if (m->users > 0) return -EWOULDBLOCK;
        m->state = ModuleState::Going;
    }
    g_current = m;
    m->desc.exit();
    g_current = nullptr;
    std::scoped_lock l(g_lock);
    m->state = ModuleState::Unloaded;
    return 0;
}

// "/driver/avchip.ko" and "avchip.ko" both name the module "avchip".
static std::string module_name(const std::string& word) {
    std::string name = word.substr(word.rfind('/') + 1);
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".ko") == 0) name.resize(name.size() - 3);
    return name;
}

int kernel_insmod_tool(const std::vector<std::string>& words) {
    if (words.size() < 2) {
        printf("insmod: usage: insmod FILE [key=value ...]\n");
        return 1;
    }
    int rc = kernel_insmod(module_name(words[1]), std::vector<std::string>(words.begin() + 2, words.end()));
    if (rc == 0) return 0;
    printf("insmod: cannot insert '%s': %s\n", words[1].c_str(), strerror(-rc));
    return 1;
}

int kernel_rmmod_tool(const std::vector<std::string>& words) {
    if (words.size() != 2) {
        printf("rmmod: usage: rmmod MODULE\n");
        return 1;
    }
    int rc = kernel_rmmod(module_name(words[1]));
    if (rc == 0) return 0;
    printf("rmmod: cannot unload '%s': %s\n", module_name(words[1]).c_str(), strerror(-rc));
    return 1;
}
