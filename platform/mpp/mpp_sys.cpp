// Media platform, system part: buffer pools and system set-up.
#include "mpp/mpp_sys.h"

#include <cstdio>

#include "mpp/mpp_internal.h"
#include "mpp/mpp_sim.h"

// Guards the order in which the platform is brought up and taken down. Buffer pools are configured
// and then initialised, the system part is configured, and only then can HI_MPI_SYS_Init raise the
// ready flag that the other parts check. Going down, the system part exits before the pools. The
// flags and settings change only under mpp_lock.
static constexpr uint32_t kMaxPools = 256;

struct SysState {
    bool vb_configured = false;
    bool vb_ready = false;
    bool sys_configured = false;
    VB_CONF_S vb{};
    MPP_SYS_CONF_S sys{};
};

static SysState g_sys;  // under mpp_lock

// For example, MPP_ERR_NOT_CONFIG gives 0xA0028007 here and 0xA0018007 from vb_err.
static int32_t sys_err(MppErrKind kind) {
    return mpp_error(MPP_MOD_SYS, kind);
}
static int32_t vb_err(MppErrKind kind) {
    return mpp_error(MPP_MOD_VB, kind);
}

int32_t HI_MPI_SYS_GetVersion(MppVersion* version) {
    if (!version) return sys_err(MPP_ERR_NULL_PTR);
    snprintf(version->aVersion, sizeof version->aVersion, "SIM_MPP_V1.0.2.0 (simulated on the host)");
    return 0;
}

int32_t HI_MPI_VB_SetConf(const VB_CONF_S* conf) {
    mpp_sim_attach();
    if (!conf) return vb_err(MPP_ERR_NULL_PTR);
    if (conf->max_pool_count == 0 || conf->max_pool_count > kMaxPools) return vb_err(MPP_ERR_ILLEGAL_PARAM);
    for (const auto& pool : conf->common_pool) {
        // A pool has both a block size and a block count, or neither.
        if ((pool.blk_size == 0) != (pool.blk_count == 0)) return vb_err(MPP_ERR_ILLEGAL_PARAM);
    }
    std::scoped_lock l(mpp_lock());
    // Until HI_MPI_VB_Init a repeated call simply replaces the settings; after it they are frozen.
    if (g_sys.vb_ready) return vb_err(MPP_ERR_NOT_PERM);
    g_sys.vb = *conf;
    g_sys.vb_configured = true;
    return 0;
}

int32_t HI_MPI_VB_Init() {
    std::scoped_lock l(mpp_lock());
    if (!g_sys.vb_configured) return vb_err(MPP_ERR_NOT_CONFIG);
    if (g_sys.vb_ready) return vb_err(MPP_ERR_EXIST);
    g_sys.vb_ready = true;
    return 0;
}

int32_t HI_MPI_VB_Exit() {
    std::scoped_lock l(mpp_lock());
    // The pools cannot go while the system part is up. Afterwards they need HI_MPI_VB_SetConf
    // again before another init.
    if (mpp_sys_ready()) return vb_err(MPP_ERR_BUSY);
    g_sys.vb_ready = false;
    g_sys.vb_configured = false;
    return 0;
}

int32_t HI_MPI_SYS_SetConf(const MPP_SYS_CONF_S* conf) {
    mpp_sim_attach();
    if (!conf) return sys_err(MPP_ERR_NULL_PTR);
    // Accepts multiples of 16 from 16 to 1024: 64 passes, 24 leaves a remainder of 8 and is
    // refused.
    if (conf->align_width == 0 || conf->align_width % 16 != 0 || conf->align_width > 1024)
        return sys_err(MPP_ERR_ILLEGAL_PARAM);
    std::scoped_lock l(mpp_lock());
    if (mpp_sys_ready()) return sys_err(MPP_ERR_NOT_PERM);
    g_sys.sys = *conf;
    g_sys.sys_configured = true;
    return 0;
}

int32_t HI_MPI_SYS_Init() {
    mpp_sim_attach();
    std::scoped_lock l(mpp_lock());
    if (!g_sys.vb_ready || !g_sys.sys_configured) return sys_err(MPP_ERR_NOT_CONFIG);
    if (mpp_sys_ready()) return sys_err(MPP_ERR_EXIST);
    mpp_set_sys_ready(true);
    return 0;
}

int32_t HI_MPI_SYS_Exit() {
    mpp_sim_attach();
    // The AV encoders go first: their threads use the other parts' channels.
    avenc_reset();
    // These resets take mpp_lock themselves and join threads, so they must run before this
    // function locks it; the mutex is not recursive and would deadlock.
    vo_reset();
    vdec_reset();
    std::scoped_lock l(mpp_lock());
    adec_reset();
    ao_reset();
    aenc_reset();
    ai_reset();
    venc_reset();
    vi_reset();
    mpp_set_sys_ready(false);
    // The pools stay initialised, so a restart needs only HI_MPI_SYS_SetConf and HI_MPI_SYS_Init.
    g_sys.sys_configured = false;
    return 0;
}
