/*
 * Brindle extensions: calls beside the 26 of Brindle.h, with the prefix Brindle_, the same calling
 * convention, the same statuses, and exported by the same library. Include this header instead of
 * (or after) Brindle.h. Each export is declared on one line as "CAML_API <type> CAML_CALL Brindle_<name>(":
 * the library's export check reads the names from here.
 */
#ifndef BRINDLE_EXT_H
#define BRINDLE_EXT_H

#include <stddef.h> /* wchar_t */

#include "Brindle.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Last error ------------------------------------------------------------------------------ */
/* Every failing call (any status but CAML_STATUS_OK; OX_CamL_IsDeviceConnected answering 0 for a
   handle that is not live; the acquisition calls) leaves a text on the calling thread saying why,
   e.g. "OX_CamL_ReadMem: CAML_STATUS_DEVICE_ERROR (0x80000100): ... refused by the camera:
   GENCP_INVALID_ADDRESS". Successful calls leave it as it is, except a discovery that finds no
   camera (OX_CamL_EnumDevice, Brindle_DiscoverCameras): it leaves why, port by port
   ("OX_CamL_EnumDevice: CAML_STATUS_OK (0x00000000): no camera found: P: ..."). Other threads have
   their own. */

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

/* ---- Discovery with its own arguments -------------------------------------------------------- */
/* Brindle_DiscoverCameras keeps no process-wide state: ports, rates and workers are arguments, the
   result is the caller's, and any number of threads may discover at once. It ignores the port
   selection and the options above (those stay for OX_CamL_EnumDevice). Ports that a handle of this
   process holds are not probed: their camera is reported from the handle (BRINDLE_CAMERA_CONNECTED_HERE,
   outcome BRINDLE_PROBE_CONNECTED_HERE). Ports another program holds come back as BRINDLE_PROBE_BUSY.
   Same probe rules and limits as OX_CamL_EnumDevice: at most 32 probes, at most 16 cameras. */

#define BRINDLE_PORT_NAME_SIZE      256u /* a port name, zero-terminated (longer names: BRINDLE_PROBE_NOT_PROBED) */
#define BRINDLE_USER_NAME_SIZE      68u  /* the bootstrap's user-defined name (64) and a zero, padded */
#define BRINDLE_DETAIL_SIZE         256u
#define BRINDLE_MAX_DISCOVERY_PORTS 64u

/* BRINDLE_PORT_RESULT.nOutcome: what the probe of one port found. */
#define BRINDLE_PROBE_CAMERA              0u /* a camera answered (at nBaudrate); nCamera is its record */
#define BRINDLE_PROBE_CONNECTED_HERE      1u /* a handle of this process holds the port; reported from it */
#define BRINDLE_PROBE_BUSY                2u /* another program holds the port (chDetail: the system's reason) */
#define BRINDLE_PROBE_NO_ANSWER           3u /* silence at every rate probed (nRatesProbed) */
#define BRINDLE_PROBE_DAMAGED             4u /* nDamaged answers arrived, none intact: cable or baud rate */
#define BRINDLE_PROBE_PENDING_ONLY        5u /* the device only sent pending acknowledges (nPending) */
#define BRINDLE_PROBE_IDENTITY_UNREADABLE 6u /* something answered but the identity could not be read (chDetail) */
#define BRINDLE_PROBE_FAILED              7u /* the port could not be opened or probed (chDetail) */
#define BRINDLE_PROBE_NOT_PROBED          8u /* left out: name too long, probe table full, camera list full */

typedef struct BRINDLE_PORT_RESULT {
  char chPortName[BRINDLE_PORT_NAME_SIZE]; /* as given or listed, zero-terminated, cut at 255 */
  uint32_t nOutcome;     /* BRINDLE_PROBE_* */
  uint32_t nBaudrate;    /* rate bit a camera answered at; 0 none */
  uint32_t nRatesProbed; /* rate bits the probe listened at */
  uint32_t nDamaged;     /* damaged packets seen */
  uint32_t nPending;     /* pending acknowledges seen */
  int32_t nCamera;       /* index into stCameras, -1 none */
  uint32_t nReserved0[2];
  char chDetail[BRINDLE_DETAIL_SIZE]; /* zero-terminated, "" when nothing to add */
  uint8_t nReserved[32];
} BRINDLE_PORT_RESULT;

#define BRINDLE_CAMERA_CONNECTED_HERE 0x1u /* reported from a handle of this process, not probed */
#define BRINDLE_CAMERA_NO_TEXT        0x2u /* a camera field did not fit CamL_DEV_INFO: stDevInfo is all zero */
#define BRINDLE_CAMERA_LONG_PORT      0x4u /* the port name does not fit stDevInfo.chPortName, which is empty:
                                              open the camera with Brindle_CreateHandleFor */

typedef struct BRINDLE_CAMERA_INFO {
  CamL_DEV_INFO stDevInfo;                     /* what OX_CamL_CreateHandle takes */
  char chPortName[BRINDLE_PORT_NAME_SIZE];     /* the full port name, zero-terminated */
  char chUserDefinedName[BRINDLE_USER_NAME_SIZE]; /* zero-terminated, "" when the camera has none */
  uint32_t nFlags;    /* BRINDLE_CAMERA_* */
  uint32_t nBaudrate; /* rate bit it answered at (connected here: the handle's rate, 0 unknown) */
  uint32_t nPort;     /* index into stPorts */
  uint8_t nReserved[24];
} BRINDLE_CAMERA_INFO;

