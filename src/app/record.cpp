// Record scheduler.
#include "kel_media.h"

// The scheduler thread is not built yet. The task file is loaded here meanwhile, so that the queue
// and the menu's record list hold the scheduled tasks from start-up on.
int Dvs_Record() {
    load_record_task();
    return 0;
}
