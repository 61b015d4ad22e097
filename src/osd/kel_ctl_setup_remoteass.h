// Remote-assistance pages: whether the owner asks for remote assistance, the assistance number,
// a contact phone number and the home router's account (or that the owner does not know it); the
// OK button saves them and reboots, and the relay program reads them after the reboot.
//
// Menu thread ("MSG RECV") only.
#pragma once

#include "osd/kel_dvs_osd.h"

constexpr int kRemoteAssRadio = 40;
constexpr int kRemoteAssNumberBox = 41;
constexpr int kRemoteAssPhoneBox = 42;
constexpr int kRemoteAssRouterNameBox = 43;
constexpr int kRemoteAssRouterPasswordBox = 44;
constexpr int kRemoteAssUnknownBox = 45;
constexpr int kRemoteAssOkButton = 46;

// The page of the stored choice, loaded first: the setup menu's remote-assistance preview.
void Init_Disp_SetupRemoteAss_Page();
// The assistance page: its boxes (the router's covered while its account is unknown), the check
// box and the OK button, all normal.
void Init_Disp_Setup_RemoteAss_Enable_Page();
// The no-assistance page with the OK button.
void Init_Disp_Setup_RemoteAss_Disable_Page();
// Redraws the assistance page and the radio box normal, then the check box with `code`.
int CtlUnknownCheckBoxDefaultProc(int id, int code, void* data);

// The OK button's key procedure (the button is created with the other OK buttons).
int OsdCtl_SetupRemoteAssOKPorc(int id, int code, void* data, const OsdMsg* msg);