typedef struct BRINDLE_DISCOVERY {
  uint32_t nSize;       /* in: the caller sets sizeof(BRINDLE_DISCOVERY); smaller: BAD_PARAMETER */
  uint32_t nCameraNum;  /* out */
  uint32_t nPortNum;    /* out: ports listed in stPorts, in probe order */
  uint32_t nReserved0;
  BRINDLE_CAMERA_INFO stCameras[CAML_MAX_DEVICES];
  BRINDLE_PORT_RESULT stPorts[BRINDLE_MAX_DISCOVERY_PORTS];
} BRINDLE_DISCOVERY;

/* ppPortNames/nPortCount: the ports to probe, by any name the library accepts (a listed name, a
   symlink or the device behind it, a COM name in any case, a path named in BRINDLE_SERIAL_PORTS);
   null/0: every listed port. nRateMask, nFirstRate: as Brindle_SetDiscoveryRates (0, 0: the
   default choice, which for a single port is every rate). nWorkers: 0 the default (16), 1 one probe
   after the other, at most 16. pResult->nSize must be set. Returns CAML_STATUS_OK also when no
   camera was found; such a discovery leaves a summary of the probes as the calling thread's
   last-error text ("no camera found: P: every answer was damaged ..."). */
CAML_API CAML_STATUS CAML_CALL Brindle_DiscoverCameras(const char* const* ppPortNames, uint32_t nPortCount, uint32_t nRateMask, uint32_t nFirstRate, uint32_t nWorkers, BRINDLE_DISCOVERY* pResult);

/* ---- Handles for exactly the camera asked for -------------------------------------------------- */
/* Finds one camera by a key and creates a handle for it (not connected: OX_CamL_ConnectDevice
   next). Never another camera than the one asked for:
     BRINDLE_OPEN_BY_PORT       pKey is a port (any name of it, as above); that port alone is probed,
                                at every rate; a port held by a handle of this process is refused
                                (CAML_STATUS_PORT_IN_USE), as is one another program holds
     BRINDLE_OPEN_BY_SERIAL     the camera whose serial number is pKey, on any port
     BRINDLE_OPEN_BY_USER_NAME  the camera whose bootstrap user-defined name is pKey (read at the
                                probe, the description is not downloaded)
   nRateMask, nFirstRate: the rates probed, as for Brindle_DiscoverCameras (0, 0: by port every rate,
   otherwise 9600 and the rate last set; a camera left at another rate needs a mask).
   Statuses: CAML_STATUS_BAD_PARAMETER (null/empty key, unknown nBy, a port the library cannot name,
   or a name several cameras share: the last-error text lists them all), CAML_STATUS_CONNECT_FAILED
   (no such camera: the last-error text summarises every probe), CAML_STATUS_PORT_IN_USE, and those
   of OX_CamL_CreateHandle. pstDevInfo (may be null) receives the camera's record on success. A
   handle made for a port name longer than CamL_DEV_INFO.chPortName connects to that full name. */
#define BRINDLE_OPEN_BY_PORT      0u
#define BRINDLE_OPEN_BY_SERIAL    1u
#define BRINDLE_OPEN_BY_USER_NAME 2u
CAML_API CAML_STATUS CAML_CALL Brindle_CreateHandleFor(CAML_HANDLE* phHandle, uint32_t nBy, const char* pKey, uint32_t nRateMask, uint32_t nFirstRate, uint32_t nLogFlag, CamL_DEV_INFO* pstDevInfo);

/* ---- Reconnect ------------------------------------------------------------------------------- */
/* Connects the handle again: drops the node map and the port, opens the same port, checks that the
   camera there has the handle's serial number, reads the description (cache rules as a first
   connect) and starts the heartbeat. Keeps the loss callback and the serial time-out. Works on a
   connected, lost, disconnected or never connected handle (OX_CamL_ConnectDevice keeps its rule:
   a handle connects once). A planned loss of the link is no loss: during a rate change or an
   upgrade (the camera restarts) the heartbeat pauses and reports nothing, and Brindle_Reconnect
   answers CAML_STATUS_NOT_READY until it has ended. nFlags: 0 (others are reserved:
   CAML_STATUS_BAD_PARAMETER). The camera no longer answering: CAML_STATUS_CONNECT_FAILED; another
   camera on the port: CAML_STATUS_CONNECT_FAILED, the last-error text naming both. */
CAML_API CAML_STATUS CAML_CALL Brindle_Reconnect(CAML_HANDLE hHandle, uint32_t nFlags);

