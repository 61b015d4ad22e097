// Subsystem 4, media pipeline and recording: the start-up entry points.
#pragma once

#include "record_task.h"

int Kel_MppSys_Init();
int Kel_Avenc_Init(int size0, int size1, int reserved, int audioType);
int Kel_Dvs_StrmProc();
int Dvs_Record();
