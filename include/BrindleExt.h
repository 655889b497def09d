/*
 * Brindle extensions: calls beside the 26 of Brindle.h, with the prefix Brindle_, the same calling
 * convention, the same statuses, and exported by the same library. Include this header instead of
 * (or after) Brindle.h. Each export is declared on one line as "CAML_API <type> CAML_CALL Brindle_<name>(":
 * the library's export check reads the names from here.
 */
#ifndef BRINDLE_EXT_H
#define BRINDLE_EXT_H

#include "Brindle.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Last error ------------------------------------------------------------------------------ */
/* Every failing call (any status but CAML_STATUS_OK; OX_CamL_IsDeviceConnected answering 0 for a
   handle that is not live; the acquisition calls) leaves a text on the calling thread saying why,
   e.g. "OX_CamL_ReadMem: CAML_STATUS_DEVICE_ERROR (0x80000100): ... refused by the camera:
   GENCP_INVALID_ADDRESS". Successful calls leave it as it is; other threads have their own. */

/* Size of the longest text, its terminating zero included. */
#define BRINDLE_LAST_ERROR_TEXT_SIZE 1024u

/* Copies the calling thread's last-error text into buffer, cut to size - 1 bytes and always
   zero-terminated ("" when no call has failed on this thread). CAML_STATUS_BAD_PARAMETER for a
   null buffer or a size of 0; the text itself is never changed by this call. */
CAML_API CAML_STATUS CAML_CALL Brindle_GetLastErrorText(char* buffer, uint32_t size);

/* Length of that text without its terminating zero (0 when there is none). */
CAML_API uint32_t CAML_CALL Brindle_GetLastErrorLength(void);

/* ---- Discovery options ----------------------------------------------------------------------- */
/* Process-wide, like the port selection of OX_CamL_SetEnumSerialPorts; they apply to every later
   OX_CamL_EnumDevice that probes, whichever thread calls it.

   Rates. A probe listens at each chosen rate for its time-out (100 ms of silence) until a camera
   answers. By default a discovery over several ports probes 9600 baud (where Camera Link GenCP
   cameras start) and then the rate this process last set on the port; a discovery over a one-port
   selection (nPortNum 1) probes every rate the host port supports: the rate this process last set,
   9600, then the others from the fastest down, so a camera left at another rate is found.
   nRateMask (CAML_BAUDRATE_9600 | ... | CAML_BAUDRATE_921600, at most 0xFF) chooses the rates for
   every port in that order; 0 restores the default. nFirstRate (0 or one rate bit) is probed before
   all others, whether in nRateMask or not. Rates the host port does not support are passed over.
   CAML_STATUS_BAD_PARAMETER for other bits; the options are then unchanged. */
CAML_API CAML_STATUS CAML_CALL Brindle_SetDiscoveryRates(uint32_t nRateMask, uint32_t nFirstRate);

/* Workers. Probes of independent ports (different native ports, ports of different frame-grabber
   libraries) run side by side on up to nWorkers threads, the calling thread among them; ports of one
   Camera Link serial library are probed one after the other. The list, its order and its limits are
   those of one probe after the other. 1: every probe on the calling thread, one at a time;
   0: the default, 16 (BRINDLE_MAX_DISCOVERY_WORKERS). CAML_STATUS_BAD_PARAMETER above 16. */
#define BRINDLE_MAX_DISCOVERY_WORKERS 16u
CAML_API CAML_STATUS CAML_CALL Brindle_SetDiscoveryWorkers(uint32_t nWorkers);

/* Ports in use. A port that another program (or another handle of this process) holds cannot be
   probed; discovery writes a Warning record naming it ("Port <P> is in use by another program or
   handle: ...") and goes on. This call zero-fills *pstPortList and lists those ports of the last
   discovery that probed (nPortNum 0: none was busy), in probe order, zero-terminated, at most 64
   names of at most 64 characters. A discovery that fails before probing, and OX_CamL_EnumDevice
   while a camera is connected (it hands out the saved list), keep the previous answer.
   CAML_STATUS_BAD_PARAMETER for a null pointer. */
CAML_API CAML_STATUS CAML_CALL Brindle_GetBusyPorts(CamL_SERIAL_PORT_LIST* pstPortList);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* BRINDLE_EXT_H */
