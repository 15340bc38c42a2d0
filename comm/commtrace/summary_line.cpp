/*
 * Builds the one-line summary of a trace record. FormatSummaryLine takes the link form from
 * SECSMODE and the kind from the low 6 bits of the kind word. It maps a negative length to an
 * error kind where the table has one, then writes one of three shapes: an error line with the
 * result codes and progress markers, a message line with the header fields, or a status line with
 * the link bracket. The helpers supply the block word, the length field and the bracket.
 */
#include "comm/commtrace/summary_line.h"

#include <string>

#include "comm/block/modes.h"
#include "comm/commtrace/public_code.h"
#include "comm/commtrace/text_builder.h"
#include "comm/commtrace/trace_kind.h"
#include "util/base/result.h"

namespace qx {
namespace {

constexpr const char* kErrorPrefix = "[ERROR] ";
constexpr int kLongLength = 10000;  // from here on "L:%6d" replaces "LEN:%4d"

bool IsMessageKind(int kind) noexcept {
    // Message kinds are 0 to 2 and 10 to 39. Kinds 13 and 14 fall in that range.
    return kind < 3 || (kind >= 10 && kind <= 39);
}

// Peer host of an HSMS link: the accepted or connected peer, else HOST.
const char* PeerHost(const acb& a) noexcept {
    return a.tcb[0] != '\0' ? a.tcb : a.host;
}

// Text of the TCP-based bracket: SDEVICE for SECS-I over TCP, the peer for HSMS.
const char* TcpLinkName(const acb& a, TraceLinkForm form) noexcept {
    return form == TraceLinkForm::kHsms ? PeerHost(a) : a.sdevice;
}

// Block word shown on a SECS-I line. A SEND whose block word is still 0 shows
// the last block the message will get.
std::uint16_t ShownBlockWord(const acb& a, int kind, const SecsHeader& head, int length) noexcept {
    const std::uint16_t word = head.BlockWord();
    if (word != 0 || !IsSendKind(kind)) return word;
    // Example: a length of 500 gives 499/244 + 1 = 3 blocks, shown as 0x8003. A length of 0 or 244
    // gives 1 block, numbered 0 unless DEVMODE asks for 1. Bit 15 marks the last block, which
    // shows as "E".
    const int blocks = length <= 0 ? 1 : (length - 1) / kSecs1BlockData + 1;
    int number = blocks;
    if (blocks == 1 && !(a.Settings()->devmode & devmode::kSingleBlockNumber1)) number = 0;
    return static_cast<std::uint16_t>(0x8000 | (number & 0x7FFF));
}

void AppendLength(TextBuilder& t, int length) noexcept {
    // Example: 9999 prints as "LEN:9999", and 10000 prints as "L: 10000".
    if (length >= kLongLength) {
        t.Append("L:%6d", length);
    } else {
        t.Append("LEN:%4d", length);
    }
}

void AppendMessage(TextBuilder& t, const acb& a, TraceLinkForm form, int kind,
                   std::string_view kindName, const char* prefix, const SecsHeader& h,
                   int length) noexcept {
    const std::string sf = h.Name();
    const char w = h.WBit() ? 'W' : ' ';
    if (form == TraceLinkForm::kHsms) {
        t.Append("%s%-10.*s ", prefix, static_cast<int>(kindName.size()), kindName.data());
        // Only the CONNECT and NOTCONNECT kinds carry the peer host and port.
        if (kind == kTraceHsmsConnect || kind == kTraceNotConnect) {
            t.Append("[%-15s:%d]", PeerHost(a), a.port);
        }
        t.Append(" ");
        AppendLength(t, length);
        t.Append(" DEV:0x%04hx %c %-8s P:%d S:%d SBT:0x%04x.%04x :%6d", h.device, w, sf.c_str(),
                 h.PType(), h.SType(), h.source, h.transaction, Step(a.sd));
        return;
    }
    const std::uint16_t block = ShownBlockWord(a, kind, h, length);
    t.Append("%s%-10.*s  ", prefix, static_cast<int>(kindName.size()), kindName.data());
    AppendLength(t, length);
    t.Append(" DEV:0x%04hx %c %-8s %c BLK:%5d SBT:0x%04x.%04x :%6d", h.device, w, sf.c_str(),
             (block & 0x8000) ? 'E' : ' ', block & 0x7FFF, h.source, h.transaction, Step(a.sd));
}

void AppendBracket(TextBuilder& t, const acb& a, TraceLinkForm form) noexcept {
    if (form == TraceLinkForm::kSerial) {
        t.Append(" [%-22s:%5d]", a.sdevice, Step(a.sd));
    } else {
        t.Append(" [%-15s:%6d:%5d]", TcpLinkName(a, form), a.port, Step(a.sd));
    }
}

}  // namespace

TraceLinkForm LinkFormOf(const AcbSettings& p) noexcept {
    if (p.secsmode & secsmode::kHsms) return TraceLinkForm::kHsms;
    if (p.secsmode & secsmode::kSecs1OverTcp) return TraceLinkForm::kSecs1Tcp;
    return TraceLinkForm::kSerial;
}

std::string_view HsmsControlName(int stype) noexcept {
    switch (stype) {
        case 1:
            return "Select   Request ";
        case 2:
            return "Select   Response";
        case 3:
            return "Deselect Request ";
        case 4:
            return "Deselect Response";
        case 5:
            return "LinkTest Request ";
        case 6:
            return "LinkTest Response";
        case 7:
            return "Reject   Request ";
        case 9:
            return "Separate Request ";
        default:
            return {};
    }
}

std::size_t FormatSummaryLine(const acb& a, const SummaryInput& in, std::span<char> out) noexcept {
    TextBuilder t(out);
    const TraceLinkForm form = LinkFormOf(*a.Settings());
    int kind = TraceKindOf(in.kindWord);
    int length = in.length;
    int mappedKind = -1;
    if (length < 0) {
        mappedKind = TraceKindOfError(length);
        if (mappedKind >= 0) {
            // Illegal blocks, timeouts and retry over keep the caller's kind.
            const bool keepsKind = length <= kIllegalBlock && length >= kRetryOver;
            if (!keepsKind) kind = mappedKind;
            length = 0;
        }
    }
    // The "[ERROR] " prefix is used when the code was mapped or when the kind itself is an error
    // kind.
    const bool error = mappedKind >= 0 || IsErrorKind(kind);
    const char* prefix = error ? kErrorPrefix : "";
    const std::string_view kindName = TraceKindName(kind);
    const int nameWidth = static_cast<int>(kindName.size());

    // Only negative lengths the error table does not map reach this branch.
    if (length < 0) {
        const int code = length;
        t.Append("%s%-10.*s", kErrorPrefix, nameWidth, kindName.data());
        AppendBracket(t, a, form);
        // A given publicCode wins over the one derived from the code. The line then shows
        // public.code.system-error, followed by the three progress markers.
        const int shown = in.publicCode ? *in.publicCode : PublicResultCode(code);
        t.Append(" (%d.%d.%d) .. on %d,%d,%d", shown, code, -in.sysError, Step(a.xeps0),
                 Step(a.xeps1), Step(a.xeps2));
        return t.size();
    }

    if (in.head != nullptr && IsMessageKind(kind)) {
        const SecsHeader& h = *in.head;
        AppendMessage(t, a, form, kind, kindName, prefix, h, length);
        // HSMS control messages (PType 0, SType 1 to 9) get the control name and the device word.
        // Responses and Reject (SType 2, 4, 7) add the status from the function byte. SType 8 has
        // no name, so only ":" and the device word are printed.
        if (form == TraceLinkForm::kHsms && h.PType() == 0 && h.SType() >= 1 && h.SType() <= 9) {
            const std::string_view control = HsmsControlName(h.SType());
            t.Append(":%.*s (0x%04x)", static_cast<int>(control.size()), control.data(), h.device);
            if (h.SType() == 2 || h.SType() == 4 || h.SType() == 7) {
                t.Append(" Stat=%d", h.function);
            }
        } else if ((IsReceiveKind(kind) || IsSendKind(kind)) && !in.name.empty()) {
            t.Append(":");
            t.Append(in.name);
        }
    } else {
        t.Append("%s%-10.*s", prefix, nameWidth, kindName.data());
        AppendBracket(t, a, form);
        // "  OK." is appended only when no error code was mapped.
        if (mappedKind < 0) t.Append("  OK.");
    }
    if (mappedKind >= 0) {
        // Appends the mapped error's name, for example ":T3TIMEOUT", after any of the line shapes.
        t.Append(":");
        t.Append(TraceKindName(mappedKind));
    }
    return t.size();
}

}  // namespace qx
