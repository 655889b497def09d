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

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* BRINDLE_EXT_H */
