// The stream commands of the control protocol (class 8, 3 to 5): a logged-in video client moves to
// the other AV channel, sets its channel's bit rate, frame rate and picture size or hands the bit
// rate to the backlog's adaptation, and sets the picture values of its channel's decoder input.
// "INTRANET" thread only: each handler runs inside WCP_Handle_Command. The session's channels are
// switched under its channel lock, which its "AVDT" thread holds while it reads them.
#pragma once

#include <cstdint>

#include "net/kel_session.h"
#include "net/kel_wcp_server.h"

// Parameter offsets of 8.3.
enum WcpSourceAt { SOURCE_LETTER = 0, SOURCE_SIGNAL = 1, SOURCE_STOP_RECORD = 5 };
// Parameter offsets of 8.4 (32-bit each).
enum WcpAvAttrAt {
    AVATTR_BITRATE = 0,
    AVATTR_FRAMERATE = 4,
    AVATTR_MODE = 8,
    AVATTR_SIZE_CODE = 12,
    AVATTR_RESIZE = 16,
    AVATTR_PRINTED = 20,
};
// What the encoder takes, kbit/s, and the frame rates a client may ask for.
inline constexpr uint32_t kWcpMinBitrate = 16, kWcpMaxBitrate = 20000;
inline constexpr uint32_t kWcpMinFramerate = 5, kWcpMaxFramerate = 30;

// 8.3: 'C' (0x43) moves the client to AV channel 0, 'D' to channel 1. 203 with the new input's signal
// at 1; 204 for any other letter, a session without a channel, or a taken channel (then 1 at 5 when
// it records, else 2). With 1 at 5 a reserved recording is stopped first. The old channel's ring is
// stopped and emptied, so that the next client there sees none of this client's frames. The reply
// goes behind a reply still waiting when both fit the reply buffer, else it replaces it.
void Kel_Wcp_SetSource(WcpHeader* header, uint8_t* payload, ClientSession* session);
// 8.4 (command mask): mode 0 hands the bit rate to the adaptation with the input's standard frame
// rate; mode 1 sets the bit rate and frame rate; 1 at 16 rebuilds the channel with the size code at
// 12 first. 204, with nothing changed, for a session without a channel, a bit rate outside the
// encoder's range or a frame rate outside 5..30 in mode 1.
void Kel_Wcp_SetAVAttr(WcpHeader* header, uint8_t* payload, ClientSession* session);
// 8.5 (command mask): brightness, hue, saturation and contrast; the decoder input gets the low byte of
// each, the session keeps the values as sent.
void Kel_Wcp_SetVPparam(WcpHeader* header, uint8_t* payload, ClientSession* session);

// The steps of 8.4 on `channel`, the session's encoder channel; each returns 0 on success.
// Rebuilds the channel with the size code at 12 (mod 5); -1 when its input's standard cannot be read.
int Kel_Wcp_ChResolution(WcpHeader* header, int channel);
// The bit rate at 0, which the caller checked; -1 when the encoder refuses it.
int Kel_Wcp_SetBitRate(WcpHeader* header, ClientSession* session, int channel);
// The frame rate at 4, which the caller checked; -1 when the encoder refuses it.
int Kel_Wcp_SetFrameRate(WcpHeader* header, ClientSession* session, int channel);
// The channel's bit rate follows the client's backlog from now on.
int Kel_Wcp_VideoAuto(WcpHeader* header, ClientSession* session, int channel);

// The menu's picture values into the session, as the login takes them.
void Kel_Wcp_PictureFromMenu(ClientSession* session);
// The menu's picture values back on decoder input `input`, as the end of a session leaves it.
void Kel_Wcp_MenuPictureOn(int input);
