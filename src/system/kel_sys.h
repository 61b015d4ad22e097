// Subsystem 1, system foundation: start-up, version banner, nightly reboot, and the base services
// every other subsystem of dvsd uses (log, thread registry, configuration store, rings, sockets).
#pragma once

#include "system/kel_debug.h"
#include "system/kel_iniparser.h"
#include "system/kel_pthread_mng.h"
#include "system/kel_ring_buf.h"
#include "system/kel_socket_utils.h"

// The platform's version text (0), and the project version with the build time from byte 16 (1).
extern char g_version_str[2][64];

int Kel_DevState_Init(const char* path);
int Kel_Changeto_Path(const char* path);
int Kel_Set_Signal(int signal, void (*disposition)(int));
int Kel_Dvs_GetVersion();

int Kel_Check_Rebootbox();
void* kel_reboot_box(void* arg);
// Seconds of the reboot thread's first wait when started at local hour `hour`.
unsigned Kel_Reboot_FirstWait(int hour);
// One check of the reboot thread: reboots, or logs that it waits for a client or a recording.
void Kel_Reboot_Check();
