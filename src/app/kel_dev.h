// Subsystem 3, device control, infrared and TV tuning: the start-up entry points.
#pragma once

int Kel_Driver_TunerReInit();
int IR_Init();
// Body of the "Watch dog" thread.
void* kv_wtd_proc(void* arg);

// Decoder chip. `input` is the source number plus one: 1 the composite/TV input, 2 the camera.
// The detected standard: 0 with *standard 0 PAL, 1 NTSC or 2 none detected; -1 when unreadable.
int Kel_Driver_GetMode(int input, int* standard);
// Sets the input's standard from the chip's code (192 PAL, 128 NTSC); 0 or -1.
int Kel_Driver_SetMode(int input, int mode);
// The TV output's standard: 18 PAL, 19 NTSC; 0 or -1.
int Kel_Driver_SetOutMode(int mode);
int Kel_Driver_OpenOutPut();
// The sound of the TV output (AudioPort): 3 composite/TV, 4 camera, 5 playback; 0 or -1.
int audio_inport(int port);
