// Naming state of a message walk: the definition that a walked message matched and the
// names its items take. The matcher fills it; the text renderer reads it item by item.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qx {

struct MssgNameRequest {
    int tableSet = 0;                    // 0 first, 1 second definition table set
    int flags = 0;                       // the walk's start flags
    std::span<const std::uint8_t> body;  // the whole body
    int sfKey = 0;                       // stream * 256 + function, W-bit removed
};

struct MssgNaming {
    int message = -1;                    // index of the matched definition, -1 none
    std::string name;                    // the matched message's name, empty when none
    std::vector<std::string> itemNames;  // names of the body's items in walk order
    std::size_t nextItem = 0;            // next name to hand out

    void Clear() noexcept {
        message = -1;
        name.clear();
        itemNames.clear();
        nextItem = 0;
    }
};

}  // namespace qx
