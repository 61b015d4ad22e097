// Stream threads of the AV channels.
#include "kel_media.h"

// The "STREAM PROCESS" threads are not built yet.
int Kel_Dvs_StrmProc() { return 0; }
