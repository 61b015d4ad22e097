// Subsystem 6, on-screen menu system: the start-up entry points.
#pragma once

int Kel_Osd_Init();
// Restores the last volume and channel at start-up, before the menu exists.
int TV_Init();
