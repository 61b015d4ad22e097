// Framebuffer driver of the board: screen information, colour key, alpha and the memory mapping.
#include "devices/framebuffer.h"

#include <cerrno>
#include <cstring>

// The memory gets its one size here, 720 * 576 * 16 / 8 = 829440 bytes in the default mode;
// power_on sets the rest, so a new device and a reset one start alike.
FramebufferDevice::FramebufferDevice(FbMode mode)
    : m_mode(mode), m_memory(size_t(mode.width) * mode.height * mode.bits_per_pixel / 8) {
    power_on();
}

// Clears the memory in place, since a program may still hold the pointer mmap returned. Takes
// m_lock itself, so a caller must not hold it.
void FramebufferDevice::power_on() {
    std::scoped_lock l(m_lock);
    m_var = {m_mode.width, m_mode.height, m_mode.width, m_mode.height, m_mode.bits_per_pixel};
    m_key = {};
    m_alpha = {};
    m_shown = false;
    std::memset(m_memory.data(), 0, m_memory.size());
}

long FramebufferDevice::ioctl(BoardFile&, unsigned long cmd, unsigned long arg) {
    void* p = reinterpret_cast<void*>(arg);
    if (!p) return -EFAULT;
    std::scoped_lock l(m_lock);
    switch (cmd) {
        case FBIOGET_VSCREENINFO:
            std::memcpy(p, &m_var, sizeof m_var);
            return 0;
        case FBIOPUT_VSCREENINFO: {
            fb_var_screeninfo v;
            std::memcpy(&v, p, sizeof v);
            // The memory is sized for the loaded mode: only a virtual area inside it is accepted.
            bool same_mode = v.xres == m_mode.width && v.yres == m_mode.height &&
                             v.bits_per_pixel == m_mode.bits_per_pixel;
            uint64_t need = uint64_t(v.xres_virtual) * v.yres_virtual * v.bits_per_pixel / 8;
            if (!same_mode || v.xres_virtual < v.xres || v.yres_virtual < v.yres || need > m_memory.size())
                return -EINVAL;
            // Reached only after the checks, so a refused request leaves the old settings in
            // force.
            m_var = v;
            return 0;
        }
        case FBIOGET_FSCREENINFO: {
            // A row spans the virtual width, 720 * 16 / 8 = 1440 bytes by default; state() derives
            // its line_length the same way.
            fb_fix_screeninfo f{uint32_t(m_memory.size()), m_var.xres_virtual * m_var.bits_per_pixel / 8};
            std::memcpy(p, &f, sizeof f);
            return 0;
        }
        case FBIOPUT_COLORKEY:
            std::memcpy(&m_key, p, sizeof m_key);
            return 0;
        case FBIOPUT_ALPHA:
            std::memcpy(&m_alpha, p, sizeof m_alpha);
            return 0;
        default:
            return -ENOTTY;
    }
}

void* FramebufferDevice::mmap(BoardFile&, size_t length, off_t offset) {
    // A refused mapping leaves the layer hidden. The size never changes, so it is read before
    // locking.
    if (offset != 0 || length == 0 || length > m_memory.size()) return nullptr;
    std::scoped_lock l(m_lock);
    m_shown = true;
    return m_memory.data();
}

// One lock covers all the settings, so they belong together; the pixels are the live memory, not a
// copy.
FramebufferDevice::State FramebufferDevice::state() const {
    std::scoped_lock l(m_lock);
    return {m_shown ? m_memory.data() : nullptr,           m_var.xres, m_var.yres, m_var.bits_per_pixel,
            m_var.xres_virtual * m_var.bits_per_pixel / 8, m_key,      m_alpha};
}