/* ---- Camera features ------------------------------------------------------------------------- */
/* The features of a connected handle's camera, by name ("Width", "ExposureTime", "TriggerMode",
   "AcquisitionStart"), from the node map the connect built out of the camera's description. Every
   call runs under the handle's lock and the port lock, so heartbeat and upgrade register accesses
   never overlap it. Statuses:
     CAML_STATUS_NOT_READY         the handle is not connected
     CAML_STATUS_BAD_PARAMETER     a null or empty argument, no such feature, the wrong type for the
                                   call, a value outside the feature's range or off its increment, a
                                   text or entry that is no (available) value of the feature
     CAML_STATUS_UNSUPPORTED       the feature's access mode forbids the call now (not implemented,
                                   not available in the current mode, read-only, locked, write-only)
     CAML_STATUS_BUFFER_TOO_SMALL  a text did not fit the caller's buffer (see below)
     CAML_STATUS_DEVICE_ERROR      the camera refused or did not answer, or its description is at
                                   fault (a formula that divides by zero, a cycle)
     CAML_STATUS_FILE_ERROR        a configuration file could not be read or written
   The last-error text (Brindle_GetLastErrorText) names the feature and says why, e.g.
   "Brindle_SetInteger: CAML_STATUS_BAD_PARAMETER (0x80000004): [SetInteger] Feature Gain: ...".
   Text outputs go to the caller's buffer pText of nSize bytes as zero-terminated UTF-8, and
   *pnNeeded (when pnNeeded is not null) receives the text's size with its zero. When the text does
   not fit, pText is left untouched, *pnNeeded still receives the size needed and the status is
   CAML_STATUS_BUFFER_TOO_SMALL; pText null with nSize 0 asks for the size. The library keeps no
   pointer to any argument after a call returns. */

/* Types (BRINDLE_FEATURE_INFO.nType). */
#define BRINDLE_FEATURE_INTEGER     0u
#define BRINDLE_FEATURE_FLOAT       1u
#define BRINDLE_FEATURE_ENUMERATION 2u
#define BRINDLE_FEATURE_BOOLEAN     3u
#define BRINDLE_FEATURE_COMMAND     4u
#define BRINDLE_FEATURE_STRING      5u
#define BRINDLE_FEATURE_REGISTER    6u
#define BRINDLE_FEATURE_CATEGORY    7u
#define BRINDLE_FEATURE_PORT        8u
#define BRINDLE_FEATURE_OTHER       9u

/* Access modes now, with the availability, lock and implementation conditions applied. */
#define BRINDLE_ACCESS_NI 0u /* not implemented */
#define BRINDLE_ACCESS_NA 1u /* not available (in the current mode) */
#define BRINDLE_ACCESS_WO 2u
#define BRINDLE_ACCESS_RO 3u
#define BRINDLE_ACCESS_RW 4u

/* Visibility: 0 Beginner, 1 Expert, 2 Guru, 3 Invisible. Representation: 0 Linear, 1 Logarithmic,
   2 Boolean, 3 PureNumber, 4 HexNumber, 5 IPV4Address, 6 MACAddress, 7 undefined. Display
   notation: 0 automatic, 1 fixed, 2 scientific. */

/* BRINDLE_FEATURE_INFO.nFlags */
#define BRINDLE_FEATURE_STREAMABLE    0x1u /* part of a saved configuration */
#define BRINDLE_FEATURE_HAS_RANGE     0x2u /* nMin..nMax / dMin..dMax hold the range now */
#define BRINDLE_FEATURE_HAS_FLOAT_INC 0x4u /* dInc holds a float increment */
#define BRINDLE_FEATURE_SELECTOR      0x8u /* selects other features (BRINDLE_TEXT_SELECTED) */
#define BRINDLE_FEATURE_SELECTED      0x10u /* depends on selectors (BRINDLE_TEXT_SELECTING) */

typedef struct BRINDLE_FEATURE_INFO {
  uint32_t nType;
  uint32_t nAccessMode;
  uint32_t nVisibility;
  uint32_t nRepresentation;
  uint32_t nDisplayNotation;
  int32_t nDisplayPrecision;
  uint32_t nFlags;
  uint32_t nEntryCount;   /* enumeration entries, available or not */
  int64_t nMin, nMax, nInc; /* Integer range */
  double dMin, dMax, dInc;  /* Float range */
  int64_t nPollingTimeMs;   /* -1: none */
  uint8_t nReserved[32];
} BRINDLE_FEATURE_INFO;

/* Brindle_ListFeatures modes. One name per line, each line ended by '\n'. */
#define BRINDLE_LIST_TREE  0u /* pCategory (null or "": the root) and everything below it, categories
                                 included, each line indented by one tab per level below pCategory */
#define BRINDLE_LIST_FLAT  1u /* the features below pCategory, each once, without categories */
#define BRINDLE_LIST_NODES 2u /* every node of the description, helper nodes too (pCategory unused) */

/* Brindle_GetFeatureText kinds. Lists have one item per line, each ended by '\n'. */
#define BRINDLE_TEXT_DISPLAY_NAME 0u
#define BRINDLE_TEXT_DESCRIPTION  1u
#define BRINDLE_TEXT_TOOLTIP      2u
#define BRINDLE_TEXT_UNIT         3u
#define BRINDLE_TEXT_NODE_TYPE    4u /* the description's element: "IntReg", "Converter", ... */
#define BRINDLE_TEXT_ENTRIES      5u /* implemented entries: "Symbolic<TAB>value<TAB>1" (1 available now, 0 not) */
#define BRINDLE_TEXT_SELECTED     6u /* features this selector selects */
#define BRINDLE_TEXT_SELECTING    7u /* selectors this feature depends on */
#define BRINDLE_TEXT_CHILDREN     8u /* a category's features */
#define BRINDLE_TEXT_ACCESS_REASON 9u /* why the access mode is not RW now, naming the feature that makes it
                                        so and its value ("Width is locked: TLParamsLocked = 1"); empty for RW */
