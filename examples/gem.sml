// Common GEM messages, so that the trace names them.
// A message line: name (S<stream>F<function>...), then H (host to equipment),
// E (equipment to host) and W (reply expected); item lines follow.

S1F1:AreYouThere W

S1F2:OnLineData E
<L[2]
<A[0..20]MDLN
<A[0..20]SOFTREV

S1F2:OnLineDataHost H
<L[0]

S1F3:SelectedStatusRequest H W
<L[0..N]SVIDS
<U4[1]SVID

S1F4:SelectedStatusData E
<L[0..N]SVS
<U4[1]SV

S1F13:EstablishCommRequest W
<L[0..2]MDLN_SOFTREV
<A[0..20]TEXT

S1F14:EstablishCommAck
<L[2]
<B[1]COMMACK
<L[0..2]MDLN_SOFTREV
<A[0..20]TEXT

S2F41:HostCommandSend H W
<L[2]
<A[0..40]RCMD
<L[0..N]PARAMS
<L[2]
<A[0..40]CPNAME
<A[0..80]CPVAL

S2F42:HostCommandAck E
<L[2]
<B[1]HCACK
<L[0..N]PARAMS
<L[2]
<A[0..40]CPNAME
<B[1]CPACK

S5F1:AlarmReport E W
<L[3]
<B[1]ALCD
<U4[1]ALID
<A[0..120]ALTX

S5F2:AlarmAck H
<B[1]ACKC5

S5F3:EnableAlarmSend H W
<L[2]
<B[1]ALED
<U4[0..1]ALID

S5F4:EnableAlarmAck E
<B[1]ACKC5

S6F11:EventReportSend E W
<L[3]
<U4[1]DATAID
<U4[1]CEID
<L[0..N]REPORTS
<L[2]
<U4[1]RPTID
<L[0..N]VALUES
<A[0..80]V

S6F12:EventReportAck H
<B[1]ACKC6

S9F1:UnrecognizedDeviceId
S9F3:UnrecognizedStream
S9F5:UnrecognizedFunction
S9F7:IllegalData
S9F9:TransactionTimeout
S9F11:DataTooLong

S10F3:TerminalDisplaySingle H W
<L[2]
<B[1]TID
<A[0..120]TEXT

S10F4:TerminalDisplayAck E
<B[1]ACKC10
