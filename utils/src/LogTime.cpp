#include "LogTime.h"

std::string LocalTimeText(std::time_t When, const char* Format) {
    std::tm local{};
    localtime_r(&When, &local);
    char text[64];
    // Format is not a literal here; the declaration's format attribute checks it at every caller.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::strftime(text, sizeof text, Format, &local);
#pragma GCC diagnostic pop
    return text;
}

std::string LongTimeText() {
    return LocalTimeText(std::time(nullptr), "%H:%M:%S");
}

std::string DateTimeText() {
    return LocalTimeText(std::time(nullptr), "%d/%m/%Y %H:%M:%S");
}
