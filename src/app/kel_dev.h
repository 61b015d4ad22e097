// Subsystem 3, device control, infrared and TV tuning: the start-up entry points.
#pragma once

int Kel_Driver_TunerReInit();
int IR_Init();
// Body of the "Watch dog" thread.
void* kv_wtd_proc(void* arg);
