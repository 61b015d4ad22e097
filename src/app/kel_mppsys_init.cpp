// Media platform set-up.
#include "kel_media.h"

// The media platform's pools are not set up yet.
int Kel_MppSys_Init() { return 0; }
