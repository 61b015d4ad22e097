// AV encoder channels.
#include "kel_media.h"

// The AV channels are not opened yet.
int Kel_Avenc_Init(int, int, int, int) { return 0; }
