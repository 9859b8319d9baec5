/* VelmoraMT64: the bridge between a trading host and a MetaTrader 4/5
 * terminal. The same library is loaded by the host (Broker... exports) and by
 * the bridge expert inside the terminal (MT4... exports); the two copies share
 * one 35008-byte block in <temp>/mt4sock03|13<account>.sys and wake each
 * other with the registered window message "MetaTrader4_Internal_Message".
 *
 * Caveats: what the protocol cannot protect (bridge/CONCURRENCY.md has the
 * contract field by field, and what a copy without our additions gets).
 *  - Additions in the layout's reserved space (request numbers, the taking
 *    marker, channel ownership, the last buy's record) are used only with a
 *    terminal that announces them; with one that knows only the layout an
 *    answer is taken by its code, and a late answer can be taken for the
 *    next request of the same code.
 *  - Hosts of this library take turns on the request channel; a host that
 *    died owning it blocks the others for twice its timeout and a second.
 *    Hosts that know only the layout ignore the turns.
 *  - A timed-out exchange returns 0 and writes no out-parameter. A buy the
 *    terminal took and answered too late is reported through the message
 *    callback as "MT4/5 late buy opened trade <id> (<asset>)" at the next
 *    call; with a terminal that does not keep the last buy's record, one
 *    overwritten by a later answer before that is not seen.
 *  - With the timeout at 0 or below nothing is waited for or withdrawn: the
 *    request stays for the terminal even though no result was reported.
 *  - Quotes and status figures are read without a lock: a read that races a
 *    refresh may mix figures of two deliveries (value 0 is always whole).
 *  - timeShift corrections by several hosts add up; each host corrects by
 *    what it sees, so two hosts with different clocks fight over it.
 *  - Any process of the same user can open the bridge file and act as a host
 *    or a terminal; the file is the only access control.
 *  - terminalWindow comes from the terminal process; the host posts its wake
 *    message to whatever window that names.
 */
#ifndef VELMORA_H
#define VELMORA_H

#include <stdint.h>

