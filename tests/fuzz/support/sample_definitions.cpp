/*
 * Holds the SML sample text and loads it into a table set through a MemFile, with the lock, the
 * given SECSMODE bits and a 65536-byte message size. A load that fails aborts the run through
 * FUZZ_CHECK.
 */
#include "tests/fuzz/support/sample_definitions.h"

#include "tests/fuzz/support/fuzz_input.h"
#include "tests/fuzz/support/mem_file.h"

namespace qx::fuzz {

const std::string_view kSampleSml = R"(// sample definitions
S1F1 W
S1F2 E
<L[2]
<A[0..20]MDLN
<A[0..20]SOFTREV
S1F2 H
<L[0]
S1F3 H W
<L[0..N]SVIDS
<U4[1]SVID
S1F4 E
<L[0..N]SVS
<U4[1]SV
S1F13 W
<L[0|2]MDLN_SOFTREV
<A[0..20]TEXT
S2F41 H W
<L[2]
<A[0..40]RCMD "START" "STOP" "PAUSE"
<L[0..N]PARAMS
<L[2]
<A[0..40]CPNAME
<A[0..80]CPVAL
S2F42 E
<L[2]
<B[1]HCACK 0 1 2 3
<L[0..N]PARAMS
<L[2]
<A[0..40]CPNAME
<B[1]CPACK
S6F11 E W
<L[3]
<U4[1]DATAID
<U2[1]CEID 1 2 3
<L[0..N]REPORTS
<L[2]
<U4[1]RPTID
<L[0..N]VALUES
<U8[0..4]V8
S7F3 H E W
<L[2]
<A[0..80]PPID
<B[0..65535]PPBODY
S9F1 E
<B[10]MHEAD
S10F3 H
<L[2]
<B[1]TID
<K8[0..120]TEXT
S64F1 H E
<L[8]
<T[1]BOOL
<I1[0..9]I1
<I2[0..9]I2
<I4[0..9]I4
<I8[0..9]I8
<F4[0..9]F4
<F8[0..9]F8
<J[0..9]JIS
)";

void LoadSampleDefinitions(MdTableSet& set, std::uint32_t secsmode) {
    const MemFile file(kSampleSml);
    MdConnectionInfo conn;
    conn.secsmode = secsmode;
    conn.xmsgsize = 65536;
    // Load opens the file by its /proc path while `file` is still in scope, so the memfd is alive
    // for the whole call.
    FUZZ_CHECK(set.Load(kMdCreateLock, conn, file.Path()) == 0);
}

}  // namespace qx::fuzz
