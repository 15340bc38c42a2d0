// Communication trace records of a connection: summary lines, message traces
// with names, listings and dumps, SECS-I line-control lines, and the
// forwarding of records to the trace callback and a remote receiver.
#pragma once

#include "comm/commtrace/comm_record.h"
#include "comm/commtrace/line_control.h"
#include "comm/commtrace/message_trace.h"
#include "comm/commtrace/remote_trace.h"
#include "comm/commtrace/summary_line.h"
#include "comm/commtrace/trace_kind.h"