#define BRINDLE_TEXT_DISPLAY_VALUE 10u /* the value as the description says to show it: floats by their display
                                         notation and precision, booleans "true"/"false" (reads the camera) */
#define BRINDLE_TEXT_ALIAS        11u /* the feature its pAlias names (e.g. a float view of an integer), or "" */

CAML_API CAML_STATUS CAML_CALL Brindle_ListFeatures(CAML_HANDLE hHandle, const char* pCategory, uint32_t nMode, char* pText, uint32_t nSize, uint32_t* pnNeeded);
CAML_API CAML_STATUS CAML_CALL Brindle_DescribeFeature(CAML_HANDLE hHandle, const char* pName, BRINDLE_FEATURE_INFO* pInfo);
CAML_API CAML_STATUS CAML_CALL Brindle_GetFeatureText(CAML_HANDLE hHandle, const char* pName, uint32_t nWhich, char* pText, uint32_t nSize, uint32_t* pnNeeded);

/* Typed access. Outputs are written only on success. */
CAML_API CAML_STATUS CAML_CALL Brindle_GetInteger(CAML_HANDLE hHandle, const char* pName, int64_t* pnValue);
CAML_API CAML_STATUS CAML_CALL Brindle_SetInteger(CAML_HANDLE hHandle, const char* pName, int64_t nValue);
CAML_API CAML_STATUS CAML_CALL Brindle_GetFloat(CAML_HANDLE hHandle, const char* pName, double* pdValue);
CAML_API CAML_STATUS CAML_CALL Brindle_SetFloat(CAML_HANDLE hHandle, const char* pName, double dValue);
/* Enumerations by the entry's symbolic name, or by its integer value. */
CAML_API CAML_STATUS CAML_CALL Brindle_GetEnumeration(CAML_HANDLE hHandle, const char* pName, char* pText, uint32_t nSize, uint32_t* pnNeeded);
CAML_API CAML_STATUS CAML_CALL Brindle_SetEnumeration(CAML_HANDLE hHandle, const char* pName, const char* pSymbolic);
CAML_API CAML_STATUS CAML_CALL Brindle_GetEnumerationValue(CAML_HANDLE hHandle, const char* pName, int64_t* pnValue);
CAML_API CAML_STATUS CAML_CALL Brindle_SetEnumerationValue(CAML_HANDLE hHandle, const char* pName, int64_t nValue);
CAML_API CAML_STATUS CAML_CALL Brindle_GetBoolean(CAML_HANDLE hHandle, const char* pName, uint8_t* pbValue);
CAML_API CAML_STATUS CAML_CALL Brindle_SetBoolean(CAML_HANDLE hHandle, const char* pName, uint8_t bValue);
CAML_API CAML_STATUS CAML_CALL Brindle_GetString(CAML_HANDLE hHandle, const char* pName, char* pText, uint32_t nSize, uint32_t* pnNeeded);
CAML_API CAML_STATUS CAML_CALL Brindle_SetString(CAML_HANDLE hHandle, const char* pName, const char* pValue);
/* Writes the command's value; *pbDone becomes non-zero once the camera reports it finished. */
CAML_API CAML_STATUS CAML_CALL Brindle_ExecuteCommand(CAML_HANDLE hHandle, const char* pName);
CAML_API CAML_STATUS CAML_CALL Brindle_IsCommandDone(CAML_HANDLE hHandle, const char* pName, uint8_t* pbDone);

/* Any feature as text: integers in decimal (hex, dotted address by representation), floats at full
   precision, enumerations by symbolic name, booleans "1"/"0", registers as hex bytes. The setter
   also takes 0x... integers and true/false. */
CAML_API CAML_STATUS CAML_CALL Brindle_GetFeatureValue(CAML_HANDLE hHandle, const char* pName, char* pText, uint32_t nSize, uint32_t* pnNeeded);
CAML_API CAML_STATUS CAML_CALL Brindle_SetFeatureValue(CAML_HANDLE hHandle, const char* pName, const char* pValue);

/* Forgets cached register values: of pName and what depends on it, or of every feature when pName
   is null or "" (after OX_CamL_WriteMem changed the camera behind the features' back). */
CAML_API CAML_STATUS CAML_CALL Brindle_InvalidateFeatures(CAML_HANDLE hHandle, const char* pName);

/* ---- Camera configuration -------------------------------------------------------------------- */
/* The streamable features as text in the form GenICam tools exchange: comment lines starting with
   '#', then one "Name<TAB>Value" line per feature, a selected feature once per value of its
   selector after the selector's line. A save reads every value from the camera. A load applies
   the lines in order, reads back each value it wrote, and goes on after a failure; when any line
   failed it returns CAML_STATUS_DEVICE_ERROR and still writes *pnFailed and the report: one line
   "Name<TAB>reason" per failure, cut after the last whole line that fits (*pnNeeded: the whole
   report's size). pReport may be null (nReportSize 0). */
