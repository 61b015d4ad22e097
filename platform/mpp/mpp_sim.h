// The simulated media platform seen from the board: the register-write tool the program runs
// through the shell, the "avenc" verb of the control socket, and hooks for tests and benchmarks.
#pragma once

#include <cstdint>
#include <vector>

// Registers the board tool "himm" and the control verb "avenc" (once; later calls do nothing).
// The platform's system calls do this themselves, so it is in place before the program's set-up
// runs the tool.
void mpp_sim_attach();

// The value the register-write tool last wrote at `address`, or -1 when it wrote none there.
int64_t mpp_sim_register(uint32_t address);

// Free run: capture and sound no longer wait for real time; time stamps stay those of real time
// (40 ms a PAL picture), and a full queue of pairs makes the AV encoder wait instead of dropping.
// For benchmarks.
void mpp_sim_set_free_run(bool on);
bool mpp_sim_free_run();

// Inline decoding: the video decoder decodes each frame inside SendStream, on the caller's thread,
// instead of on its own thread; a picture beyond the ones kept is dropped. The audio decoder's
// GetData no longer waits for sound: the one thread that could send a frame is the caller. For the
// fuzz target, which drives the player's read path on one thread.
void mpp_sim_set_inline_decode(bool on);
bool mpp_sim_inline_decode();

// From now on every ReleaseStream of AV channel `handle` fails, as a broken media pipeline would;
// 0, or -1 when no such channel exists. Control verb: "avenc break-release HANDLE".
int mpp_sim_break_release(int32_t handle);

struct MppAvencStats {
    int32_t handle;
    bool started;
    uint64_t pairs_out;  // handed out by GetStream
    uint64_t dropped;    // video frames dropped for a full queue or stream buffer
    uint32_t held;       // pairs handed out and not yet given back
    uint32_t queued;     // pairs waiting to be handed out
    bool picture;        // the input gave a picture at the encoder's last look (false: no signal)
};
std::vector<MppAvencStats> mpp_sim_avenc_stats();

// The audio output's channel as the TV would play it: the last frame's peak and tone frequency.
// Control verb "ao" lists device 0's channels.
struct MppAoStats {
    bool enabled;
    uint64_t frames;   // taken since the platform started
    int peak;          // of the last frame
    uint32_t tone_hz;  // of the last frame, from its rising zero crossings
};
MppAoStats mpp_sim_ao_stats(int dev, int chn);
