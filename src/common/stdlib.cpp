// The one string routine the firmware needs, so that it links against no library.
#include "common.h"

extern "C" int strlen(const char* str) {
    int length = 0;
    if (str == nullptr) {
        return 0;
    }
    while (str[length] != '\0') {
        ++length;
    }
    return length;
}
