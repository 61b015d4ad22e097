// WCP command dispatch: the command table, the login requirement and the command-mask check.
// "INTRANET" thread only.
#pragma once

#include <cstdint>

#include "net/kel_session.h"
#include "net/kel_wcp_server.h"

// A command handler gets the request header, the payload (null when none) and the session; it
// queues its reply or sends at once.
using WcpHandler = void (*)(WcpHeader* header, uint8_t* payload, ClientSession* session);

// Runs the handler of `opcode`. A command the session may not run (before a login every command
// but the login; the owner's commands for other accounts; a failed mask check) is answered with
// status 219 and nothing else happens; an opcode outside the table gets no reply. Returns 0.
int WCP_Handle_Command(uint32_t opcode, WcpHeader* header, uint8_t* payload, ClientSession* session);

// Whether the session is logged in with the owner's account (user_0's section, whatever its name).
bool Kel_Wcp_IsOwner(const ClientSession* session);

// The smallest mask among the sessions with a logged-in user (only the owner's sessions with
// `owners_only`), 0 when there is none; returns 0.
int Kel_Find_Minmask(uint32_t* mask, bool owners_only = false);
// 0 when the header carries the session's own mask and that mask is the smallest in use among the
// sessions that may run the command (the owner's alone for an owner's command), else -1.
int Kel_Check_Cmdmask(const WcpHeader* header, const ClientSession* session, bool owners_only = false);

// ---- Login, logout and user accounting ("INTRANET" thread unless said otherwise) ----

// Login block offsets inside the parameter block (little-endian, texts in 33-byte fields).
enum LoginBlockAt {
    LOGIN_AUTO_BITRATE = 68,
    LOGIN_SOURCE = 69,
    LOGIN_CLIENT_TYPE = 70,
    LOGIN_SIZE_CODE = 71,
    LOGIN_TV_COUNTRY = 72,
    LOGIN_TV_CHANNEL = 76,
    LOGIN_FREQUENCY = 80,
    LOGIN_RAND_PORT = 86,
    LOGIN_STOP_RECORD = 87,
    LOGIN_ENABLE_UPNP = 88,
    LOGIN_MASK = 92,
    LOGIN_WIDTH = 96,
    LOGIN_HEIGHT = 100,
    LOGIN_RECORDING = 104,
    LOGIN_SIGNAL = 108,
    LOGIN_BLOCK_SIZE = 112,
};

enum ClientType : uint8_t {
    CLIENT_OTHER_MODEL = 0,
    CLIENT_PC = 1,
    CLIENT_PHONE = 2,
    CLIENT_EASY_SETUP = 3,
    CLIENT_PC2 = 4,
    CLIENT_EASY_SETUP2 = 6,
};

// Decodes the login block of a parameter block; each text ends within its field.
void Kel_LoginBlock_Decode(const uint8_t* param, WcpLoginInfo* block);

// 1.1: checks and sets up the login, then always queues the reply.
void Kel_Wcp_Login(WcpHeader* header, uint8_t* payload, ClientSession* session);
// 0 passed, -1 refused with the status in the header.
int Kel_Login_CheckIn(WcpLoginInfo* block, ClientSession* session, WcpHeader* header);
// 0 for a video login (status still to be set), -1 otherwise (an easy setup has status 200).
int Kel_Login_Process(WcpLoginInfo* block, ClientSession* session, WcpHeader* header);
// -4 when three or more sessions have a user, else 0.
int LoginCheckUserType();
int LoginCheckRecord(WcpLoginInfo* block);
// Recounts the users into g_dvs_server and shows them on the LED; 0.
int Kel_LoginStat_UserNum();
// 1.2: the logout steps; no reply, the loop closes the session.
void Kel_Wcp_Logout(WcpHeader* header, uint8_t* payload, ClientSession* session);
// The logout steps of every end of a session: waits for the "AVDT" thread, then releases the live
// consumer and the ring. Safe to run again on the same session; 0.
int Kel_Logout_Process(ClientSession* session);
// Registration answer thread: asks the loop to log out the client whose password starts with the
// 10 characters of `id`. 0, or -1 for an id that is not 10 characters long.
int Clear_OnlineSelfUser(const char* id);
// Asks the network loop to log out every session of the owner's account but `except`: after the
// owner's name or password changed, sessions that logged in with the old ones keep no rights.
void Kel_EndOwnerSessions(const ClientSession* except);
// Sends the force-logout notice on the session's control connection; 0, or -1 after a short send.
int Kel_Wcp_Notice_ForceLogout(ClientSession* session);
