// Connection parameters: loading a block's parameter set from an INI file,
// re-reading the changeable subset, the parameter dump, device lookup,
// transaction ids and the names of queue and trace files.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "comm/block/acb.h"

// Default INI file and section when none is given.
inline constexpr const char* kQxsDefaultIni = "qxs.ini";
inline constexpr const char* kQxsDefaultSection = "QXS";

// Fills the parameter set of `a` from the sections DEFAULT, SECSCOMMON and
// `section` of `ini` (later sections win; DEVID lists are merged). Null or
// empty arguments select the defaults above. Returns 0, -2 when the file
// cannot be opened, -12 when the device tables cannot be allocated, -22 for a
// null block.
int QXSLibLoadParams(qx::acb* a, const char* ini, const char* section) noexcept;

// Re-reads the keys a running connection may change from `xini`/`xsect`.
// SECSMODE and DEVMODE take only their reload bits from the file. Returns 0,
// -2 when the file cannot be opened (nothing changed), -22 for a null block.
int QXSLibReloadParams(qx::acb* a) noexcept;

// Dump flags.
inline constexpr int kQxsDumpToCommTrace = 0x80;  // else process trace, else user trace
inline constexpr int kQxsDumpOnlyIfOpen = static_cast<int>(0x80000000u);  // skip a closed trace

// Writes the parameter dump (category "IN", level 1) and copies its lines into
// the communication trace's header-line list. Returns 0, -22 for a null block.
int QXSLibDumpParams(qx::acb* a, int flags) noexcept;

// Position of a device id in the DEVID list, or -19. SECS-I links, and HSMS
// links with SECSMODE 0x200 (except id 0xFFFF), compare the low 15 bits only.
int QXSLibDeviceIndex(const qx::acb* a, int devid) noexcept;

// The transaction id after `last`: last + 1, XIDMIN after XIDMAX or below XIDMIN.
int QXSLibNextXid(const qx::acb* a, int last) noexcept;

// "q<side><devid %04x><kind>.qxq" joined to dir; side 0 host ("h"), else
// equipment ("e"); kind 'r', 's' or 'c'. Returns the length, -7 when it does
// not fit, -22 for a bad argument.
int QXSLibQueueFileName(int kind, int side, int devid, const char* dir, char* out,
                        std::size_t size) noexcept;
// "t<side><devid %04x><kind>.trc" joined to dir; kind 't', 'e', 'p' or 'u'.
int QXSLibTraceFileName(int kind, int side, int devid, const char* dir, char* out,
                        std::size_t size) noexcept;

// `name` when it is absolute ("/" or "\" first, or ":" second), else dir + "/"
// + name (no "/" when either is empty); then normalised. Returns the length,
// -7 when it does not fit, -22 for a bad argument.
int QXSLibJoinPath(char* out, std::size_t size, const char* dir, const char* name) noexcept;

namespace qx {

// The lines of the parameter dump: "<xini> [<xsect>]", one line per key, 100 "-".
std::vector<std::string> ParamDumpLines(acb& a);
std::vector<std::string> ParamDumpLines(const ParamValues& p);

// Reads the whole parameter set of `section` of `ini` into `p` as
// QXSLibLoadParams does, without a block. Same results, less -22.
int LoadParamValues(ParamValues& p, const char* ini, const char* section) noexcept;

// Queue and trace file paths of a loaded block: side from SECSMODE 0x10,
// device part from the first DEVID entry ("0000" with an empty list).
std::string QueueFilePath(const acb& a, char kind);
// Name of the lock that a control engine in its own process holds for its
// whole run on the link's queues: "<send queue path>.engine".
std::string EngineLockName(const acb& a);
std::string TraceFilePath(const acb& a, char kind);

// Oldest date (YYYYMMDD) whose trace and queue files are kept: `today` minus
// TRCDELDAY read as a date offset (120 = one month and twenty days); 0 when
// TRCDELDAY is 0 (keep everything).
int TraceRemovalLimitDate(const AcbSettings& p, int today) noexcept;

}  // namespace qx
