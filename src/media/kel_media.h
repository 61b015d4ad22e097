// Subsystem 4, media pipeline and recording: the chief header.
#pragma once

#include "media/kel_avenc_cb.h"
#include "media/kel_avstrm_proc.h"
#include "media/kel_encode_save.h"
#include "media/kel_local_out.h"
#include "media/kel_mp4_play.h"
#include "media/kel_mppavenc_init.h"
#include "media/record.h"
#include "media/record_task.h"

// Runs a media-platform call. A failure is logged with the location block and `text`, which takes
// the code (as unsigned), and ends the calling function with `result`, in which `code` is the
// failure code. The module must define KEL_MODULE.
#define KEL_MPP_STEP(call, result, text)     \
    do {                                     \
        int32_t code = (call);               \
        if (code != 0) {                     \
            KEL_ERROR(text, unsigned(code)); \
            return (result);                 \
        }                                    \
    } while (0)

// Sets up the platform's buffer pools and system part; 0, or -1 after a platform failure.
int Kel_MppSys_Init();
// Stops and destroys every channel of the media platform, then its buffer pools (the clean stop).
void Kel_MppSys_Exit();
