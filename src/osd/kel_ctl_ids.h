// The menu controls that more than one module names: where a key or a soft message sends the focus
// (SendSoftMsg, OsdFocus_Move, OsdFocus_Set). Each id is an index of the fixed control table and
// the number that `dvs-board focus` prints, so a value here never changes. A page's own controls,
// named only inside its module, stay with that module (the network pages, the keyboard, the
// remote-assistance and schedule pages keep theirs in their headers).
#pragma once

// The live picture: takes the keys whenever no menu page does.
inline constexpr int kDesktop = 0;

// The main menu's items.
inline constexpr int kPictureItem = 1;
inline constexpr int kChannelItem = 2;
inline constexpr int kSetupItem = 3;  // focused when the menu opens
inline constexpr int kNetworkItem = 4;
inline constexpr int kUpnpItem = 5;

// The setup menu's items.
inline constexpr int kLanguageItem = 25;
inline constexpr int kClockItem = 26;
inline constexpr int kSysInfoItem = 27;
inline constexpr int kFwUpdateItem = 28;
inline constexpr int kRemoteAssItem = 29;

// Pages reached from several places.
inline constexpr int kBrightnessBox = 6;          // the picture page's first box (6 to 9)
inline constexpr int kCountrySwitch = 11;         // the channel-scan page's country
inline constexpr int kFwPackageList = 38;         // the firmware packages found on the disks
inline constexpr int kFwProgressBar = 39;         // the firmware copy's progress page
inline constexpr int kUpnpModeList = 58;          // the UPnP page's mode list
inline constexpr int kPlaybackList = 65;          // the recordings of every disk
inline constexpr int kPlaybackBar = 66;           // the bar while a recording plays
inline constexpr int kRecordList = 67;            // the record list page
inline constexpr int kScheduleRepeatBox = 68;     // the schedule page's first control
inline constexpr int kRecordErrorOk = 81;         // the OK button of a recording notice
inline constexpr int kScanButton = 87;            // the channel-scan page's scan button
inline constexpr int kDefaultLanguagePage = 104;  // the language page of the first power-on

// Caution pages (a picture in the caution area; OK, MENU or a digit takes them away).
inline constexpr int kCautionMp4Delete = 82;      // delete the focused recording?
inline constexpr int kCautionUpdateDamaged = 83;  // the firmware package is damaged
inline constexpr int kCautionUpdateFailed = 84;   // the firmware copy failed
inline constexpr int kCautionPlayModeInfo = 85;   // the playback modes
inline constexpr int kFirstConfigPage = 86;       // holds the keys until the first configuration is done
inline constexpr int kCautionNoChannel = 89;      // no AV channel free for the TV output
inline constexpr int kCautionRecConflict = 90;    // the recorder's question: a running activity's channel
inline constexpr int kCautionRecTryGetChn = 91;   // the recorder's question: the TV output's channel
inline constexpr int kCautionRecording = 92;      // a scheduled recording runs or is being prepared
inline constexpr int kCautionScheduledTask = 93;  // playback refused: the recorder has a scheduled task
inline constexpr int kCautionNoSignalCv = 96;     // no signal on the composite/TV input
inline constexpr int kCautionNoSignalCam = 97;    // no signal on the camera input
inline constexpr int kCautionSourceLive = 98;     // source change refused: a client watches the other channel
inline constexpr int kCautionSourceRecording = 99;  // source change refused: the other channel records
inline constexpr int kCautionPipLive = 100;         // window refused: a client watches the other channel
inline constexpr int kCautionPipRecording = 101;    // window refused: the other channel records
inline constexpr int kCautionPipRecorded = 102;     // the window's channel is being recorded
inline constexpr int kCautionUsbBusy = 103;         // a recorded file is being transferred