CAML_API CAML_STATUS CAML_CALL Brindle_SaveFeatures(CAML_HANDLE hHandle, const char* pFilePath);
CAML_API CAML_STATUS CAML_CALL Brindle_SaveFeaturesToText(CAML_HANDLE hHandle, char* pText, uint32_t nSize, uint32_t* pnNeeded);
CAML_API CAML_STATUS CAML_CALL Brindle_LoadFeatures(CAML_HANDLE hHandle, const char* pFilePath, uint32_t* pnFailed, char* pReport, uint32_t nReportSize, uint32_t* pnNeeded);
CAML_API CAML_STATUS CAML_CALL Brindle_LoadFeaturesFromText(CAML_HANDLE hHandle, const char* pText, uint32_t* pnFailed, char* pReport, uint32_t nReportSize, uint32_t* pnNeeded);

/* Every readable streamable feature is saved, locked or not; features not implemented are no
   settings. A feature that is implemented and available but cannot be saved (not readable, a read
   that fails, a value with a line break) makes Brindle_SaveFeatures and Brindle_SaveFeaturesToText
   fail with CAML_STATUS_DEVICE_ERROR, naming it in the last-error text, and write nothing. Two saves
   of an unchanged camera are byte for byte the same. A save writes a new file of an unguessable
   name beside the target and renames it over the target; a target that exists and is not a regular
   file (folder, device, FIFO, link) is refused with CAML_STATUS_FILE_ERROR.
   Brindle_SaveFeaturesWith does the same and reports: one line per feature not saved,
   "not saved\t<name>\t<reason>" (counted in *pnLeftOut) or "not available\t<name>\t<reason>" (not
   available in the camera's present state, which the file holds: not counted); a selected feature's
   name carries its selector values, "TriggerMode[TriggerSelector=FrameStart]". With
   BRINDLE_SAVE_PARTIAL the file is written even when features were left out (status OK). */
#define BRINDLE_SAVE_PARTIAL 0x1u
CAML_API CAML_STATUS CAML_CALL Brindle_SaveFeaturesWith(CAML_HANDLE hHandle, const char* pFilePath, uint32_t nFlags, uint32_t* pnLeftOut, char* pReport, uint32_t nReportSize, uint32_t* pnNeeded);

/* Loads take at most 65536 lines; CR, LF and CRLF end lines, a UTF-8 byte-order mark is skipped,
   names and values (strings aside, which are taken as saved) lose blanks at both ends. A line the
   camera refuses because of another feature's state (a lock, the range of now, an entry not
   available) is tried once more after the rest, with its selectors as they were for it. Features
   that set the serial link's rate (names holding "baud", any case) are never written.
   Brindle_LoadFeaturesWith also refuses (CAML_STATUS_BAD_PARAMETER, nothing written) a file whose
   "# Device = Manufacturer::Model -- ..." line names another model than the camera's, unless
   BRINDLE_LOAD_FORCE; a file with no such line is loaded with a note. BRINDLE_LOAD_DRY_RUN writes
   no setting: selectors are set to read what they select and put back; differences are reported and
   counted in *pnFailed, the status stays OK. Report lines: "not set\t<name>\t<reason>",
   "differs\t<name>\t<camera value>\t<file value>", "note\t\t<text>". */
#define BRINDLE_LOAD_DRY_RUN 0x1u
#define BRINDLE_LOAD_FORCE 0x2u
CAML_API CAML_STATUS CAML_CALL Brindle_LoadFeaturesWith(CAML_HANDLE hHandle, const char* pFilePath, uint32_t nFlags, uint32_t* pnFailed, char* pReport, uint32_t nReportSize, uint32_t* pnNeeded);

/* Stops a load running on the handle on another thread before its next line (it then fails with
   CAML_STATUS_DEVICE_ERROR, saying how many settings it applied). Takes no handle lock: callable
   while the load holds it. CAML_STATUS_NOT_READY when no load is running on the handle. */
CAML_API CAML_STATUS CAML_CALL Brindle_CancelFeatureLoad(CAML_HANDLE hHandle);

/* ---- Raw serial sessions --------------------------------------------------------------------- */
/* Plain bytes over a port, for cameras that speak an ASCII command set instead of GenCP and for a
   look at the line byte by byte. Ports are named as OX_CamL_GetSerialPortList lists them (tty
   paths, COM names, "<clser library>:<index>"). A session holds its port as a connection does: a
   port that a connected handle, another session or another program holds is refused with
   CAML_STATUS_PORT_IN_USE (the last-error text says whether this process holds it), and while a
   session is open no handle connects to or discovers a camera on that port. One session per port;
   any thread may call; the calls of one session run one after the other. Statuses:
     CAML_STATUS_BAD_HANDLE      not an open session (never opened, or closed)
     CAML_STATUS_BAD_PARAMETER   a null pointer, an empty port name, nSize 0, a time-out above
                                 BRINDLE_SERIAL_MAX_TIMEOUT_MS, a terminator longer than
                                 BRINDLE_SERIAL_MAX_TERMINATOR, a rate the port does not support
     CAML_STATUS_PORT_IN_USE     the port is held (see above)
     CAML_STATUS_CONNECT_FAILED  the port cannot be opened (no such port, no access, ...)
     CAML_STATUS_DEVICE_ERROR    the line failed: a write did not finish in time, the port went away
   A read that times out is no failure: it answers CAML_STATUS_OK with what came (maybe nothing). */
