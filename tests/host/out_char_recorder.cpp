// out_char for the host: records each character instead of sending it.
#include "engine.h"

std::string& out_char_received() {
    static std::string received;
    return received;
}

extern "C" void out_char(char ch) {
    out_char_received().push_back(static_cast<char>(ch));
}
