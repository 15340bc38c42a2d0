// The library's public header, under the name the tree uses.
#pragma once

#include <brevonix/modes.h>