typedef struct BRINDLE_SERIAL_SESSION* BRINDLE_SERIAL; /* looked up, never dereferenced */
#define BRINDLE_SERIAL_MAX_TIMEOUT_MS 60000u
#define BRINDLE_SERIAL_MAX_TERMINATOR 64u

/* Opens pPort at nBaudrate (one CAML_BAUDRATE_* bit, CAML_BAUDRATE_HIGHEST, or 0 for 9600), drops
   what had arrived before, and writes the session to *phSerial. */
CAML_API CAML_STATUS CAML_CALL Brindle_SerialOpen(const char* pPort, uint32_t nBaudrate, BRINDLE_SERIAL* phSerial);
/* Closes the port; a call of another thread under way on the session finishes first. */
CAML_API CAML_STATUS CAML_CALL Brindle_SerialClose(BRINDLE_SERIAL hSerial);
/* Writes all nSize bytes within nTimeoutMs (0: the line time of nSize bytes at the session's rate
   plus one second), else CAML_STATUS_DEVICE_ERROR. */
CAML_API CAML_STATUS CAML_CALL Brindle_SerialWrite(BRINDLE_SERIAL hSerial, const void* pData, uint32_t nSize, uint32_t nTimeoutMs);
/* Waits up to nTimeoutMs for the first byte, then hands out what has arrived, at most nSize bytes;
   *pnRead 0 when nothing came. */
CAML_API CAML_STATUS CAML_CALL Brindle_SerialRead(BRINDLE_SERIAL hSerial, void* pBuffer, uint32_t nSize, uint32_t nTimeoutMs, uint32_t* pnRead);
/* Reads until the nTerminatorSize bytes of pTerminator have arrived (the bytes handed out then end
   with them), nSize bytes are there, or nTimeoutMs has passed. nTerminatorSize 0 (pTerminator may
   be null): until nSize bytes or the time-out. Bytes behind the terminator stay for the next read. */
CAML_API CAML_STATUS CAML_CALL Brindle_SerialReadUntil(BRINDLE_SERIAL hSerial, void* pBuffer, uint32_t nSize, const void* pTerminator, uint32_t nTerminatorSize, uint32_t nTimeoutMs, uint32_t* pnRead);
/* Drops what has arrived and not been read. */
CAML_API CAML_STATUS CAML_CALL Brindle_SerialFlush(BRINDLE_SERIAL hSerial);
/* Changes the host side's rate (the camera is not told). */
CAML_API CAML_STATUS CAML_CALL Brindle_SerialSetBaudrate(BRINDLE_SERIAL hSerial, uint32_t nBaudrate);

/* ---- Wide paths ------------------------------------------------------------------------------ */
/* Every char* path of an export is text of the ANSI code page on Windows, as Windows programs pass
   it (the file system's bytes elsewhere); a path the code page cannot hold cannot be passed that
   way. These take the path as wide text instead (UTF-16 on Windows, UTF-32 elsewhere) and
   otherwise do what their char* twins do. Inside, the library uses the wide calls of Windows for
   every file, folder, the current and temporary folders, the log and the cache folders.
   CAML_STATUS_BAD_PARAMETER also for a text that is no valid UTF-16 (an unpaired surrogate). */
CAML_API CAML_STATUS CAML_CALL Brindle_SetCamLinkLogPathW(const wchar_t* pLogPath);
CAML_API CAML_STATUS CAML_CALL Brindle_LocalUpgradeW(CAML_HANDLE hHandle, const wchar_t* pFilePathName);
CAML_API CAML_STATUS CAML_CALL Brindle_SaveFeaturesW(CAML_HANDLE hHandle, const wchar_t* pFilePath);
CAML_API CAML_STATUS CAML_CALL Brindle_LoadFeaturesW(CAML_HANDLE hHandle, const wchar_t* pFilePath, uint32_t* pnFailed, char* pReport, uint32_t nReportSize, uint32_t* pnNeeded);

/* ---- Log records to the host ------------------------------------------------------------------ */
/* The library's log records, handed to a callback of the host as they are written, whether or not
   log files are written (the log level of OX_CamL_SetLogDebugLevel and LogServer.ini apply to the
   files only). Writers never wait for the host: each record is copied into a queue of
   BRINDLE_LOG_QUEUE_RECORDS and one thread of the library calls the callback, in order, holding
   no lock of the library, so the callback may call any export (its records are queued too). When
   the queue is full, records are dropped and the next one delivered says how many (nDropped). The
   record and its texts are valid during the call only. */
#define BRINDLE_LOG_QUEUE_RECORDS 256u

typedef struct BRINDLE_LOG_RECORD {
  uint32_t nSize;       /* sizeof(BRINDLE_LOG_RECORD) */
  uint32_t nLevel;      /* 1 Fatal, 2 Error, 3 Warning, 4 Info, 5 Debug, 6 Trace */
  uint32_t nDropped;    /* records dropped (queue full) since the previous call */
  uint32_t nThreadId;   /* the thread that wrote the record */
  int32_t nLine;        /* source line */
  uint32_t nReserved0;
  const char* pTime;     /* local time of the record: "YYYY-MM-DD HH:MM:SS:mmm" */
  const char* pSource;   /* source file name */
  const char* pFunction; /* function name (without its class) */
  const char* pDevId;    /* the device identification, "port(serial)", or "" */
  const char* pMessage;  /* the record's text, at most 1023 bytes */
} BRINDLE_LOG_RECORD;