#if defined(_WIN32)
#define VELMORA_API
#if defined(_WIN64)
#define VELMORA_MT4CALL
#define VELMORA_HOSTCALL
#else
/* MetaTrader imports DLL functions as __stdcall; hosts call plug-ins cdecl. */
#define VELMORA_MT4CALL __stdcall
#define VELMORA_HOSTCALL __cdecl
#endif
#else
#define VELMORA_API __attribute__((visibility("default")))
#define VELMORA_MT4CALL
#define VELMORA_HOSTCALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Host callbacks. The message callback shows a text to the host's user; the
 * progress callback is called while the library waits (0: waiting for the
 * terminal to become free, take a request or deliver a first quote; 1:
 * waiting for an answer or the login's sign of life) and returns 0 to abort. */
typedef void(VELMORA_HOSTCALL* BrokerMessageFn)(const char* text);
typedef int32_t(VELMORA_HOSTCALL* BrokerProgressFn)(int32_t waiting);

/* One history bar as BrokerHistory2 delivers it (32 bytes). The fields keep
 * the contract's names; beside each, what our bridge expert sends in it. */
typedef struct VelmoraBar {
  double time; /* open time, OLE date, host time */
  float in1;   /* high */
  float in2;   /* low */
  float in0;   /* open (bid) */
  float in3;   /* close */
  float in5;   /* spread (ask - bid) */
  float in6;   /* tick volume */
} VelmoraBar;

/* Host side. */
VELMORA_API int32_t VELMORA_HOSTCALL BrokerOpen(char* name, BrokerMessageFn message,
                                                BrokerProgressFn progress);
VELMORA_API int32_t VELMORA_HOSTCALL BrokerTest(void);
VELMORA_API int32_t VELMORA_HOSTCALL BrokerLogin(const char* user, const char* password,
                                                 const char* type, char* accounts);
VELMORA_API int32_t VELMORA_HOSTCALL BrokerTime(double* time);
/* The outputs keep the contract's positional names; beside each, what it
 * carries from our bridge expert. Asset figures are per amount unit. */
VELMORA_API int32_t VELMORA_HOSTCALL BrokerAsset(const char* asset,
                                                 double* price, /* bid */
                                                 double* out3,  /* spread */
                                                 double* out4,  /* tick volume of the minute */
                                                 double* out5,  /* point */
                                                 double* out6,  /* point value */
                                                 double* out7,  /* contract units */
                                                 double* out8,  /* margin */
                                                 double* out9,  /* swap long */
                                                 double* out10  /* swap short */);
VELMORA_API int32_t VELMORA_HOSTCALL BrokerAccount(const char* account,
                                                   double* out2, /* balance */
                                                   double* out3, /* equity */
                                                   double* out4  /* margin */);
VELMORA_API int32_t VELMORA_HOSTCALL BrokerBuy(const char* asset, int32_t amount,
                                               double stopDistance, double* price);
/* Returns the open amount, or -(amount opened) once closed, 0 unknown. */
VELMORA_API int32_t VELMORA_HOSTCALL BrokerTrade(int32_t tradeId,
                                                 double* out2, /* open price */
                                                 double* out3, /* current (or close) price */
                                                 double* out4, /* profit */
                                                 double* out5  /* swap */);
/* Returns the trade id (0: refused). */
VELMORA_API int32_t VELMORA_HOSTCALL BrokerSell2(int32_t tradeId, int32_t amount, double limit,
                                                 double* out4, /* close price */
                                                 double* out5, /* profit of this close */
                                                 double* out6, /* swap of this close */
                                                 int32_t* out7 /* amount closed */);
VELMORA_API int32_t VELMORA_HOSTCALL BrokerStop(int32_t tradeId, double stop);
VELMORA_API int32_t VELMORA_HOSTCALL BrokerHistory2(const char* asset, double start, double end,
                                                    int32_t periodMinutes, int32_t maxBars,
                                                    VelmoraBar* out);
VELMORA_API double VELMORA_HOSTCALL BrokerCommand(int32_t command, intptr_t parameter);

/* Terminal side, called by the bridge expert.
 *
 * One terminal per bridge: while attached, the terminal process holds a lock
 * on the bridge file that the system releases when the process ends. MT4Init
 * returns 0 for an account whose bridge a live terminal holds (another
 * process, or another expert of the same terminal process), and also while
 * this process already serves a bridge; it then changes no block and
 * deletes no file. After a failed MT4Init, MT4Command (returning 0) writes
 * the reason into its text buffer for the expert to show; the text is empty
 * when no MT4Init has failed since the last one that succeeded. On the
 * thread of an expert whose MT4Init was refused, MT4Command, MT4Respond and
 * MT4DeInit never reach the bridge another expert holds.
 *
 * MT4DeInit releases only what this process holds: it marks the block dead,
 * deletes that file and returns 0 (-1 when the deletion failed, or when it
 * holds nothing; then nothing is deleted). The next MT4Init after a crash
 * takes the dead terminal's file over.
 *
 * Re-initialisation (chart symbol or timeframe, inputs, recompile, template):
 * call MT4Respond(190, 0, values) just before MT4DeInit. That MT4DeInit then
 * keeps the bridge live and held (returns 0), and the next MT4Init in this
 * process for the same demo flag and account resumes it with the logged-in
 * hosts, their login count, claim and time shift (the label is written
 * again), returning 1. An MT4Init for another account releases the kept
 * bridge first. Code 190 is never written to the block. */
VELMORA_API int32_t VELMORA_MT4CALL MT4Init(int32_t demo, const char* label, const char* account);
VELMORA_API int32_t VELMORA_MT4CALL MT4DeInit(void);
VELMORA_API int32_t VELMORA_MT4CALL MT4Command(char* text, double* values);
VELMORA_API void VELMORA_MT4CALL MT4Respond(int32_t code, intptr_t reserved, const double* values);

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_H */
