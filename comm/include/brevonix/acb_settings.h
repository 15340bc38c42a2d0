// The keys of a connection's parameter set as plain values: the re-readable
// settings, the keys fixed from the load to the close, and both in one record.
// Field names are the INI keys in lower case; plain numbers are 32-bit signed,
// bit sets 32-bit unsigned, texts always NUL-terminated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx {

inline constexpr std::size_t kHostSize = 64;   // SDEVICE, HOST, TRCTHOST, xsect
inline constexpr std::size_t kPathSize = 260;  // QUEDIR, TRCDIR, MDMSSG, xini, xdir

// The keys a running connection re-reads.
struct AcbSettings {
    std::uint32_t secsmode = 0;  // SECSMODE bits (brevonix/modes.h)
    std::uint32_t devmode = 0;   // DEVMODE bits (brevonix/modes.h)
    int srcid0 = 0;              // source id of application primaries, 0..0xFFFF
    int srcid1 = 0;              // source id of messages the library originates, 0..0xFFFF
    int xidmin = 0;              // lowest transaction id, 0..0xFFFF
    int xidmax = 0;              // highest transaction id, 0..0xFFFF
    int inter0 = 0;              // short polling interval, ms
    int inter1 = 0;              // control loop period, ms
    int inter2 = 0;              // SECS-I idle wait per character, ms
    int inter3 = 0;              // housekeeping period, seconds
    int linkint = 0;             // Linktest.req interval while selected, seconds; 0 off
    int xretry = 0;              // SECS-I retry limit
    int t1 = 0;                  // SECS-I inter-character timeout, ms
    int t2 = 0;                  // SECS-I protocol timeout, seconds
    int t3 = 0;                  // reply timeout, seconds
    int t4 = 0;                  // SECS-I inter-block timeout, seconds
    int t5 = 0;                  // HSMS connect separation, seconds
    int t6 = 0;                  // HSMS control transaction timeout, seconds
    int t7 = 0;                  // HSMS not-selected timeout, seconds
    int t8 = 0;                  // HSMS inter-character timeout, seconds
    int torecv = 0;              // HSMS longest silence, seconds; 0 off
    char trcthost[kHostSize]{};  // remote trace receiver host
    int trctport = 0;            // remote trace receiver port; 0 off
    std::uint32_t trcttype = 0;  // communication trace rendering bits
    std::uint32_t trctout = 0;   // communication trace OUT word
    int trctlevel = 0;           // communication trace level
    std::uint32_t trctattr = 0;  // communication trace ATTR word
    int trctsize = 0;            // communication trace size limit, bytes
    int trctxdump = 0;           // body bytes shown in a hex dump; 0 all
    std::uint32_t trcpout = 0;   // process trace OUT word
    int trcplevel = 0;           // process trace level
    std::uint32_t trcpattr = 0;  // process trace ATTR word
    int trcpsize = 0;            // process trace size limit, bytes
    int trcpprint = 0;           // shown in the dump only
    std::uint32_t trcuout = 0;   // user trace OUT word
    int trculevel = 0;           // user trace level
    std::uint32_t trcuattr = 0;  // user trace ATTR word
    int trcusize = 0;            // user trace size limit, bytes
    int trcuprint = 0;           // shown in the dump only
    int trcdeltime = 0;          // daily old-file removal after HHMMSS (sign ignored)
    int trcdelday = 0;           // removal age as a YYMMDD-shaped date offset; 0 keep all
    char mdmssg[kPathSize]{};    // message definition file (absolute after load)
    int mdmxitem = 0;            // definition table sizes, entries
    int mdmxmssg = 0;
    int mdmxmitem = 0;
    int mdmxpool = 0;  // definition value pool, bytes
};

// The keys fixed from the load to the close, and where they were read from.
struct AcbFixedParams {
    int ndev = 0;                  // device ids in devid
    std::vector<int> devid;        // DEVID list, xdev entries, the first ndev in use
    int xdev = 0;                  // capacity of devid, devst, devss (at least 1 once loaded)
    int xmsgsize = 0;              // largest message body, bytes
    int xtranx = 0;                // open-transaction table capacity, entries
    char sdevice[kHostSize]{};     // serial device path
    int sspeed = 0;                // bits per second
    int scsize = 0;                // character size, bits
    int sparity = 0;               // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int sstop = 0;                 // 2 = two stop bits, else one
    char host[kHostSize]{};        // peer of an active TCP connection
    char host2[kHostSize]{};       // second host text (peer name as resolved)
    int port = 0;                  // TCP port to listen on or connect to
    std::int64_t xtime = 0;        // when the parameters were loaded, seconds since 1970
    char quedir[kPathSize]{};      // queue file directory (absolute after load)
    int quesize = 0;               // queue record size incl. 32-byte slot header, bytes
    int querec = 0;                // records per queue
    std::uint32_t quemode = 0;     // queue storage and overflow bits
    int thstackusr = 0;            // stack of callback threads, bytes; 0 default
    int thstacksys = 0;            // stack of control threads, bytes; 0 default
    std::uint32_t statisinfo = 0;  // bit 0: keep message statistics
    char trcdir[kPathSize]{};      // trace file directory (absolute after load)

    char xini[kPathSize]{};   // INI path as given, "\" turned into "/"
    char xdir[kPathSize]{};   // absolute directory of the INI file
    char xsect[kHostSize]{};  // section name
};

// Every key in one plain record: what the loader fills and the dump prints.
struct ParamValues : AcbFixedParams, AcbSettings {};

}  // namespace qx