typedef void(CAML_CALL* BrindleLogCallBack)(const BRINDLE_LOG_RECORD* pRecord, void* pUser);

/* Registers cbLog for the records of levels 1..nLevel (1 to 7; 7: all), replacing an earlier
   callback; a null cbLog unregisters (nLevel unused). Records already queued still go to the
   callback they were queued for; when this call returns, the earlier callback is never called
   again, so its code and pUser may go. Called from inside the callback, it returns at once; that
   callback gets nothing more after it returns, and records still queued for it are left out.
   Unregister before unloading the library or leaving the host (the library also stops its thread
   when it is unloaded).
   CAML_STATUS_BAD_PARAMETER for nLevel outside 1..7 with a callback; CAML_STATUS_NO_RESOURCE when
   the queue or the thread cannot be made (nothing is then registered). */
CAML_API CAML_STATUS CAML_CALL Brindle_SetLogCallBack(BrindleLogCallBack cbLog, void* pUser, uint32_t nLevel);

/* ---- Upgrade --------------------------------------------------------------------------------- */
/* Stops the transfer of an upgrade that OX_CamL_LocalUpgrade started: no further packet is sent and
   the upgrade ends with CAML_STATUS_DEVICE_ERROR (OX_CamL_GetUpgradeProcess then says it was
   cancelled); the camera keeps what it had and may need another upgrade. Once the last packet has
   gone the camera writes its flash, which is never interrupted: CAML_STATUS_NOT_READY, and the
   upgrade goes on (as it does without an upgrade under way). */
CAML_API CAML_STATUS CAML_CALL Brindle_CancelUpgrade(CAML_HANDLE hHandle);

/* ---- Wire trace ------------------------------------------------------------------------------ */
/* Every exchange on a camera's line, GenCP packets and raw serial bytes alike, as one text line:
   "TX READMEM_CMD 28 bytes: 01 00 ..." (RX for what the camera sent), at most 96 bytes in hex and
   then " ... (+N more)". While the log level is 7 each line is a log record ("Port <port> <line>",
   with the record's time and the port as device identification). A callback registered here gets
   each line too, with its port, at the moment of the exchange, on the thread that made it (a port
   lock may be held: it must return quickly and must not call the library). Null removes it. */
typedef void (CAML_CALL *BRINDLE_WIRE_TRACE_CALLBACK)(const char* pPort, const char* pLine, void* pContext);
CAML_API CAML_STATUS CAML_CALL Brindle_SetWireTraceCallBack(BRINDLE_WIRE_TRACE_CALLBACK pfnCallBack, void* pContext);

/* ---- Fast transfers -------------------------------------------------------------------------- */
/* Per handle, off by default. On: a connect that downloads the camera's description (nothing usable
   in the cache) and an upgrade's file transfer first raise the link to the fastest rate both the
   camera and the host port support, confirm it with reads (a rate that fails them gives way to the
   next common rate below), and afterwards put the link back to the rate it had: after success, after
   a failure or time-out, and after the camera restarted in its flash phase (it is then found again
   at its power-on rate, 9600). Each change is recorded at level Info. While a transfer runs raised, a
   marker beside the cameras' cache folders (<ALLUSERSPROFILE>\GenICam\xml\cache\%link-<port>)
   names the port and the rate, so that a discovery after a process that died mid-transfer probes that
   rate first; it is removed once the rate is back. Off: nothing of this happens.
   Brindle_SetFastTransfers: bEnable 0 or 1, else CAML_STATUS_BAD_PARAMETER.
   Brindle_GetFastTransfers: CAML_STATUS_BAD_PARAMETER for a null pointer. */
CAML_API CAML_STATUS CAML_CALL Brindle_SetFastTransfers(CAML_HANDLE hHandle, uint32_t bEnable);
CAML_API CAML_STATUS CAML_CALL Brindle_GetFastTransfers(CAML_HANDLE hHandle, uint32_t* pbEnable);

/* ---- Connect progress and cancel ------------------------------------------------------------ */
/* A first connect downloads the camera's description (35 KB take 40 s at 9600 baud, a 1.3 MB file
   minutes). Its progress is readable from any thread while OX_CamL_ConnectDevice or
   Brindle_Reconnect runs on the handle on another one: Brindle_GetConnectProgress takes no handle
   lock (the connect holds it until it ends). Phases follow one another in the order below; a
   connect served from the cache goes from OPENING to BUILDING with nFromCache 1 and no bytes. The
   bytes count per GenCP packet (at most 1008 bytes; about one second apart at 9600 baud). */
