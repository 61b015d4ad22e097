// Caution pages: full pictures in the caution area that tell why a key was refused (source, window,
// recording, USB busy), give a notice (damaged or failed update, playback modes, no signal) or ask
// a question the digit keys 1 and 2 answer. Two questions are the recorder's: page 90 (a scheduled
// recording needs the channel of a running activity) and page 91 (it needs the TV output's channel);
// they write the answer into the recorder's words and the recorder ends them.
//
// The key procedures run on the "MSG RECV" thread; Caution_Question_End on the record scheduler's
// thread. A page draws itself when it takes the focus and clears its area when it hands it on.
#pragma once

#include <string>

#include "osd/kel_ctl_ids.h"  // kCautionRecConflict, kCautionRecTryGetChn: the recorder's questions

// Fills and registers the caution pages 82 to 103.
void KelOsdCreat_Caution_Frame();

// The recorder is done with question `id` (90 or 91): a question nobody answered (its code 2 was
// dropped in standby, or never sent) is taken off the screen, and when the page still has the focus
// the keys go back to the control that had them when it opened, or to the desktop in standby.
void Caution_Question_End(int id);

// Deletes the recording at `path`, a path as the playback list holds it. Refused (-1, nothing
// removed) unless the path is the board's /mnt/disk_N/record/NAME, NAME not "." or ".." and without
// '/', reached without a link, and it names a regular file there (not a link, a directory or a
// missing file). 0 when deleted.
int Caution_Mp4Delete(const std::string& path);