#define BRINDLE_CONNECT_IDLE        0u /* no connect has run, or the last one ended (see nResult) */
#define BRINDLE_CONNECT_OPENING     1u /* opening the port, reading the bootstrap */
#define BRINDLE_CONNECT_DESCRIPTION 2u /* downloading the description (nBytesDone of nBytesTotal) */
#define BRINDLE_CONNECT_BUILDING    3u /* building the node map, starting the heartbeat */
typedef struct BRINDLE_CONNECT_PROGRESS {
  uint32_t nSize;        /* in: sizeof(BRINDLE_CONNECT_PROGRESS); smaller: BAD_PARAMETER */
  uint32_t nPhase;       /* BRINDLE_CONNECT_* */
  uint64_t nBytesDone;   /* description bytes read from the camera so far in this connect */
  uint64_t nBytesTotal;  /* the description's size on the camera; 0 not known yet */
  uint32_t nElapsedMs;   /* since the connect began (IDLE: how long the last one took) */
  uint32_t nLeftMs;      /* estimate of the time left for the download; 0xFFFFFFFF unknown */
  uint32_t nFromCache;   /* 1: the description came from the cache (no download) */
  uint32_t nResult;      /* CAML_STATUS of the last connect that ended, while nPhase is IDLE */
  uint8_t  nReserved[24];
} BRINDLE_CONNECT_PROGRESS; /* 64 bytes */
/* nLeftMs comes from the download's rate so far: unknown before its first packet (and while
   OPENING), 0 once the bytes are in (BUILDING, IDLE). pProgress->nSize must be set; the whole
   record is written. CAML_STATUS_BAD_HANDLE for a handle that is not live. */
CAML_API CAML_STATUS CAML_CALL Brindle_GetConnectProgress(CAML_HANDLE hHandle, BRINDLE_CONNECT_PROGRESS* pProgress);
/* Makes the connect running on the handle on another thread stop at its next packet: it fails
   with CAML_STATUS_CONNECT_FAILED, last-error text "... cancelled". Takes no handle lock.
   CAML_STATUS_NOT_READY when no connect is running on the handle. The cancelled connect leaves no
   node map, nothing in the description cache and the port closed (a rate raised for the download
   is put back first): OX_CamL_ConnectDevice or Brindle_Reconnect may follow. OX_CamL_DestroyHandle
   cancels a connect running on the handle the same way, instead of waiting for it to end. */
CAML_API CAML_STATUS CAML_CALL Brindle_CancelConnect(CAML_HANDLE hHandle);

/* ---- Link statistics ------------------------------------------------------------------------- */
/* The counters of a handle's serial link since the handle was created, over every connection it
   made (they survive OX_CamL_DisConnectDevice and Brindle_Reconnect): what a flaky cable, a wrong
   rate or a busy camera leaves behind. A GenCP command sent again counts as one exchange; a time-out
   is a command that got no answer in the end (its resends did not help). Heartbeat reads count
   like the host's. Works connected or not; takes the handle's lock (it waits for a connect running
   on the handle). pStats->nSize must be set; the whole record is written. */
typedef struct BRINDLE_LINK_STATS {
  uint32_t nSize;         /* in: sizeof(BRINDLE_LINK_STATS); smaller: CAML_STATUS_BAD_PARAMETER */
  uint32_t nReserved0;
  uint64_t nExchanges;    /* GenCP commands answered */
  uint64_t nResends;      /* commands sent again after a time-out or a damaged answer */
  uint64_t nDamaged;      /* damaged answers dropped (checksum, length) */
  uint64_t nTimeouts;     /* answer time-outs: commands that got no answer */
  uint64_t nPending;      /* pending acknowledges received */
  uint64_t nRateChanges;  /* baud-rate changes of the link (OX_CamL_SetDeviceBaudrate, fast transfers) */
  uint64_t nLosses;       /* link losses reported by the heartbeat */
  uint64_t nReconnects;   /* successful Brindle_Reconnect calls */
  uint8_t  nReserved[56];
} BRINDLE_LINK_STATS; /* 128 bytes */
CAML_API CAML_STATUS CAML_CALL Brindle_GetLinkStats(CAML_HANDLE hHandle, BRINDLE_LINK_STATS* pStats);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Layout checks: these records cross the boundary byte for byte. */
#ifdef __cplusplus
#define BRINDLE_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define BRINDLE_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
BRINDLE_STATIC_ASSERT(sizeof(BRINDLE_PORT_RESULT) == 576, "BRINDLE_PORT_RESULT is 576 bytes");
BRINDLE_STATIC_ASSERT(sizeof(BRINDLE_CAMERA_INFO) == 896, "BRINDLE_CAMERA_INFO is 896 bytes");
BRINDLE_STATIC_ASSERT(sizeof(BRINDLE_DISCOVERY) == 51216, "BRINDLE_DISCOVERY is 51216 bytes");
BRINDLE_STATIC_ASSERT(offsetof(BRINDLE_DISCOVERY, stPorts) == 14352, "stPorts at 14352");
BRINDLE_STATIC_ASSERT(sizeof(BRINDLE_CONNECT_PROGRESS) == 64, "BRINDLE_CONNECT_PROGRESS is 64 bytes");
BRINDLE_STATIC_ASSERT(sizeof(BRINDLE_LINK_STATS) == 128, "BRINDLE_LINK_STATS is 128 bytes");
#undef BRINDLE_STATIC_ASSERT

#endif /* BRINDLE_EXT_H */
